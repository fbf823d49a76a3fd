// Routing over method, path and token, with the exact status lines, heads and bodies, and the health
// answer byte for byte.
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>

#include "explain/handlers.h"
#include "explain/http.h"
#include "support.h"

using namespace explain_test;

namespace {

// Builds the whole expected response from status, reason and body. The tests compare it with the
// raw bytes received, so a header added, reordered or respelled fails them. Content-Length comes
// from body.size(), which counts bytes, as the Chinese messages need.
std::string exact(int status, const char* reason, const std::string& body) {
  return "HTTP/1.1 " + std::to_string(status) + " " + reason +
         "\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

// The three bodies are compared as text, so their key order (kind, message, ok) is part of what is
// tested. An unknown path and an unsupported method share the kind bad_request and differ in
// message and status.
const std::string kAuth = R"({"kind":"auth","message":"token 不对（Vesko 重启过？重新读 explain.json）","ok":false})";
const std::string kNoRoute = R"({"kind":"bad_request","message":"没有这个接口","ok":false})";
const std::string kMethod = R"({"kind":"bad_request","message":"只支持 GET/POST","ok":false})";

}  // namespace

TEST(Routing, TableOverMethodPathAndToken) {
  Running svc;
  const std::string& tok = svc.token();
  std::string other = tok;
  // Changes one character and keeps the length, so only a comparison of the content can refuse it.
  // The choice between 'a' and 'b' makes sure the result differs from the real token.
  other[5] = other[5] == 'a' ? 'b' : 'a';
  const std::string open_answer = R"({"focused":true,"ok":true})";
  struct Case {
    std::string request;
    std::string reply;  // the whole response, byte for byte
  };
  // With a good token, a known path under the wrong one of GET and POST is a 404, while another
  // method, lower-case get included, is a 405. /v1/open answers 200 despite its query and a body
  // that is not JSON. In the last row the right token comes first and a wrong one second under
  // another spelling: the later header counts, hence 401.
  const std::vector<Case> cases = {
      {get("/v1/nothing", tok), exact(404, "Not Found", kNoRoute)},
      {get("/v1/health/", tok), exact(404, "Not Found", kNoRoute)},
      {get("/V1/HEALTH", tok), exact(404, "Not Found", kNoRoute)},
      {post("/v1/health", tok, "{}"), exact(404, "Not Found", kNoRoute)},
      {post("/v1/other", tok, "{}"), exact(404, "Not Found", kNoRoute)},
      {"get /v1/health HTTP/1.1\r\nX-Vesko-Token: " + tok + "\r\n\r\n", exact(405, "Method Not Allowed", kMethod)},
      {"HEAD /v1/health HTTP/1.1\r\nX-Vesko-Token: " + tok + "\r\n\r\n", exact(405, "Method Not Allowed", kMethod)},
      {"OPTIONS /v1/lookup HTTP/1.1\r\nX-Vesko-Token: " + tok + "\r\n\r\n", exact(405, "Method Not Allowed", kMethod)},
      {post("/v1/open?x=1", tok, "not json"), exact(200, "OK", open_answer)},
      {post("/v1/lookup", tok, "not json"),
       exact(400, "Bad Request", R"({"kind":"bad_request","message":"body 不是合法 JSON","ok":false})")},
      {post("/v1/lookup", tok, R"({"text":"  "})"),
       exact(400, "Bad Request", R"({"kind":"bad_request","message":"text 为空","ok":false})")},
      {post("/v1/save", tok, R"({"term":" \t"})"),
       exact(400, "Bad Request", R"({"kind":"bad_request","message":"term 为空","ok":false})")},
      // The token is checked before anything else, for every method and path.
      {get("/v1/health", ""), exact(401, "Unauthorized", kAuth)},
      {get("/v1/health", other), exact(401, "Unauthorized", kAuth)},
      {get("/v1/health", tok + "0"), exact(401, "Unauthorized", kAuth)},
      {get("/v1/health", tok.substr(1)), exact(401, "Unauthorized", kAuth)},
      {"GET /v1/health HTTP/1.1\r\n\r\n", exact(401, "Unauthorized", kAuth)},
      {get("/v1/nothing", other), exact(401, "Unauthorized", kAuth)},
      {"PUT /v1/health HTTP/1.1\r\n\r\n", exact(401, "Unauthorized", kAuth)},
      {"GET /v1/nothing HTTP/1.1\r\nx-vesko-token: " + tok + "\r\nX-VESKO-TOKEN: " + other + "\r\n\r\n",
       exact(401, "Unauthorized", kAuth)},
  };
  for (const auto& c : cases) {
    const RawReply r = http_exchange(svc.port(), c.request);
    EXPECT_EQ(r.bytes, c.reply) << c.request.substr(0, c.request.find('\r'));
  }
  EXPECT_TRUE(svc.app.events().empty());  // the refused save sent nothing
}

TEST(Routing, HealthByteForByte) {
  Running svc;
  // Of these two rows only the first is counted: the second is added with its last argument true,
  // and the answer must say "terms":1.
  svc.scratch.add("a", "API", "term", "{}");
  svc.scratch.add("b", "gone", "term", "{}", "{}", "2024-01-01T00:00:00.000Z", true);
  const std::string tok = svc.token();
  // The third request is the reverse of the duplicate header case above: a bad token, then the
  // right one in other letter case with spaces around it. It passes because the last header wins
  // and its value is trimmed.
  for (const std::string& request :
       {get("/v1/health", tok), get("/v1/health?x=1", tok),
        "GET /v1/health HTTP/1.1\r\nX-Vesko-Token: bad\r\nx-VESKO-token:   " + tok + "  \r\n\r\n"}) {
    const RawReply r = http_exchange(svc.port(), request);
    const std::string body = r.body();
    // The service runs inside the test process, so the pid is known beforehand and only the time
    // has to be captured. regex_match must cover the entire body, so an extra key fails.
    const std::regex shape("\\{\"app\":\"vesko\",\"at\":\"([0-9]+)\",\"ok\":true,\"pid\":" +
                           std::to_string(::getpid()) + ",\"protocol\":1,\"terms\":1,\"version\":\"9\\.8\\.7\"\\}");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(body, m, shape)) << body;
    const long long at = std::stoll(m[1].str());
    // "at" is a string of Unix seconds; five seconds of slack allow for a slow run.
    EXPECT_NEAR(static_cast<double>(at), static_cast<double>(std::time(nullptr)), 5);
    // The expected head is rebuilt around the body received, so this checks the head and its
    // length; the regex has already checked the body.
    EXPECT_EQ(r.bytes, exact(200, "OK", body));
  }
}

