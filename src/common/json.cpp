#include "json.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "utf8.h"

namespace vesko::jsonx {

std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }
std::string dump(const ordered_json& j) {
  return j.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}
std::string dump_pretty(const json& j) { return j.dump(2, ' ', false, json::error_handler_t::replace); }

namespace {
// The value of the four hex digits at s[i], or -1 when they are cut short or not hex: "00e9" gives
// 233.
int hex4(std::string_view s, std::size_t i) {
  if (i + 4 > s.size()) return -1;
  int v = 0;
  for (std::size_t k = i; k < i + 4; ++k) {
    const char c = s[k];
    v <<= 4;
    if (c >= '0' && c <= '9') v |= c - '0';
    else if (c >= 'a' && c <= 'f') v |= c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v |= c - 'A' + 10;
    else return -1;
  }
  return v;
}
}  // namespace

std::string sanitize_text(std::string_view in) {
  const std::string s = utf8::lossy(in);
  if (s.find("\\u") == std::string::npos && s.find("\\U") == std::string::npos) return s;
  std::string out;
  out.reserve(s.size());
  bool in_string = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (!in_string) {
      if (c == '"') in_string = true;
      out += c;
      continue;
    }
    if (c == '"') {
      in_string = false;
      out += c;
      continue;
    }
    if (c != '\\' || i + 1 >= s.size()) {
      out += c;
      continue;
    }
    const char e = s[i + 1];
    if (e != 'u') {
      out += c;
      out += e;
      ++i;
      continue;
    }
    const int v = hex4(s, i + 2);
    if (v < 0) {  // malformed escape: leave it for the parser to refuse
      out += c;
      continue;
    }
    if (v >= 0xD800 && v <= 0xDBFF) {
      const bool pair = i + 7 < s.size() && s[i + 6] == '\\' && s[i + 7] == 'u' &&
                        hex4(s, i + 8) >= 0xDC00 && hex4(s, i + 8) <= 0xDFFF;
      if (pair) {
        out.append(s, i, 12);
        // Eleven here and one from the loop step over the pair's 12 characters; a single escape
        // takes 5 and one.
        i += 11;
      } else {
        out += "\\uFFFD";
        i += 5;
      }
    } else if (v >= 0xDC00 && v <= 0xDFFF) {
      out += "\\uFFFD";
      i += 5;
    } else {
      out.append(s, i, 6);
      i += 5;
    }
  }
  return out;
}

// Counts open brackets without matching their kinds, which is left to the parser. With max_depth
// 2, "[[1]]" passes and "[[[" returns true at the third bracket.
bool deeper_than(std::string_view s, int max_depth) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    else if (c == '[' || c == '{') {
      if (++depth > max_depth) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

std::optional<json> parse(std::string_view text, int max_depth) {
  // Most texts need no mending: those are parsed where they lie (a page's message can be tens of MB).
  std::string mended;
  // s may point into mended, which is therefore declared outside the block and lives until parsing
  // ends.
  std::string_view s = text;
  if (!utf8::valid(text) || text.find("\\u") != std::string_view::npos || text.find("\\U") != std::string_view::npos) {
    mended = sanitize_text(text);
    s = mended;
  }
  if (deeper_than(s, max_depth)) return std::nullopt;
  try {
    // With exceptions off, a syntax error comes back as a discarded value.
    json j = json::parse(s.begin(), s.end(), nullptr, /*allow_exceptions=*/false);
    if (j.is_discarded()) return std::nullopt;
    return j;
  } catch (...) {
    return std::nullopt;
  }
}

// Widening 0.1f directly would print 0.10000000149011612; going through the text "0.1" prints 0.1.
// strtod follows the numeric locale, which must be "C" as process_hygiene sets it.
json float_value(float f) {
  if (!std::isfinite(f)) return nullptr;
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, f);
  *r.ptr = '\0';
  // nlohmann writes a double in its shortest round-trip form, so the double nearest the float's
  // shortest decimal prints as that decimal.
  return std::strtod(buf, nullptr);
}

}  // namespace vesko::jsonx
