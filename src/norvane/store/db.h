// The dictionary database: the schema of vesko.db and its column migrations, and the page's connection
// behind DbState.
#pragma once
#include <sqlite3.h>

#include <mutex>
#include <string>

#include "common/result.h"
#include "store/sqlite.h"

namespace norvane::store {

// The page's one connection, behind a lock held for a whole command. `poisoned` is set when a command
// ended abnormally (an exception, not an error it reported) while holding it; every later database
// command then fails.
struct DbState {
  std::mutex mu;
  sqlite3* db = nullptr;
  bool poisoned = false;
  std::string path;
  ~DbState();
  // Takes `conn` as the page's connection to the file `path`.
  void attach(sqlite::Connection conn, const std::string& path);
};

// Refuses ATTACH and DETACH on `db` (which also stops VACUUM INTO), so that statements sent by the page
// cannot reach other files.
void install_authorizer(sqlite3* db);

// Schema batch, column migrations (only the missing columns are added) and the schema_version row.
vesko::Status apply_schema(sqlite3* db);

// Opens the dictionary at `path` for the page: the shared open flags and busy timeout, the schema and its
// migrations, and the authorizer. Fails with the database's error text.
vesko::Result<sqlite::Connection> open_dictionary(const std::string& path);

}  // namespace norvane::store
