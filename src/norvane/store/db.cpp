#include "store/db.h"

#include <cstring>
#include <set>
#include <vector>


namespace norvane::store {

// The checkpoints were started on `db`, so they go before the handle closes. Left to member
// destruction they would go after this body, with the handle already closed.
DbState::~DbState() {
  checkpoints.reset();
  if (db) sqlite3_close_v2(db);
}

namespace {

// Runs at each open, so the CREATE statements carry IF NOT EXISTS. The page size must come before
// WAL mode, which fixes it. idx_terms_key covers live rows only: one live row may hold term 'a' in
// category '', beside several deleted rows with the same pair.
constexpr const char* kSchema = R"SQL(
-- An entry with its versions is several KB: in pages of 16 KiB it lies whole in its leaf, where pages of
-- 4 KiB chain it through overflow pages, so a write or read of many entries touches about half as many
-- pages. Only a new file takes the setting; an existing one keeps the page size it was made with.
PRAGMA page_size = 16384;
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

// A NOT NULL column needs a non-null default here, since SQLite refuses to add one without it.
// kSchema's categories table has no server_seq, so a new file gets that column from this list too.
constexpr Migration kMigrations[] = {
    {"terms", "versions", "ALTER TABLE terms ADD COLUMN versions TEXT NOT NULL DEFAULT '{}'"},
    {"terms", "version_meta", "ALTER TABLE terms ADD COLUMN version_meta TEXT NOT NULL DEFAULT '{}'"},
    {"kv", "deleted_at", "ALTER TABLE kv ADD COLUMN deleted_at TEXT"},
    {"kv", "dirty", "ALTER TABLE kv ADD COLUMN dirty INTEGER NOT NULL DEFAULT 0"},
    {"kv", "server_seq", "ALTER TABLE kv ADD COLUMN server_seq INTEGER NOT NULL DEFAULT 0"},
    {"categories", "server_seq", "ALTER TABLE categories ADD COLUMN server_seq INTEGER NOT NULL DEFAULT 0"},
};

// Runs the statements of `sql` up to the first that fails; those before it keep their effect
// unless a transaction is open. The message is copied before SQLite's buffer is freed.
vesko::Status exec(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errmsg(db);
    sqlite3_free(err);
    return vesko::fail(std::move(msg));
  }
  return vesko::ok();
}

vesko::Result<std::set<std::string>> columns_of(sqlite3* db, const char* table) {
  auto st = sqlite::prepare(db, std::string("PRAGMA table_info(") + table + ")");
  if (!st) return st.error_value();
  std::set<std::string> cols;
  int rc;
  while ((rc = sqlite3_step(st->get())) == SQLITE_ROW) {
    const unsigned char* name = sqlite3_column_text(st->get(), 1);
    if (name) cols.insert(reinterpret_cast<const char*>(name));
  }
  if (rc != SQLITE_DONE) return vesko::fail(sqlite::error_text(db));
  return cols;
}

// The program's own tables, the only ones the page's statements read or write.
bool own_table(const char* table, const char* database) {
  // pending_ops and SQLite's schema tables are not in the set, so statements on them are refused.
  // A null database name passes; "temp" does not.
  static const std::set<std::string> kTables = {"terms", "categories", "kv", "meta"};
  return table && kTables.count(table) && (!database || std::strcmp(database, "main") == 0);
}

// Functions that reach outside the database: native memory (the two-argument tokenizer registration and
// its pointer read), shared libraries, files, other programs. Every other function is plain computation.
bool reaches_outside(const char* name) {
  static const char* const kDenied[] = {"fts3_tokenizer", "load_extension", "readfile", "writefile", "edit", "fts5"};
  if (!name) return true;
  for (const char* d : kDenied)
    if (sqlite3_stricmp(name, d) == 0) return true;
  return false;
}

// A count, so that nested OwnStatements work, and one per thread, so that one thread's transaction
// control opens nothing for another.
thread_local int own_statements = 0;

// SQLite calls this while it prepares a statement, once for each action, and one denial fails the
// prepare. `DELETE FROM terms WHERE id = ?` asks for DELETE on terms and READ of terms.id, and
// both pass; the same on pending_ops is denied. The table name comes in `a1`, but a function's
// name in `a2`.
int authorizer(void*, int action, const char* a1, const char* a2, const char* db_name, const char*) {
  switch (action) {
    case SQLITE_SELECT: return SQLITE_OK;
    case SQLITE_READ:
    case SQLITE_INSERT:
    case SQLITE_UPDATE:
    case SQLITE_DELETE: return own_table(a1, db_name) ? SQLITE_OK : SQLITE_DENY;
    case SQLITE_FUNCTION: return reaches_outside(a2) ? SQLITE_DENY : SQLITE_OK;
    case SQLITE_TRANSACTION:
    case SQLITE_SAVEPOINT: return own_statements > 0 ? SQLITE_OK : SQLITE_DENY;
    default: return SQLITE_DENY;  // schema changes, ATTACH/DETACH, pragmas, analysis, recursion
  }
}

}  // namespace

