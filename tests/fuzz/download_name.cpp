// The name under which a download from the page is saved (the page chooses it). It never crashes, and
// what it makes is a plain name inside the download folder: not empty, no folder part, no control or
// refused characters, no leading dot or space, no trailing space, valid UTF-8, bounded in length; and
// cleaning it again changes nothing.
#include <cstdint>
#include <string>

#include "check.h"
#include "common/utf8.h"
#include "core/download_name.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string in(reinterpret_cast<const char*>(data), size);
  const std::string name = norvane::clean_download_name(in);
  FUZZ_CHECK(!name.empty());
  FUZZ_CHECK(name != "." && name != "..");
  FUZZ_CHECK(vesko::utf8::valid(name));
  for (const unsigned char c : name) {
    FUZZ_CHECK(c >= 0x20 && c != 0x7f);
    FUZZ_CHECK(std::string("/\\:*?\"<>|").find(static_cast<char>(c)) == std::string::npos);
  }
  FUZZ_CHECK(name.front() != '.' && name.front() != ' ');
  FUZZ_CHECK(name.back() != ' ');
  FUZZ_CHECK(name.size() <= 200);
  FUZZ_CHECK(norvane::clean_download_name(name) == name);
  return 0;
}
