// The update manifest as the update host serves it, and the versions and dates in it. It never crashes;
// a manifest it accepts offers a version that parses, an https package address, and a publication date
// that is RFC 3339 when there is one. Version order is a total order on what parses: each version equals
// itself and two versions compare the other way round when swapped.
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "update/manifest.h"
#include "update/semver.h"

namespace {

int sign(int v) { return (v > 0) - (v < 0); }

bool https(std::string_view url) {
  if (url.size() < 8) return false;
  std::string head(url.substr(0, 8));
  for (char& c : head) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return head == "https://";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const auto release = norvane::update::parse_manifest(text, norvane::update::platform_keys());
  if (release) {
    FUZZ_CHECK(norvane::update::parse_version(release->version).ok());
    FUZZ_CHECK(https(release->url));
    FUZZ_CHECK(release->entry.is_object());
    if (release->pub_date) FUZZ_CHECK(norvane::update::check_rfc3339(*release->pub_date).ok());
  } else {
    FUZZ_CHECK(!release.error().empty());
  }

  // The same bytes as two versions (split at the first newline) and as a date.
  const std::size_t nl = text.find('\n');
  const std::string_view left = text.substr(0, nl);
  const std::string_view right = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
  const auto a = norvane::update::parse_version(left);
  const auto b = norvane::update::parse_version(right);
  if (a) FUZZ_CHECK(norvane::update::compare_versions(*a, *a) == 0);
  if (a && b) {
    FUZZ_CHECK(sign(norvane::update::compare_versions(*a, *b)) == -sign(norvane::update::compare_versions(*b, *a)));
  }
  (void)norvane::update::check_rfc3339(text);
  return 0;
}
