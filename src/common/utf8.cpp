#include "utf8.h"

#include <cstring>

namespace vesko::utf8 {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

namespace {
constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

inline bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the well-formed sequence of two to four bytes that begins at p[0] (not ASCII), `left`
// bytes being there, or 0 when it is ill-formed (overlong forms, surrogates, beyond U+10FFFF, cut short).
// The one place of these rules: seq_len decodes what it passes.
inline std::size_t multi_len(const unsigned char* p, std::size_t left) {
  const unsigned char c0 = p[0];
  if (c0 >= 0xE0 && c0 <= 0xEF) {  // first, as the CJK characters and their punctuation are
    if (left < 3 || !continuation(p[1]) || !continuation(p[2])) return 0;
    if (c0 == 0xE0 && p[1] < 0xA0) return 0;   // overlong
    if (c0 == 0xED && p[1] >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (c0 >= 0xC2 && c0 <= 0xDF) return left >= 2 && continuation(p[1]) ? 2 : 0;
  if (c0 >= 0xF0 && c0 <= 0xF4) {
    if (left < 4 || !continuation(p[1]) || !continuation(p[2]) || !continuation(p[3])) return 0;
    if (c0 == 0xF0 && p[1] < 0x90) return 0;
    if (c0 == 0xF4 && p[1] >= 0x90) return 0;
    return 4;
  }
  return 0;
}

// Length of the well-formed sequence starting at s[i], or 0 when ill-formed; its code point in *out.
std::size_t seq_len(std::string_view s, std::size_t i, char32_t* out) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + i;
  if (p[0] < 0x80) {
    *out = p[0];
    return 1;
  }
  const std::size_t n = multi_len(p, s.size() - i);
  if (n == 2) *out = ((p[0] & 0x1F) << 6) | (p[1] & 0x3F);
  else if (n == 3) *out = ((p[0] & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F);
  else if (n == 4) *out = ((p[0] & 0x07) << 18) | ((p[1] & 0x3F) << 12) | ((p[2] & 0x3F) << 6) | (p[3] & 0x3F);
  return n;
}
}  // namespace

char32_t decode_at(std::string_view s, std::size_t& i) {
  char32_t cp = 0;
  const std::size_t n = seq_len(s, i, &cp);
  if (n == 0) { ++i; return 0xFFFD; }
  i += n;
  return cp;
}

void append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c <= 0x10FFFF) {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    append(out, 0xFFFD);
  }
}

namespace {
// Whether the eight bytes at p begin with two three-byte characters whose first bytes are neither E0 nor
// ED (the two that limit their second byte): most of a Chinese text passes two characters at a time.
inline bool two_cjk(const unsigned char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  if ((w & 0xC0C0F0C0C0F0ull) != 0x8080E08080E0ull) return false;
#else
  if ((w & 0xF0C0C0F0C0C00000ull) != 0xE08080E080800000ull) return false;
#endif
  return p[0] != 0xE0 && p[0] != 0xED && p[3] != 0xE0 && p[3] != 0xED;
}

// Whether the n bytes at p are well-formed UTF-8; ASCII is passed eight bytes at a time.
bool well_formed(const unsigned char* p, std::size_t n) {
  std::size_t i = 0;
  while (i < n) {
    if (p[i] < 0x80) {
      if (n - i >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p + i, 8);
        if ((w & kHighBits) == 0) {
          i += 8;
          continue;
        }
      }
      ++i;
      continue;
    }
    if (n - i >= 8 && two_cjk(p + i)) {
      i += 6;
      continue;
    }
    const std::size_t len = multi_len(p + i, n - i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

// The number of bytes of a word whose high bit is set in `high` (no other bit set): one multiplication adds
// the eight bytes into the top one.
inline std::uint64_t marks(std::uint64_t high) { return ((high >> 7) * 0x0101010101010101ull) >> 56; }

// The UTF-16 units of the characters whose first bytes are among the eight bytes of `w`: one for each
// byte that is not a continuation byte, and one more for each first byte of a four-byte character.
inline std::uint64_t units_begun(std::uint64_t w) {
  const std::uint64_t cont = w & ~(w << 1) & kHighBits;
  const std::uint64_t four = w & (w << 1) & (w << 2) & (w << 3) & kHighBits;
  return 8 - marks(cont) + marks(four);
}

// utf16_units_within one character after another: the answer for a text that is not well-formed, where
// the first ill-formed sequence decides.
std::size_t units_within_by_character(std::string_view s, std::size_t at, std::uint64_t& units) {
  const std::size_t n = s.size();
  const char* p = s.data();
  while (units > 0 && at < n) {
    // Eight ASCII bytes at a time while they last.
    while (units >= 8 && n - at >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p + at, 8);
      if (w & 0x8080808080808080ull) break;
      at += 8;
      units -= 8;
    }
    if (units == 0 || at >= n) break;
    char32_t cp;
    const std::size_t len = seq_len(s, at, &cp);
    if (len == 0) return std::string_view::npos;
    const std::uint64_t worth = cp > 0xFFFF ? 2 : 1;
    if (worth > units) return std::string_view::npos;
    at += len;
    units -= worth;
  }
  return at;
}
}  // namespace

bool valid(std::string_view s) { return well_formed(reinterpret_cast<const unsigned char*>(s.data()), s.size()); }

std::size_t utf16_units_within(std::string_view s, std::size_t at, std::uint64_t& units) {
  const std::size_t n = s.size();
  if (at >= n) return at;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t from = at;
  std::uint64_t left = units;
  // Whole words while no word can begin more units than are left (a word begins at most 16).
  while (left >= 16 && n - at >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p + at, 8);
    left -= units_begun(w);
    at += 8;
  }
  // Then a byte at a time: the rest of a character begun in the last word, then characters while units
  // are left; a character that needs more than are left is an error.
  while (at < n) {
    const unsigned char c = p[at];
    if (continuation(c)) {
      ++at;
      continue;
    }
    if (left == 0) break;
    const std::uint64_t worth = c >= 0xF0 ? 2 : 1;
    if (worth > left) return std::string_view::npos;
    left -= worth;
    ++at;
  }
  // Counted by first bytes, a well-formed text stops where a character after another would; any other
  // is read again a character at a time, which finds where it is ill-formed.
  if (!well_formed(p + from, at - from)) return units_within_by_character(s, from, units);
  units = left;
  return at;
}

std::string lossy(std::string_view s) {
  if (valid(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    const std::size_t n = seq_len(s, i, &cp);
    if (n == 0) {
      append(out, 0xFFFD);
      ++i;
      // a truncated or broken multi-byte sequence counts as one replacement
      while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string trim(std::string_view in) {
  const std::string s = lossy(in);
  std::size_t begin = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t j = i;
    const char32_t cp = decode_at(s, j);
    if (!is_white_space(cp)) break;
    i = j;
  }
  begin = i;
  std::size_t end = begin;
  while (i < s.size()) {
    const char32_t cp = decode_at(s, i);
    if (!is_white_space(cp)) end = i;
  }
  return s.substr(begin, end - begin);
}

std::size_t count_code_points(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size();) {
    decode_at(s, i);
    ++n;
  }
  return n;
}

std::string cut_code_points(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t k = 0; k < n && i < s.size(); ++k) decode_at(s, i);
  return std::string(s.substr(0, i));
}

}  // namespace vesko::utf8
