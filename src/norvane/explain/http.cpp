/*
 * Reads one HTTP request from a connection within time and size limits, and writes one JSON reply.
 * read_request collects chunks until the blank line arrives, has parse_head_at turn the bytes
 * before it into a RequestHead, then keeps reading until the declared body is there. The reply
 * goes out through write_response, after which finish_reply ends the sending side and drains the
 * peer. Reading goes through the Connection interface and the passed clock, so neither
 * read_request nor drain_until_closed touches a socket or the system time directly.
 */
#include "explain/http.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <algorithm>
#include <vector>

#include "common/json.h"
#include "common/utf8.h"

namespace norvane::explain {

namespace {

// Splits at runs of Unicode white space.
std::vector<std::string> split_words(const std::string& s) {
  std::vector<std::string> words;
  std::string cur;
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t start = i;
    const char32_t cp = vesko::utf8::decode_at(s, i);
    if (vesko::utf8::is_white_space(cp)) {
      if (!cur.empty()) words.push_back(std::move(cur));
      cur.clear();
    } else {
      // decode_at has moved i past the character, so its original bytes are copied whole, however
      // many there are.
      cur.append(s, start, i - start);
    }
  }
  if (!cur.empty()) words.push_back(std::move(cur));
  return words;
}

std::string ascii_lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

void send_all(int fd, const std::string& data) {
  std::size_t off = 0;
  while (off < data.size()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE that
    // would end the process.
    const ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // the peer may have gone; a send time-out ends it too
    }
    // send may accept only part of the data; the loop goes on from the first unsent byte.
    off += static_cast<std::size_t>(n);
  }
}

}  // namespace

// "+12" gives 12, while "12a", "-1" and an empty text give 0, which the reader treats as a request
// without a body.
std::uint64_t parse_content_length(std::string_view v) {
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return 0;
  std::uint64_t n = 0;
  for (const char c : v) {
    if (c < '0' || c > '9') return 0;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying whether n * 10 + d would pass 64 bits, since unsigned arithmetic
    // would wrap silently.
    if (n > (UINT64_MAX - d) / 10) return 0;
    n = n * 10 + d;
  }
  return n;
}

std::optional<RequestHead> parse_head(std::string_view buf) {
  const std::size_t end = buf.find("\r\n\r\n");
  if (end == std::string_view::npos) return std::nullopt;
  return parse_head_at(buf, end);
}

RequestHead parse_head_at(std::string_view buf, std::size_t end) {
  const std::string head = vesko::utf8::lossy(buf.substr(0, end));
  RequestHead h;
  // Taken from the offset in the raw bytes, not from the length of `head`, which the lossy UTF-8
  // conversion can change. For "GET / HTTP/1.1" and a blank line, `end` is 14 and the body starts
  // at 18.
  h.body_start = end + 4;

  std::vector<std::string> lines;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t nl = head.find("\r\n", pos);
    if (nl == std::string::npos) {
      lines.push_back(head.substr(pos));
      break;
    }
    lines.push_back(head.substr(pos, nl - pos));
    pos = nl + 2;
  }
  const std::vector<std::string> words = split_words(lines.front());
  if (words.size() < 2) return h;  // never a request

  h.request.method = words[0];
  h.request.path = words[1];
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    // Lower-casing the name lets the content-length lookup below match any spelling. A repeated
    // header keeps its last value.
    h.request.headers[ascii_lower(vesko::utf8::trim(std::string_view(line).substr(0, colon)))] =
        vesko::utf8::trim(std::string_view(line).substr(colon + 1));
  }
  std::uint64_t length = 0;
  if (const auto it = h.request.headers.find("content-length"); it != h.request.headers.end())
    length = parse_content_length(it->second);
  // Compared as 64 bits, before the cast to size_t. The head stays unusable, so read_request never
  // completes it and ends at a limit, a time-out or the close.
  if (length > kBodyLimit) return h;  // never complete
  h.body_length = static_cast<std::size_t>(length);
  h.usable = true;
  return h;
}

bool parse_request(std::string_view buf, HttpRequest* out) {
  auto h = parse_head(buf);
  // The subtraction cannot wrap: the blank line was found in `buf`, so body_start is at most its
  // size.
  if (!h || !h->usable || buf.size() - h->body_start < h->body_length) return false;
  h->request.body.assign(buf.substr(h->body_start, h->body_length));
  *out = std::move(h->request);
  return true;
}

Connection::Got SocketConnection::receive(char* buf, std::size_t cap, ms wait, std::size_t* n) {
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    // A negative time-out would make poll wait without end, so it is raised to 0, which only
    // checks.
    const int pr = ::poll(&p, 1, static_cast<int>(std::max<ms::rep>(0, wait.count())));
    if (pr == 0) return Got::timed_out;
    if (pr < 0) {
      if (errno == EINTR) continue;  // the wait starts again; the caller's deadline still bounds it
      return Got::failed;
    }
    // Readiness reported by poll is no guarantee of data; without MSG_DONTWAIT recv could then
    // block past `wait`. The EAGAIN case goes back to poll.
    const ssize_t got = ::recv(fd_, buf, cap, MSG_DONTWAIT);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return Got::failed;
    }
    if (got == 0) return Got::closed;
    *n = static_cast<std::size_t>(got);
    return Got::data;
  }
}

