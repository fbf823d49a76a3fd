// The page's first read of the entries, made ahead while the program starts.
//
// At start-up the page loads every live entry with one query. The program starts that same read on a
// thread and a connection of its own (read-only) as soon as it starts, while GTK, the web process and the
// page's modules start, so the page's query finds the rows ready. Invariants:
// - Only the one fixed text kSql, without parameters, is read ahead; nothing the page sends ever runs on
//   the read's connection.
// - The rows answer the page's db_query of kSql at most once, and only while they are still what the
//   query answers on the page's own connection: no connection has committed to the file since they were
//   read (the read's connection sees SQLite's data_version unchanged; the read and its version are taken
//   in one read transaction). Otherwise the page's query runs as usual.
// - The read may start before the set-up step opens the file for the page: a change that step makes (a
//   migration) is a commit, so the rows are then not used.
// - The rows may be lent to the page before it asks, so that it can fetch and parse them while its
//   modules load (lend). Lent rows answer the page's query only when lent_current confirms, at the time
//   of that query, that nothing has been committed since they were read; otherwise the query runs as
//   usual. Rows are handed out once either way: lent, or taken.
#pragma once
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "store/sqlite.h"

namespace norvane::store {

class ReadAhead {
 public:
  // The page store's load of the live entries, the one query read ahead.
  static constexpr const char* kSql = "SELECT * FROM terms WHERE deleted_at IS NULL";

  // Starts the read from the file at `path`; nothing when its thread cannot start.
  static std::shared_ptr<ReadAhead> start(const std::string& path);
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // Whether a call of db_query with these arguments is the read made ahead.
  static bool is_read(const std::string& sql, const nlohmann::json& params);

  // The read's rows are kept as runs of about this many bytes (rows_json_runs), so that they can be
  // lent in parts without being put together or cut.
  static constexpr std::size_t kRunBytes = 1u << 20;

  // Waits for the read to end; then its rows' JSON text, once, when still current.
  std::optional<std::string> take();
  // Waits for the read to end, taking nothing.
  void wait();
  // Runs `fn` once the read has ended: at once when it has, else on the read's thread.
  void on_done(std::function<void()> fn);
  // Once the read has ended: its rows as runs (rows_json_runs), lent to the page ahead of its query,
  // once, when still current (nothing then for take).
  std::optional<std::vector<std::string>> lend();
  // Whether rows were lent and are still what the page's query of them answers now; once.
  bool lent_current();

 private:
  ReadAhead() = default;
  void run(const std::string& path);

  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  bool lent_ = false;
  std::vector<std::function<void()>> on_done_;
  std::optional<std::vector<std::string>> rows_;  // as runs
  sqlite::Connection db_;  // the read's connection, kept for the check
  long long version_ = -1;
};

}  // namespace norvane::store
