// Time limits and sizes of the local service, and the clock it reads them on. The product build uses the
// constants below; builds with NORVANE_TEST_HOOKS read a few of them from the environment so tests need
// not wait minutes. Tests of the limits themselves run on a clock of their own (Clock).
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/wire.h"

namespace norvane::explain {

using ms = std::chrono::milliseconds;

struct Timing {
  ms read_timeout{10000};        // longest wait of one read for incoming data
  ms request_timeout{30000};     // longest time to read one whole request
  ms send_timeout{10000};        // longest wait of one send
  ms linger{2000};               // longest wait for the peer's close after a reply
  ms reply_wait{vesko::wire::kHandoffWaitSeconds * 1000};  // longest wait for the page's answer to a hand-off
  ms watch_interval{30000};      // the idle watchdog's sleep between checks
  std::uint64_t idle_limit_ms = 300000;  // a headless instance exits once idle for more than this
  std::size_t max_connections = 256;     // connections open at once (connections.h says who makes room)
};

// The constants; with NORVANE_TEST_HOOKS, overridden by NORVANE_TEST_READ_MS, NORVANE_TEST_REPLY_MS,
// NORVANE_TEST_WATCH_MS and NORVANE_TEST_IDLE_MS when set to a positive decimal number.
Timing service_timing();

// Size limits of the request reader.
constexpr std::size_t kReadChunk = 4096;
constexpr std::size_t kBodyLimit = 65536;
constexpr std::size_t kTotalLimit = 81920;
// Most bytes read and dropped while lingering for the peer's close after an answer.
constexpr std::size_t kLingerDrop = std::size_t{1} << 20;

// Connections the lookups and the health count share (lookup.h: DbPool).
constexpr std::size_t kLookupConnections = 8;

// The time the service's limits are measured on: the monotonic clock for the reader's and the close's
// deadlines (waits on a connection are relative to it), the wall clock for the last request and the idle
// watchdog, and the watchdog's pause. The hand-off to the page waits on the system's monotonic clock.
class Clock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  virtual ~Clock() = default;
  virtual time_point now() const = 0;
  // Milliseconds since the UNIX epoch (0 before the epoch).
  virtual std::uint64_t unix_ms() const = 0;
  virtual void sleep_for(ms d) const = 0;

  // The system's clocks.
  static const Clock& system();
};

// Clock::system() as the service's threads hold a clock.
std::shared_ptr<const Clock> system_clock();

}  // namespace norvane::explain
