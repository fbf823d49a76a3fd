// The dispatcher's worker pool: answers delivered through the poster, a command's own concurrency limit
// that leaves the other workers free, calls whose page has gone, declared record order, and shutdown.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/json.h"
#include "core/dispatcher.h"

using namespace std::chrono_literals;
using norvane::Dispatcher;
using norvane::ordered_json;

namespace {

// Stands in for the main loop: posted functions run only when the test pumps them.
class MainLoop {
 public:
  // The returned function keeps a pointer to this loop and is called from worker threads, hence
  // the lock. The loop must outlive the dispatcher, so each test declares it first.
  Dispatcher::Poster poster() {
    return [this](std::function<void()> fn) {
      std::lock_guard<std::mutex> l(mu_);
      posted_.push_back(std::move(fn));
      cv_.notify_all();
    };
  }
  // Runs posted functions until `done` holds or `ms` pass; true when it held.
  bool pump_until(const std::function<bool()>& done, int ms = 10000) {
    // One deadline covers the whole call; it is not renewed for each function that runs.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      std::function<void()> fn;
      {
        std::unique_lock<std::mutex> l(mu_);
        // `done` runs with the mutex held, so it must not post or call pending(), which would lock
        // the same mutex again.
        if (done()) return true;
        // False means the time ran out with an empty queue; `done` is then asked one last time.
        if (!cv_.wait_until(l, end, [&] { return !posted_.empty(); })) return done();
        fn = std::move(posted_.front());
        posted_.pop_front();
      }
      // Runs after the lock is released, so a posted function can itself lead to another post
      // without a deadlock.
      fn();
    }
  }
  std::size_t pending() {
    std::lock_guard<std::mutex> l(mu_);
    return posted_.size();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> posted_;
};

// `text` holds the result as JSON or the error text, and `thread` tells where the reply ran.
struct Answer {
  bool ok;
  std::string text;
  std::thread::id thread;
};

}  // namespace

TEST(DispatcherAsync, AnswersArriveThroughThePosterInDeclaredOrder) {
  MainLoop loop;
  Dispatcher d(loop.poster(), 2);
  d.add_async("record", [](const norvane::Args&) {
    ordered_json o;
    o["lang"] = "zh-Hans";
    o["width"] = 2;
    o["height"] = 1;
    return o;
  });
  // norvane::json sorts its keys, so converting it to ordered_json keeps height before width,
  // although width was set first.
  d.add_async("map", [](const norvane::Args&) -> ordered_json {
    norvane::json o;
    o["width"] = 2;
    o["height"] = 1;
    return o;
  });
  d.add_async("fails", [](const norvane::Args& a) -> ordered_json { return a.str("need"); });
  // Needs no lock, because the replies that fill it run inside pump_until on the test's own
  // thread.
  std::vector<Answer> answers;
  for (const char* cmd : {"record", "map", "fails"})
    d.invoke_handler(cmd, std::string("{}"), [&](bool ok, const ordered_json& v, const std::string& e) {
      answers.push_back({ok, ok ? vesko::jsonx::dump(v) : e, std::this_thread::get_id()});
    });
  EXPECT_TRUE(answers.empty());  // nothing is answered off the main loop
  ASSERT_TRUE(loop.pump_until([&] { return answers.size() == 3; }));
  // Two workers may finish in any order. Sorting by text puts "command" before the brace, and
  // "height" before "lang".
  std::sort(answers.begin(), answers.end(), [](const Answer& a, const Answer& b) { return a.text < b.text; });
  EXPECT_EQ(answers[0].text, "command fails missing required key need");
  EXPECT_EQ(answers[1].text, "{\"height\":1,\"width\":2}");
  EXPECT_EQ(answers[2].text, "{\"lang\":\"zh-Hans\",\"width\":2,\"height\":1}");
  for (const auto& a : answers) EXPECT_EQ(a.thread, std::this_thread::get_id());
}

