// Pending replies: request ids, the wait for the page (with a short deadline), readiness, and the
// command explain_reply through the real dispatcher.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "core/dispatcher.h"
#include "explain/handoff.h"
#include "support.h"

using namespace explain_test;
using namespace norvane::explain;

namespace {

struct Fixture {
  FakeApp app;
  AppRef ref{app};
  PendingReplies pending;
  ~Fixture() { ref.detach(); }
};

}  // namespace

TEST(Handoff, FirstIdIsOneAndRepliesReachTheirOwnWaiters) {
  Fixture f;
  f.app.listen("vesko-explain");
  auto a = std::async(std::launch::async,
                      [&] { return ask_webview(f.ref, f.pending, "vesko-explain", {{"n", "a"}}, 3000ms); });
  ASSERT_TRUE(f.app.wait_events(1));
  auto b = std::async(std::launch::async,
                      [&] { return ask_webview(f.ref, f.pending, "vesko-explain", {{"n", "b"}}, 3000ms); });
  ASSERT_TRUE(f.app.wait_events(2));
  const auto events = f.app.events();
  EXPECT_EQ(events[0].second["reqId"], 1);
  EXPECT_EQ(events[1].second["reqId"], 2);
  EXPECT_EQ(events[0].second["n"], "a");
  // Answered in the opposite order.
  EXPECT_TRUE(explain_reply(f.pending, 2, {{"for", "b"}}));
  EXPECT_TRUE(explain_reply(f.pending, 1, {{"for", "a"}}));
  EXPECT_EQ(a.get(), (nlohmann::json{{"for", "a"}}));
  EXPECT_EQ(b.get(), (nlohmann::json{{"for", "b"}}));
  EXPECT_FALSE(explain_reply(f.pending, 1, nullptr));  // already answered
  EXPECT_FALSE(explain_reply(f.pending, 99, nullptr));  // never issued
  EXPECT_EQ(f.pending.size(), 0u);
}

TEST(Handoff, NoAnswerEndsInTimeoutAndTheIdIsGone) {
  Fixture f;
  f.app.listen("vesko-save");
  const auto before = std::chrono::steady_clock::now();
  const auto r = ask_webview(f.ref, f.pending, "vesko-save", {{"term", "x"}}, 300ms);
  const auto after = std::chrono::steady_clock::now();
  EXPECT_EQ(r.dump(), R"({"kind":"timeout","message":"Vesko 页面在 90 秒内没有回应","ok":false})");
  // One deadline for the whole hand-off, `wait` after the call began; the timeout answer comes after it.
  const auto deadlines = f.app.deadlines();
  ASSERT_EQ(deadlines.size(), 1u);
  EXPECT_GE(deadlines[0], before + 300ms);
  EXPECT_LE(deadlines[0], after + 300ms);
  EXPECT_GE(after, deadlines[0]);
  EXPECT_FALSE(f.pending.pending(1));
  EXPECT_FALSE(explain_reply(f.pending, 1, {{"late", true}}));  // a late answer is refused
}

TEST(Handoff, WaitsForThePageToListenInsideItsDeadline) {
  Fixture f;
  auto r = std::async(std::launch::async,
                      [&] { return ask_webview(f.ref, f.pending, "vesko-explain", {{"text", "x"}}, 30000ms); });
  ASSERT_TRUE(f.app.wait_waiters(1));
  EXPECT_TRUE(f.app.events().empty());  // waiting for a listener, not emitted into the void
  f.app.listen("vesko-explain");
  ASSERT_TRUE(f.app.wait_events(1));
  EXPECT_TRUE(explain_reply(f.pending, f.app.events()[0].second["reqId"], {{"ok", true}}));
  EXPECT_EQ(r.get(), (nlohmann::json{{"ok", true}}));

  // No listener within the deadline: timeout, nothing emitted.
  const auto t = ask_webview(f.ref, f.pending, "vesko-other", {{"x", 1}}, 200ms);
  EXPECT_EQ(t["kind"], "timeout");
  EXPECT_EQ(f.app.events().size(), 1u);
  EXPECT_EQ(f.pending.size(), 0u);
}

TEST(Handoff, NoWebViewIsAnsweredAtOnce) {
  // The hand-offs below may wait ten minutes; answered without waiting, none of them begins to.
  const auto long_wait = std::chrono::minutes(10);
  Fixture f;
  f.app.listen("vesko-explain");
  f.app.webview = false;
  const auto r = ask_webview(f.ref, f.pending, "vesko-explain", {{"x", 1}}, long_wait);
  EXPECT_TRUE(f.app.deadlines().empty());  // no wait for the page began
  EXPECT_EQ(r["kind"], "no_webview");
  EXPECT_EQ(r["ok"], false);
  EXPECT_EQ(r["message"].get<std::string>().rfind("页面不可用：", 0), 0u);

  f.app.webview = true;
  f.app.emit_ok = false;  // the emit itself fails
  EXPECT_EQ(ask_webview(f.ref, f.pending, "vesko-explain", {{"x", 1}}, long_wait)["kind"], "no_webview");

  // The web view goes away while a request waits for the page to listen.
  f.app.emit_ok = true;
  const std::size_t waits = f.app.deadlines().size();
  auto w = std::async(std::launch::async,
                      [&] { return ask_webview(f.ref, f.pending, "vesko-late", {{"x", 1}}, long_wait); });
  ASSERT_TRUE(f.app.wait_waiters(waits + 1));
  f.app.webview = false;
  f.app.listen("vesko-late");  // wakes the waiter
  EXPECT_EQ(w.get()["kind"], "no_webview");
  EXPECT_EQ(f.pending.size(), 0u);
}

TEST(Handoff, DetachedHandleAnswersNoWebView) {
  Fixture f;
  f.app.listen("vesko-explain");
  f.ref.detach();
  EXPECT_EQ(ask_webview(f.ref, f.pending, "vesko-explain", {{"x", 1}}, 5000ms)["kind"], "no_webview");
  EXPECT_TRUE(f.app.events().empty());
}

TEST(ExplainReplyCommand, ThroughTheDispatcher) {
  PendingReplies pending;
  norvane::Dispatcher d;
  register_explain_commands(d, pending);
  auto call = [&](const std::string& args) {
    std::pair<bool, std::string> out;
    d.invoke_handler("explain_reply", args, [&](bool ok, const nlohmann::json& v, const std::string& e) {
      out = {ok, ok ? v.dump() : e};
    });
    return out;
  };
  auto ch = std::make_shared<ReplyChannel>();
  pending.insert(pending.next_id(), ch);
  EXPECT_EQ(call(R"({"reqId":1,"payload":{"ok":true,"z":1,"a":2}})"), std::make_pair(true, std::string("null")));
  EXPECT_EQ(ch->wait_until(std::chrono::steady_clock::now())->dump(), R"({"a":2,"ok":true,"z":1})");
  EXPECT_EQ(call(R"({"reqId":1,"payload":{}})"), std::make_pair(false, std::string("no pending request")));
  EXPECT_EQ(call(R"({"reqId":12345,"payload":null})"), std::make_pair(false, std::string("no pending request")));
  EXPECT_EQ(call(R"({"payload":{}})").second, "command explain_reply missing required key reqId");
  EXPECT_EQ(call(R"({"reqId":-1,"payload":{}})").first, false);
}
