/*
 * Supplies the system's implementation of the clock interface and the service's time limits, a few
 * of which test-hook builds read from the environment.
 */
#include "explain/timing.h"

#include <cstdlib>
#include <string>
#include <thread>

namespace norvane::explain {

#ifdef NORVANE_TEST_HOOKS
namespace {
bool env_ms(const char* name, std::uint64_t* out) {
  const char* v = std::getenv(name);
  if (!v || !*v) return false;
  std::uint64_t n = 0;
  for (const char* p = v; *p; ++p) {
    // The bound is tested before the next digit goes in, so n cannot overflow: 1000000000 still
    // takes one more digit, 1000000001 is refused.
    if (*p < '0' || *p > '9' || n > 1000000000ULL) return false;
    n = n * 10 + static_cast<std::uint64_t>(*p - '0');
  }
  if (n == 0) return false;
  *out = n;
  return true;
}
}  // namespace
#endif

namespace {

class SystemClock final : public Clock {
 public:
  time_point now() const override { return std::chrono::steady_clock::now(); }
  std::uint64_t unix_ms() const override {
    using namespace std::chrono;
    const auto v = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    return v > 0 ? static_cast<std::uint64_t>(v) : 0;
  }
  void sleep_for(ms d) const override { std::this_thread::sleep_for(d); }
};

}  // namespace

const Clock& Clock::system() {
  static const SystemClock* c = new SystemClock();  // never destroyed: detached threads may outlive main
  return *c;
}

std::shared_ptr<const Clock> system_clock() {
  // Aliasing an empty shared_ptr gives a pointer that owns nothing, so dropping the last copy does
  // not delete the static clock.
  return std::shared_ptr<const Clock>(std::shared_ptr<const Clock>(), &Clock::system());
}

Timing service_timing() {
  Timing t;
#ifdef NORVANE_TEST_HOOKS
  std::uint64_t n = 0;
  // env_ms writes n only when it succeeds, so an unset, malformed or zero value leaves the default
  // in place.
  if (env_ms("NORVANE_TEST_READ_MS", &n)) t.read_timeout = ms(n);
  if (env_ms("NORVANE_TEST_REPLY_MS", &n)) t.reply_wait = ms(n);
  if (env_ms("NORVANE_TEST_WATCH_MS", &n)) t.watch_interval = ms(n);
  if (env_ms("NORVANE_TEST_IDLE_MS", &n)) t.idle_limit_ms = n;
#endif
  return t;
}

}  // namespace norvane::explain
