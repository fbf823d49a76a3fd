#include "store/commands.h"

#include <cmath>
#include <limits>
#include <mutex>

#include "common/json.h"
#include "common/utf8.h"
#include "core/startup.h"
#include "store/secrets.h"

namespace norvane::store {

using nlohmann::json;

namespace {

constexpr const char* kPoisoned = "poisoned lock: another task failed inside";

// Holds DbState's lock for one command; a command that leaves abnormally (anything but a CommandError)
// poisons the state for the rest of the process.
class Locked {
 public:
  explicit Locked(DbState& s) : s_(s), lock_(s.mu) {
    if (s_.poisoned) throw CommandError(kPoisoned);
    if (!s_.db) throw CommandError("database is not open");
  }
  sqlite3* db() const { return s_.db; }
  void poison() { s_.poisoned = true; }

 private:
  DbState& s_;
  std::unique_lock<std::mutex> lock_;
};

template <typename F>
auto with_db(DbState& s, F&& f) {
  Locked l(s);
  try {
    return f(l.db());
  } catch (const CommandError&) {
    throw;
  } catch (...) {
    l.poison();
    throw;
  }
}

struct Stmt {
  sqlite3_stmt* st = nullptr;
  ~Stmt() {
    if (st) sqlite3_finalize(st);
  }
};

[[noreturn]] void fail_db(sqlite3* db) { throw CommandError(sqlite3_errmsg(db)); }

// Prepares the first statement of `sql`; text after it may hold only white space, ';' and comments.
void prepare(sqlite3* db, const std::string& sql, Stmt& out) {
  const char* tail = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &out.st, &tail) != SQLITE_OK) fail_db(db);
  const char* end = sql.c_str() + sql.size();
  while (tail && tail < end) {
    sqlite3_stmt* extra = nullptr;
    const char* next = nullptr;
    const int rc = sqlite3_prepare_v2(db, tail, static_cast<int>(end - tail), &extra, &next);
    if (extra) {
      sqlite3_finalize(extra);
      throw CommandError("the SQL text holds more than one statement; send each statement on its own");
    }
    if (rc != SQLITE_OK) fail_db(db);
    if (!next || next == tail) break;
    tail = next;
  }
  if (!out.st) return;  // only white space or comments: nothing to run
}

void bind_all(sqlite3* db, sqlite3_stmt* st, const json& params) {
  const int needed = st ? sqlite3_bind_parameter_count(st) : 0;
  const int got = static_cast<int>(params.size());
  if (got != needed)
    throw CommandError("Wrong number of parameters passed to query. Got " + std::to_string(got) + ", needed " +
                       std::to_string(needed));
  for (int i = 0; i < got; ++i)
    if (bind_json(st, i + 1, params[static_cast<std::size_t>(i)]) != SQLITE_OK) fail_db(db);
}

// Runs one statement to completion; returns its change count (0 for a statement that changes nothing,
// also right after a write).
long long run_exec(sqlite3* db, const std::string& sql, const json& params) {
  Stmt s;
  prepare(db, sql, s);
  bind_all(db, s.st, params);
  if (!s.st) return 0;
  const sqlite3_int64 before = sqlite3_total_changes64(db);
  const int rc = sqlite3_step(s.st);
  if (rc == SQLITE_ROW) throw CommandError("Execute returned results - did you mean to call query?");
  if (rc != SQLITE_DONE) fail_db(db);
  return static_cast<long long>(sqlite3_total_changes64(db) - before);
}

const json& params_of(const json& v) {
  static const json kEmpty = json::array();
  return v.is_array() ? v : kEmpty;
}

}  // namespace

