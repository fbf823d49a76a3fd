// One HTTP/1.1 request per connection: the reader with its limits, the reply record, the error reply
// object and the response writer of the local service.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "explain/timing.h"

namespace norvane::explain {

struct HttpRequest {
  std::string method;
  std::string path;  // as sent, query included
  std::map<std::string, std::string> headers;  // names trimmed and lower-cased, values trimmed
  std::string body;
};

struct HttpReply {
  std::uint16_t status = 200;
  nlohmann::json body = nlohmann::json::object();
  // Runs on the connection thread once the answer is written and the connection closed (the
  // `vesko-open-term` event for a page that does not listen yet, which it may wait for).
  std::function<void()> after;
};

// `Content-Length` as the reader takes it: an optional '+', then digits, within 64 bits; anything else 0.
std::uint64_t parse_content_length(std::string_view value);

// The head of a request, once its blank line (CR LF CR LF) has arrived: the request without its body,
// where the body starts, and how many body bytes make it complete. Not `usable` when the request can never
// complete (a request line of fewer than two words, a declared body over kBodyLimit).
struct RequestHead {
  HttpRequest request;
  std::size_t body_start = 0;
  std::size_t body_length = 0;
  bool usable = false;
};

// The head in the bytes received so far; nothing while its blank line has not arrived.
std::optional<RequestHead> parse_head(std::string_view buf);
// The head whose blank line begins at `blank` (the offset of CR LF CR LF in `buf`).
RequestHead parse_head_at(std::string_view buf, std::size_t blank);

// Parses the bytes received so far. Returns true and fills `out` once they hold a complete request;
// false while more bytes are needed (or never will complete it: a body over the limit, a bad request line).
bool parse_request(std::string_view buf, HttpRequest* out);

// One accepted connection as the reader and the close see it.
class Connection {
 public:
  enum class Got { data, timed_out, closed, failed };
  virtual ~Connection() = default;
  // Waits up to `wait` for bytes. On `data`, `*n` bytes (1 to `cap`) are in `buf`; `closed` means the
  // peer has ended its sending side.
  virtual Got receive(char* buf, std::size_t cap, ms wait, std::size_t* n) = 0;
};

// A connected socket.
class SocketConnection final : public Connection {
 public:
  explicit SocketConnection(int fd) : fd_(fd) {}
  Got receive(char* buf, std::size_t cap, ms wait, std::size_t* n) override;

 private:
  int fd_;
};

// What the reader did, for the tests and the benchmark: heads parsed, and bytes searched for the blank
// line that ends a head. Each read searches only its new bytes (and the three before them), and a head
// is parsed once, so a request trickled byte by byte costs no more than one sent at once.
struct ReadCounters {
  std::atomic<std::uint64_t> heads_parsed{0};
  std::atomic<std::uint64_t> bytes_searched{0};
};

struct ReadLimits {
  ms read_timeout{10000};
  ms request_timeout{30000};
};

// Reads one request from `conn`: each wait for data is at most the read time-out, and all of them
// together end at the request time-out, both measured on `clock`. Nothing when the peer closes early, a
// read fails or times out, the request takes too long in all, or more than kTotalLimit bytes arrive.
// Never writes.
// `counters`, when given, are added to.
std::optional<HttpRequest> read_request(Connection& conn, const ReadLimits& limits, const Clock& clock,
                                        ReadCounters* counters = nullptr);

// Reads and drops what the peer still sends until it closes its side, a read fails, 1 MiB has been
// dropped, or `linger` has passed on `clock`.
void drain_until_closed(Connection& conn, ms linger, const Clock& clock);

const char* reason_phrase(std::uint16_t status);

// {"kind", "message", "ok": false}
nlohmann::json error_body(const std::string& kind, const std::string& message);

// The exact response head for a body of `length` bytes.
std::string response_head(std::uint16_t status, std::size_t length);

// Writes head and body (compact JSON, sorted keys) in two sends; failures are ignored.
void write_response(int fd, std::uint16_t status, const nlohmann::json& body);

// After a reply: ends the sending side (the peer then has the whole answer) and drains what the peer
// still sends (drain_until_closed), so that unread bytes do not turn the close into a reset that loses
// the reply. The caller closes the descriptor.
void finish_reply(int fd, ms linger, const Clock& clock);

// Current time as decimal seconds since the UNIX epoch ("0" before the epoch).
std::string unix_seconds_text();
// Milliseconds since the UNIX epoch (0 before the epoch).
std::uint64_t unix_ms();

}  // namespace norvane::explain
