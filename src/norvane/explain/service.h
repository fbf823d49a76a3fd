// The local explain service: start (listener on 127.0.0.1, token, handshake file explain.json), the
// accept thread and one thread per connection, the headless idle watchdog and the exit clean-up.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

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

// explain_start with the given limits; returns what started (nothing when no service runs).
std::optional<Service> start_service(AppHandle& app, const std::string& db_path, const std::string& version,
                                     bool headless, const Timing& timing);

// 32 lower-case hexadecimal digits from 16 random bytes.
std::string make_service_token();

// The handshake file's content: compact JSON with the keys pid, port, protocol, startedAt, token, version.
std::string handshake_text(std::uint32_t pid, std::uint16_t port, const std::string& started_at,
                           const std::string& token, const std::string& version);

// Deletes the handshake file this process wrote, when it still holds this process's token. Once.
void remove_handshake();

// Whether an idle headless instance must exit: more than `limit` ms since the last request (or, when
// none came, since `start`); a clock set back never counts as idle.
bool idle_expired(std::uint64_t now, std::uint64_t last_activity, std::uint64_t start, std::uint64_t limit);

struct WatchClock {
  std::function<std::uint64_t()> now_ms;
  std::function<void(ms)> sleep;
};

// The watchdog's loop: every `timing.watch_interval`, checks the idle time; past the limit it prints its
// line and asks the application to exit. Returns after that, or once the window was brought forward.
void service_idle_watch(AppRef& app, const Activity& activity, std::uint64_t start_ms, const Timing& timing,
                        const WatchClock& clock);

}  // namespace norvane::explain
