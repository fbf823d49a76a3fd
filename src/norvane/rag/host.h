// What the Stowra bridge and the link opener need from the system, behind one record of functions so that
// tests can hand in a fake environment, process list, clock, program start and URL handler.
// `system_host()` is the real system: getenv, /proc, the system clock, a detached start without a shell,
// and GIO's default handler for a URI.
#pragma once
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace norvane::rag {

// One running process as /proc shows it; a field that could not be read is empty.
struct ProcessInfo {
  std::string exe;    // target of /proc/<pid>/exe
  std::string argv0;  // first element of /proc/<pid>/cmdline
  std::string comm;   // /proc/<pid>/comm without its line end (the kernel keeps at most 15 bytes)
};

struct Host {
  // An environment variable; nothing when it is unset.
  std::function<std::optional<std::string>(const std::string& name)> env;
  std::function<std::vector<ProcessInfo>()> processes;
  std::function<std::chrono::system_clock::time_point()> now;
  // Starts the program at `path` with `argv` (argv[0] included) and does not wait for it.
  std::function<vesko::Status(const std::string& path, const std::vector<std::string>& argv)> start;
  // Hands `uri` to the desktop's default handler for its scheme.
  std::function<vesko::Status(const std::string& uri)> open_uri;
};

Host system_host();

// Every process under `proc_root` (normally "/proc"); processes that vanish or can be read in no field
// are left out.
std::vector<ProcessInfo> list_processes(const std::string& proc_root = "/proc");

// Starts `path` with `argv` detached: its own session, standard streams on /dev/null, no descriptor of
// this program inherited, default signal dispositions; reparented away from this program, so no zombie is
// left. Fails with the system's error text when the program cannot be started (exec failing included).
vesko::Status start_detached(const std::string& path, const std::vector<std::string>& argv);

// g_app_info_launch_default_for_uri, failing with GIO's error text.
vesko::Status open_uri_with_gio(const std::string& uri);

}  // namespace norvane::rag
