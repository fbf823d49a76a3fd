// The rows of a query as the page receives them: a JSON array of one object per row, its members the
// result columns in ascending name order (of two columns with one name the later one wins), each value
// converted from SQL (INTEGER and REAL as numbers, non-finite REAL as null, TEXT as a string with
// ill-formed UTF-8 replaced, NULL and BLOB as null). Written straight to compact text.
#pragma once
#include <sqlite3.h>

#include <string>

#include "common/result.h"

namespace norvane::store {

// Steps the bound statement `st` (null: a text without a statement) to its end; an error while stepping
// fails the whole read with the connection's error text, so no partial array is ever answered.
vesko::Result<std::string> rows_json(sqlite3* db, sqlite3_stmt* st);

}  // namespace norvane::store
