// The page's database commands (db_query, db_exec, db_batch, db_info), take_startup_term and the pair
// that protects stored secrets.
#pragma once
#include <sqlite3.h>

#include <nlohmann/json.hpp>
#include <string>

#include "common/result.h"
#include "core/dispatcher.h"
#include "store/db.h"

namespace norvane::store {

void register_store_commands(Dispatcher& d, DbState& state);

// The bodies, callable directly by tests. Each fails with the text the page sees.
vesko::Result<nlohmann::json> db_query(DbState& state, const std::string& sql, const nlohmann::json& params);
// The same rows written straight to compact JSON text (what the channel sends).
vesko::Result<std::string> db_query_text(DbState& state, const std::string& sql, const nlohmann::json& params);
vesko::Result<long long> db_exec(DbState& state, const std::string& sql, const nlohmann::json& params);
// Every item is [sql text, parameter array] (the command checks the shape before it calls this); each of
// `longs` is bound in place of the null parameter it names.
vesko::Result<long long> db_batch(DbState& state, const nlohmann::json& stmts, const LongParams* longs = nullptr);
vesko::Result<nlohmann::json> db_info(DbState& state);

// JSON parameter to SQL value (bound at `index`, 1-based).
int bind_json(sqlite3_stmt* st, int index, const nlohmann::json& v);

}  // namespace norvane::store