std::optional<HttpRequest> read_request(Connection& conn, const ReadLimits& limits, const Clock& clock,
                                        ReadCounters* counters) {
  const auto deadline = clock.now() + limits.request_timeout;
  std::string buf;
  // The head is parsed once, when its blank line has arrived: it does not change with the bytes after it,
  // so later reads only bring the body closer (the same request as parsing everything again would give,
  // without work that grows with the square of the number of reads).
  std::optional<RequestHead> head;
  std::size_t searched = 0;  // bytes already searched for the blank line
  char chunk[kReadChunk];
  for (;;) {
    if (!head && buf.size() >= 4) {
      // A blank line may straddle the last read: start three bytes back.
      const std::size_t from = searched > 3 ? searched - 3 : 0;
      // With 100 bytes searched before, `from` is 97, so a blank line whose last byte is the new
      // one at offset 100 is found at 97.
      const std::size_t blank = buf.find("\r\n\r\n", from);
      if (counters) counters->bytes_searched += buf.size() - from;
      if (blank != std::string::npos) {
        head = parse_head_at(buf, blank);
        if (counters) ++counters->heads_parsed;
      }
      searched = buf.size();
    }
    // Also true right after the head when no body is declared. Bytes beyond the declared length
    // are left out of the request.
    if (head && head->usable && buf.size() - head->body_start >= head->body_length) {
      head->request.body.assign(buf, head->body_start, head->body_length);
      return std::move(head->request);
    }
    // The cast drops fractions, so less than one millisecond left counts as none.
    const auto left = std::chrono::duration_cast<ms>(deadline - clock.now());
    if (left.count() <= 0) return std::nullopt;
    std::size_t n = 0;
    // The shorter limit applies: with 4 s left in all and a read time-out of 10 s, this waits at
    // most 4 s.
    if (conn.receive(chunk, sizeof chunk, std::min(left, limits.read_timeout), &n) != Connection::Got::data)
      return std::nullopt;
    buf.append(chunk, n);
    // Bounds a head that never ends as well as a body. It runs before the next completeness check,
    // so a request whose last chunk passes the limit is dropped.
    if (buf.size() > kTotalLimit) return std::nullopt;
  }
}

void drain_until_closed(Connection& conn, ms linger, const Clock& clock) {
  const auto deadline = clock.now() + linger;
  char sink[kReadChunk];
  std::size_t dropped = 0;
  // Checked between reads, so the last chunk may carry the total past the limit. `linger` bounds
  // the whole drain, not each read: a peer that keeps sending cannot extend it.
  while (dropped < kLingerDrop) {
    const auto left = std::chrono::duration_cast<ms>(deadline - clock.now());
    if (left.count() <= 0) return;
    std::size_t n = 0;
    if (conn.receive(sink, sizeof sink, left, &n) != Connection::Got::data) return;
    dropped += n;
  }
}

const char* reason_phrase(std::uint16_t status) {
  switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "OK";
  }
}

nlohmann::json error_body(const std::string& kind, const std::string& message) {
  nlohmann::json j = nlohmann::json::object();
  j["kind"] = kind;
  j["message"] = message;
  j["ok"] = false;
  return j;
}

std::string response_head(std::uint16_t status, std::size_t length) {
  return "HTTP/1.1 " + std::to_string(status) + " " + reason_phrase(status) +
         "\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " + std::to_string(length) +
         "\r\nConnection: close\r\n\r\n";
}

void write_response(int fd, std::uint16_t status, const nlohmann::json& body) {
  // Content-Length must be the byte count of exactly this text, so it is dumped once and used for
  // both head and body.
  const std::string text = vesko::jsonx::dump(body);
  send_all(fd, response_head(status, text.size()));
  send_all(fd, text);
}

void finish_reply(int fd, ms linger, const Clock& clock) {
  ::shutdown(fd, SHUT_WR);
  // SocketConnection only borrows the descriptor and has no destructor that closes it.
  SocketConnection conn(fd);
  drain_until_closed(conn, linger, clock);
}

std::string unix_seconds_text() {
  using namespace std::chrono;
  const auto s = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
  return s > 0 ? std::to_string(s) : std::string("0");
}

std::uint64_t unix_ms() {
  using namespace std::chrono;
  const auto v = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  // A system clock set before 1970 gives a negative count, which the unsigned cast would turn into
  // a huge number.
  return v > 0 ? static_cast<std::uint64_t>(v) : 0;
}

}  // namespace norvane::explain
