/*
 * Checks how a dispatcher turns a command name and JSON arguments into one reply: success with a
 * value, or failure with an error text. Bodies run either on the calling side or on a bounded set
 * of workers, whose replies travel back through a function that queues work for the main thread.
 * The last test follows long texts passed beside the arguments and shows which bodies see them in
 * place and which get a copy.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "core/dispatcher.h"

using norvane::Args;
using norvane::Dispatcher;
using norvane::json;

namespace {
struct Result {
  bool ok = false;
  json value;
  std::string error;
  // Starts at 0 and grows with each reply, so a lost reply and a doubled one both differ from the
  // expected 1.
  int calls = 0;
};
// The callback keeps a reference, so the Result must outlive the reply.
Dispatcher::Reply capture(Result& r) {
  return [&r](bool ok, const json& v, const std::string& e) {
    r.ok = ok;
    r.value = v;
    r.error = e;
    ++r.calls;
  };
}
}  // namespace

TEST(Dispatcher, ChannelErrorTexts) {
  Dispatcher d;
  d.add("echo", [](const Args& a) { return json(a.str("text")); });
  d.add("count", [](const Args& a) { return json(a.u64("reqId")); });
  d.add("rows", [](const Args& a) { return a.array("params"); });
  struct Row {
    std::string cmd, args;
    bool ok;
    // On success this is the value dumped as JSON, so a string keeps its quotes; on failure it is
    // the bare error text.
    std::string want;
  };
  const std::vector<Row> rows = {
      {"echo", R"({"text":"hi","extra":1})", true, "\"hi\""},
      {"nope", "{}", false, "Command nope not found"},
      {"Echo", "{}", false, "Command Echo not found"},
      {"echo", "{}", false, "command echo missing required key text"},
      {"echo", R"({"text":5})", false, "invalid args `text` for command `echo`: invalid type: integer `5`, expected a string"},
      {"count", R"({"reqId":-1})", false, "invalid args `reqId` for command `count`: invalid type: integer `-1`, expected u64"},
      {"count", R"({"reqId":1.5})", false, "invalid args `reqId` for command `count`: invalid type: floating point `1.5`, expected u64"},
      {"count", R"({"reqId":18446744073709551615})", true, "18446744073709551615"},
      {"rows", R"({"params":{}})", false, "invalid args `params` for command `rows`: invalid type: a map, expected a sequence"},
      {"echo", R"({"text":"a\uD800b"})", true, "\"a\xEF\xBF\xBD" "b\""},
  };
  for (const Row& r : rows) {
    Result res;
    d.invoke_handler(r.cmd, r.args, capture(res));
    EXPECT_EQ(res.calls, 1);
    EXPECT_EQ(res.ok, r.ok) << r.cmd << " " << r.args;
    EXPECT_EQ(r.ok ? res.value.dump() : res.error, r.want) << r.cmd << " " << r.args;
  }
}

TEST(Dispatcher, AsyncRepliesComeThroughTheMainThread) {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::function<void()>> main_queue;
  // Workers call this function, hence the lock. The mutex, condition variable and queue are
  // declared before the dispatcher and so are destroyed after it.
  Dispatcher d(
      [&](std::function<void()> fn) {
        std::lock_guard<std::mutex> l(mu);
        main_queue.push_back(std::move(fn));
        cv.notify_one();
      },
      2);
  const auto main_id = std::this_thread::get_id();
  std::atomic<int> running{0}, peak{0};
  d.add_async("slow", [&](const Args& a) {
    EXPECT_NE(std::this_thread::get_id(), main_id);
    const int now = ++running;
    peak = std::max(peak.load(), now);
    // Holding each body for a while makes calls overlap, so that the peak says something about the
    // bound.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    --running;
    if (a.has("fail")) throw norvane::CommandError("it failed");
    return json(a.u64("n"));
  });
  // Sized up front because replies write by index, in whatever order the calls finish.
  std::vector<Result> results(6);
  std::vector<std::thread::id> reply_threads(6);
  for (int i = 0; i < 6; ++i) {
    json args = {{"n", i}};
    if (i == 3) args["fail"] = true;
    // The index is captured by value since the reply runs after its loop turn has ended.
    d.invoke_handler("slow", args, [&, i](bool ok, const json& v, const std::string& e) {
      reply_threads[i] = std::this_thread::get_id();
      results[i].ok = ok;
      results[i].value = v;
      results[i].error = e;
      ++results[i].calls;
    });
  }
  int delivered = 0;
  // Plays the main thread's loop and counts one queued function per call.
  while (delivered < 6) {
    std::function<void()> fn;
    {
      std::unique_lock<std::mutex> l(mu);
      // The time limit turns a missing reply into a failure instead of a hang.
      ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(5), [&] { return !main_queue.empty(); }));
      fn = std::move(main_queue.front());
      main_queue.pop_front();
    }
    // Runs after the lock is released, so workers can go on queueing meanwhile.
    fn();
    ++delivered;
  }
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(results[i].calls, 1);
    EXPECT_EQ(reply_threads[i], main_id);
    if (i == 3) {
      EXPECT_FALSE(results[i].ok);
      EXPECT_EQ(results[i].error, "it failed");
    } else {
      EXPECT_TRUE(results[i].ok);
      EXPECT_EQ(results[i].value, i);
    }
  }
  EXPECT_LE(peak.load(), 2);  // the pool is bounded
}

// Texts left where the caller read them reach a main-thread body as they are (null in its arguments);
// a body on a worker, or one that answers with text, gets them copied into its arguments.
TEST(Dispatcher, LongTextsReachAMainThreadBodyInPlaceAndAnyOtherCopied) {
  Dispatcher d;
  const auto seen = [](const Args& a) {
    // The parameter list of the first statement.
    const json& p = a.raw()["stmts"][0][1];
    // A dash means that no long texts were lent beside the arguments.
    const std::string lent = a.long_params() ? std::string(a.long_params()->at[0].text) : "-";
    return json::array({p[0], p[1], lent});
  };
  d.add("main", seen);
  d.add_async("worker", seen);
  d.add_text("text", [&](const Args& a) -> vesko::Result<std::string> { return seen(a).dump(); });
  const std::string buffer = "the long text";
  norvane::LongParams longs;
  // Statement 0, parameter 1: the very place where the arguments below hold null.
  longs.at = {{0, 1, buffer}};
  const json args = {{"stmts", json::array({json::array({"SQL", json::array({1, nullptr})})})}};

  Result main;
  d.invoke_handler("main", args, capture(main), nullptr, &longs);
  EXPECT_EQ(main.value, json::array({1, nullptr, "the long text"}));
  std::string text;
  d.invoke_handler_text("text", args, [&](bool, std::string v, const std::string&) { text = std::move(v); }, nullptr, &longs);
  EXPECT_EQ(json::parse(text), json::array({1, "the long text", "-"}));
  std::promise<json> worker;
  // No queue is drained here, so this reply has to arrive while the test thread is blocked on the
  // future.
  d.invoke_handler("worker", args, [&](bool, const json& v, const std::string&) { worker.set_value(v); }, nullptr, &longs);
  auto got = worker.get_future();
  ASSERT_EQ(got.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(got.get(), json::array({1, "the long text", "-"}));
}
