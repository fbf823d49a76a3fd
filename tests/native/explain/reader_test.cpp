// The request reader: its time limits on the tests' clock with a scripted peer (slow, stalling,
// trickling, half-closed peers and the lingering close), and through a running service its byte limits,
// Content-Length forms and over-eager peers.
#include <gtest/gtest.h>

#include <deque>
#include <thread>

#include "explain/http.h"
#include "support.h"
#include "test_clock.h"

using namespace explain_test;
using norvane::explain::Connection;
using norvane::explain::ReadLimits;
using norvane::explain::parse_content_length;
using norvane::explain::read_request;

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

// A peer whose bytes (and close) arrive at set times on the test's clock. A wait for data moves the clock
// to the next arrival when it comes within the wait, else by the whole wait.
class ScriptedPeer final : public Connection {
  using ms = std::chrono::milliseconds;

 public:
  explicit ScriptedPeer(TestClock& clock) : clock_(clock), start_(clock.now()) {}
  ScriptedPeer& send_at(long at_ms, std::string bytes) {
    events_.push_back({ms(at_ms), std::move(bytes), false});
    return *this;
  }
  ScriptedPeer& close_at(long at_ms) {
    events_.push_back({ms(at_ms), {}, true});
    return *this;
  }
  // Milliseconds since the script began.
  long elapsed() const { return static_cast<long>(std::chrono::duration_cast<ms>(clock_.now() - start_).count()); }

  Got receive(char* buf, std::size_t cap, ms wait, std::size_t* n) override {
    waits.push_back(wait.count());
    const ms now(elapsed());
    if (events_.empty() || events_.front().at > now + wait) {
      clock_.advance(wait);
      return Got::timed_out;
    }
    Event& e = events_.front();
    if (e.at > now) clock_.advance(e.at - now);
    if (e.close) return Got::closed;
    *n = std::min(cap, e.bytes.size());
    std::copy(e.bytes.begin(), e.bytes.begin() + static_cast<long>(*n), buf);
    e.bytes.erase(0, *n);
    if (e.bytes.empty()) events_.pop_front();
    return Got::data;
  }

  std::vector<long> waits;  // every wait for data the reader asked for, in ms

 private:
  struct Event {
    ms at;
    std::string bytes;
    bool close;
  };
  TestClock& clock_;
  norvane::explain::Clock::time_point start_;
  std::deque<Event> events_;
};

const ReadLimits kProductLimits{};  // 10 s per read, 30 s per request

TEST(ReaderTime, PeersWithinAndBeyondTheReadTimeout) {
  const std::string request = post("/v1/lookup", "t", R"({"text":"API"})");
  const std::size_t q = request.size() / 3;
  struct Case {
    const char* name;
    std::vector<std::pair<long, std::string>> sends;  // at ms, bytes
    long close_at;                                    // -1: never
    bool read;                                        // a request comes out
    long ended_at;                                    // the test's clock when the reader returned
  };
  const std::vector<Case> cases = {
      {"three pieces, each gap just below the read time-out",
       {{0, request.substr(0, q)}, {9999, request.substr(q, q)}, {19998, request.substr(2 * q)}}, -1, true, 19998},
      {"a gap just past the read time-out", {{0, request.substr(0, q)}, {10001, request.substr(q)}}, -1, false, 10000},
      {"a head ending in LF LF never completes", {{0, "GET /v1/health HTTP/1.1\nX-Vesko-Token: t\n\n"}}, -1, false,
       10000},
      {"a request line of one word never completes", {{0, "GET\r\nX-Vesko-Token: t\r\n\r\n"}}, -1, false, 10000},
      {"a declared body over the limit never completes",
       {{0, "POST /v1/lookup HTTP/1.1\r\nContent-Length: 65537\r\n\r\n{}"}}, -1, false, 10000},
      {"the peer ends its side with the body missing: at once", {{0, request.substr(0, request.size() - 3)}}, 0,
       false, 0},
      {"nothing at all", {}, -1, false, 10000},
  };
  for (const auto& c : cases) {
    TestClock clock;
    ScriptedPeer peer(clock);
    for (const auto& [at, bytes] : c.sends) peer.send_at(at, bytes);
    if (c.close_at >= 0) peer.close_at(c.close_at);
    const auto got = read_request(peer, kProductLimits, clock);
    EXPECT_EQ(got.has_value(), c.read) << c.name;
    EXPECT_EQ(peer.elapsed(), c.ended_at) << c.name;
    for (long w : peer.waits) EXPECT_EQ(w, 10000) << c.name;  // every wait is the read time-out
    if (got) {
      EXPECT_EQ(got->body, R"({"text":"API"})") << c.name;
    }
  }
}

// A request trickled a byte per read costs no more than one sent at once: the head is parsed once, each
// read is searched for the blank line only in its new bytes (and the three before them), and the body is
// only counted. Parsing the head again after every read would search on the order of head x reads bytes.
TEST(ReaderWork, ATrickledRequestIsScannedOnce) {
  const std::string body = lookup_body(4096);
  std::string request = post("/v1/lookup", "t", body);
  const std::size_t head = request.find("\r\n\r\n") + 4;
  request.insert(head - 2, "X-Pad: " + std::string(16000, 'p') + "\r\n");  // a head of some 16 KB
  const std::size_t head_bytes = request.size() - body.size();
  struct Case {
    const char* name;
    std::size_t piece;
  };
  for (const Case& c : {Case{"all at once", request.size()}, Case{"a byte per read", 1}, Case{"7 bytes per read", 7}}) {
    TestClock clock;
    ScriptedPeer peer(clock);
    for (std::size_t i = 0; i < request.size(); i += c.piece) peer.send_at(0, request.substr(i, c.piece));
    norvane::explain::ReadCounters counted;
    const auto got = read_request(peer, kProductLimits, clock, &counted);
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(got->body, body) << c.name;
    EXPECT_EQ(counted.heads_parsed.load(), 1u) << c.name;
    // Every byte up to the blank line once, plus the three before each new piece.
    EXPECT_LE(counted.bytes_searched.load(), head_bytes + 3 * (head_bytes / c.piece + 1) + norvane::explain::kReadChunk)
        << c.name;
    EXPECT_GE(counted.bytes_searched.load(), head_bytes - 4) << c.name;
  }
}

