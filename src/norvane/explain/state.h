// The service's shared record: one per process, created at start and never changed afterwards.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "explain/app_ref.h"
#include "explain/connections.h"
#include "explain/handoff.h"
#include "explain/http.h"
#include "explain/lookup.h"
#include "explain/threads.h"
#include "explain/timing.h"
#include "explain/waiting.h"

namespace norvane::explain {

// What the connection threads and the idle watchdog change: the last routed request, and whether
// `/v1/open` brought the window forward (a headless instance the user works in does not exit by itself).
struct Activity {
  std::atomic<std::uint64_t> last_ms{0};
  std::atomic<bool> window_shown{false};
};

struct ExplainState {
  std::shared_ptr<AppRef> app;
  std::string token;
  std::string version;
  std::string db_path;
  Timing timing;
  std::shared_ptr<const Clock> clock = system_clock();
  PendingReplies* pending = &PendingReplies::process();
  std::shared_ptr<Activity> activity = std::make_shared<Activity>();
  // The connections lookups and the health count read through (start_service opens it on db_path).
  std::shared_ptr<DbPool> db;
  // The open connections and the cap (start_service makes it with timing.max_connections).
  std::shared_ptr<ConnectionRegistry> connections;
  // Where connections wait for their first bytes and linger after their answer without a thread
  // (start_service starts it on `clock`; without it each connection waits on its own thread).
  std::shared_ptr<Waiting> waiting;
  // The threads connections are read and answered on.
  std::shared_ptr<ConnectionThreads> threads;
  // What the request reader did, summed over every connection.
  std::shared_ptr<ReadCounters> reads = std::make_shared<ReadCounters>();
};

}  // namespace norvane::explain
