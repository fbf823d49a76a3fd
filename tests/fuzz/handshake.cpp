// The console client's reading of the handshake file, which any process of the user could have written.
// It never crashes, and a handshake it accepts is one the client can safely use: a port from 1 to 65535
// and a token of at least 16 bytes that cannot break the header line it goes into.
#include <cstdint>
#include <string_view>

#include "check.h"
#include "common/utf8.h"
#include "vesko/handshake.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto hs = vesko::client::parse_handshake(text);
  if (!hs) {
    FUZZ_CHECK(!hs.error().empty());
    return 0;
  }
  FUZZ_CHECK(hs->port >= 1);
  FUZZ_CHECK(hs->token.size() >= 16);
  FUZZ_CHECK(vesko::utf8::valid(hs->token));
  for (const unsigned char c : hs->token) FUZZ_CHECK(c >= 0x20 && c != 0x7f);
  FUZZ_CHECK(hs->token.find("\r\n") == std::string::npos);
  return 0;
}
