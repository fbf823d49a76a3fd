// The long parameter texts of a batch, left in the buffers its message was read from.
//
// A write of the whole library carries tens of MB of entry texts. Copying each into the arguments' JSON
// and again into SQLite costs more than the write itself, so the channel leaves them in the bytes of the
// message (or the parts of its upload) where they arrived: in the arguments each such parameter is null,
// and `at` names its statement and parameter, in increasing order, with its text. Invariants:
// - every view points into memory its reader keeps alive for the length of one main-thread call (the
//   message's bytes, or `joined` for a text that ran from one part into the next); nothing keeps a
//   LongParams beyond that call;
// - each named parameter exists and is null in the arguments, and no two texts name the same one;
// - copy_into puts the texts into the arguments as strings: what a caller that cannot hold the views
//   (a command run on a worker) receives instead.
#pragma once
#include <cstddef>
#include <deque>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

struct LongParams {
  struct Text {
    std::size_t stmt;
    std::size_t param;
    std::string_view text;
  };
  std::vector<Text> at;
  std::deque<std::string> joined;

  // Puts every text into `args` ({"stmts": [[sql, [params...]], ...]}) in its place.
  void copy_into(nlohmann::json& args) const {
    if (at.empty()) return;
    nlohmann::json& stmts = args["stmts"];
    for (const Text& t : at) stmts[t.stmt][1][t.param] = std::string(t.text);
  }
};

}  // namespace norvane
