// The JSON reading of outside input in both programs: norvane's forgiving parser (vesko::jsonx::parse,
// used for request bodies, page messages and the page's replies) and the console client's strict and
// lenient readers. None crashes; what one reads is written back to text that reads the same; and what the
// strict reader accepts the lenient one reads alike.
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "common/json.h"
#include "common/utf8.h"
#include "vesko/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (const auto v = vesko::jsonx::parse(text)) {
    const std::string once = vesko::jsonx::dump(*v);
    FUZZ_CHECK(vesko::utf8::valid(once));
    const auto again = vesko::jsonx::parse(once);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(vesko::jsonx::dump(*again) == once);
  }

  const auto strict = vesko::client::parse_strict(text);
  if (strict) {
    const auto lenient = vesko::client::parse_lenient(text);
    FUZZ_CHECK(lenient.has_value());
    FUZZ_CHECK(vesko::jsonx::dump(*lenient) == vesko::jsonx::dump(*strict));
  } else {
    FUZZ_CHECK(!strict.error().empty());
  }
  return 0;
}
