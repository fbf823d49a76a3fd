// Connections that wait for their peer without a thread of their own: an accepted one until its first
// bytes (or its close) arrive, and an answered one while it lingers for the peer's close. One thread waits
// for all of them; a burst of short requests then holds threads only while a request is read and
// answered, not while its peer is slow to send or to close. Deadlines are on the service's clock, as the
// request reader's are. For each connection handed over exactly one of its callbacks runs, on the waiting
// thread; from then on the descriptor is the callback's. Lives until the process ends.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "explain/timing.h"

namespace norvane::explain {

class Waiting : public std::enable_shared_from_this<Waiting> {
 public:
  using Call = std::function<void()>;

  // Starts the waiting thread; nothing when it cannot start (connections are then served without it).
  static std::shared_ptr<Waiting> start(std::shared_ptr<const Clock> clock);

  // `ready` once `fd` has something to read (data, the peer's close or an error); `gone` when `until`
  // passes first. False when `fd` cannot be watched; neither then runs.
  bool until_readable(int fd, Clock::time_point until, Call ready, Call gone);
  // Reads and drops what the peer still sends (at most kLingerDrop bytes) until it closes, a read fails
  // or `until` passes; then `done`. False when `fd` cannot be watched; `done` then does not run.
  bool linger(int fd, Clock::time_point until, Call done);

  // Connections waiting now.
  std::size_t waiting() const;
  // Makes the waiting thread read the clock again now (a test's clock moves without it).
  void wake();

  ~Waiting();

 private:
  struct Entry {
    int fd;
    Clock::time_point until;
    bool drain;
    std::size_t dropped = 0;
    Call ready, gone;  // for a draining one, `gone` is its `done`
  };
  explicit Waiting(std::shared_ptr<const Clock> clock) : clock_(std::move(clock)) {}
  bool add(Entry e);
  void run();

  const std::shared_ptr<const Clock> clock_;
  int epoll_ = -1;
  int wake_ = -1;
  mutable std::mutex mu_;
  std::map<std::uint64_t, Entry> entries_;  // by key; key 0 is the wake-up
  std::uint64_t next_ = 1;
};

}  // namespace norvane::explain
