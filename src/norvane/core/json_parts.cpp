#include "core/json_parts.h"

#include <algorithm>
#include <cstring>

namespace norvane {

namespace {

// The offsets of the commas between the top-level elements of the array `text` (which begins with '['),
// or nothing when the text does not end the array where it should.
bool top_level_commas(std::string_view text, std::vector<std::size_t>& commas) {
  int depth = 0;
  const char* const base = text.data();
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (c) {
      case '"': {
        // The string's end: the next quote not escaped (preceded by an even run of backslashes). Most of
        // a result's bytes are inside strings, so they are skipped with memchr.
        std::size_t j = i + 1;
        for (;;) {
          const void* q = j < text.size() ? std::memchr(base + j, '"', text.size() - j) : nullptr;
          if (!q) return false;
          const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(q) - base);
          std::size_t slashes = 0;
          while (at - slashes > i + 1 && base[at - slashes - 1] == '\\') ++slashes;
          j = at + 1;
          if (slashes % 2 == 0) break;
        }
        i = j - 1;
        break;
      }
      case '[':
      case '{':
        ++depth;
        break;
      case ']':
      case '}':
        if (--depth == 0) {
          // the array ends here: only whitespace may follow
          for (std::size_t j = i + 1; j < text.size(); ++j)
            if (text[j] != ' ' && text[j] != '\n' && text[j] != '\r' && text[j] != '\t') return false;
          return true;
        }
        if (depth < 0) return false;
        break;
      case ',':
        if (depth == 1) commas.push_back(i);
        break;
      default:
        break;
    }
  }
  return false;
}

}  // namespace

std::vector<std::string_view> json_array_cuts(std::string_view text, std::size_t max_parts, std::size_t min_part) {
  const std::size_t want =
      std::min(max_parts, min_part == 0 ? max_parts : text.size() / std::max<std::size_t>(1, min_part));
  if (want < 2 || text.empty() || text.front() != '[') return {};
  std::vector<std::size_t> commas;
  if (!top_level_commas(text, commas) || commas.empty()) return {};
  const std::size_t close = text.find_last_of(']');
  // Cut at the comma nearest to each even share of the text, each after the cut before it.
  std::vector<std::size_t> cuts;
  auto from_it = commas.begin();
  for (std::size_t k = 1; k < want && from_it != commas.end(); ++k) {
    const std::size_t target = text.size() * k / want;
    auto it = std::lower_bound(from_it, commas.end(), target);
    if (it == commas.end() || (it != from_it && target - *std::prev(it) <= *it - target)) it = std::prev(it);
    if (it < from_it) it = from_it;
    cuts.push_back(*it);
    from_it = std::next(it);
  }
  std::vector<std::string_view> parts;
  std::size_t from = 1;  // just after '['
  for (const std::size_t cut : cuts) {
    parts.push_back(text.substr(from, cut - from));
    from = cut + 1;
  }
  parts.push_back(text.substr(from, close - from));
  return parts;
}

std::string join_json_runs(const std::vector<std::string>& runs) {
  std::size_t size = 2;
  for (const auto& r : runs) size += r.size() + 1;
  std::string out;
  out.reserve(size);
  out += '[';
  bool first = true;
  for (const auto& r : runs) {
    if (r.empty()) continue;
    if (!first) out += ',';
    first = false;
    out += r;
  }
  out += ']';
  return out;
}

std::vector<std::string> split_json_array(std::string_view text, std::size_t max_parts, std::size_t min_part) {
  std::vector<std::string> out;
  const std::vector<std::string_view> cuts = json_array_cuts(text, max_parts, min_part);
  if (cuts.empty()) {
    out.emplace_back(text);
    return out;
  }
  for (const std::string_view c : cuts) {
    std::string p;
    p.reserve(c.size() + 2);
    p += '[';
    p.append(c);
    p += ']';
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace norvane
