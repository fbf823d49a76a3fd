#include "store/commands.h"

#include <cmath>
#include <map>
#include <string_view>
#include <unordered_map>
#include <vector>
#include <limits>
#include <mutex>

#include "common/json.h"
#include "common/utf8.h"
#include "core/startup.h"
#include "store/rows.h"
#include "store/secrets.h"
#include "store/sqlite.h"

namespace norvane::store {

using nlohmann::json;

namespace {

using vesko::Result;
using vesko::Status;

constexpr const char* kPoisoned = "poisoned lock: another task failed inside";

// Runs `f` on the page's connection while holding DbState's lock for the whole command. A command that
// leaves by an exception (a fault, not an error it reported) poisons the state for the rest of the
// process; the exception goes on to the dispatcher's boundary.
template <typename F>
auto with_db(DbState& s, F&& f) -> decltype(f(std::declval<sqlite3*>())) {
  std::unique_lock<std::mutex> lock(s.mu);
  if (s.poisoned) return vesko::fail(kPoisoned);
  if (!s.db) return vesko::fail("database is not open");
  try {
    return f(s.db);
  } catch (...) {
    s.poisoned = true;
    throw;
  }
}

vesko::Error db_error(sqlite3* db) { return vesko::fail(sqlite::error_text(db)); }

// One of the dispatcher's own statements (its transaction control), which the authorizer lets pass.
bool own_exec(sqlite3* db, const char* sql) {
  OwnStatements own;
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Prepares the first statement of `sql`; text after it may hold only white space, ';' and comments. The
// statement is null when the text holds none (nothing to run).
Result<sqlite::Statement> prepare_one(sqlite3* db, const std::string& sql) {
  std::string_view tail;
  auto first = sqlite::prepare(db, sql, &tail);
  if (!first) return first;
  while (!tail.empty()) {
    std::string_view next;
    auto extra = sqlite::prepare(db, tail, &next);
    if (!extra) return extra.error_value();
    if (extra->get()) return vesko::fail("the SQL text holds more than one statement; send each statement on its own");
    if (next.size() >= tail.size()) break;
    tail = next;
  }
  return first;
}

Status bind_all(sqlite3* db, sqlite3_stmt* st, const json& params) {
  const int needed = st ? sqlite3_bind_parameter_count(st) : 0;
  const int got = static_cast<int>(params.size());
  if (got != needed)
    return vesko::fail("Wrong number of parameters passed to query. Got " + std::to_string(got) + ", needed " +
                       std::to_string(needed));
  for (int i = 0; i < got; ++i)
    if (bind_json(st, i + 1, params[static_cast<std::size_t>(i)]) != SQLITE_OK) return db_error(db);
  return vesko::ok();
}

// Runs a prepared statement (null: a text without one) to completion with `params`; returns its change
// count (0 for a statement that changes nothing, also right after a write). The statement is reset and
// its bindings cleared before and after, so it can run again.
// `texts` (from..to, in `params`' order), when given, are bound in place of the nulls they stand for; they
// outlive the step, so SQLite reads them where they are.
Result<long long> run_prepared(sqlite3* db, sqlite3_stmt* st, const json& params,
                               const LongParams::Text* from = nullptr, const LongParams::Text* to = nullptr) {
  if (st) {
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
  }
  if (auto bound = bind_all(db, st, params); !bound) return bound.error_value();
  if (!st) return 0LL;
  for (const LongParams::Text* t = from; t != to; ++t)
    if (sqlite3_bind_text64(st, static_cast<int>(t->param) + 1, t->text.data(), t->text.size(), SQLITE_STATIC,
                            SQLITE_UTF8) != SQLITE_OK)
      return db_error(db);
  const sqlite3_int64 before = sqlite3_total_changes64(db);
  const int rc = sqlite3_step(st);
  Result<long long> out = static_cast<long long>(sqlite3_total_changes64(db) - before);
  if (rc == SQLITE_ROW) out = vesko::fail("Execute returned results - did you mean to call query?");
  else if (rc != SQLITE_DONE) out = db_error(db);
  sqlite3_reset(st);
  sqlite3_clear_bindings(st);
  return out;
}

Result<long long> run_exec(sqlite3* db, const std::string& sql, const json& params) {
  auto s = prepare_one(db, sql);
  if (!s) return s.error_value();
  return run_prepared(db, s->get(), params);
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

Result<std::string> db_query_text(DbState& state, const std::string& sql, const json& params) {
  return with_db(state, [&](sqlite3* db) -> Result<std::string> {
    // The first read of the entries may have been made ahead, beside the start: it answers only this
    // read, once, while nothing has been committed since (read_ahead.h). The first query passes it on.
    if (state.ahead) {
      const std::shared_ptr<ReadAhead> ahead = std::move(state.ahead);
      state.ahead.reset();
      if (ReadAhead::is_read(sql, params))
        if (auto rows = ahead->take()) return std::move(*rows);
    }
    auto s = prepare_one(db, sql);
    if (!s) return s.error_value();
    if (auto bound = bind_all(db, s->get(), params); !bound) return bound.error_value();
    return rows_json(db, s->get());
  });
}

Result<json> db_query(DbState& state, const std::string& sql, const json& params) {
  auto text = db_query_text(state, sql, params);
  if (!text) return text.error_value();
  return json::parse(*text);
}

Result<long long> db_exec(DbState& state, const std::string& sql, const json& params) {
  return with_db(state, [&](sqlite3* db) { return run_exec(db, sql, params); });
}

Result<long long> db_batch(DbState& state, const json& stmts, const LongParams* longs) {
  return with_db(state, [&](sqlite3* db) -> Result<long long> {
    // The transaction is the dispatcher's: the page's statements may not end it (the authorizer refuses
    // their BEGIN, COMMIT, ROLLBACK, SAVEPOINT and RELEASE), so an error always leaves the file as it was.
    if (!own_exec(db, "BEGIN DEFERRED")) return db_error(db);
    long long total = 0;
    // Rolled back when a statement fails, and also when one leaves by an exception.
    struct Txn {
      sqlite3* db;
      bool open = true;
      ~Txn() {
        if (open) own_exec(db, "ROLLBACK");
      }
    } txn{db};
    // A text that comes again (the same upsert for many rows) is prepared once for the whole batch.
    std::unordered_map<std::string, sqlite::Statement> prepared;
    const LongParams::Text* text = longs ? longs->at.data() : nullptr;
    const LongParams::Text* const texts_end = longs ? text + longs->at.size() : nullptr;
    for (std::size_t i = 0; i < stmts.size(); ++i) {
      const json& item = stmts[i];
      const std::string& sql = item[0].get_ref<const std::string&>();
      auto it = prepared.find(sql);
      if (it == prepared.end()) {
        auto s = prepare_one(db, sql);
        if (!s) return s.error_value();
        it = prepared.emplace(sql, std::move(*s)).first;
      }
      const LongParams::Text* const from = text;
      while (text != texts_end && text->stmt == i) ++text;
      const auto n = run_prepared(db, it->second.get(), params_of(item[1]), from, text);
      if (!n) return n;
      total += *n;
    }
    if (!own_exec(db, "COMMIT")) return db_error(db);
    txn.open = false;
    return total;
  });
}

Result<json> db_info(DbState& state) {
  return with_db(state, [&](sqlite3* db) -> Result<json> {
    const auto n = sqlite::count_live_terms(db);
    json out = json::object();
    out["terms"] = n ? *n : 0;  // a count that fails reports no entries, as the health answer does
    return out;
  });
}

void register_store_commands(Dispatcher& d, DbState& state) {
  d.add_text("db_query", [&state](const Args& a) {
    const std::string sql = a.str("sql");
    const json& params = a.array("params");
    return db_query_text(state, sql, params);
  });
  d.add("db_exec", [&state](const Args& a) -> vesko::Result<ordered_json> {
    const std::string sql = a.str("sql");
    const json& params = a.array("params");
    const auto n = db_exec(state, sql, params);
    if (!n) return n.error_value();
    return ordered_json(*n);
  });
  d.add("db_batch", [&state](const Args& a) -> vesko::Result<ordered_json> {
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
    const auto n = db_batch(state, stmts, a.long_params());
    if (!n) return n.error_value();
    return ordered_json(*n);
  });
  d.add("db_info", [&state](const Args&) -> vesko::Result<ordered_json> {
    auto info = db_info(state);
    if (!info) return info.error_value();
    return ordered_json(std::move(*info));
  });
  d.add("take_startup_term", [](const Args&) -> json {
    auto t = take_startup_term();
    if (!t) return nullptr;
    return *t;
  });
  d.add("protect_secret", [](const Args& a) -> vesko::Result<ordered_json> {
    auto sealed = protect_secret(a.str("text"));
    if (!sealed) return sealed.error_value();
    return ordered_json(std::move(*sealed));
  });
  d.add("unprotect_secret", [](const Args& a) -> vesko::Result<ordered_json> {
    auto text = unprotect_secret(a.str("data"));
    if (!text) return text.error_value();
    return ordered_json(std::move(*text));
  });
}

}  // namespace norvane::store
