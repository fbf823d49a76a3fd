// The console client's service calls on a transport of the test's own: what each call sends, how long it
// waits for each path, and that no error text carries the token. (The real exchange over 127.0.0.1, the
// command line and the MCP server are tested through the built program, in tests/desktop.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/wire.h"
#include "vesko/service.h"

using vesko::client::ExplainCall;
using vesko::client::Handshake;
using vesko::client::json;
using vesko::client::SaveCall;
using vesko::client::ServiceClient;

namespace {

struct Sent {
  std::string method, path, body;  // body: compact JSON, "-" for none
  int wait;
};

struct Recorder {
  std::vector<Sent> sent;
  vesko::Result<json> answer = json{{"ok", true}};
  vesko::client::Transport transport() {
    return [this](const Handshake& hs, const char* method, const char* path, const json* body, int wait) {
      EXPECT_EQ(hs.port, 4567);
      sent.push_back({method, path, body ? body->dump() : "-", wait});
      return answer;
    };
  }
};

const Handshake kHs{4567, "0123456789abcdef0123456789abcdef"};

}  // namespace

TEST(ServiceClient, WhatEachCallSendsAndHowLongItWaits) {
  Recorder r;
  const ServiceClient client(kHs, r.transport());
  ExplainCall explain;
  explain.text = "向量数据库";
  explain.mode = "TERM";  // passed on as given: the service decides what it means
  explain.lang = "en";
  explain.allow_cloud = false;
  SaveCall save;
  save.term = "RAG";
  save.fields = json{{"定义", "检索增强生成"}};
  ASSERT_TRUE(client.health());
  ASSERT_TRUE(client.lookup(" API "));
  ASSERT_TRUE(client.explain(explain));
  ASSERT_TRUE(client.explain(ExplainCall{"x"}));
  ASSERT_TRUE(client.save(save));
  const std::vector<std::vector<std::string>> want = {
      {"GET", "/v1/health", "-", "3"},
      {"POST", "/v1/lookup", R"({"text":" API "})", "10"},
      {"POST", "/v1/explain", R"({"allowCloud":false,"context":"","lang":"en","mode":"TERM","text":"向量数据库"})", "95"},
      {"POST", "/v1/explain", R"({"allowCloud":true,"context":"","lang":"zh","mode":"auto","text":"x"})", "95"},
      {"POST", "/v1/save", R"({"categoryId":"term","fields":{"定义":"检索增强生成"},"lang":"zh","term":"RAG"})", "15"},
  };
  ASSERT_EQ(r.sent.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ((std::vector<std::string>{r.sent[i].method, r.sent[i].path, r.sent[i].body,
                                        std::to_string(r.sent[i].wait)}),
              want[i]);
  }
  // An explain waits longer than the service's own hand-off, so its timeout answer arrives.
  EXPECT_GT(vesko::wire::kExplainWaitSeconds, vesko::wire::kHandoffWaitSeconds);
}

TEST(ServiceClient, AnswersAsTheyCameAndErrorsWithoutTheToken) {
  Recorder r;
  const ServiceClient client(kHs, r.transport());
  r.answer = json{{"kind", "timeout"}, {"ok", false}};
  const auto answer = client.lookup("x");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->dump(), R"({"kind":"timeout","ok":false})");  // an error object is an answer

  r.answer = vesko::fail("响应不是 JSON：bad " + kHs.token + " and " + kHs.token);
  const auto failed = client.health();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "响应不是 JSON：bad *** and ***");
}

TEST(Handshake, WhatTheClientAccepts) {
  const std::string tok = kHs.token;
  struct Case {
    std::string text;
    int port;  // 0: refused
  };
  const std::vector<Case> cases = {
      {R"({"pid":1,"port":45677,"protocol":1,"startedAt":"1","token":")" + tok + R"(","version":"x"})", 45677},
      {R"( {"port":1,"token":"0123456789abcdef"} )", 1},
      {R"({"port":65535,"token":"0123456789abcdef"})", 65535},
      {R"({"port":0,"token":"0123456789abcdef"})", 0},
      {R"({"port":65536,"token":"0123456789abcdef"})", 0},
      {R"({"port":-1,"token":"0123456789abcdef"})", 0},
      {R"({"port":80.5,"token":"0123456789abcdef"})", 0},
      {R"({"port":"80","token":"0123456789abcdef"})", 0},
      {R"({"port":80,"token":"0123456789abcde"})", 0},  // 15 bytes
      {R"({"port":80,"token":"0123456789abcdef\r\nX-Evil: 1"})", 0},
      {R"({"port":80})", 0},
      {"[1,2]", 0},
      {"{\"port\":80,\"token\":\"0123456789abcdef\xff\"}", 0},
      {"", 0},
  };
  for (const auto& c : cases) {
    const auto hs = vesko::client::parse_handshake(c.text);
    if (c.port == 0) {
      EXPECT_FALSE(hs) << c.text;
      if (!hs) {
        EXPECT_EQ(hs.error().find(tok), std::string::npos) << c.text;
      }
      continue;
    }
    ASSERT_TRUE(hs) << c.text << ": " << hs.error();
    EXPECT_EQ(hs->port, c.port);
  }
}
