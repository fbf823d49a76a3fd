// One HTTP/1.1 request per connection: the reader with its limits, the reply record, the error reply
// object and the response writer of the local service.
#pragma once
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
  // Runs on the connection thread after the answer was written (the held `vesko-open-term`).
  std::function<void()> after;
};

// `Content-Length` as the reader takes it: an optional '+', then digits, within 64 bits; anything else 0.
std::uint64_t parse_content_length(std::string_view value);

// Parses the bytes received so far. Returns true and fills `out` once they hold a complete request;
// false while more bytes are needed (or never will complete it: a body over the limit, a bad request line).
bool parse_request(std::string_view buf, HttpRequest* out);

struct ReadLimits {
  ms read_timeout{10000};
  ms request_timeout{30000};
};

// Reads one request from the connection `fd`. Nothing when the peer closes early, a read fails or
// times out, the request takes too long in all, or more than kTotalLimit bytes arrive. Never writes.
std::optional<HttpRequest> read_request(int fd, const ReadLimits& limits);

const char* reason_phrase(std::uint16_t status);

// {"kind", "message", "ok": false}
nlohmann::json error_body(const std::string& kind, const std::string& message);

// The exact response head for a body of `length` bytes.
std::string response_head(std::uint16_t status, std::size_t length);

// Writes head and body (compact JSON, sorted keys) in two sends; failures are ignored.
void write_response(int fd, std::uint16_t status, const nlohmann::json& body);

// Closes after a reply: ends the sending side, then reads and drops what the peer still sends until it
// closes or `linger` passes, so that unread bytes do not turn the close into a reset that loses the reply.
void linger_close(int fd, ms linger);

// Current time as decimal seconds since the UNIX epoch ("0" before the epoch).
std::string unix_seconds_text();
// Milliseconds since the UNIX epoch (0 before the epoch).
std::uint64_t unix_ms();

}  // namespace norvane::explain
