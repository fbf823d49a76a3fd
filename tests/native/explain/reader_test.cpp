// The request reader through a running service: byte limits, Content-Length forms, slow, truncated and
// over-eager peers.
#include <gtest/gtest.h>

#include <thread>

#include "explain/http.h"
#include "support.h"

using namespace explain_test;
using norvane::explain::parse_content_length;

namespace {

// A lookup body of exactly `n` bytes.
std::string lookup_body(std::size_t n) {
  const std::string open = "{\"text\":\"API\",\"pad\":\"", close = "\"}";
  return open + std::string(n - open.size() - close.size(), 'x') + close;
}

// A lookup request of exactly `total` bytes with a body of `body` bytes (padding in a header).
std::string sized_request(const std::string& token, std::size_t total, std::size_t body) {
  const std::string b = lookup_body(body);
  std::string head = "POST /v1/lookup HTTP/1.1\r\nX-Vesko-Token: " + token +
                     "\r\nContent-Length: " + std::to_string(body) + "\r\nX-Pad: ";
  const std::size_t fixed = head.size() + 4 + body;
  head += std::string(total - fixed, 'p') + "\r\n\r\n";
  return head + b;
}

std::string with_length(const std::string& token, const std::string& length_line, const std::string& body) {
  return "POST /v1/lookup HTTP/1.1\r\nX-Vesko-Token: " + token + "\r\n" + length_line + "\r\n\r\n" + body;
}

}  // namespace

TEST(ContentLength, Forms) {
  const std::vector<std::pair<std::string, std::uint64_t>> cases = {
      {"12", 12}, {"+12", 12}, {"0", 0}, {"", 0}, {"+", 0}, {"-5", 0}, {"abc", 0}, {"12a", 0}, {"1 2", 0},
      {"18446744073709551615", 18446744073709551615ULL}, {"18446744073709551616", 0}, {"++1", 0}};
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_content_length(text), want) << "'" << text << "'";
}

class Reader : public ::testing::Test {
 protected:
  Running svc;
};

TEST_F(Reader, LimitsAtTheEdges) {
  const std::string& tok = svc.token();
  struct Case {
    const char* name;
    std::string request;
    int status;  // 0: closed without a reply
  };
  const std::vector<Case> cases = {
      {"body of exactly 65536", sized_request(tok, 65536 + 200, 65536), 200},
      {"declared 65537", with_length(tok, "Content-Length: 65537", lookup_body(65537)), 0},
      {"81920 bytes in all", sized_request(tok, 81920, 65536), 200},
      {"81921 bytes in all", sized_request(tok, 81921, 65536), 0},
      {"81921 bytes with a small body", sized_request(tok, 81921, 100), 0},
  };
  for (const auto& c : cases) {
    const RawReply r = http_exchange(svc.port(), c.request);
    EXPECT_EQ(r.status(), c.status) << c.name << ": " << r.bytes.substr(0, 200);
    if (c.status == 200) {
      EXPECT_EQ(r.json_body()["hit"], false) << c.name;
    }
  }
}

TEST_F(Reader, ContentLengthHeaderForms) {
  const std::string& tok = svc.token();
  const std::string body = R"({"text":"API"})";  // 14 bytes
  struct Case {
    std::string line;
    std::string body;
    int status;
  };
  const std::vector<Case> cases = {
      {"Content-Length: abc", body, 400},
      {"Content-Length: -5", body, 400},
      {"Content-Length: +", body, 400},
      {"Content-Length: 99999999999999999999999", body, 400},
      {"Content-Length: +14", body, 200},
      {"cOnTeNt-LeNgTh   :   14   ", body, 200},
      {"Transfer-Encoding: chunked", "e\r\n" + body + "\r\n0\r\n\r\n", 400},
  };
  for (const auto& c : cases) {
    const RawReply r = http_exchange(svc.port(), with_length(tok, c.line, c.body));
    EXPECT_EQ(r.status(), c.status) << c.line;
    if (c.status == 400) {
      EXPECT_EQ(r.json_body()["message"], "body 不是合法 JSON") << c.line;
    }
  }
}

TEST_F(Reader, HeadsThatNeverComplete) {
  const std::string& tok = svc.token();
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"LF LF instead of CR LF CR LF", "GET /v1/health HTTP/1.1\nX-Vesko-Token: " + tok + "\n\n"},
      {"request line of one word", "GET\r\nX-Vesko-Token: " + tok + "\r\n\r\n"},
  };
  for (const auto& [name, request] : cases) {
    const RawReply r = http_exchange(svc.port(), request);
    EXPECT_FALSE(r.replied) << name;
    EXPECT_GE(r.elapsed.count(), 250) << name << ": closed before the read time-out";
    EXPECT_LT(r.elapsed.count(), 1500) << name;
  }
}

