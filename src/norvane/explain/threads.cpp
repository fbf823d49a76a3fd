/*
 * Runs jobs on detached threads that are reused. run() queues a job only when a parked thread is
 * free to take it and otherwise has start() create one; prestart() creates threads with an empty
 * job, so they park straight away. Each thread loops in serve() until it finishes a job with
 * max_parked_ threads already parked. One mutex guards the queue and both counts.
 */
#include "explain/threads.h"

#include <thread>

namespace norvane::explain {

std::shared_ptr<ConnectionThreads> ConnectionThreads::make(std::size_t max_parked) {
  return std::shared_ptr<ConnectionThreads>(new ConnectionThreads(max_parked));
}

bool ConnectionThreads::run(Job job) {
  {
    std::lock_guard<std::mutex> l(mu_);
    // A notified thread stays in parked_ until it wakes and takes its job. With 3 parked and 2
    // queued one is still free; with 3 and 3 a new thread starts.
    if (parked_ > jobs_.size()) {  // a waiting thread no job is promised to yet
      jobs_.push_back(std::move(job));
      cv_.notify_one();
      return true;
    }
    ++alive_;
  }
  return start(std::move(job));
}

bool ConnectionThreads::start(Job first) {
  try {
    std::thread([self = shared_from_this(), job = std::move(first)]() mutable { self->serve(std::move(job)); })
        .detach();
    return true;
  } catch (...) {
    std::lock_guard<std::mutex> l(mu_);
    --alive_;
    return false;
  }
}

void ConnectionThreads::prestart(std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    {
      std::lock_guard<std::mutex> l(mu_);
      if (alive_ >= max_parked_) return;
      ++alive_;
    }
    if (!start(nullptr)) return;
  }
}

void ConnectionThreads::serve(Job first) {
  Job job = std::move(first);
  for (;;) {
    try {
      if (job) job();
    } catch (...) {
      // a job cleans up after itself; the thread stays usable
    }
    job = nullptr;  // what the job held goes before the thread waits
    std::unique_lock<std::mutex> l(mu_);
    if (parked_ >= max_parked_) {
      --alive_;
      return;
    }
    ++parked_;
    cv_.wait(l, [&] { return !jobs_.empty(); });
    --parked_;
    job = std::move(jobs_.front());
    jobs_.pop_front();
  }
}

std::size_t ConnectionThreads::parked() const {
  std::lock_guard<std::mutex> l(mu_);
  return parked_;
}

std::size_t ConnectionThreads::alive() const {
  std::lock_guard<std::mutex> l(mu_);
  return alive_;
}

}  // namespace norvane::explain
