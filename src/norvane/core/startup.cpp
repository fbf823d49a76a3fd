/*
 * Reads the start options from the arguments and holds two process-wide values behind separate
 * locks. scan_args only returns what it found; the slots change through their setters, and
 * take_startup_term also empties its slot.
 */
#include "startup.h"

#include <mutex>

#include "common/utf8.h"
#include "common/version.h"

#ifndef NORVANE_UPDATE_ENDPOINT
// An empty default lets a build without this setting compile.
#define NORVANE_UPDATE_ENDPOINT ""
#endif
#ifndef NORVANE_UPDATE_PUBKEY
#define NORVANE_UPDATE_PUBKEY ""
#endif

namespace norvane {

const char* BuiltinConfig::version() { return vesko::build_version().text; }
const char* BuiltinConfig::update_endpoint() { return NORVANE_UPDATE_ENDPOINT; }
const char* BuiltinConfig::update_pubkey() { return NORVANE_UPDATE_PUBKEY; }

ScanResult scan_args(const std::vector<std::string>& args) {
  ScanResult r;
  for (const auto& a : args) {
    if (a == "--service") {
      r.service = true;
      break;
    }
  }
  for (const auto& a : args) {
    if (a == "--automation") r.automation = true;
  }
  static const std::string kPrefix = "--term=";
  for (const auto& a : args) {
    // An argument shorter than the prefix compares unequal, so no length check is needed.
    if (a.compare(0, kPrefix.size(), kPrefix) != 0) continue;
    std::string_view rest(a);
    while (rest.compare(0, kPrefix.size(), kPrefix) == 0) rest.remove_prefix(kPrefix.size());
    // "--term=--term= x " gives "x".
    std::string v = vesko::utf8::trim(rest);
    if (!v.empty()) r.term = std::move(v);
    // Leaves the loop even when the value was empty, so a later "--term=" argument is not tried.
    break;  // only the first such argument counts
  }
  return r;
}

namespace {
std::mutex g_service_mu;
bool g_service = false;
std::mutex g_term_mu;
std::optional<std::string> g_term;
}  // namespace

void set_service_mode(bool on) {
  std::lock_guard<std::mutex> l(g_service_mu);
  g_service = on;
}
bool service_mode() {
  std::lock_guard<std::mutex> l(g_service_mu);
  return g_service;
}
void set_startup_term(std::optional<std::string> term) {
  std::lock_guard<std::mutex> l(g_term_mu);
  g_term = std::move(term);
}
std::optional<std::string> take_startup_term() {
  std::lock_guard<std::mutex> l(g_term_mu);
  std::optional<std::string> out;
  // Swapping with an empty optional under the lock hands the entry to one caller only; a
  // moved-from optional would still count as holding a value.
  out.swap(g_term);
  return out;
}

}  // namespace norvane
