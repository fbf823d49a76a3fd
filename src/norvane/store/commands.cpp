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
Result<long long> run_prepared(sqlite3* db, sqlite3_stmt* st, const json& params) {
  if (st) {
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
  }
  if (auto bound = bind_all(db, st, params); !bound) return bound.error_value();
  if (!st) return 0LL;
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

namespace {

// A string as JSON, byte for byte as nlohmann's writer makes it (only '"', '\' and control characters
// escaped; ill-formed UTF-8 replaced).
void append_string(std::string& out, std::string_view in) {
  std::string fixed;
  if (!vesko::utf8::valid(in)) {
    fixed = vesko::utf8::lossy(in);
    in = fixed;
  }
  out += '"';
  std::size_t run = 0;
  for (std::size_t i = 0; i < in.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(in[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(in.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        static const char* hex = "0123456789abcdef";
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 15];
      }
    }
  }
  out.append(in.data() + run, in.size() - run);
  out += '"';
}

void append_column(std::string& out, sqlite3_stmt* st, int c) {
  switch (sqlite3_column_type(st, c)) {
    case SQLITE_INTEGER: out += std::to_string(sqlite3_column_int64(st, c)); break;
    case SQLITE_FLOAT: {
      const double d = sqlite3_column_double(st, c);
      if (std::isfinite(d)) out += json(d).dump();  // shortest round-trip form
      else out += "null";
      break;
    }
    case SQLITE_TEXT: {
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
      append_string(out, std::string_view(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(st, c))));
      break;
    }
    default: out += "null";  // NULL and BLOB
  }
}

}  // namespace

Result<std::string> db_query_text(DbState& state, const std::string& sql, const json& params) {
  return with_db(state, [&](sqlite3* db) -> Result<std::string> {
    auto s = prepare_one(db, sql);
    if (!s) return s.error_value();
    if (auto bound = bind_all(db, s->get(), params); !bound) return bound.error_value();
    std::string out = "[";
    sqlite3_stmt* st = s->get();
    if (!st) return out + "]";
    const int ncol = sqlite3_column_count(st);
    // Members in ascending name order; of two columns with one name the later one wins.
    std::map<std::string, int> by_name;
    for (int c = 0; c < ncol; ++c) {
      const char* n = sqlite3_column_name(st, c);
      by_name[n ? n : ""] = c;
    }
    std::vector<std::pair<std::string, int>> cols;
    for (const auto& [name, c] : by_name) {
      std::string key;
      append_string(key, name);
      cols.emplace_back(key + ":", c);
    }
    bool first = true;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      if (ncol == 0) continue;
      if (!first) out += ',';
      first = false;
      out += '{';
      for (std::size_t k = 0; k < cols.size(); ++k) {
        if (k) out += ',';
        out += cols[k].first;
        append_column(out, st, cols[k].second);
      }
      out += '}';
    }
    if (rc != SQLITE_DONE) return db_error(db);
    out += ']';
    return out;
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

Result<long long> db_batch(DbState& state, const json& stmts) {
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
    for (const json& item : stmts) {
      const std::string& sql = item[0].get_ref<const std::string&>();
      auto it = prepared.find(sql);
      if (it == prepared.end()) {
        auto s = prepare_one(db, sql);
        if (!s) return s.error_value();
        it = prepared.emplace(sql, std::move(*s)).first;
      }
      const auto n = run_prepared(db, it->second.get(), params_of(item[1]));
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
    const auto n = db_batch(state, stmts);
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
