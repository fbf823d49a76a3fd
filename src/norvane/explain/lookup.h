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
// busy timeout. Safe to use from any thread.
class DbPool {
 public:
  explicit DbPool(std::string path, std::size_t size);
  DbPool(const DbPool&) = delete;
  DbPool& operator=(const DbPool&) = delete;

  // A connection taken from the pool; it goes back when the lease goes.
  class Lease {
   public:
    Lease(DbPool* pool, sqlite3* db) : pool_(pool), db_(db) {}
    Lease(Lease&& o) noexcept : pool_(o.pool_), db_(o.db_) { o.db_ = nullptr; }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Lease& operator=(Lease&&) = delete;
    ~Lease();
    sqlite3* get() const { return db_; }

   private:
    DbPool* pool_;
    sqlite3* db_;
  };

  // A free connection, a new one while fewer than `size` are open, else the next one given back. Fails
  // with the database's error text when a new one cannot be opened.
  vesko::Result<Lease> take();
  // Connections open now.
  std::size_t open_count() const;
  ~DbPool();

 private:
  void give_back(sqlite3* db);

  const std::string path_;
  const std::size_t size_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<sqlite3*> idle_;
  std::size_t open_ = 0;
};

// The entry named `text` (trimmed; ASCII letters folded), preferring the category "term", then the most
// recently updated: {categoryId, fields, id, lang, term, versions}; nothing on a miss (an empty text, a
// row whose columns have the wrong type); a failure of the database (busy, a missing table) as an error.
vesko::Result<std::optional<nlohmann::json>> find_term(sqlite3* db, const std::string& text);

struct Resolved {
  std::optional<std::string> definition, plain, example;
  bool has_content() const { return definition || plain; }
};

Resolved extract_fields(const nlohmann::json& fields);
Resolved resolve_fields(const nlohmann::json& fields, const nlohmann::json& versions, const std::string& lang);

}  // namespace norvane::explain
