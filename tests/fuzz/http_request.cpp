// The service's request reader on outside bytes. The parse never crashes; what it yields keeps the
// reader's rules; and reading the same bytes from a connection in pieces (their sizes taken from the
// input) yields what one parse of them all yields, as long as they fit the total limit.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "explain/http.h"

using norvane::explain::Connection;
using norvane::explain::HttpRequest;

namespace {

class StillClock final : public norvane::explain::Clock {
 public:
  time_point now() const override { return time_point(); }
  std::uint64_t unix_ms() const override { return 0; }
  void sleep_for(norvane::explain::ms) const override {}
};

// Hands out `bytes` in pieces (sizes from `sizes`: 1 to 16 bytes, or 64 to 1072, each half the time),
// then reports the peer's close.
class Pieces final : public Connection {
 public:
  Pieces(std::string_view bytes, std::string_view sizes) : bytes_(bytes), sizes_(sizes) {}
  Got receive(char* buf, std::size_t cap, norvane::explain::ms, std::size_t* n) override {
    if (bytes_.empty()) return Got::closed;
    const unsigned b = sizes_.empty() ? 255 : static_cast<unsigned char>(sizes_[turn_++ % sizes_.size()]);
    std::size_t want = b < 128 ? 1 + b % 16 : 64 + (b % 64) * 16;
    want = std::min({want, cap, bytes_.size()});
    std::copy(bytes_.begin(), bytes_.begin() + static_cast<long>(want), buf);
    bytes_.remove_prefix(want);
    *n = want;
    return Got::data;
  }

 private:
  std::string_view bytes_, sizes_;
  std::size_t turn_ = 0;
};

bool lower_trimmed_name(const std::string& name) {
  for (const char c : name)
    if (c >= 'A' && c <= 'Z') return false;
  return name.empty() || (name.front() != ' ' && name.back() != ' ' && name.front() != '\t' && name.back() != '\t');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first bytes choose the piece sizes; the rest is what the peer sends.
  const std::size_t split = size > 0 ? std::min<std::size_t>(data[0] % 16, size - 1) + 1 : 0;
  const std::string_view sizes(reinterpret_cast<const char*>(data) + (size > 0 ? 1 : 0), split > 0 ? split - 1 : 0);
  const std::string_view bytes(reinterpret_cast<const char*>(data) + split, size - split);

  HttpRequest whole;
  const bool complete = norvane::explain::parse_request(bytes, &whole);
  if (complete) {
    FUZZ_CHECK(!whole.method.empty() && !whole.path.empty());
    FUZZ_CHECK(whole.body.size() <= norvane::explain::kBodyLimit);
    const auto head_end = bytes.find("\r\n\r\n");
    FUZZ_CHECK(head_end != std::string_view::npos);
    FUZZ_CHECK(bytes.substr(head_end + 4, whole.body.size()) == whole.body);
    for (const auto& [name, value] : whole.headers) FUZZ_CHECK(lower_trimmed_name(name));
    const auto cl = whole.headers.find("content-length");
    const std::uint64_t declared = cl == whole.headers.end() ? 0 : norvane::explain::parse_content_length(cl->second);
    FUZZ_CHECK(declared == whole.body.size());
  }

  Pieces peer(bytes, sizes);
  StillClock clock;
  const auto read = norvane::explain::read_request(peer, norvane::explain::ReadLimits{}, clock);
  if (read) {
    // A request that completed early is the one the whole text holds (the surplus is never read).
    FUZZ_CHECK(complete);
  }
  if (bytes.size() <= norvane::explain::kTotalLimit) FUZZ_CHECK(read.has_value() == complete);
  if (read && complete) {
    FUZZ_CHECK(read->method == whole.method && read->path == whole.path);
    FUZZ_CHECK(read->headers == whole.headers && read->body == whole.body);
  }
  return 0;
}
