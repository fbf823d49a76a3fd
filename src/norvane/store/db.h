// The dictionary database: the schema of vesko.db and its column migrations, and the page's connection
// behind DbState.
#pragma once
#include <sqlite3.h>

#include <memory>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "store/checkpoints.h"
#include "store/read_ahead.h"
#include "store/sqlite.h"

namespace norvane::store {

// The page's one connection, behind a lock held for a whole command. `poisoned` is set when a command
// ended abnormally (an exception, not an error it reported) while holding it; every later database
// command then fails.
// `ahead` is the page's first read of the entries made ahead (read_ahead.h), kept until the page's first
// db_query, which it may answer.
struct DbState {
  std::mutex mu;
  sqlite3* db = nullptr;
  bool poisoned = false;
  std::string path;
  std::shared_ptr<ReadAhead> ahead;
  std::unique_ptr<Checkpoints> checkpoints;  // of `db`'s log, on a thread of their own
  ~DbState();
  // Takes `conn` as the page's connection to the file `path`.
  void attach(sqlite::Connection conn, const std::string& path);
  // Starts reading the entries ahead from the file at `file`; drop_read_ahead lets that read go.
  void read_ahead_from(const std::string& file);
  void drop_read_ahead();
  // The read made ahead, while it is kept.
  std::shared_ptr<ReadAhead> read_ahead();
  // Lends the rows read ahead to the page (ReadAhead::lend): `done` is called, on whatever thread the
  // read ends on, with the rows as runs, or with nothing when there is no read or it is not current.
  void lend_read_ahead(std::function<void(std::optional<std::vector<std::string>>)> done);
  // The page's query `sql` with `params`, asked while it holds rows lent to it: true when that query is
  // the read and the lent rows are still its answer. It counts as the page's first query either way, so
  // the read is let go. False when the database cannot answer at all (not open, or poisoned).
  bool claim_lent_read(const std::string& sql, const nlohmann::json& params);
};

// Confines `db` to the dictionary for the statements the page sends: SQLite's defensive mode, no FTS3
// tokenizer registration, no extension loading, an untrusted schema, and an authorizer that lets a
// statement read and write the program's own tables (terms, categories, kv, meta) and call ordinary
// functions, and refuses everything else: schema changes, ATTACH and DETACH (so VACUUM INTO), pragmas,
// transaction statements and the functions that reach outside the database. A refused statement fails
// with SQLite's own text ("not authorized", "not authorized to use function: ..."). Run it after the
// set-up's own pragmas and schema, which it would refuse.
vesko::Status confine(sqlite3* db);

// While one lives on this thread, the transaction statements it prepares pass the authorizer: the
// dispatcher's own BEGIN DEFERRED, COMMIT and ROLLBACK, which own the page's transactions.
class OwnStatements {
 public:
  OwnStatements();
  ~OwnStatements();
  OwnStatements(const OwnStatements&) = delete;
  OwnStatements& operator=(const OwnStatements&) = delete;
};

// Schema batch, column migrations (only the missing columns are added) and the schema_version row.
vesko::Status apply_schema(sqlite3* db);

// Opens the dictionary at `path` for the page: the shared open flags and busy timeout, the schema and its
// migrations, and the confinement (confine). Fails with the database's error text.
vesko::Result<sqlite::Connection> open_dictionary(const std::string& path);

}  // namespace norvane::store
