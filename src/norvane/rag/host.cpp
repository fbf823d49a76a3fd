/*
 * Fills the Host record with the real system's functions and turns GIO's error reporting into a
 * Status.
 */
#include "rag/host.h"

#include <gio/gio.h>

#include <cstdlib>

namespace norvane::rag {

vesko::Status open_uri_with_gio(const std::string& uri) {
  GError* err = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &err)) return vesko::ok();
  // The text is copied before err is freed, because the message belongs to it.
  std::string text = err && err->message ? err->message : "the address could not be handed to a program";
  if (err) g_error_free(err);
  return vesko::fail(std::move(text));
}

Host system_host() {
  Host h;
  h.env = [](const std::string& name) -> std::optional<std::string> {
    const char* v = std::getenv(name.c_str());
    // Only an unset variable gives nothing; a set but empty one comes back as "".
    if (!v) return std::nullopt;
    return std::string(v);
  };
  h.processes = [] { return list_processes("/proc"); };
  h.now = [] { return std::chrono::system_clock::now(); };
  h.start = start_detached;
  h.open_uri = open_uri_with_gio;
  return h;
}

}  // namespace norvane::rag
