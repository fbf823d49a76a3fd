// The name of an article file written into Stowra's inbox (its hint is an article title from the page).
// It never crashes, and what it makes is one plain name inside the inbox: not empty, no folder part, no
// control or refused characters, no dot at either end, valid UTF-8, at most 64 characters and 200 bytes,
// and the whole file name fits 255 bytes. (White space goes from the ends before the dots, once each, so
// ". x" keeps its space: cleaning twice may take more away, and that is as intended.)
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "common/utf8.h"
#include "rag/inbox_name.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view hint(reinterpret_cast<const char*>(data), size);
  const std::string name = norvane::rag::clean_inbox_name(hint);
  FUZZ_CHECK(!name.empty());
  FUZZ_CHECK(vesko::utf8::valid(name));
  FUZZ_CHECK(name.size() <= norvane::rag::kInboxNameMaxBytes);
  FUZZ_CHECK(vesko::utf8::count_code_points(name) <= norvane::rag::kInboxNameMaxChars);
  for (std::size_t i = 0; i < name.size();) {
    const char32_t c = vesko::utf8::decode_at(name, i);
    FUZZ_CHECK(c > 0x1F && !(c >= 0x7F && c <= 0x9F));
    FUZZ_CHECK(std::u32string(U"\"*/:<>?\\|").find(c) == std::u32string::npos);
  }
  FUZZ_CHECK(name.front() != '.' && name.back() != '.');
  FUZZ_CHECK(norvane::rag::inbox_file_name(18446744073709551615ULL, hint).size() <= 255);
  return 0;
}
