// The service's own reads of the dictionary: the small pool of connections that lookups and the health
// count take theirs from, the term lookup, and the resolution of an entry's fields into definition, plain
// explanation and example. (The live-entry count is the store's, in store/sqlite.h.)
#pragma once
#include <sqlite3.h>

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "store/sqlite.h"

namespace norvane::explain {

// A connection of one request: the shared open flags and busy timeout, with extended result codes.
// Nothing is written through it; it closes when it goes.
vesko::Result<sqlite::Connection> open_request_db(const std::string& path);

// At most `size` connections of open_request_db to one file, opened when first needed and kept for the
// next request, so that the descriptors the service holds stay bounded however many requests come at
// once (WAL lets them read beside the page's writer). A request takes one for as long as it reads; when
// all are taken it waits for one to come back, which is soon: every statement on them ends within the
// busy timeout. Each connection keeps its lookup statement prepared from its first lookup on, reset after
// every use (so it holds no read transaction between requests) and finalized before the connection
// closes with the pool. Safe to use from any thread.
class DbPool {
  struct Pooled;

 public:
  explicit DbPool(std::string path, std::size_t size);
  DbPool(const DbPool&) = delete;
  DbPool& operator=(const DbPool&) = delete;

  // A connection taken from the pool; it goes back when the lease goes.
  class Lease {
   public:
    Lease(DbPool* pool, Pooled* c) : pool_(pool), c_(c) {}
    Lease(Lease&& o) noexcept : pool_(o.pool_), c_(o.c_) { o.c_ = nullptr; }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Lease& operator=(Lease&&) = delete;
    ~Lease();
    sqlite3* get() const;
    // This connection's lookup statement, prepared on first use (again after a failed preparation, as
    // when the table did not exist yet). The caller resets it when done.
    vesko::Result<sqlite3_stmt*> find_statement() const;

   private:
    DbPool* pool_;
    Pooled* c_;
  };

  // A free connection, a new one while fewer than `size` are open, else the next one given back. Fails
  // with the database's error text when a new one cannot be opened.
  vesko::Result<Lease> take();
  // Opens every connection the pool may hold, each with its lookup statement prepared when the table is
  // there, and leaves them idle. Stops at the first that cannot be opened.
  void open_all();
  // Connections open now.
  std::size_t open_count() const;
  ~DbPool();

 private:
  struct Pooled {
    sqlite3* db = nullptr;
    sqlite3_stmt* find = nullptr;
  };
  void give_back(Pooled* c);

  const std::string path_;
  const std::size_t size_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Pooled*> idle_;
  std::size_t open_ = 0;
};

// The entry named `text` (trimmed; ASCII letters folded), preferring the category "term", then the most
// recently updated: {categoryId, fields, id, lang, term, versions}; nothing on a miss (an empty text, a
// row whose columns have the wrong type); a failure of the database (busy, a missing table) as an error.
vesko::Result<std::optional<nlohmann::json>> find_term(sqlite3* db, const std::string& text);
// The same through a pooled connection's kept statement.
vesko::Result<std::optional<nlohmann::json>> find_term(const DbPool::Lease& db, const std::string& text);

struct Resolved {
  std::optional<std::string> definition, plain, example;
  bool has_content() const { return definition || plain; }
};

Resolved extract_fields(const nlohmann::json& fields);
Resolved resolve_fields(const nlohmann::json& fields, const nlohmann::json& versions, const std::string& lang);

}  // namespace norvane::explain
