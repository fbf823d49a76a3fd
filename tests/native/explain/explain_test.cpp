// /v1/explain, /v1/save and /v1/open: term and passage decisions, the cuts, the local hit, online
// generation switched off, and what reaches the page.
#include <gtest/gtest.h>

#include <thread>

#include "explain/handlers.h"
#include "support.h"

using namespace explain_test;
using namespace norvane::explain;

namespace {

std::string repeat(const std::string& unit, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += unit;
  return s;
}

// The service's state over a fake page that answers every event at once with {"ok":true,"echo":<payload>}.
struct Page {
  FakeApp app;
  Scratch scratch;
  PendingReplies pending;
  ExplainState st;
  Page() {
    st.app = std::make_shared<AppRef>(app);
    st.token = "t";
    st.version = "9.8.7";
    st.db_path = scratch.db_path;
    st.db = std::make_shared<DbPool>(scratch.db_path, kLookupConnections);
    st.timing = quick_timing();
    st.pending = &pending;
    app.listen("vesko-explain");
    app.listen("vesko-save");
    app.on_emit = [this](const std::string&, const nlohmann::json& payload) {
      nlohmann::json answer = {{"ok", true}, {"echo", payload}};
      explain_reply(pending, payload["reqId"].get<std::uint64_t>(), answer);
    };
  }
  ~Page() { st.app->detach(); }
  nlohmann::json explain(const nlohmann::json& body) { return handle_explain(st, body.dump()).body; }
};

}  // namespace

