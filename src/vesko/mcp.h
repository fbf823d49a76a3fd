// The MCP server: newline-delimited JSON-RPC 2.0 over two descriptors, four tools carried out through
// the local service.
#pragma once
#include <string>

#include "text.h"

namespace vesko::client {

constexpr const char* kProtocolVersion = "2024-11-05";
// Longest input line handled; a longer one is dropped like one that is not JSON.
constexpr std::size_t kMaxLineBytes = 8u << 20;

// Serves requests read from `in_fd` until its input ends; replies go to `out_fd`. Returns the exit code 0.
int run_mcp(int in_fd, int out_fd);

// The reply to one message, or nothing when the message gets none (for the tests and the loop).
std::optional<json> handle_message(const std::string& line);

}  // namespace vesko::client