OwnStatements::OwnStatements() { ++own_statements; }
OwnStatements::~OwnStatements() { --own_statements; }

vesko::Status confine(sqlite3* db) {
  struct Setting {
    int op, value;
  };
  const Setting settings[] = {
      {SQLITE_DBCONFIG_DEFENSIVE, 1},
      {SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0},
      {SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0},
      {SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0},
  };
  for (const Setting& s : settings) {
    // SQLite writes the resulting value here. The start value -1 matches neither 0 nor 1, so a
    // setting that was not reported back counts as a failure.
    int now = -1;
    if (sqlite3_db_config(db, s.op, s.value, &now) != SQLITE_OK || now != s.value)
      return vesko::fail("the database connection could not be confined: " + sqlite::error_text(db));
  }
  sqlite3_set_authorizer(db, authorizer, nullptr);
  return vesko::ok();
}

vesko::Status apply_schema(sqlite3* db) {
  if (auto done = exec(db, kSchema); !done) return done;
  // Column migrations: add what a file of an earlier version lacks. A column that another process added
  // meanwhile ("duplicate column") is fine; any other failure fails the set-up, so a locked file never
  // leaves a run without a column.
  for (const Migration& m : kMigrations) {
    // Read afresh for each migration, after kSchema has made sure that the tables exist.
    const auto cols = columns_of(db, m.table);
    if (!cols) return cols.error_value();
    if (cols->count(m.column)) continue;
    if (auto added = exec(db, m.sql); !added) {
      if (added.error().find("duplicate column name") != std::string::npos) continue;
      return added;
    }
  }
  // An existing schema_version row keeps its value.
  return exec(db, "INSERT OR IGNORE INTO meta(key, value) VALUES ('schema_version', '1')");
}

vesko::Result<sqlite::Connection> open_dictionary(const std::string& path) {
  auto conn = sqlite::open(path);
  if (!conn) return conn;
  if (auto schema = apply_schema(conn->get()); !schema) return schema.error_value();
  if (auto confined = confine(conn->get()); !confined) return confined.error_value();
  return conn;
}

// Waits for a running command to end before it swaps the connection. A new connection clears the
// poisoning, so commands work again. `ahead` is left alone, because the read may have started
// before the file was attached.
void DbState::attach(sqlite::Connection conn, const std::string& file) {
  std::lock_guard<std::mutex> l(mu);
  checkpoints.reset();
  if (db) sqlite3_close_v2(db);
  db = conn.release();
  path = file;
  poisoned = false;
  checkpoints = Checkpoints::start(db, file);
}

// The read starts outside the lock. A null result is stored as it is and means that there is no
// read.
void DbState::read_ahead_from(const std::string& file) {
  auto started = ReadAhead::start(file);
  std::lock_guard<std::mutex> l(mu);
  ahead = std::move(started);
}

void DbState::drop_read_ahead() {
  std::lock_guard<std::mutex> l(mu);
  ahead.reset();
}

std::shared_ptr<ReadAhead> DbState::read_ahead() {
  std::lock_guard<std::mutex> l(mu);
  return ahead;
}

void DbState::lend_read_ahead(std::function<void(std::optional<std::vector<std::string>>)> done) {
  const std::shared_ptr<ReadAhead> r = read_ahead();
  if (!r) {
    done(std::nullopt);
    return;
  }
  // The lock is already released here: `done` may run at once on this thread, and would deadlock
  // if it called back into DbState. The captured `r` keeps the read alive until then. `ahead`
  // stays set, so that claim_lent_read can still find the read.
  r->on_done([r, done = std::move(done)] { done(r->lend()); });
}

bool DbState::claim_lent_read(const std::string& sql, const nlohmann::json& params) {
  std::shared_ptr<ReadAhead> r;
  {
    std::lock_guard<std::mutex> l(mu);
    r = std::move(ahead);
    ahead.reset();
    if (!db || poisoned) return false;
  }
  // Outside the lock, since lent_current may wait for the read to end. Another query fails at
  // is_read and does not wait. After false, db_query_text finds no read and runs the query itself.
  return r && ReadAhead::is_read(sql, params) && r->lent_current();
}

}  // namespace norvane::store