// Three slow calls wait at a closed gate while a quick one has to get through. The trailing 1
// given to add_async is the slow command's own limit.
TEST(DispatcherAsync, ACommandsLimitLeavesOtherWorkersFree) {
  MainLoop loop;
  Dispatcher d(loop.poster(), 2);
  std::atomic<int> running{0}, peak{0};
  std::mutex gate_mu;
  std::condition_variable gate_cv;
  bool open = false;
  d.add_async(
      "slow",
      [&](const norvane::Args&) -> ordered_json {
        const int now = ++running;
        int p = peak.load();
        // Raises `peak` to `now` unless it is already as high. A failed exchange reloads `p`, so
        // the loop ends once the stored peak is no longer smaller.
        while (now > p && !peak.compare_exchange_weak(p, now)) {
        }
        std::unique_lock<std::mutex> l(gate_mu);
        gate_cv.wait(l, [&] { return open; });
        --running;
        return true;
      },
      1);
  d.add_async("quick", [](const norvane::Args&) -> ordered_json { return 1; });
  int slow_done = 0;
  bool quick_done = false;
  // Queued ahead of the quick call on purpose: without the limit, two of these would hold both
  // workers and the pump would time out.
  for (int i = 0; i < 3; ++i)
    d.invoke_handler("slow", std::string(), [&](bool, const ordered_json&, const std::string&) { ++slow_done; });
  d.invoke_handler("quick", std::string(), [&](bool ok, const ordered_json&, const std::string&) { quick_done = ok; });
  // Two workers, three slow calls: the limit keeps the second worker for the quick command.
  EXPECT_TRUE(loop.pump_until([&] { return quick_done; }, 5000));
  EXPECT_EQ(slow_done, 0);
  {
    // `open` is set under the gate's mutex, so a handler about to wait cannot miss the wake-up.
    std::lock_guard<std::mutex> l(gate_mu);
    open = true;
  }
  gate_cv.notify_all();
  EXPECT_TRUE(loop.pump_until([&] { return slow_done == 3; }));
  // Also covers the time after the gate opened, when the remaining slow calls had to run one after
  // the other.
  EXPECT_EQ(peak.load(), 1);
}

TEST(DispatcherAsync, ACallWhosePageHasGoneIsNotStarted) {
  MainLoop loop;
  Dispatcher d(loop.poster(), 1);
  std::atomic<int> ran{0};
  d.add_async("work", [&](const norvane::Args&) -> ordered_json { return ++ran; });
  std::vector<Answer> answers;
  auto reply = [&](bool ok, const ordered_json& v, const std::string& e) {
    answers.push_back({ok, ok ? vesko::jsonx::dump(v) : e, {}});
  };
  // The last argument tells whether the calling page is still there. With a single worker the
  // answers come in call order, so answers[0] belongs to this call.
  d.invoke_handler("work", std::string(), reply, [] { return false; });
  d.invoke_handler("work", std::string(), reply, [] { return true; });
  ASSERT_TRUE(loop.pump_until([&] { return answers.size() == 2; }));
  EXPECT_EQ(ran.load(), 1);
  EXPECT_FALSE(answers[0].ok);
  EXPECT_EQ(answers[0].text, "command work dropped: the page that called it has gone");
  EXPECT_TRUE(answers[1].ok);
}

TEST(DispatcherAsync, ShutdownStopsRunningCallsAndDeliversNothing) {
  MainLoop loop;
  // Held by pointer so the test can destroy it before the last pump.
  auto d = std::make_unique<Dispatcher>(loop.poster(), 1);
  std::atomic<bool> started{false}, saw_stop{false};
  std::atomic<int> queued_ran{0};
  Dispatcher* raw = d.get();
  d->add_async("long", [&](const norvane::Args&) -> ordered_json {
    started = true;
    // Runs until the shutdown tells it to stop; the give-up only keeps a broken shutdown from hanging.
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    while (!raw->stopping() && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(5ms);
    saw_stop = raw->stopping();
    return true;
  });
  d->add_async("next", [&](const norvane::Args&) -> ordered_json { return ++queued_ran; });
  int answered = 0;
  auto reply = [&](bool, const ordered_json&, const std::string&) { ++answered; };
  // Occupies the only worker, so the next call is still queued when shutdown begins.
  d->invoke_handler("long", std::string(), reply);
  d->invoke_handler("next", std::string(), reply);
  while (!started) std::this_thread::sleep_for(1ms);
  // Called only once the long handler has started; otherwise it might be dropped from the queue
  // and never set `saw_stop`.
  d->shutdown();
  // Read right after shutdown returns, so shutdown has to wait for the running handler.
  EXPECT_TRUE(saw_stop.load());  // the call ended because shutdown told it to, not by itself
  EXPECT_EQ(queued_ran.load(), 0);
  d->invoke_handler("next", std::string(), reply);  // after shutdown: never runs
  d.reset();
  // The condition never holds, so this runs whatever was posted for 200 ms, giving a stray answer
  // the chance to be counted.
  loop.pump_until([] { return false; }, 200);
  EXPECT_EQ(answered, 0);
  EXPECT_EQ(queued_ran.load(), 0);
}