int bind_json(sqlite3_stmt* st, int i, const json& v) {
  switch (v.type()) {
    case json::value_t::null: return sqlite3_bind_null(st, i);
    case json::value_t::boolean: return sqlite3_bind_int64(st, i, v.get<bool>() ? 1 : 0);
    case json::value_t::number_integer: return sqlite3_bind_int64(st, i, v.get<std::int64_t>());
    case json::value_t::number_unsigned: {
      const std::uint64_t u = v.get<std::uint64_t>();
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return sqlite3_bind_int64(st, i, static_cast<sqlite3_int64>(u));
      return sqlite3_bind_double(st, i, static_cast<double>(u));
    }
    case json::value_t::number_float: return sqlite3_bind_double(st, i, v.get<double>());
    case json::value_t::string: {
      const std::string& s = v.get_ref<const std::string&>();
      return sqlite3_bind_text(st, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
    }
    default: {
      const std::string s = vesko::jsonx::dump(v);
      return sqlite3_bind_text(st, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
    }
  }
}

json column_json(sqlite3_stmt* st, int c) {
  switch (sqlite3_column_type(st, c)) {
    case SQLITE_INTEGER: return static_cast<std::int64_t>(sqlite3_column_int64(st, c));
    case SQLITE_FLOAT: {
      const double d = sqlite3_column_double(st, c);
      if (!std::isfinite(d)) return nullptr;
      return d;
    }
    case SQLITE_TEXT: {
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
      const int n = sqlite3_column_bytes(st, c);
      return vesko::utf8::lossy(std::string_view(p ? p : "", static_cast<std::size_t>(n)));
    }
    default: return nullptr;  // NULL and BLOB
  }
}

json db_query(DbState& state, const std::string& sql, const json& params) {
  return with_db(state, [&](sqlite3* db) {
    Stmt s;
    prepare(db, sql, s);
    bind_all(db, s.st, params);
    json rows = json::array();
    if (!s.st) return rows;
    const int ncol = sqlite3_column_count(s.st);
    std::vector<std::string> names;
    names.reserve(static_cast<std::size_t>(ncol));
    for (int c = 0; c < ncol; ++c) {
      const char* n = sqlite3_column_name(s.st, c);
      names.emplace_back(n ? n : "");
    }
    int rc;
    while ((rc = sqlite3_step(s.st)) == SQLITE_ROW) {
      if (ncol == 0) continue;
      json row = json::object();
      for (int c = 0; c < ncol; ++c) row[names[static_cast<std::size_t>(c)]] = column_json(s.st, c);
      rows.push_back(std::move(row));
    }
    if (rc != SQLITE_DONE) fail_db(db);
    return rows;
  });
}

long long db_exec(DbState& state, const std::string& sql, const json& params) {
  return with_db(state, [&](sqlite3* db) { return run_exec(db, sql, params); });
}

long long db_batch(DbState& state, const json& stmts) {
  return with_db(state, [&](sqlite3* db) {
    if (sqlite3_exec(db, "BEGIN DEFERRED", nullptr, nullptr, nullptr) != SQLITE_OK) fail_db(db);
    long long total = 0;
    try {
      for (const json& item : stmts) total += run_exec(db, item[0].get<std::string>(), params_of(item[1]));
    } catch (...) {
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      throw;
    }
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
      const std::string msg = sqlite3_errmsg(db);
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      throw CommandError(msg);
    }
    return total;
  });
}

json db_info(DbState& state) {
  return with_db(state, [&](sqlite3* db) {
    long long n = 0;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM terms WHERE deleted_at IS NULL", -1, &st, nullptr) ==
            SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
      n = sqlite3_column_int64(st, 0);
    if (st) sqlite3_finalize(st);
    json out = json::object();
    out["terms"] = n;
    return out;
  });
}

void register_store_commands(Dispatcher& d, DbState& state) {
  d.add("db_query", [&state](const Args& a) {
    const std::string sql = a.str("sql");
    const json& params = a.array("params");
    return db_query(state, sql, params);
  });
  d.add("db_exec", [&state](const Args& a) {
    const std::string sql = a.str("sql");
    const json& params = a.array("params");
    return json(db_exec(state, sql, params));
  });
  d.add("db_batch", [&state](const Args& a) {
    const json& stmts = a.array("stmts");
    // Every item must be [sql text, parameter array]; the whole call is refused before anything runs.
    for (std::size_t i = 0; i < stmts.size(); ++i) {
      const json& it = stmts[i];
      if (!it.is_array())
        a.invalid("stmts", "invalid type: " + describe_json(it) + ", expected a tuple of size 2");
      if (it.size() != 2)
        a.invalid("stmts", "invalid length " + std::to_string(it.size()) + ", expected a tuple of size 2");
      if (!it[0].is_string())
        a.invalid("stmts", "invalid type: " + describe_json(it[0]) + ", expected a string");
      if (!it[1].is_array())
        a.invalid("stmts", "invalid type: " + describe_json(it[1]) + ", expected a sequence");
    }
    return json(db_batch(state, stmts));
  });
  d.add("db_info", [&state](const Args&) { return db_info(state); });
  d.add("take_startup_term", [](const Args&) -> json {
    auto t = take_startup_term();
    if (!t) return nullptr;
    return *t;
  });
  d.add("protect_secret", [](const Args& a) { return json(protect_secret(a.str("text"))); });
  d.add("unprotect_secret", [](const Args& a) { return json(unprotect_secret(a.str("data"))); });
}

}  // namespace norvane::store
