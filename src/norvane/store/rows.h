// The rows of a query as the page receives them: a JSON array of one object per row, its members the
// result columns in ascending name order (of two columns with one name the later one wins), each value
// converted from SQL (INTEGER and REAL as numbers, non-finite REAL as null, TEXT as a string with
// ill-formed UTF-8 replaced, NULL and BLOB as null). Written straight to compact text.
#pragma once
#include <sqlite3.h>

#include <string>
#include <vector>

#include "common/result.h"

namespace norvane::store {

// Steps the bound statement `st` (null: a text without a statement) to its end; an error while stepping
// fails the whole read with the connection's error text, so no partial array is ever answered.
vesko::Result<std::string> rows_json(sqlite3* db, sqlite3_stmt* st);

// The same rows as runs: each run the texts of consecutive rows joined by commas (no brackets), about
// `run_bytes` long (a row is never cut), in order; none when there are no rows. Each run is written into
// room of its own, so a large result is never copied to grow (join_json_runs puts them together).
vesko::Result<std::vector<std::string>> rows_json_runs(sqlite3* db, sqlite3_stmt* st, std::size_t run_bytes);


}  // namespace norvane::store
