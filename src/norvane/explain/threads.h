// The threads connections are served on. Every connection still has a thread of its own for as long as it
// is open, and never waits for a busy one: when no thread is free, a new one starts. What changes is the
// end: a thread whose connection is done waits for the next connection instead of ending, so a burst of
// connections does not pay, per request, for creating a thread and tearing it down again (its stack
// mapping, and the flush of every core's address cache that the unmapping costs). At most `max_parked`
// threads wait at once; a thread that finishes beyond that ends. The service starts `kWarmThreads` of them
// waiting, so that the first burst of connections does not start them either. Threads are detached; they
// and the pool live until the process ends.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace norvane::explain {

// Threads of the service that may wait for a connection at once.
constexpr std::size_t kParkedThreads = 256;
// Threads started waiting when the service starts, so that a first burst of connections finds them.
constexpr std::size_t kWarmThreads = 64;

class ConnectionThreads : public std::enable_shared_from_this<ConnectionThreads> {
 public:
  using Job = std::function<void()>;

  static std::shared_ptr<ConnectionThreads> make(std::size_t max_parked = kParkedThreads);

  // Runs `job` at once on a waiting thread, else on a new one. False when no thread could be started;
  // `job` is then dropped without running.
  bool run(Job job);

  // Starts up to `n` threads that wait for jobs at once (never more than `max_parked` in all).
  void prestart(std::size_t n);

  // Threads waiting for a job now, and threads alive (running a job or waiting).
  std::size_t parked() const;
  std::size_t alive() const;

 private:
  explicit ConnectionThreads(std::size_t max_parked) : max_parked_(max_parked) {}
  // Starts a thread that runs `first` (when set) and then waits for jobs; `alive_` already counts it.
  bool start(Job first);
  void serve(Job first);

  const std::size_t max_parked_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Job> jobs_;    // each one promised to a waiting thread: never more than parked_
  std::size_t parked_ = 0;  // threads waiting; those beyond jobs_.size() are free for the next job
  std::size_t alive_ = 0;
};

}  // namespace norvane::explain
