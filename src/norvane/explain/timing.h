// Time limits and sizes of the local service. The product build uses the constants below; builds with
// NORVANE_TEST_HOOKS read a few of them from the environment so tests need not wait minutes.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace norvane::explain {

using ms = std::chrono::milliseconds;

struct Timing {
  ms read_timeout{10000};        // longest wait of one read for incoming data
  ms request_timeout{30000};     // longest time to read one whole request
  ms send_timeout{10000};        // longest wait of one send
  ms linger{2000};               // longest wait for the peer's close after a reply
  ms reply_wait{90000};          // longest wait for the page's answer to a hand-off
  ms watch_interval{30000};      // the idle watchdog's sleep between checks
  std::uint64_t idle_limit_ms = 300000;  // a headless instance exits once idle for more than this
  std::size_t max_connections = 256;     // connection threads at once; beyond that, close at once
};

// The constants; with NORVANE_TEST_HOOKS, overridden by NORVANE_TEST_READ_MS, NORVANE_TEST_REPLY_MS,
// NORVANE_TEST_WATCH_MS and NORVANE_TEST_IDLE_MS when set to a positive decimal number.
Timing service_timing();

// Size limits of the request reader.
constexpr std::size_t kReadChunk = 4096;
constexpr std::size_t kBodyLimit = 65536;
constexpr std::size_t kTotalLimit = 81920;

}  // namespace norvane::explain
