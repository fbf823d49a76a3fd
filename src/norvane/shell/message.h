// Reading a message the page posts on the command channel: its JSON text, and for a batch its long
// parameter texts, which follow that text unescaped. Pure, so that it can be fuzzed.
#pragma once
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <vector>

#include "core/long_params.h"

namespace norvane {

// A message as the page posts it: its JSON text, and for a db_batch with long parameter texts, after a
// NUL, those texts one after another; in the JSON text each such parameter is null and `holes` lists
// where each text goes and its length in UTF-16 units ([statement index, parameter index, units], in
// order), so the texts are neither escaped by the page nor parsed here. Nothing when the text is not
// JSON, or the texts do not fit their holes (read_message).
std::optional<nlohmann::json> read_message(std::string_view bytes);
// The same for a message that arrived in consecutive pieces (the parts of an upload), read without
// joining them: its texts may run from one piece into the next, but no character may be cut between two
// pieces after the NUL (each part is the encoding of a slice of the message that cuts no character).
std::optional<nlohmann::json> read_message(const std::vector<std::string_view>& pieces);
// The same, leaving the texts where they are: their holes stay null, and `longs` names each with its text
// (a view into `pieces`, or joined when it ran from one piece into the next).
std::optional<nlohmann::json> read_message(const std::vector<std::string_view>& pieces, LongParams* longs);
// The same for pieces whose first holds the NUL, the JSON text before it parsed already: `head` is what
// parse_message_text gave for those bytes (see HeadAhead), and the answer is read_message's.
std::optional<nlohmann::json> read_message_parsed(const std::vector<std::string_view>& pieces, LongParams* longs,
                                                  std::optional<nlohmann::json> head);
// A message's JSON text parsed as read_message parses it, at most kMessageDepth deep.
std::optional<nlohmann::json> parse_message_text(std::string_view text);
constexpr int kMessageDepth = 256;
// Puts each of `texts` (one after another, valid UTF-8, in pieces as above) into its hole; false unless
// every hole names a null parameter of a statement of a db_batch, no two the same one, each length ends
// on a character, and the texts are used up.
bool fill_batch_holes(nlohmann::json& msg, const std::vector<std::string_view>& texts);
// The same checks, naming the texts in `longs` instead of copying them in.
bool locate_batch_holes(nlohmann::json& msg, const std::vector<std::string_view>& texts, LongParams& longs);
// Parameter texts at least this long travel beside the message (the script's copy is spelled from it).
#define NORVANE_LONG_PARAM 256
constexpr std::size_t kLongParam = NORVANE_LONG_PARAM;

}  // namespace norvane