TEST_F(Reader, HeadWithBytesThatAreNotUtf8IsRead) {
  const RawReply r = http_exchange(svc.port(), "GET /v1/health HTTP/1.1\r\nX-Junk: \xff\xfe\xc3\r\nX-Vesko-Token: " +
                                              svc.token() + "\r\n\r\n");
  EXPECT_EQ(r.status(), 200);
}

// A service whose read time-out is far above the gaps the tests below leave between bytes, so that a busy
// machine stretching a gap cannot pass for the service closing too early.
static norvane::explain::Timing patient_timing() {
  norvane::explain::Timing t = quick_timing();
  t.read_timeout = 1500ms;
  t.request_timeout = 3000ms;
  return t;
}

TEST(ReaderPatient, SlowPeerWithinTheReadTimeoutIsAnswered) {
  Running svc(patient_timing());
  const std::string request = post("/v1/lookup", svc.token(), R"({"text":"API"})");
  const auto start = std::chrono::steady_clock::now();
  const int fd = connect_to(svc.port());
  for (std::size_t i = 0; i < request.size(); i += request.size() / 4 + 1) {
    send_all(fd, request.substr(i, request.size() / 4 + 1));
    std::this_thread::sleep_for(400ms);  // each gap below the 1.5 s read time-out, all of them above it
  }
  const RawReply r = read_all(fd, start);
  ::close(fd);
  EXPECT_EQ(r.status(), 200);
}

TEST_F(Reader, PeersThatStallOrStopAreClosedWithoutAReply) {
  const std::string request = post("/v1/lookup", svc.token(), R"({"text":"API"})");
  {  // a pause longer than the read time-out
    const auto start = std::chrono::steady_clock::now();
    const int fd = connect_to(svc.port());
    send_all(fd, request.substr(0, 10));
    const RawReply r = read_all(fd, start);
    ::close(fd);
    EXPECT_FALSE(r.replied);
    EXPECT_GE(r.elapsed.count(), 250);
  }
  {  // a trickle that never pauses long enough, cut off by the limit for the whole request (3 s here)
    Running patient(patient_timing());
    const std::string req = post("/v1/lookup", patient.token(), R"({"text":"API"})");
    const auto start = std::chrono::steady_clock::now();
    const int fd = connect_to(patient.port());
    RawReply r;
    for (std::size_t i = 0; i < req.size(); ++i) {
      if (::send(fd, req.data() + i, 1, MSG_NOSIGNAL) != 1) break;
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 150) > 0) break;  // the server closed
    }
    r = read_all(fd, start, 1000ms);
    ::close(fd);
    EXPECT_FALSE(r.replied);
    EXPECT_GE(r.elapsed.count(), 2500);  // past the 1.5 s read time-out and near the 3 s limit that cut it off
    EXPECT_LT(r.elapsed.count(), 5000);
  }
  {  // the peer ends its side with the body still missing: closed at once, long before the read time-out
    // (a service of its own with a long one, so that a busy machine cannot blur the two)
    norvane::explain::Timing slow = quick_timing();
    slow.read_timeout = 3000ms;
    slow.request_timeout = 6000ms;
    Running patient(slow);
    const std::string req = post("/v1/lookup", patient.token(), R"({"text":"API"})");
    const auto start = std::chrono::steady_clock::now();
    const int fd = connect_to(patient.port());
    send_all(fd, req.substr(0, req.find("\r\n\r\n") + 4) + "{\"te");
    ::shutdown(fd, SHUT_WR);
    const RawReply r = read_all(fd, start, 5000ms);
    ::close(fd);
    EXPECT_FALSE(r.replied);
    EXPECT_LT(r.elapsed.count(), 1500);
  }
}

TEST_F(Reader, SurplusBodyIsIgnoredAndTheReplyArrivesWhole) {
  // 16 declared bytes followed by 300 KB the service never reads as a request: the answer must still
  // reach the peer (no reset on close).
  const std::string body = R"({"text":"API"}  )";
  const std::string request = with_length(svc.token(), "Content-Length: 16", body + std::string(300000, 'z'));
  const auto start = std::chrono::steady_clock::now();
  const int fd = connect_to(svc.port());
  std::thread sender([&] { send_all(fd, request); });
  const RawReply r = read_all(fd, start);
  sender.join();
  ::close(fd);
  ASSERT_EQ(r.status(), 200) << r.bytes;
  const auto head_end = r.bytes.find("\r\n\r\n");
  const std::string head = r.bytes.substr(0, head_end);
  const auto cl = head.find("Content-Length: ");
  EXPECT_EQ(std::stoul(head.substr(cl + 16)), r.body().size());
  EXPECT_EQ(r.json_body()["hit"], false);
}
