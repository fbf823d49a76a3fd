/*
 * Finds a dictionary entry by name in SQLite and picks the texts to show from its fields. A caller
 * takes a Lease from DbPool and passes it to find_term, which runs the connection's kept statement
 * and returns the row as JSON; resolve_fields then chooses among the entry's fields and its
 * language versions. The pool's mutex guards the idle list and the open count, while a leased
 * connection belongs to its holder alone. Leases must end before the pool does, because their
 * destructors give the connection back to it.
 */
#include "explain/lookup.h"

#include <initializer_list>

#include "common/json.h"
#include "common/utf8.h"

namespace norvane::explain {

namespace {

// The comparison with 'term' yields 1 or 0, so descending order puts that category first: a 'term'
// row updated at 10 beats a row of another category updated at 20.
constexpr const char* kFindSql =
    "SELECT id, term, fields, versions, lang, category_id FROM terms WHERE deleted_at IS NULL AND "
    "lower(term) = lower(?1) ORDER BY (category_id = 'term') DESC, updated_at DESC LIMIT 1";

// The order within each of these lists is the priority: first_text takes the first key that holds
// usable text.
const std::initializer_list<const char*> kDefinitionKeys = {"定义", "Definition", "定义（一句话）"};
const std::initializer_list<const char*> kPlainKeys = {"通俗解释", "Plain explanation", "Plain language", "通俗说明"};
const std::initializer_list<const char*> kExampleKeys = {"案例", "Example", "例子", "举例"};

// Strict on type: a NULL, number or blob gives nothing, which run_find turns into a miss. The
// length comes from SQLite, so a NUL inside the text does not cut it short.
std::optional<std::string> text_column(sqlite3_stmt* st, int col) {
  if (sqlite3_column_type(st, col) != SQLITE_TEXT) return std::nullopt;
  const unsigned char* p = sqlite3_column_text(st, col);
  if (!p) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(st, col)));
}

// Looser than text_column: only NULL gives the fallback, and SQLite converts a number to its text.
std::string text_or(sqlite3_stmt* st, int col, const char* fallback) {
  if (sqlite3_column_type(st, col) == SQLITE_NULL) return fallback;
  const unsigned char* p = sqlite3_column_text(st, col);
  if (!p) return fallback;
  return vesko::utf8::lossy(
      std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(st, col))));
}

// Text that does not parse becomes an empty object, so a damaged column leaves the entry found but
// without content. Valid JSON of another type passes through; the callers check for an object.
nlohmann::json json_or_empty(const std::string& text) {
  auto parsed = vesko::jsonx::parse(text);
  return parsed ? std::move(*parsed) : nlohmann::json::object();
}

std::optional<std::string> first_text(const nlohmann::json& obj, std::initializer_list<const char*> keys) {
  for (const char* k : keys) {
    const auto it = obj.find(k);
    if (it == obj.end() || !it->is_string()) continue;
    // A blank value does not end the search: {"定义": " ", "Definition": "x"} gives "x".
    std::string t = vesko::utf8::trim(it->get_ref<const std::string&>());
    if (!t.empty()) return t;
  }
  return std::nullopt;
}

// A version's fields: its member `fields` when it has one, else the version itself.
const nlohmann::json& version_fields(const nlohmann::json& version) {
  if (version.is_object()) {
    const auto it = version.find("fields");
    if (it != version.end()) return *it;
  }
  return version;
}

}  // namespace

vesko::Result<sqlite::Connection> open_request_db(const std::string& path) {
  auto conn = sqlite::open(path);
  if (conn) sqlite3_extended_result_codes(conn->get(), 1);
  return conn;
}

// A size of 0 becomes 1; otherwise take would wait for ever, with nothing idle and no slot to
// open.
DbPool::DbPool(std::string path, std::size_t size) : path_(std::move(path)), size_(size ? size : 1) {}

DbPool::~DbPool() {
  // A statement left unfinalized would keep its connection (and the file) open after the close.
  for (Pooled* c : idle_) {
    sqlite3_finalize(c->find);
    sqlite3_close_v2(c->db);
    delete c;
  }
}

DbPool::Lease::~Lease() {
  // A moved-from lease holds null and gives nothing back, so a connection returns once.
  if (c_) pool_->give_back(c_);
}

sqlite3* DbPool::Lease::get() const { return c_ ? c_->db : nullptr; }

vesko::Result<sqlite3_stmt*> DbPool::Lease::find_statement() const {
  if (!c_) return vesko::fail("database is not open");
  if (!c_->find &&
      sqlite3_prepare_v3(c_->db, kFindSql, -1, SQLITE_PREPARE_PERSISTENT, &c_->find, nullptr) != SQLITE_OK)
    return vesko::fail(sqlite::error_text(c_->db));
  return c_->find;
}

vesko::Result<DbPool::Lease> DbPool::take() {
  std::unique_lock<std::mutex> l(mu_);
  // open_ counts connections idle, leased or just being opened, so the second condition means that
  // a slot is still free.
  cv_.wait(l, [&] { return !idle_.empty() || open_ < size_; });
  if (!idle_.empty()) {
    Pooled* c = idle_.back();
    idle_.pop_back();
    return Lease(this, c);
  }
  ++open_;  // this slot is being opened; nobody else takes it meanwhile
  // Opening the file can be slow; without the lock, other requests can take and give back
  // connections meanwhile.
  l.unlock();
  auto conn = open_request_db(path_);
  if (!conn) {
    l.lock();
    // The reserved slot is freed again and one waiter woken to try it; otherwise each failed
    // opening would shrink the pool for good.
    --open_;
    cv_.notify_one();
    return conn.error_value();
  }
  auto* c = new Pooled();
  // Ownership passes from the connection object to the pool, whose destructor closes the raw
  // handle.
  c->db = conn->release();
  return Lease(this, c);
}

