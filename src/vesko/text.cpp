/*
 * Reads JSON in two manners and writes it in two forms, with the work shared out between nlohmann
 * and jsonx. Strict reading parses once for the value and, only if that fails, a second time to
 * learn why. The member helpers answer absent or false for a wrong type instead of throwing.
 */
#include "text.h"

#include "common/json.h"

namespace vesko::client {

namespace {

// Records the reader's description of the first fault; builds nothing.
class FaultOnly final : public nlohmann::json_sax<json> {
 public:
  std::string fault;
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    // nlohmann prefixes its messages with "[json.exception.parse_error.101] "; the rest is the description.
    fault = e.what();
    // The prefix is cut at the first "] ", whatever its length, since the exception's name and
    // number vary.
    if (!fault.empty() && fault[0] == '[') {
      const auto close = fault.find("] ");
      if (close != std::string::npos) fault.erase(0, close + 2);
    }
    // Stops the parser, so the first fault is the one kept.
    return false;
  }
};

}  // namespace

Result<json> parse_strict(std::string_view text) {
  // Checked first, so text nested too deeply never gets a value built from it.
  if (jsonx::deeper_than(text, kMaxJsonDepth))
    return fail("nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels");
  // Without exceptions a failure yields only a discarded value with no reason, hence the second
  // pass below.
  json value = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (!value.is_discarded()) return value;
  FaultOnly sax;
  json::sax_parse(text.begin(), text.end(), &sax);
  return fail(sax.fault.empty() ? std::string("not a JSON value") : sax.fault);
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
  // The string "true" and the number 1 both count as false.
  return it != j.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace vesko::client
