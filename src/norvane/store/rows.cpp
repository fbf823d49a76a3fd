/*
 * Steps a prepared statement and writes its rows directly as JSON text, without building a JSON
 * document first. rows_json_runs settles the column order and the escaped keys once, then appends
 * each row to the current run, with values going through append_column and text through
 * append_string. rows_json asks for runs of kRunBytes and joins them. A read that does not step to
 * its end returns an error and drops the runs.
 */
#include "store/rows.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>
#include <vector>

#include "common/utf8.h"
#include "core/json_parts.h"
#include "store/sqlite.h"

namespace norvane::store {

namespace {

// A string as JSON, byte for byte as nlohmann's writer makes it (only '"', '\' and control characters
// escaped; ill-formed UTF-8 replaced).
void append_string(std::string& out, std::string_view in) {
  std::string fixed;
  if (!vesko::utf8::valid(in)) {
    // The view is pointed at the repaired copy, so `fixed` has to live until the last append
    // below.
    fixed = vesko::utf8::lossy(in);
    in = fixed;
  }
  out += '"';
  std::size_t run = 0;
  for (std::size_t i = 0; i < in.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(in[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    // Plain bytes are copied in stretches: everything since the last escaped byte goes out here,
    // and the next stretch starts after this one.
    out.append(in.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        static const char* hex = "0123456789abcdef";
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 15];
      }
    }
  }
  out.append(in.data() + run, in.size() - run);
  out += '"';
}

void append_column(std::string& out, sqlite3_stmt* st, int c) {
  switch (sqlite3_column_type(st, c)) {
    case SQLITE_INTEGER: out += std::to_string(sqlite3_column_int64(st, c)); break;
    case SQLITE_FLOAT: {
      const double d = sqlite3_column_double(st, c);
      if (std::isfinite(d)) out += nlohmann::json(d).dump();  // shortest round-trip form
      else out += "null";
      break;
    }
    case SQLITE_TEXT: {
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
      // The byte count is asked after sqlite3_column_text, which may convert the value, and it
      // keeps text with embedded zero bytes whole.
      append_string(out, std::string_view(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(st, c))));
      break;
    }
    default: out += "null";  // NULL and BLOB
  }
}

}  // namespace

// Rows of kRunBytes make runs of a size that keeps growing a run cheap and a whole read in few pieces.
constexpr std::size_t kRunBytes = 4u << 20;

vesko::Result<std::vector<std::string>> rows_json_runs(sqlite3* db, sqlite3_stmt* st, std::size_t run_bytes) {
  std::vector<std::string> runs;
  if (!st) return runs;
  const int ncol = sqlite3_column_count(st);
  std::map<std::string, int> by_name;
  for (int c = 0; c < ncol; ++c) {
    const char* n = sqlite3_column_name(st, c);
    by_name[n ? n : ""] = c;
  }
  std::vector<std::pair<std::string, int>> cols;
  for (const auto& [name, c] : by_name) {
    std::string key;
    append_string(key, name);
    cols.emplace_back(key + ":", c);
  }
  // An eighth is added for the row that crosses the limit: 4194304 bytes reserve 4718592, so a run
  // seldom has to grow.
  const std::size_t room = std::max<std::size_t>(run_bytes, 1) + run_bytes / 8;
  std::string* run = nullptr;
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    // A statement without result columns is still stepped to its end for its effect.
    if (ncol == 0) continue;
    // The size is tested before a row is added, so a run ends only between rows, and the comma is
    // left out at the start of each run.
    if (!run || run->size() >= run_bytes) {
      runs.emplace_back();
      run = &runs.back();
      run->reserve(room);
    } else {
      *run += ',';
    }
    std::string& out = *run;
    out += '{';
    for (std::size_t k = 0; k < cols.size(); ++k) {
      if (k) out += ',';
      out += cols[k].first;
      append_column(out, st, cols[k].second);
    }
    out += '}';
  }
  if (rc != SQLITE_DONE) return vesko::fail(sqlite::error_text(db));
  return runs;
}

vesko::Result<std::string> rows_json(sqlite3* db, sqlite3_stmt* st) {
  auto runs = rows_json_runs(db, st, kRunBytes);
  if (!runs) return runs.error_value();
  return join_json_runs(*runs);
}

}  // namespace norvane::store
