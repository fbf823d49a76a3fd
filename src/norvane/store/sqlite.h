// The SQLite pieces that every connection to vesko.db shares, the page's (store/) and the local service's
// per-request ones (explain/lookup): the open flags and busy timeout, a connection and a prepared
// statement that close themselves, the database's error text, and the count of live entries behind
// `db_info` and `/v1/health`.
#pragma once
#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace norvane::sqlite {

// Settings of the SQLite library for the whole process; called once, before any connection opens.
// Set once for the process before any connection opens. Page caches grow a page at a time instead of
// starting with a block of twenty: every lookup sorts its rows in a temporary tree whose cache would
// otherwise allocate and touch that block each time. No memory statistics are kept: they take one global
// lock around every allocation, which the lookups of many connection threads would queue at.
void configure_library();

// Read-write, created when missing; each connection is used by one thread at a time.
constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
constexpr int kBusyTimeoutMs = 5000;

// The text of the connection's last error.
std::string error_text(sqlite3* db);

// An open connection, closed when it goes (unless released).
class Connection {
 public:
  Connection() = default;
  explicit Connection(sqlite3* db) : db_(db) {}
  Connection(Connection&& o) noexcept : db_(o.db_) { o.db_ = nullptr; }
  Connection& operator=(Connection&& o) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  sqlite3* get() const { return db_; }
  // Hands the connection over; the caller closes it.
  sqlite3* release();

 private:
  sqlite3* db_ = nullptr;
};

// Opens `path` with kOpenFlags and kBusyTimeoutMs. Fails with the database's error text.
vesko::Result<Connection> open(const std::string& path);
// Opens an existing `path` for reading only (never created), with kBusyTimeoutMs.
vesko::Result<Connection> open_read_only(const std::string& path);

// A prepared statement, finalized when it goes. `get()` is null for a text that holds no statement.
class Statement {
 public:
  Statement() = default;
  Statement(Statement&& o) noexcept : st_(o.st_) { o.st_ = nullptr; }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  sqlite3_stmt* get() const { return st_; }
  sqlite3_stmt** out() { return &st_; }

 private:
  sqlite3_stmt* st_ = nullptr;
};

// Prepares the first statement of `sql`; `tail`, when given, receives the rest of the text.
vesko::Result<Statement> prepare(sqlite3* db, std::string_view sql, std::string_view* tail = nullptr);

// The number of live (not deleted) entries.
vesko::Result<std::int64_t> count_live_terms(sqlite3* db);

}  // namespace norvane::sqlite
