// HTTPS downloads with libcurl for the updater: https only (redirects too), a size limit that fails before
// the body is held whole, a connect time-out and a stall limit, the body's chunks reported as they come.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace norvane::update {

using ms = std::chrono::milliseconds;

// The download's progress for one received chunk: the count so far (this chunk included), the total
// announced by Content-Length (none when missing or not a number), and the percentage of it.
struct Progress {
  std::uint64_t downloaded = 0;
  std::optional<std::uint64_t> total;
  std::uint64_t percent = 0;
};

// Content-Length as the progress counts it: an unsigned decimal number, a leading "+" accepted, white
// space around it ignored; anything else is unknown.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

// Adds a chunk to the count and gives the progress: `percent` is min(downloaded, total) * 100 / total
// rounded down when the total is known and not 0, else 0.
class ProgressMeter {
 public:
  explicit ProgressMeter(std::optional<std::uint64_t> total) : total_(total) {}
  Progress add(std::uint64_t chunk);

 private:
  std::optional<std::uint64_t> total_;
  std::uint64_t count_ = 0;
};

struct Request {
  std::string url;
  std::string accept;                  // the Accept header
  std::string user_agent;
  std::string ca_file;                 // empty: the system's certificate authorities
  std::uint64_t max_bytes = 0;         // a larger body fails with `too_large`
  std::string too_large;
  ms connect_timeout{10000};
  ms stall_limit{30000};               // no body data for this long ends the transfer
  std::function<bool()> cancelled;     // asked while the transfer runs; true ends it
  // Called for each chunk of a 2xx response's body, with the progress after it.
  std::function<void(const Progress&)> on_chunk;
};

struct Response {
  long status = 0;
  std::string reason;  // the standard reason phrase of `status` ("" when unknown)
  std::string body;    // empty unless the status is 2xx
};

// GET `req.url`. A response outside 200-299 is returned without its body; transport failures, limits and
// cancellation are errors with a clear text.
vesko::Result<Response> http_get(const Request& req);

// The standard reason phrase of an HTTP status ("Not Found"), or "".
const char* reason_phrase(long status);

// Once, on the main thread before any worker downloads.
void transfer_global_init();

}  // namespace norvane::update
