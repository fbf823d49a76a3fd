// JSON rules of the native side: compact output, raw UTF-8 with invalid bytes replaced, sorted keys for
// maps (nlohmann::json) and declared order for records (nlohmann::ordered_json), shortest 32-bit floats,
// and a parser for outside input that never throws and limits nesting.
#pragma once
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace vesko::jsonx {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

constexpr int kDefaultMaxDepth = 64;

// Compact text; invalid UTF-8 inside strings is replaced by U+FFFD instead of throwing.
std::string dump(const json& j);
std::string dump(const ordered_json& j);
// Indented with two spaces (for the console client's pretty output).
std::string dump_pretty(const json& j);

// Makes page or peer JSON text parseable without losing the rest of it: ill-formed UTF-8 and lone UTF-16
// surrogates (escaped as \uD800 or sent as raw bytes) become U+FFFD.
std::string sanitize_text(std::string_view text);

// True when arrays and objects in `text` nest deeper than `max_depth` (brackets inside strings do not
// count).
bool deeper_than(std::string_view text, int max_depth);

// Parses outside input. Returns nothing for malformed text, for nesting deeper than `max_depth`, or for an
// empty text. Never throws.
std::optional<json> parse(std::string_view text, int max_depth = kDefaultMaxDepth);

// A 32-bit float as JSON: its shortest round-trip decimal form, or null when it is not finite.
json float_value(float f);

}  // namespace vesko::jsonx
