/*
 * Parses version text into numbers and pre-release identifiers and puts two such versions in
 * order. parse_version cuts the text at '+' and '-', then gives the pieces to number and
 * identifiers, which carry the name of the piece into their error text. compare_versions works on
 * the parsed form and does no checks of its own, because parse_version lets through just non-empty
 * identifiers of letters, digits and '-'.
 */
#include "update/semver.h"

namespace norvane::update {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) {
  return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}
bool all_digits(std::string_view s) {
  for (char c : s)
    if (!is_digit(c)) return false;
  return !s.empty();
}

vesko::Result<std::uint64_t> number(std::string_view part, const char* what) {
  if (!all_digits(part)) return vesko::fail(std::string("the ") + what + " number is not a number");
  std::uint64_t n = 0;
  for (char c : part) {
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, since unsigned overflow would wrap silently. With n =
    // 1844674407370955161 a next digit of 5 still fits (the largest 64-bit value) and a 6 is
    // refused.
    if (n > (UINT64_MAX - d) / 10) return vesko::fail(std::string("the ") + what + " number is too large");
    n = n * 10 + d;
  }
  return n;
}

// Dot-separated identifiers of the pre-release or build part.
vesko::Result<std::vector<std::string>> identifiers(std::string_view s, const char* what) {
  std::vector<std::string> out;
  std::size_t i = 0;
  for (;;) {
    const std::size_t dot = s.find('.', i);
    const std::string_view id = s.substr(i, dot == std::string_view::npos ? std::string_view::npos : dot - i);
    // Catches "rc..1" and also a trailing dot: after "rc." the loop runs once more on empty text.
    if (id.empty()) return vesko::fail(std::string("an empty identifier in the ") + what);
    for (char c : id)
      if (!is_ident_char(c)) return vesko::fail(std::string("the ") + what + " holds a character other than letters, digits and '-'");
    out.emplace_back(id);
    if (dot == std::string_view::npos) break;
    i = dot + 1;
  }
  return out;
}

// Numeric identifiers by value (without converting, so any length works), then words in ASCII order.
int compare_identifier(const std::string& a, const std::string& b) {
  const bool na = all_digits(a), nb = all_digits(b);
  if (na && nb) {
    // Without leading zeros the longer number is the greater: "007" becomes "7" and sorts before
    // "10". Zero becomes an empty view, below the other numbers.
    const std::size_t za = a.find_first_not_of('0'), zb = b.find_first_not_of('0');
    const std::string_view va = za == std::string::npos ? std::string_view() : std::string_view(a).substr(za);
    const std::string_view vb = zb == std::string::npos ? std::string_view() : std::string_view(b).substr(zb);
    if (va.size() != vb.size()) return va.size() < vb.size() ? -1 : 1;
    const int c = va.compare(vb);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  if (na != nb) return na ? -1 : 1;
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

vesko::Result<Version> parse_version(std::string_view text) {
  if (text.empty()) return vesko::fail("the version is empty");
  std::string_view core = text;
  std::string_view pre, build;
  bool has_pre = false, has_build = false;
  // Cutting at '+' first keeps a '-' in the build metadata from starting a pre-release.
  // "1.2.3-rc-1+b-7" gives the core "1.2.3", the pre-release "rc-1" and the build "b-7".
  if (const std::size_t plus = core.find('+'); plus != std::string_view::npos) {
    build = core.substr(plus + 1);
    core = core.substr(0, plus);
    has_build = true;
  }
  if (const std::size_t dash = core.find('-'); dash != std::string_view::npos) {
    pre = core.substr(dash + 1);
    core = core.substr(0, dash);
    has_pre = true;
  }
  Version v;
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  const char* names[] = {"major", "minor", "patch"};
  std::size_t i = 0;
  for (int k = 0;; ++k) {
    if (k == 3) return vesko::fail("more than three version numbers");
    const std::size_t dot = core.find('.', i);
    const std::string_view part = core.substr(i, dot == std::string_view::npos ? std::string_view::npos : dot - i);
    if (part.empty()) return vesko::fail(std::string("the ") + names[k] + " number is missing");
    auto n = number(part, names[k]);
    if (!n) return n.error_value();
    *parts[k] = *n;
    if (dot == std::string_view::npos) break;
    i = dot + 1;
  }
  if (has_pre) {
    auto ids = identifiers(pre, "pre-release");
    if (!ids) return ids.error_value();
    v.pre = std::move(*ids);
  }
  if (has_build) {
    // Parsed for its errors and then dropped, so "1.0.0+a" and "1.0.0+b" compare as equal.
    auto ids = identifiers(build, "build metadata");
    if (!ids) return ids.error_value();
  }
  return v;
}

int compare_versions(const Version& a, const Version& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  if (a.pre.empty() || b.pre.empty()) {
    if (a.pre.empty() == b.pre.empty()) return 0;
    return a.pre.empty() ? 1 : -1;  // a release comes after its pre-releases
  }
  const std::size_t n = a.pre.size() < b.pre.size() ? a.pre.size() : b.pre.size();
  // The first difference decides: "rc.2" comes before "rc.10". If the shared part is equal, the
  // count below puts "rc" before "rc.1".
  for (std::size_t i = 0; i < n; ++i)
    if (const int c = compare_identifier(a.pre[i], b.pre[i])) return c;
  if (a.pre.size() == b.pre.size()) return 0;
  return a.pre.size() < b.pre.size() ? -1 : 1;
}

}  // namespace norvane::update
