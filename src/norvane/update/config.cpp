/*
 * Assembles the updater's settings from what the build carries; builds with test hooks then let
 * environment variables override the endpoint and the stall limit.
 */
#include "update/config.h"

#include <cstdlib>

#include "core/startup.h"
#include "core/version.h"

#ifndef NORVANE_UPDATE_CA_BUNDLE
#define NORVANE_UPDATE_CA_BUNDLE ""
#endif

namespace norvane::update {

UpdaterConfig builtin_config() {
  UpdaterConfig c;
  c.endpoint = BuiltinConfig::update_endpoint();
  c.public_key = BuiltinConfig::update_pubkey();
  c.current_version = program_version();
  c.user_agent = std::string("norvane-updater/") + program_version();
#ifdef NORVANE_TEST_HOOKS
  c.ca_file = NORVANE_UPDATE_CA_BUNDLE;
  if (const char* e = std::getenv("NORVANE_TEST_UPDATE_ENDPOINT"); e && *e) c.endpoint = e;
  if (const char* s = std::getenv("NORVANE_TEST_UPDATE_STALL_MS"); s && *s) {
    char* end = nullptr;
    const long long v = std::strtoll(s, &end, 10);
    // The whole text must be a positive number: "250" gives 250 ms, while "250ms" and "0" keep the
    // default.
    if (end && !*end && v > 0) c.stall_limit = std::chrono::milliseconds(v);
  }
#endif
  return c;
}

}  // namespace norvane::update
