/*
 * Obtains the port and token needed to talk to the running service. `read_handshake` locates and
 * reads the file, then leaves every check of its content to `parse_handshake`, which can thus be
 * used on plain text without a file.
 */
#include "handshake.h"

#include <cstdint>

#include "common/paths.h"
#include "common/utf8.h"
#include "common/wire.h"
#include "text.h"

namespace vesko::client {

namespace {
constexpr std::size_t kMaxHandshakeBytes = 65536;
}  // namespace

Result<Handshake> parse_handshake(std::string_view text) {
  if (!utf8::valid(text)) return fail("the handshake file is not UTF-8");
  const auto j = parse_strict(text);
  if (!j) return fail("the handshake file is not JSON: " + j.error());
  if (!j->is_object()) return fail("the handshake file holds no object");
  const auto port = j->find("port");
  if (port == j->end() || !port->is_number_unsigned()) return fail("the handshake file has no port");
  const auto p = port->get<std::uint64_t>();
  // The range is tested on the 64-bit value, before the cast: 65616 cast to 16 bits would become
  // 80 and pass for a valid port.
  if (p < 1 || p > 65535) return fail("the handshake file's port is out of range");
  const auto token = j->find("token");
  if (token == j->end() || !token->is_string()) return fail("the handshake file has no token");
  std::string t = token->get<std::string>();
  if (t.size() < 16) return fail("the handshake file's token is too short");
  // The token goes into a header line; a control character would end that line.
  for (const unsigned char c : t) {
    if (c < 0x20 || c == 0x7f) return fail("the handshake file's token holds a control character");
  }
  return Handshake{static_cast<unsigned short>(p), std::move(t)};
}

Result<Handshake> read_handshake() {
  const auto dir = paths::app_data_dir();
  if (!dir) return dir.error_value();
  const auto text = paths::read_file(*dir + "/" + wire::kHandshakeFile, kMaxHandshakeBytes);
  if (!text) return fail("the handshake file cannot be read: " + text.error());
  return parse_handshake(*text);
}

}  // namespace vesko::client