TEST(AutoMode, Table) {
  const std::vector<std::pair<std::string, const char*>> cases = {
      {"API", "term"},
      {"", "term"},
      {"   ", "term"},
      {"机器学习", "term"},
      {repeat("字", 30), "term"},
      {repeat("字", 31), "passage"},
      {"机器，学习", "passage"},
      {"什么？", "passage"},
      {"Hello, world.", "term"},
      {"one two three four five", "term"},
      {"one two three four five six", "passage"},
      {"aaaaaaaaaaaa bbbbbbbbbbbb cccccccccccc dddddddddddd eeeeeeeee", "passage"},  // 5 words, 61 characters
      {"aaaaaaaaaaaa bbbbbbbbbbbb cccccccccccc dddddddddddd eeeeeeee", "term"},      // 60 characters
      {repeat("x", 61), "passage"},
      {"  one  two\tthree\nfour   five  ", "term"},
      {"Ok!? 'quoted'; (paren): yes", "term"},
      {"a、b", "passage"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(auto_mode(text), want) << text;
}

TEST(ExplainHandler, WhatReachesThePage) {
  Page p;
  struct Case {
    nlohmann::json body;
    nlohmann::json request;  // the vesko-explain payload without reqId
  };
  const std::string long_text = repeat("a", 2001);
  const std::vector<Case> cases = {
      {{{"text", "  Hello, world.  "}, {"lang", "en"}},
       {{"context", ""}, {"lang", "en"}, {"mode", "term"}, {"text", "Hello, world."}, {"truncated", false}}},
      {{{"text", "API"}, {"mode", "passage"}, {"lang", "EN"}, {"context", 7}},
       {{"context", ""}, {"lang", "zh"}, {"mode", "passage"}, {"text", "API"}, {"truncated", false}}},
      {{{"text", "one two three four five six"}, {"mode", "TERM"}, {"allowCloud", "false"}},
       {{"context", ""}, {"lang", "zh"}, {"mode", "passage"}, {"text", "one two three four five six"},
        {"truncated", false}}},
      {{{"text", long_text}, {"context", " " + repeat("语", 250)}},
       {{"context", " " + repeat("语", 199)}, {"lang", "zh"}, {"mode", "passage"}, {"text", repeat("a", 2000)},
        {"truncated", true}}},
      {{{"text", repeat("b", 2000)}, {"mode", "term"}},
       {{"context", ""}, {"lang", "zh"}, {"mode", "term"}, {"text", repeat("b", 2000)}, {"truncated", false}}},
      {{{"text", "b"}, {"mode", 3}},
       {{"context", ""}, {"lang", "zh"}, {"mode", "term"}, {"text", "b"}, {"truncated", false}}},
      // The cut leaves a space at its end: the automatic rule trims it, the text keeps it.
      {{{"text", repeat("字", 1999) + " x"}},
       {{"context", ""}, {"lang", "zh"}, {"mode", "passage"}, {"text", repeat("字", 1999) + " "},
        {"truncated", true}}},
  };
  std::uint64_t id = 0;
  for (const auto& c : cases) {
    const nlohmann::json answer = p.explain(c.body);
    ASSERT_EQ(answer["ok"], true) << answer.dump();
    nlohmann::json got = answer["echo"];
    ASSERT_TRUE(got["reqId"].is_number_unsigned());
    EXPECT_GT(got["reqId"].get<std::uint64_t>(), id);
    id = got["reqId"];
    got.erase("reqId");
    EXPECT_EQ(got, c.request) << c.body.dump().substr(0, 120);
  }
  EXPECT_EQ(p.pending.size(), 0u);
}

TEST(ExplainHandler, LocalHitsAndOnlineGenerationSwitchedOff) {
  Page p;
  p.scratch.add("id-api", "API", "term", R"({"定义":"d","通俗解释":"p","案例":"e"})");
  p.scratch.add("id-six", "one two three four five six", "term", R"({"定义":"six"})");

  const auto hit = p.explain({{"text", " api "}, {"allowCloud", false}});
  EXPECT_EQ(hit.dump(), R"({"cached":true,"definition":"d","example":"e","id":"id-api","ok":true,"plain":"p",)"
                        R"("source":"local","term":"API","truncated":false})");
  EXPECT_EQ(p.explain({{"text", "API"}, {"mode", "passage"}})["echo"]["mode"], "passage");  // no lookup in passage mode

  const std::string off =
      R"({"cached":false,"definition":null,"example":null,"kind":"cloud_disabled","message":"已关闭联网生成，只查本地词库",)"
      R"("ok":true,"plain":null,"source":"none","term":"unknown","truncated":false})";
  EXPECT_EQ(p.explain({{"text", " unknown "}, {"allowCloud", false}}).dump(), off);
  // A passage is never looked up, even when an entry carries its text.
  const auto passage = p.explain({{"text", "one two three four five six"}, {"allowCloud", false}});
  EXPECT_EQ(passage["kind"], "cloud_disabled");
  EXPECT_EQ(passage["term"], "one two three four five six");
  EXPECT_EQ(p.explain({{"text", "one two three four five six"}, {"mode", "term"}})["id"], "id-six");
  const auto cut = p.explain({{"text", repeat("z", 2001)}, {"allowCloud", false}});
  EXPECT_EQ(cut["term"], repeat("z", 2000));
  EXPECT_EQ(cut["truncated"], true);
  EXPECT_TRUE(p.app.events().size() == 1u);  // only the passage-mode request above reached the page

  // The database cannot be opened: no local lookup, the request goes on.
  p.st.db = std::make_shared<DbPool>(p.scratch.dir + "/missing/vesko.db", kLookupConnections);
  EXPECT_EQ(p.explain({{"text", "API"}, {"allowCloud", false}})["kind"], "cloud_disabled");
}

TEST(ExplainHandler, BadBodies) {
  Page p;
  for (const std::string& body : {std::string(), std::string("{"), repeat("[", 100) + repeat("]", 100)}) {
    const auto r = handle_explain(p.st, body);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body["message"], "body 不是合法 JSON");
  }
  EXPECT_EQ(handle_explain(p.st, R"({"text":["x"]})").body["message"], "text 为空");
  EXPECT_EQ(handle_explain(p.st, R"("just a string")").body["message"], "text 为空");
}

TEST(SaveHandler, ForwardsTheWholeBodyWithTheServicesRequestId) {
  Page p;
  const auto r = handle_save(p.st, R"({"term":"API","fields":{"定义":"d"},"lang":"en","categoryId":"term",)"
                                   R"("extra":[1],"reqId":"mine"})");
  EXPECT_EQ(r.status, 200);
  const auto& echo = r.body["echo"];
  ASSERT_TRUE(echo["reqId"].is_number_unsigned());
  EXPECT_EQ(echo["extra"], nlohmann::json::array({1}));
  EXPECT_EQ(echo["fields"]["定义"], "d");
  EXPECT_EQ(p.app.events().at(0).first, "vesko-save");
  EXPECT_EQ(handle_save(p.st, R"({"term":"  "})").status, 400);
  EXPECT_EQ(handle_save(p.st, "nope").body["message"], "body 不是合法 JSON");
  EXPECT_EQ(p.app.events().size(), 1u);
}

TEST(OpenHandler, AnswersAtOnceAndHoldsTheEventUntilThePageListens) {
  // The page's listener may be waited for ten minutes: the answer comes first, the event once it listens.
  norvane::explain::Timing t = quick_timing();
  t.reply_wait = std::chrono::minutes(10);
  Running svc(t);
  const RawReply none = http_exchange(svc.port(), post("/v1/open", svc.token(), "not json"));
  EXPECT_EQ(none.body(), R"({"focused":true,"ok":true})");
  EXPECT_EQ(svc.app.shown, 1);
  EXPECT_TRUE(svc.svc.state->activity->window_shown);

  const RawReply r = http_exchange(svc.port(), post("/v1/open", svc.token(), R"({"termId":"id-7"})"));
  EXPECT_EQ(r.body(), R"({"focused":true,"ok":true,"termId":"id-7"})");
  EXPECT_TRUE(svc.app.events().empty());  // nobody listens yet
  svc.app.listen("vesko-open-term");
  ASSERT_TRUE(svc.app.wait_events(1));
  EXPECT_EQ(svc.app.events()[0].first, "vesko-open-term");
  EXPECT_EQ(svc.app.events()[0].second.dump(), R"({"termId":"id-7"})");
}

TEST(OpenHandler, TheEventGoesOutAtOnceNotAfterTheLingeringClose) {
  // The service lingers up to ten minutes for the peer's close after an answer. The peer has the whole
  // answer and keeps its connection open: a listening page has been told all the same.
  norvane::explain::Timing t = quick_timing();
  t.linger = std::chrono::minutes(10);
  Running svc(t);
  svc.app.listen("vesko-open-term");
  const int fd = connect_to(svc.port());
  send_all(fd, post("/v1/open", svc.token(), R"({"termId":"id-8"})"));
  const RawReply r = read_all(fd);  // the service has ended its sending side
  EXPECT_EQ(r.body(), R"({"focused":true,"ok":true,"termId":"id-8"})");
  const bool told = svc.app.wait_events(1);
  ::close(fd);
  ASSERT_TRUE(told) << "the event waited for the connection's close";
  // Direct through the handler: emitted before the answer is made, with nothing left to run after it.
  ExplainState st;
  st.app = std::make_shared<AppRef>(svc.app);
  st.timing = t;
  const auto direct = handle_open(st, R"({"termId":"id-9"})");
  EXPECT_EQ(svc.app.events().size(), 2u);
  EXPECT_FALSE(direct.after);
  st.app->detach();
  EXPECT_EQ(svc.app.events()[0].second.dump(), R"({"termId":"id-8"})");
}

TEST(OpenHandler, WithoutAWebViewTheWindowFlagStaysOff) {
  Running svc;
  svc.app.webview = false;
  EXPECT_EQ(http_exchange(svc.port(), post("/v1/open", svc.token(), R"({"termId":""})")).body(),
            R"({"focused":true,"ok":true})");
  EXPECT_FALSE(svc.svc.state->activity->window_shown);
}