void DbPool::give_back(Pooled* c) {
  {
    std::lock_guard<std::mutex> l(mu_);
    idle_.push_back(c);
  }
  cv_.notify_one();
}

void DbPool::open_all() {
  // Holding each lease until the end forces take to open a new connection every round; given back
  // at once, the first would simply be handed out again. They all become idle when this vector
  // goes.
  std::vector<Lease> held;
  held.reserve(size_);
  for (std::size_t i = 0; i < size_; ++i) {
    {
      std::lock_guard<std::mutex> l(mu_);
      if (open_ >= size_) break;  // opened meanwhile by requests
    }
    auto lease = take();
    if (!lease) break;
    (void)lease->find_statement();  // a missing table is prepared again on the first lookup
    held.push_back(std::move(*lease));
  }
}

std::size_t DbPool::open_count() const {
  std::lock_guard<std::mutex> l(mu_);
  return open_;
}

namespace {

// The row of a prepared lookup statement for the trimmed, non-empty `key`.
vesko::Result<std::optional<nlohmann::json>> run_find(sqlite3* db, sqlite3_stmt* st, const std::string& key) {
  // SQLITE_TRANSIENT makes SQLite copy the key, so the statement never points into the caller's
  // string.
  if (sqlite3_bind_text(st, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT) != SQLITE_OK)
    return vesko::fail(sqlite::error_text(db));
  const int rc = sqlite3_step(st);
  // No row is a normal miss, an empty optional inside a successful result; other codes than a row
  // become errors.
  if (rc == SQLITE_DONE) return std::optional<nlohmann::json>();
  if (rc != SQLITE_ROW) return vesko::fail(sqlite::error_text(db));
  const auto id = text_column(st, 0);
  const auto term = text_column(st, 1);
  const auto fields = text_column(st, 2);
  const auto versions = text_column(st, 3);
  if (!id || !term || !fields || !versions) return std::optional<nlohmann::json>();
  nlohmann::json out = nlohmann::json::object();
  out["categoryId"] = text_or(st, 5, "");
  out["fields"] = json_or_empty(*fields);
  out["id"] = vesko::utf8::lossy(*id);
  out["lang"] = text_or(st, 4, "zh");
  out["term"] = vesko::utf8::lossy(*term);
  out["versions"] = json_or_empty(*versions);
  return std::optional<nlohmann::json>(std::move(out));
}

// Resets a kept statement however its use ends: it ends the read transaction and drops the bound text.
struct ResetGuard {
  sqlite3_stmt* st;
  ~ResetGuard() {
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
  }
};

}  // namespace

vesko::Result<std::optional<nlohmann::json>> find_term(sqlite3* db, const std::string& text) {
  const std::string key = vesko::utf8::trim(text);
  // Tested before the handle, so a blank text is a miss even when no database is open.
  if (key.empty()) return std::optional<nlohmann::json>();
  if (!db) return vesko::fail("database is not open");
  auto s = sqlite::prepare(db, kFindSql);
  if (!s) return s.error_value();
  return run_find(db, s->get(), key);
}

vesko::Result<std::optional<nlohmann::json>> find_term(const DbPool::Lease& db, const std::string& text) {
  const std::string key = vesko::utf8::trim(text);
  if (key.empty()) return std::optional<nlohmann::json>();
  auto st = db.find_statement();
  if (!st) return st.error_value();
  // Declared before the step, so it also runs on the error returns. By then run_find has copied
  // the columns, whose pointers end with the reset.
  ResetGuard reset{*st};
  return run_find(db.get(), *st, key);
}

Resolved extract_fields(const nlohmann::json& fields) {
  Resolved r;
  if (!fields.is_object()) return r;
  r.definition = first_text(fields, kDefinitionKeys);
  r.plain = first_text(fields, kPlainKeys);
  r.example = first_text(fields, kExampleKeys);
  return r;
}

Resolved resolve_fields(const nlohmann::json& fields, const nlohmann::json& versions, const std::string& lang) {
  const Resolved primary = extract_fields(fields);
  // An example alone does not count as content, so an entry with only an example goes on to its
  // versions.
  if (primary.has_content()) return primary;

  std::optional<Resolved> own;
  if (versions.is_object()) {
    const auto it = versions.find(lang);
    if (it != versions.end()) {
      own = extract_fields(version_fields(*it));
      if (own->has_content()) return *own;
    }
    // nlohmann::json keeps object members in ascending byte order of their keys.
    for (const auto& [key, version] : versions.items()) {
      (void)key;
      // The fallback to any language: with `lang` "en" lacking content and versions "ja" and "zh"
      // both filled, "ja" is returned.
      Resolved r = extract_fields(version_fields(version));
      if (r.has_content()) return r;
    }
  }
  Resolved none;
  // No definition or plain text exists anywhere, so only an example can be given: the requested
  // version's if there is such a version, else the entry's own.
  none.example = own ? own->example : primary.example;
  return none;
}

}  // namespace norvane::explain
