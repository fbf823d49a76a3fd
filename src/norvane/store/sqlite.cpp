/*
 * Opens SQLite connections and prepares statements, holding both handles in types that release
 * them on destruction. open and open_read_only differ only in their flags and share open_with,
 * which sets the busy timeout before handing the connection out. Failures carry the connection's
 * own message, so it is read before the handle is closed.
 */
#include "store/sqlite.h"

namespace norvane::sqlite {

namespace {
constexpr const char* kCountLiveSql = "SELECT COUNT(*) FROM terms WHERE deleted_at IS NULL";
}  // namespace

void configure_library() {
  // Each fails (harmlessly) when the library is in use already. Page caches grow a page at a time; no
  // memory statistics are kept, so allocations from many threads do not meet at one global lock.
  sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0);
  sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
}

std::string error_text(sqlite3* db) {
  const char* m = db ? sqlite3_errmsg(db) : nullptr;
  return m ? m : "out of memory";
}

Connection& Connection::operator=(Connection&& o) noexcept {
  if (this != &o) {
    // The handle held so far is closed first, or it would leak; the self-assignment test keeps
    // this from closing the handle being kept.
    if (db_) sqlite3_close_v2(db_);
    db_ = o.db_;
    o.db_ = nullptr;
  }
  return *this;
}

Connection::~Connection() {
  if (db_) sqlite3_close_v2(db_);
}

sqlite3* Connection::release() {
  sqlite3* db = db_;
  db_ = nullptr;
  return db;
}

namespace {

vesko::Result<Connection> open_with(const std::string& path, int flags) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite can hand back a handle even when opening fails, so the message is copied out of it
    // and then the handle is closed.
    std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    if (db) sqlite3_close_v2(db);
    return vesko::fail(std::move(msg));
  }
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  return Connection(db);
}

}  // namespace

vesko::Result<Connection> open(const std::string& path) { return open_with(path, kOpenFlags); }

vesko::Result<Connection> open_read_only(const std::string& path) {
  return open_with(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
}

Statement::~Statement() {
  if (st_) sqlite3_finalize(st_);
}

vesko::Result<Statement> prepare(sqlite3* db, std::string_view sql, std::string_view* tail) {
  Statement s;
  const char* rest = nullptr;
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), s.out(), &rest) != SQLITE_OK)
    return vesko::fail(error_text(db));
  // The tail is a view into the caller's text and lives no longer than it: "SELECT 1; SELECT 2"
  // leaves " SELECT 2". It is not touched when preparing fails.
  if (tail) *tail = rest ? sql.substr(static_cast<std::size_t>(rest - sql.data())) : std::string_view();
  return s;
}

vesko::Result<std::int64_t> count_live_terms(sqlite3* db) {
  if (!db) return vesko::fail("database is not open");
  auto st = prepare(db, kCountLiveSql);
  if (!st) return st.error_value();
  // COUNT(*) yields one row even for an empty table, so anything but a row is an error.
  if (sqlite3_step(st->get()) != SQLITE_ROW) return vesko::fail(error_text(db));
  return static_cast<std::int64_t>(sqlite3_column_int64(st->get(), 0));
}

}  // namespace norvane::sqlite