TEST(ReaderTime, ATrickleIsCutOffByTheLimitForTheWholeRequest) {
  // One byte every 4 s never pauses as long as the read time-out; the 30 s for the whole request end it,
  // and the last wait is cut to what is left of them.
  const std::string request = post("/v1/lookup", "t", R"({"text":"API"})");
  TestClock clock;
  ScriptedPeer peer(clock);
  for (std::size_t i = 0; i < request.size(); ++i) peer.send_at(static_cast<long>(i) * 4000, request.substr(i, 1));
  EXPECT_FALSE(read_request(peer, kProductLimits, clock));
  EXPECT_EQ(peer.elapsed(), 30000);
  ASSERT_EQ(peer.waits.size(), 9u);  // bytes at 0, 4, ... 28 s, then the wait that ends at 30 s
  EXPECT_EQ(peer.waits.front(), 10000);
  EXPECT_EQ(peer.waits.back(), 2000);
}

TEST(ReaderTime, TheLingeringCloseWaitsForThePeerAtMostItsLimit) {
  struct Case {
    const char* name;
    std::vector<long> sends;  // the peer sends a piece at each of these times
    long close_at;            // -1: never
    long ended_at;
  };
  const std::vector<Case> cases = {
      {"the peer closes after a moment", {100}, 700, 700},
      {"the peer keeps sending: cut at the limit", {0, 500, 1000, 1500, 1999, 2500}, -1, 2000},
      {"the peer has closed already", {}, 0, 0},
  };
  for (const auto& c : cases) {
    TestClock clock;
    ScriptedPeer peer(clock);
    for (long at : c.sends) peer.send_at(at, "unread bytes");
    if (c.close_at >= 0) peer.close_at(c.close_at);
    norvane::explain::drain_until_closed(peer, std::chrono::milliseconds(2000), clock);
    EXPECT_EQ(peer.elapsed(), c.ended_at) << c.name;
  }
}

TEST_F(Reader, HeadsThatNeverCompleteAreClosedWithoutAReply) {
  const std::string& tok = svc.token();
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"LF LF instead of CR LF CR LF", "GET /v1/health HTTP/1.1\nX-Vesko-Token: " + tok + "\n\n"},
      {"request line of one word", "GET\r\nX-Vesko-Token: " + tok + "\r\n\r\n"},
  };
  for (const auto& [name, request] : cases) {
    const RawReply r = http_exchange(svc.port(), request);
    EXPECT_TRUE(r.closed) << name;
    EXPECT_FALSE(r.replied) << name;
  }
}

TEST_F(Reader, HeadWithBytesThatAreNotUtf8IsRead) {
  const RawReply r = http_exchange(svc.port(), "GET /v1/health HTTP/1.1\r\nX-Junk: \xff\xfe\xc3\r\nX-Vesko-Token: " +
                                              svc.token() + "\r\n\r\n");
  EXPECT_EQ(r.status(), 200);
}

TEST(ReaderService, APeerThatEndsItsSideEarlyIsClosedAtOnce) {
  // The body is still missing when the peer ends its sending side: the service closes without a reply,
  // not after its read time-out (ten minutes here, far beyond what the test waits).
  norvane::explain::Timing slow = quick_timing();
  slow.read_timeout = std::chrono::minutes(10);
  slow.request_timeout = std::chrono::minutes(20);
  Running svc(slow);
  const std::string req = post("/v1/lookup", svc.token(), R"({"text":"API"})");
  const int fd = connect_to(svc.port());
  send_all(fd, req.substr(0, req.find("\r\n\r\n") + 4) + "{\"te");
  ::shutdown(fd, SHUT_WR);
  const RawReply r = read_all(fd);
  ::close(fd);
  EXPECT_TRUE(r.closed);
  EXPECT_FALSE(r.replied);
}

TEST_F(Reader, ARequestInSeveralPiecesIsAnswered) {
  const std::string request = post("/v1/lookup", svc.token(), R"({"text":"API"})");
  const int fd = connect_to(svc.port());
  for (std::size_t i = 0; i < request.size(); i += request.size() / 4 + 1) send_all(fd, request.substr(i, request.size() / 4 + 1));
  const RawReply r = read_all(fd);
  ::close(fd);
  EXPECT_EQ(r.status(), 200);
}

TEST_F(Reader, SurplusBodyIsIgnoredAndTheReplyArrivesWhole) {
  // 16 declared bytes followed by 300 KB the service never reads as a request: the answer must still
  // reach the peer (no reset on close).
  const std::string body = R"({"text":"API"}  )";
  const std::string request = with_length(svc.token(), "Content-Length: 16", body + std::string(300000, 'z'));
  const int fd = connect_to(svc.port());
  std::thread sender([&] { send_all(fd, request); });
  const RawReply r = read_all(fd);
  sender.join();
  ::close(fd);
  ASSERT_EQ(r.status(), 200) << r.bytes;
  const auto head_end = r.bytes.find("\r\n\r\n");
  const std::string head = r.bytes.substr(0, head_end);
  const auto cl = head.find("Content-Length: ");
  EXPECT_EQ(std::stoul(head.substr(cl + 16)), r.body().size());
  EXPECT_EQ(r.json_body()["hit"], false);
}
