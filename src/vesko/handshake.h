// The handshake file that a running norvane leaves in the application-data folder, as the client reads it.
#pragma once
#include <string>
#include <string_view>

#include "common/result.h"

namespace vesko::client {

struct Handshake {
  unsigned short port = 0;
  std::string token;
};

// Parses the text of a handshake file: valid UTF-8 holding one JSON object whose `port` is an integer from
// 1 to 65535 and whose `token` is a string of at least 16 bytes that fits in a header line. Fails, saying
// which of these does not hold.
Result<Handshake> parse_handshake(std::string_view text);

// The handshake file of the application-data folder, read afresh.
Result<Handshake> read_handshake();

}  // namespace vesko::client
