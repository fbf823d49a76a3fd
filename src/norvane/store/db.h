// The dictionary database: opening vesko.db, the schema and its column migrations, the set-up step, and
// the page's connection behind DbState.
#pragma once
#include <sqlite3.h>

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "core/app.h"

namespace norvane::store {

// The page's one connection, behind a lock held for a whole command. `poisoned` is set when a command
// ended abnormally while holding it; every later database command then fails.
struct DbState {
  std::mutex mu;
  sqlite3* db = nullptr;
  bool poisoned = false;
  std::string path;
  ~DbState();
};

constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
constexpr int kBusyTimeoutMs = 5000;

// Opens `path` with the page connection's flags and busy timeout. On failure returns the database's error
// text and leaves *out null.
std::optional<std::string> open_database(const std::string& path, sqlite3** out);

// Refuses ATTACH and DETACH on `db` (which also stops VACUUM INTO), so that statements sent by the page
// cannot reach other files.
void install_authorizer(sqlite3* db);

// Schema batch, column migrations (only the missing columns are added) and the schema_version row.
std::optional<std::string> apply_schema(sqlite3* db);

using ExplainStart =
    std::function<void(AppHandle& app, const std::string& db_path, const std::string& version, bool service)>;

// The set-up step: folder, database, schema, ready line, local service, hiding the window in headless
// mode, and DbState. Returns the error text that fails the start.
std::optional<std::string> app_setup(AppHandle& app, DbState& state, const ExplainStart& explain_start);

}  // namespace norvane::store
