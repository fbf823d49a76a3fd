/*
 * Checks an address's prefix before the host's opener sees it.
 */
#include "rag/links.h"

#include "common/utf8.h"

namespace norvane::rag {

namespace {
// compare stops at the end of s, so a string shorter than the prefix, such as "http:", is simply
// unequal.
bool starts_with(const std::string& s, std::string_view prefix) { return s.compare(0, prefix.size(), prefix) == 0; }
}  // namespace

vesko::Result<std::string> web_address(std::string_view url) {
  std::string trimmed = vesko::utf8::trim(url);
  if (!starts_with(trimmed, "http://") && !starts_with(trimmed, "https://")) return vesko::fail(kBadUrl);
  return trimmed;
}

vesko::Status open_url(const Host& host, std::string_view url) {
  auto address = web_address(url);
  if (!address) return address.error_value();
  return host.open_uri(*address);
}

}  // namespace norvane::rag
