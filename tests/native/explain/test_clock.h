// A clock the test moves, for the service's time limits: the monotonic and the wall time advance together;
// the watchdog's pauses either run a hook the test gives (which usually moves the clock on) or block until
// the test lets them pass.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "explain/timing.h"

namespace explain_test {

class TestClock final : public norvane::explain::Clock {
 public:
  using ms = std::chrono::milliseconds;

  explicit TestClock(std::uint64_t unix_start_ms = 1700000000000ULL) : unix_(unix_start_ms) {}

  time_point now() const override {
    std::lock_guard<std::mutex> l(mu_);
    return time_point(offset_);
  }
  std::uint64_t unix_ms() const override {
    std::lock_guard<std::mutex> l(mu_);
    return unix_;
  }
  // Moves both clocks on by `d`.
  void advance(ms d) {
    std::lock_guard<std::mutex> l(mu_);
    offset_ += d;
    unix_ += static_cast<std::uint64_t>(d.count());
  }
  // Sets the wall clock back (or forward) alone, as a user changing the system time does.
  void shift_wall(std::int64_t delta_ms) {
    std::lock_guard<std::mutex> l(mu_);
    unix_ = static_cast<std::uint64_t>(static_cast<std::int64_t>(unix_) + delta_ms);
  }

  // Called (outside the clock's lock) with each pause when set; the pause then returns.
  std::function<void(ms)> on_pause;

  void sleep_for(ms d) const override {
    std::unique_lock<std::mutex> l(mu_);
    pauses_.push_back(d);
    const std::size_t ticket = pauses_.size();
    cv_.notify_all();
    if (on_pause) {
      l.unlock();
      on_pause(d);
      return;
    }
    cv_.wait(l, [&] { return released_ || woken_ >= ticket; });
  }

  // Every pause asked for so far.
  std::vector<ms> pauses() const {
    std::lock_guard<std::mutex> l(mu_);
    return pauses_;
  }
  // Waits until `n` pauses have begun, or `stop()` holds (asked every 10 ms). `within` only bounds a
  // test that would otherwise hang.
  bool wait_pauses(std::size_t n, const std::function<bool()>& stop = nullptr,
                   ms within = std::chrono::seconds(30)) const {
    const auto end = std::chrono::steady_clock::now() + within;
    std::unique_lock<std::mutex> l(mu_);
    while (pauses_.size() < n) {
      if (stop && stop()) return false;
      if (std::chrono::steady_clock::now() > end) return false;
      cv_.wait_for(l, ms(10));
    }
    return true;
  }
  // Lets the latest pause pass: the clock moves on by its length and the sleeper wakes.
  void wake() {
    {
      std::lock_guard<std::mutex> l(mu_);
      if (woken_ >= pauses_.size()) return;
      const ms d = pauses_[woken_];
      offset_ += d;
      unix_ += static_cast<std::uint64_t>(d.count());
      ++woken_;
    }
    cv_.notify_all();
  }
  // Every pause, now and later, returns at once (the end of a test).
  void release() {
    {
      std::lock_guard<std::mutex> l(mu_);
      released_ = true;
    }
    cv_.notify_all();
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  ms offset_{0};
  std::uint64_t unix_;
  mutable std::vector<ms> pauses_;
  std::size_t woken_ = 0;
  bool released_ = false;
};

}  // namespace explain_test