// Calls health_reply directly on a hand-built state, without a running service. An unreadable
// database still gives 200 and ok true, with terms falling back to 0.
TEST(Routing, HealthCountsNothingWhenTheDatabaseCannotBeRead) {
  FakeApp app;
  norvane::explain::ExplainState st;
  st.app = std::make_shared<norvane::explain::AppRef>(app);
  st.token = "t";
  st.version = "9";
  st.db_path = "/nonexistent-folder-of-the-test/vesko.db";
  st.db = std::make_shared<norvane::explain::DbPool>(st.db_path, norvane::explain::kLookupConnections);
  const auto r = norvane::explain::health_reply(st);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body["terms"], 0);
  EXPECT_EQ(r.body["ok"], true);
}

TEST(Routing, EveryRequestReadCountsAsActivityBeforeTheTokenCheck) {
  Running svc;
  // A reference into the running service's state, so each load sees what the service last wrote; 0
  // means no request has been read yet.
  auto& last = svc.svc.state->activity->last_ms;
  EXPECT_EQ(last.load(), 0u);
  const auto before = norvane::explain::unix_ms();
  EXPECT_EQ(http_exchange(svc.port(), get("/v1/health", "wrong")).status(), 401);
  EXPECT_GE(last.load(), before);
  // Without this reset the stamp of the first request would still satisfy the next check, even if
  // the DELETE had recorded nothing.
  last = 1;
  EXPECT_EQ(http_exchange(svc.port(), "DELETE /x HTTP/1.1\r\n\r\n").status(), 401);
  EXPECT_GE(last.load(), before);
  last = 1;
  EXPECT_FALSE(http_exchange(svc.port(), "GET\r\n\r\n").replied);  // not read: no activity
  EXPECT_EQ(last.load(), 1u);
}

TEST(Routing, ChineseBodiesAreCountedInBytes) {
  // Two characters of three UTF-8 bytes each give 6; a count of characters would give 2 and cut
  // the body short for the client.
  const std::string head = norvane::explain::response_head(200, std::string("没有").size());
  EXPECT_NE(head.find("Content-Length: 6\r\n"), std::string::npos);
  EXPECT_STREQ(norvane::explain::reason_phrase(500), "Internal Server Error");
  EXPECT_STREQ(norvane::explain::reason_phrase(503), "Service Unavailable");
  // 299 has no phrase of its own and falls back to OK.
  EXPECT_STREQ(norvane::explain::reason_phrase(299), "OK");
}
