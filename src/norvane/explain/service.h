// The local explain service: start (listener on 127.0.0.1, token, handshake file explain.json), the
// accept thread and one thread per connection, the headless idle watchdog and the exit clean-up.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/result.h"
#include "core/app.h"
#include "explain/state.h"

namespace norvane::explain {

// Set-up step hook: starts the service for the database at `db_path`. Reports its own failures on
// standard error and never throws; returns once its threads run.
void explain_start(AppHandle& app, const std::string& db_path, const std::string& version, bool headless);

struct Service {
  std::uint16_t port = 0;
  std::string token;
  std::string handshake_path;  // empty when the file could not be written
  std::shared_ptr<const ExplainState> state;
};

// explain_start with the given limits, on `clock` (the system's unless a test passes its own); returns
// what started, or why no service runs. Failures are also logged as the service's start lines say.
vesko::Result<Service> start_service(AppHandle& app, const std::string& db_path, const std::string& version,
                                     bool headless, const Timing& timing,
                                     std::shared_ptr<const Clock> clock = system_clock());

// 32 lower-case hexadecimal digits from 16 random bytes.
vesko::Result<std::string> make_service_token();

// The handshake file's content: compact JSON with the keys pid, port, protocol, startedAt, token, version.
std::string handshake_text(std::uint32_t pid, std::uint16_t port, const std::string& started_at,
                           const std::string& token, const std::string& version);

// Deletes the handshake file this process wrote, when it still holds this process's token. Once.
void remove_handshake();

// Whether an idle headless instance must exit: more than `limit` ms since the last request (or, when
// none came, since `start`); a clock set back never counts as idle.
bool idle_expired(std::uint64_t now, std::uint64_t last_activity, std::uint64_t start, std::uint64_t limit);

// The watchdog's loop on `clock`: every `timing.watch_interval`, checks the idle time; past the limit it
// prints its line and asks the application to exit. Returns after that, once the window was brought
// forward, or once the application is ending.
void service_idle_watch(AppRef& app, const Activity& activity, std::uint64_t start_ms, const Timing& timing,
                        const Clock& clock);

}  // namespace norvane::explain
