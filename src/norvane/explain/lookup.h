// The service's own reads of the dictionary: a connection per request, the term lookup, the live-entry
// count, and the resolution of an entry's fields into definition, plain explanation and example.
#pragma once
#include <sqlite3.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace norvane::explain {

// A connection of one request, closed when it goes out of scope. Nothing is written through it.
class RequestDb {
 public:
  // Opens `path`; on failure `ok()` is false and `error()` holds the database's error text.
  explicit RequestDb(const std::string& path);
  ~RequestDb();
  RequestDb(const RequestDb&) = delete;
  RequestDb& operator=(const RequestDb&) = delete;
  bool ok() const { return db_ != nullptr; }
  const std::string& error() const { return error_; }
  sqlite3* get() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
  std::string error_;
};

// The entry named `text` (trimmed; ASCII letters folded), preferring the category "term", then the most
// recently updated. {categoryId, fields, id, lang, term, versions}, or nothing on a miss or any failure.
std::optional<nlohmann::json> find_term(sqlite3* db, const std::string& text);

// Live entries, or nothing on any failure.
std::optional<std::int64_t> count_terms(sqlite3* db);

struct Resolved {
  std::optional<std::string> definition, plain, example;
  bool has_content() const { return definition || plain; }
};

Resolved extract_fields(const nlohmann::json& fields);
Resolved resolve_fields(const nlohmann::json& fields, const nlohmann::json& versions, const std::string& lang);

}  // namespace norvane::explain
