// The strict Base64 decoding of the page images that ocr_image receives. It never crashes; it accepts
// exactly the canonical texts: whatever it decodes encodes back to the very same text.
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "reader/base64.h"

namespace {

std::string encode(std::string_view bytes) {
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (static_cast<std::uint8_t>(bytes[i]) << 16) | (static_cast<std::uint8_t>(bytes[i + 1]) << 8) |
                            static_cast<std::uint8_t>(bytes[i + 2]);
    for (int k = 3; k >= 0; --k) out += abc[(v >> (6 * k)) & 63];
  }
  const std::size_t left = bytes.size() - i;
  if (left == 1) {
    const std::uint32_t v = static_cast<std::uint8_t>(bytes[i]) << 16;
    out += abc[(v >> 18) & 63];
    out += abc[(v >> 12) & 63];
    out += "==";
  } else if (left == 2) {
    const std::uint32_t v = (static_cast<std::uint8_t>(bytes[i]) << 16) | (static_cast<std::uint8_t>(bytes[i + 1]) << 8);
    out += abc[(v >> 18) & 63];
    out += abc[(v >> 12) & 63];
    out += abc[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto decoded = norvane::reader::decode_base64(text);
  if (decoded) {
    FUZZ_CHECK(encode(*decoded) == text);
  } else {
    FUZZ_CHECK(!decoded.error().empty());
  }
  // And every byte string's canonical text is accepted and gives it back.
  const std::string canonical = encode(text);
  const auto back = norvane::reader::decode_base64(canonical);
  FUZZ_CHECK(back && *back == text);
  return 0;
}
