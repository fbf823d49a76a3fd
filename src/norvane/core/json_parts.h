// The JSON text of an array cut into the texts of a few arrays of consecutive elements, so that a large
// result can cross to the page in parts that are fetched and parsed side by side (joining the parsed
// parts in order gives the parsed whole), and runs of elements put together into one array.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

// Where to cut `text`, the JSON text of an array, into at most `max_parts` arrays, each at least
// `min_part` bytes long where the elements allow it, cut only between elements and as even in size as the
// elements allow: the elements of each part, as views into `text` (part k is "[" + views[k] + "]").
// Nothing when the text is not an array or cannot be cut into two or more parts.
std::vector<std::string_view> json_array_cuts(std::string_view text, std::size_t max_parts, std::size_t min_part);

// The JSON text of the array of the elements in `runs`, each run the texts of consecutive elements
// joined by commas (no brackets; an empty run holds none).
std::string join_json_runs(const std::vector<std::string>& runs);

// The same cut as texts of their own; a text that cannot be cut stays one part (the text itself).
std::vector<std::string> split_json_array(std::string_view text, std::size_t max_parts, std::size_t min_part);

}  // namespace norvane
