/*
 * Turns the text of a release manifest into a checked Release, or into an error that names what
 * was wrong. parse_manifest drives the work: it checks the version with parse_version and the date
 * with check_rfc3339, picks the object that carries the address and signature, and fills the
 * Release step by step. The first failure ends the parse, so a caller gets either a Release that
 * passed these checks or an error text. The keys that steer the pick are an argument;
 * platform_keys supplies those of this build.
 */
#include "update/manifest.h"

#include "common/json.h"
#include "update/semver.h"

namespace norvane::update {

namespace {

constexpr int kManifestDepth = 32;
constexpr const char* kNotValid = "Could not fetch a valid release JSON from the remote";

#if defined(__x86_64__)
constexpr const char* kArch = "x86_64";
#elif defined(__aarch64__)
constexpr const char* kArch = "aarch64";
#elif defined(__i386__)
constexpr const char* kArch = "i686";
#elif defined(__arm__)
constexpr const char* kArch = "armv7";
#else
#error "unknown architecture for the update platform key"
#endif
constexpr const char* kInstallerKind = "tar";

bool starts_with_ci(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// A string member that may be absent (or null); present with another type is an error.
vesko::Result<std::optional<std::string>> optional_string(const nlohmann::json& obj, const char* key) {
  const auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return vesko::fail(std::string("invalid value for `") + key + "`: expected a string");
  return std::optional<std::string>(it->get<std::string>());
}

vesko::Result<std::string> required_string(const nlohmann::json& obj, const char* key, const std::string& where) {
  const auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return vesko::fail("the release JSON has no `" + std::string(key) + "`" + where);
  if (!it->is_string()) return vesko::fail(std::string("invalid value for `") + key + "`" + where + ": expected a string");
  return it->get<std::string>();
}

// Reads exactly `n` digits from `at`, checking the bounds first, and writes `*out` only on
// success. Callers must not read it after a false answer: check_rfc3339 leaves its ints
// uninitialised until then.
bool digits(std::string_view s, std::size_t at, std::size_t n, int* out) {
  if (at + n > s.size()) return false;
  int v = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  *out = v;
  return true;
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

// Built once, on the first call. An x86_64 build looks for "linux-x86_64-tar" and then
// "linux-x86_64".
const std::vector<std::string>& platform_keys() {
  static const std::vector<std::string> keys = {std::string("linux-") + kArch + "-" + kInstallerKind,
                                                std::string("linux-") + kArch};
  return keys;
}

// Reads the date and time at fixed offsets, so the fields need their full width: "2025-1-31" fails
// at the month. The size tests stand before the index they guard.
vesko::Status check_rfc3339(std::string_view s) {
  int y, mo, d, h, mi, sec;
  if (!digits(s, 0, 4, &y) || s.size() < 5 || s[4] != '-') return vesko::fail("expected a year as YYYY-");
  if (!digits(s, 5, 2, &mo) || s.size() < 8 || s[7] != '-') return vesko::fail("expected a month as MM-");
  if (!digits(s, 8, 2, &d)) return vesko::fail("expected a day as DD");
  if (mo < 1 || mo > 12) return vesko::fail("the month is out of range");
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must already be known to be 1 to 12, because it indexes the table. February gains a
  // day in a leap year: 2024 and 2000 give 29, 1900 gives 28.
  const int month_days = kDays[mo - 1] + (mo == 2 && leap(y) ? 1 : 0);
  if (d < 1 || d > month_days) return vesko::fail("the day is out of range");
  if (s.size() < 11 || (s[10] != 'T' && s[10] != 't' && s[10] != ' '))
    return vesko::fail("expected 'T' and a time after the date");
  if (!digits(s, 11, 2, &h) || s.size() < 14 || s[13] != ':') return vesko::fail("expected an hour as HH:");
  if (!digits(s, 14, 2, &mi) || s.size() < 17 || s[16] != ':') return vesko::fail("expected minutes as MM:");
  if (!digits(s, 17, 2, &sec)) return vesko::fail("expected seconds as SS");
  if (h > 23) return vesko::fail("the hour is out of range");
  if (mi > 59) return vesko::fail("the minute is out of range");
  if (sec > 60) return vesko::fail("the second is out of range");  // 60: a leap second
  std::size_t i = 19;
  if (i < s.size() && s[i] == '.') {
    const std::size_t start = ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == start) return vesko::fail("expected digits after the decimal point");
  }
  if (i >= s.size()) return vesko::fail("the time zone offset is missing");
  if (s[i] == 'Z' || s[i] == 'z') {
    ++i;
  } else if (s[i] == '+' || s[i] == '-') {
    int oh, om;
    if (!digits(s, i + 1, 2, &oh) || s.size() < i + 4 || s[i + 3] != ':' || !digits(s, i + 4, 2, &om))
      return vesko::fail("expected a time zone offset as +HH:MM");
    if (oh > 23 || om > 59) return vesko::fail("the time zone offset is out of range");
    // Passes the sign, two digits, the colon and two digits; with "+01:00" at 19, `i` becomes 25,
    // which must be the end of the text.
    i += 6;
  } else {
    return vesko::fail("expected 'Z' or a time zone offset");
  }
  if (i != s.size()) return vesko::fail("unexpected text after the date-time");
  return vesko::ok();
}

vesko::Result<Release> parse_manifest(std::string_view text, const std::vector<std::string>& keys) {
  const auto parsed = vesko::jsonx::parse(text, kManifestDepth);
  if (!parsed) return vesko::fail(std::string(kNotValid) + ": the answer is not JSON");
  const nlohmann::json& m = *parsed;
  if (!m.is_object()) return vesko::fail(std::string(kNotValid) + ": the answer is not a JSON object");

  Release r;
  auto version = required_string(m, "version", "");
  if (!version) return version.error_value();
  // The parsed version is used for the check alone; the Release keeps the text as written.
  if (auto v = parse_version(*version); !v) return vesko::fail("invalid value for `version`: " + v.error());
  r.version = std::move(*version);

  auto notes = optional_string(m, "notes");
  if (!notes) return notes.error_value();
  r.notes = std::move(*notes);

  auto date = optional_string(m, "pub_date");
  if (!date) return date.error_value();
  if (*date) {
    if (auto ok = check_rfc3339(**date); !ok) return vesko::fail("invalid value for `pub_date`: " + ok.error());
  }
  r.pub_date = std::move(*date);

  const auto platforms = m.find("platforms");
  const nlohmann::json* entry = nullptr;
  std::string where;
  // A null `platforms` counts as absent, and the top level then serves as the entry.
  if (platforms != m.end() && !platforms->is_null()) {
    if (!platforms->is_object()) return vesko::fail("invalid value for `platforms`: expected an object");
    // The order of `keys` decides, not the order in the manifest. The first key present wins even
    // when its entry turns out to be faulty: the later keys are not tried as a fallback.
    for (const std::string& key : keys) {
      const auto it = platforms->find(key);
      if (it != platforms->end()) {
        entry = &*it;
        where = " for the platform " + key;
        break;
      }
    }
    if (!entry) {
      std::string names;
      for (const std::string& key : keys) names += (names.empty() ? "" : " or ") + key;
      return vesko::fail("the release JSON has no entry for the platform " + names);
    }
    if (!entry->is_object()) return vesko::fail("invalid value for the entry" + where + ": expected an object");
  } else {
    entry = &m;
  }

  auto url = required_string(*entry, "url", where);
  if (!url) return url.error_value();
  auto signature = required_string(*entry, "signature", where);
  if (!signature) return signature.error_value();
  if (!starts_with_ci(*url, "https://")) return vesko::fail("the package address is not an https address: " + *url);
  r.url = std::move(*url);
  r.signature = std::move(*signature);
  // Copies the object the address came from; for a manifest without `platforms` that is the whole
  // manifest.
  r.entry = *entry;
  return r;
}

}  // namespace norvane::update
