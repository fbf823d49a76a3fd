/*
 * Checks the whole text before decoding any of it, so the decoding loop can use symbol values
 * without testing them. The checks run in a fixed order (symbols, length, padding, leftover bits),
 * and the first to fail decides the message. Empty text passes them all and gives an empty string.
 */
#include "reader/base64.h"

#include <cstdint>
#include <cstdio>

namespace norvane::reader {

namespace {

std::string describe_symbol(unsigned char c) {
  char buf[16];
  if (c >= 0x21 && c <= 0x7e) std::snprintf(buf, sizeof buf, "'%c'", c);
  else std::snprintf(buf, sizeof buf, "byte 0x%02x", c);
  return buf;
}

int b64_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

vesko::Result<std::string> decode_base64(std::string_view text) {
  const std::size_t n = text.size();
  // Counting up to three lets "A===" reach the padding message below; in "====" the first "=" is
  // left over and reported as an invalid symbol.
  std::size_t pad = 0;
  while (pad < n && pad < 3 && text[n - 1 - pad] == '=') ++pad;
  for (std::size_t i = 0; i + pad < n; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (b64_value(c) < 0)
      return vesko::fail("invalid symbol " + describe_symbol(c) + " at offset " + std::to_string(i));
  }
  if (n % 4 != 0)
    return vesko::fail("invalid length " + std::to_string(n) + ": canonical Base64 comes in groups of 4 symbols");
  if (pad > 2) return vesko::fail("invalid padding: at most two \"=\" end the text");
  if (pad > 0) {
    const std::size_t last = n - pad - 1;
    const int v = b64_value(static_cast<unsigned char>(text[last]));
    // Before "==" only the symbol's top two bits reach a byte, before "=" its top four. "QQ=="
    // passes because Q is 16 (low four bits 0); "QR==" fails because R is 17.
    const int stray = pad == 2 ? (v & 0x0f) : (v & 0x03);
    if (stray != 0)
      return vesko::fail("invalid last symbol " + describe_symbol(static_cast<unsigned char>(text[last])) +
                         " at offset " + std::to_string(last) + ": it carries bits that no byte uses");
  }
  std::string out;
  out.reserve(n / 4 * 3);
  for (std::size_t i = 0; i < n; i += 4) {
    int v[4] = {0, 0, 0, 0};
    std::size_t have = 4;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + k];
      if (c == '=') {
        have = static_cast<std::size_t>(k);
        break;
      }
      v[k] = b64_value(static_cast<unsigned char>(c));
    }
    // Two, three or four symbols give one, two or three bytes: "TWFu" has values 19, 22, 5, 46,
    // which pack to 0x4d616e, "Man".
    const std::uint32_t bits = (static_cast<std::uint32_t>(v[0]) << 18) | (static_cast<std::uint32_t>(v[1]) << 12) |
                               (have > 2 ? static_cast<std::uint32_t>(v[2]) << 6 : 0u) |
                               (have > 3 ? static_cast<std::uint32_t>(v[3]) : 0u);
    out.push_back(static_cast<char>((bits >> 16) & 0xff));
    if (have > 2) out.push_back(static_cast<char>((bits >> 8) & 0xff));
    if (have > 3) out.push_back(static_cast<char>(bits & 0xff));
  }
  return out;
}

}  // namespace norvane::reader
