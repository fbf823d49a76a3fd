// The service's connection threads: a job never waits for a busy thread, and a thread whose job is done
// takes the next one instead of ending.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "explain/threads.h"

using norvane::explain::ConnectionThreads;

namespace {

// Lets the test wait for a count of jobs to reach a point.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  int arrived = 0;
  bool open = false;
  void arrive() {
    std::unique_lock<std::mutex> l(mu);
    ++arrived;
    cv.notify_all();
    cv.wait(l, [&] { return open; });
  }
  void wait_for(int n) {
    std::unique_lock<std::mutex> l(mu);
    cv.wait(l, [&] { return arrived >= n; });
  }
  void release() {
    std::lock_guard<std::mutex> l(mu);
    open = true;
    cv.notify_all();
  }
};

// Until `n` threads wait for a job and no other is alive.
void wait_parked(const ConnectionThreads& t, std::size_t n) {
  while (t.parked() != n || t.alive() != n) std::this_thread::yield();
}

}  // namespace

TEST(ConnectionThreads, EveryJobRunsAtOnceAndThreadsAreReused) {
  const auto threads = ConnectionThreads::make(2);
  // Three jobs that all wait for each other: each must have a thread of its own.
  Gate gate;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(threads->run([&] { gate.arrive(); }));
  gate.wait_for(3);
  EXPECT_EQ(threads->alive(), 3u);
  gate.release();
  // Two wait for the next job; the third ends.
  wait_parked(*threads, 2);

  // The next jobs take the waiting threads; one beyond them starts a thread.
  Gate second;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(threads->run([&] { second.arrive(); }));
  second.wait_for(3);
  EXPECT_EQ(threads->parked(), 0u);
  EXPECT_EQ(threads->alive(), 3u);
  second.release();
  wait_parked(*threads, 2);

  // A job that throws leaves its thread usable.
  ASSERT_TRUE(threads->run([] { throw 1; }));
  wait_parked(*threads, 2);
  std::mutex mu;
  std::condition_variable cv;
  bool ran = false;
  ASSERT_TRUE(threads->run([&] {
    std::lock_guard<std::mutex> l(mu);
    ran = true;
    cv.notify_all();
  }));
  std::unique_lock<std::mutex> l(mu);
  cv.wait(l, [&] { return ran; });
  EXPECT_EQ(threads->alive(), 2u);
}

TEST(ConnectionThreads, StartedThreadsWaitAndTakeTheFirstJobs) {
  const auto threads = ConnectionThreads::make(3);
  threads->prestart(5);  // no more than may wait at once
  wait_parked(*threads, 3);

  // The first three jobs run on the waiting threads; none starts a thread.
  Gate gate;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(threads->run([&] { gate.arrive(); }));
  gate.wait_for(3);
  EXPECT_EQ(threads->alive(), 3u);
  EXPECT_EQ(threads->parked(), 0u);
  gate.release();
  wait_parked(*threads, 3);
}
