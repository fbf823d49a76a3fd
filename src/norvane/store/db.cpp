#include "store/db.h"

#include <cstring>
#include <set>
#include <vector>

#include "common/log.h"
#include "common/paths.h"
#include "core/startup.h"
#include "core/version.h"

namespace norvane::store {

DbState::~DbState() {
  if (db) sqlite3_close_v2(db);
}

namespace {

constexpr const char* kSchema = R"SQL(
PRAGMA journal_mode = WAL;
PRAGMA foreign_keys = ON;
CREATE TABLE IF NOT EXISTS terms (
  id             TEXT PRIMARY KEY,
  term           TEXT NOT NULL,
  category_id    TEXT NOT NULL DEFAULT '',
  lang           TEXT DEFAULT 'zh',
  fields         TEXT NOT NULL DEFAULT '{}',
  versions       TEXT NOT NULL DEFAULT '{}',
  version_meta   TEXT NOT NULL DEFAULT '{}',
  tags           TEXT NOT NULL DEFAULT '[]',
  pinned         INTEGER NOT NULL DEFAULT 0,
  created_at     TEXT,
  updated_at     TEXT,
  last_viewed_at TEXT,
  view_count     INTEGER NOT NULL DEFAULT 0,
  generation_ms  INTEGER,
  usage          TEXT,
  error          TEXT,
  deleted_at     TEXT,
  dirty          INTEGER NOT NULL DEFAULT 1,
  server_seq     INTEGER NOT NULL DEFAULT 0
);
CREATE UNIQUE INDEX IF NOT EXISTS idx_terms_key ON terms(term, category_id) WHERE deleted_at IS NULL;
CREATE INDEX IF NOT EXISTS idx_terms_cat ON terms(category_id);
CREATE INDEX IF NOT EXISTS idx_terms_dirty ON terms(dirty) WHERE dirty = 1;
-- The local service's term lookup compares lower(term); without this it scans every entry.
CREATE INDEX IF NOT EXISTS idx_terms_lower ON terms(lower(term)) WHERE deleted_at IS NULL;
CREATE TABLE IF NOT EXISTS categories (
  id         TEXT PRIMARY KEY,
  data       TEXT NOT NULL,
  sort       INTEGER NOT NULL DEFAULT 0,
  updated_at TEXT,
  deleted_at TEXT,
  dirty      INTEGER NOT NULL DEFAULT 1
);
CREATE TABLE IF NOT EXISTS kv (
  key        TEXT PRIMARY KEY,
  value      TEXT,
  updated_at TEXT,
  deleted_at TEXT,
  dirty      INTEGER NOT NULL DEFAULT 0,
  server_seq INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS pending_ops (
  id         INTEGER PRIMARY KEY AUTOINCREMENT,
  op         TEXT NOT NULL,
  row_id     TEXT NOT NULL,
  payload    TEXT,
  created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS meta (
  key   TEXT PRIMARY KEY,
  value TEXT
);
)SQL";

struct Migration {
  const char* table;
  const char* column;
  const char* sql;
};

constexpr Migration kMigrations[] = {
    {"terms", "versions", "ALTER TABLE terms ADD COLUMN versions TEXT NOT NULL DEFAULT '{}'"},
    {"terms", "version_meta", "ALTER TABLE terms ADD COLUMN version_meta TEXT NOT NULL DEFAULT '{}'"},
    {"kv", "deleted_at", "ALTER TABLE kv ADD COLUMN deleted_at TEXT"},
    {"kv", "dirty", "ALTER TABLE kv ADD COLUMN dirty INTEGER NOT NULL DEFAULT 0"},
    {"kv", "server_seq", "ALTER TABLE kv ADD COLUMN server_seq INTEGER NOT NULL DEFAULT 0"},
    {"categories", "server_seq", "ALTER TABLE categories ADD COLUMN server_seq INTEGER NOT NULL DEFAULT 0"},
};

std::optional<std::string> exec(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errmsg(db);
    sqlite3_free(err);
    return msg;
  }
  return std::nullopt;
}

std::optional<std::set<std::string>> columns_of(sqlite3* db, const char* table, std::string* error) {
  sqlite3_stmt* st = nullptr;
  const std::string sql = std::string("PRAGMA table_info(") + table + ")";
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    *error = sqlite3_errmsg(db);
    return std::nullopt;
  }
  std::set<std::string> cols;
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    const unsigned char* name = sqlite3_column_text(st, 1);
    if (name) cols.insert(reinterpret_cast<const char*>(name));
  }
  if (rc != SQLITE_DONE) {
    *error = sqlite3_errmsg(db);
    sqlite3_finalize(st);
    return std::nullopt;
  }
  sqlite3_finalize(st);
  return cols;
}

int authorizer(void*, int action, const char*, const char*, const char*, const char*) {
  if (action == SQLITE_ATTACH || action == SQLITE_DETACH) return SQLITE_DENY;
  return SQLITE_OK;
}

}  // namespace

void install_authorizer(sqlite3* db) { sqlite3_set_authorizer(db, authorizer, nullptr); }

std::optional<std::string> open_database(const std::string& path, sqlite3** out) {
  *out = nullptr;
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, kOpenFlags, nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    if (db) sqlite3_close_v2(db);
    return msg;
  }
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  *out = db;
  return std::nullopt;
}

std::optional<std::string> apply_schema(sqlite3* db) {
  if (auto err = exec(db, kSchema)) return err;
  // Column migrations: add what a file of an earlier version lacks. A column that another process added
  // meanwhile ("duplicate column") is fine; any other failure fails the set-up, so a locked file never
  // leaves a run without a column.
  for (const Migration& m : kMigrations) {
    std::string error;
    const auto cols = columns_of(db, m.table, &error);
    if (!cols) return error;
    if (cols->count(m.column)) continue;
    if (auto err = exec(db, m.sql)) {
      if (err->find("duplicate column name") != std::string::npos) continue;
      return err;
    }
  }
  return exec(db, "INSERT OR IGNORE INTO meta(key, value) VALUES ('schema_version', '1')");
}

std::optional<std::string> app_setup(AppHandle& app, DbState& state, const ExplainStart& explain_start) {
  std::string error;
  const auto dir = vesko::paths::app_data_dir(&error);
  if (!dir) return "app_data_dir: " + error;
  if (!vesko::paths::make_dirs(*dir, 0700, &error)) return error;
  const std::string path = *dir + "/vesko.db";
  sqlite3* db = nullptr;
  if (auto err = open_database(path, &db)) return err;
  if (auto err = apply_schema(db)) {
    sqlite3_close_v2(db);
    return err;
  }
  install_authorizer(db);
  vesko::log_info("sqlite ready: " + path);
  const bool service = service_mode();
  if (explain_start) {
    try {
      explain_start(app, path, program_version(), service);
    } catch (const std::exception& e) {
      vesko::log_error(std::string("explain service failed to start: ") + e.what());
    }
  }
  if (service) app.hide_window();
  {
    std::lock_guard<std::mutex> l(state.mu);
    state.db = db;
    state.path = path;
    state.poisoned = false;
  }
  return std::nullopt;
}

}  // namespace norvane::store
