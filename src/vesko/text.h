// JSON and text helpers of the console client: a strict reader for service answers that says what is
// wrong, a forgiving reader for arguments and protocol lines, and the two output forms.
#pragma once
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace vesko::client {

using json = nlohmann::json;

// Deepest nesting the client accepts in any JSON it reads; deeper text counts as not JSON.
constexpr int kMaxJsonDepth = 128;

// Exactly one JSON value with JSON white space around it; on failure, the reader's description of the
// fault.
Result<json> parse_strict(std::string_view text);

// Arguments and protocol lines: lone UTF-16 surrogate escapes and broken UTF-8 are replaced instead of
// refused. Returns nothing when the text is not one JSON value.
std::optional<json> parse_lenient(std::string_view text);

// No white space between tokens, keys sorted, non-ASCII characters as UTF-8.
std::string compact(const json& j);
// Two spaces per level, one member or element per line, ": " after keys, keys sorted, no final line break.
std::string pretty(const json& j);

// The value under `key` when `j` is an object holding a string there.
std::optional<std::string> string_member(const json& j, const char* key);
// True when `j` is an object whose `key` is the boolean true.
bool is_true(const json& j, const char* key);

}  // namespace vesko::client
