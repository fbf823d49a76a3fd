#include "text.h"

#include "common/json.h"

namespace vesko::client {

namespace {

// nlohmann prefixes its messages with "[json.exception.parse_error.101] "; the rest is the description.
std::string describe(const std::exception& e) {
  std::string what = e.what();
  if (!what.empty() && what[0] == '[') {
    const auto close = what.find("] ");
    if (close != std::string::npos) what.erase(0, close + 2);
  }
  return what;
}

}  // namespace

std::optional<json> parse_strict(std::string_view text, std::string* error) {
  if (jsonx::deeper_than(text, kMaxJsonDepth)) {
    if (error) *error = "nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels";
    return std::nullopt;
  }
  try {
    return json::parse(text.begin(), text.end());
  } catch (const std::exception& e) {
    if (error) *error = describe(e);
    return std::nullopt;
  }
}

std::optional<json> parse_lenient(std::string_view text) { return jsonx::parse(text, kMaxJsonDepth); }

std::string compact(const json& j) { return jsonx::dump(j); }
std::string pretty(const json& j) { return jsonx::dump_pretty(j); }

std::optional<std::string> string_member(const json& j, const char* key) {
  if (!j.is_object()) return std::nullopt;
  const auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool is_true(const json& j, const char* key) {
  if (!j.is_object()) return false;
  const auto it = j.find(key);
  return it != j.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace vesko::client
