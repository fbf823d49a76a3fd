// The service client: finds norvane's local service through its handshake file, starts norvane headless
// when nothing answers, and makes one HTTP/1.1 exchange per call over 127.0.0.1.
#pragma once
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "text.h"

namespace vesko::client {

struct Handshake {
  unsigned short port = 0;
  std::string token;
};

// Read timeouts of the four exchanges, in seconds.
constexpr int kHealthTimeout = 3;
constexpr int kLookupTimeout = 10;
constexpr int kSaveTimeout = 15;
constexpr int kExplainTimeout = 95;

constexpr std::size_t kMaxAnswer = 1048576;

// Parses the text of a handshake file. Nothing unless `port` is an integer from 1 to 65535 and `token` a
// string of at least 16 bytes that fits in a header line.
std::optional<Handshake> parse_handshake(const std::string& text);

// The handshake file of the application-data folder, read afresh.
std::optional<Handshake> read_handshake();

// "norvane" beside the client's own executable, when it is a regular file.
std::optional<std::string> find_main_exe();

// A handshake whose service has just answered its health probe with `ok` true; starts norvane headless
// and polls for it when needed. Prints nothing.
std::optional<Handshake> ensure_service();

// Either the parsed answer or an error text meant for the user.
using Answer = std::variant<json, std::string>;

// One exchange: `method` "GET" or "POST", `path` one of the service's paths, `body` sent as compact JSON
// (absent: an empty body), `read_timeout` in seconds per read.
Answer http_request(const Handshake& hs, const std::string& method, const std::string& path,
                    const std::optional<json>& body, int read_timeout);

// Starts norvane with "--service" sharing this console (for `vesko service`). Returns false with the
// system's error text.
bool start_service_on_console(const std::string& exe, std::string* error);

}  // namespace vesko::client
