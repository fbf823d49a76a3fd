// The service's own reads of the dictionary: a connection per request, the term lookup, and the
// resolution of an entry's fields into definition, plain explanation and example. (The live-entry count
// is the store's, in store/sqlite.h.)
#pragma once
#include <sqlite3.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "common/result.h"
#include "store/sqlite.h"

namespace norvane::explain {

// A connection of one request: the shared open flags and busy timeout, with extended result codes.
// Nothing is written through it; it closes when it goes.
vesko::Result<sqlite::Connection> open_request_db(const std::string& path);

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
