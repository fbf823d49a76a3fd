/*
 * Reads the live entries on a detached thread and hands the rows out once, if nothing has been
 * committed since. The thread stores its connection, the rows and their version under mu_, then
 * sets done_, wakes the waiters and runs the callbacks. take, lend and lent_current wait for done_
 * and compare versions on that same connection, because data_version values from different
 * connections cannot be compared.
 */
#include "store/read_ahead.h"

#include <sqlite3.h>

#include <thread>

#include "core/json_parts.h"
#include "store/rows.h"
#include "store/sqlite.h"

namespace norvane::store {

namespace {

// PRAGMA data_version on `db`, or -1.
long long data_version(sqlite3* db) {
  auto st = sqlite::prepare(db, "PRAGMA data_version");
  if (!st || !st->get() || sqlite3_step(st->get()) != SQLITE_ROW) return -1;
  return sqlite3_column_int64(st->get(), 0);
}

}  // namespace

std::shared_ptr<ReadAhead> ReadAhead::start(const std::string& path) {
  std::shared_ptr<ReadAhead> r(new ReadAhead());
  try {
    // The thread holds its own reference, so the object outlives a DbState that drops the read
    // early.
    std::thread([r, path]() {
      try {
        r->run(path);
      } catch (...) {
        // out of memory: the page's query runs as usual
      }
      std::vector<std::function<void()>> waiting;
      {
        std::lock_guard<std::mutex> l(r->mu_);
        // Set even when the read failed, or waiters would block forever; they then find no rows.
        r->done_ = true;
        // Swapped out so that the callbacks run without mu_, which lend locks again.
        waiting.swap(r->on_done_);
      }
      r->cv_.notify_all();
      for (auto& fn : waiting) {
        try {
          fn();
        } catch (...) {
          // the waiter's own failure; the read is done either way
        }
      }
    }).detach();
  } catch (...) {
    return nullptr;
  }
  return r;
}

bool ReadAhead::is_read(const std::string& sql, const nlohmann::json& params) {
  return sql == kSql && params.is_array() && params.empty();
}

void ReadAhead::run(const std::string& path) {
  auto conn = sqlite::open_read_only(path);
  if (!conn) return;
  sqlite3* db = conn->get();
  std::optional<std::vector<std::string>> rows;
  long long version = -1;
  // The rows and the version they belong to, in one read transaction.
  if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK) {
    auto st = sqlite::prepare(db, kSql);
    if (st && st->get()) {
      auto text = rows_json_runs(db, st->get(), kRunBytes);
      if (text) {
        // Taken inside the transaction: after it, a commit in between could pair old rows with a
        // new version, and the later check would pass.
        version = data_version(db);
        if (version >= 0) rows = std::move(*text);
      }
    }
    // An open read transaction would keep its snapshot and hide later commits from the check.
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  std::lock_guard<std::mutex> l(mu_);
  db_ = std::move(*conn);
  version_ = version;
  rows_ = std::move(rows);
}

void ReadAhead::wait() {
  std::unique_lock<std::mutex> l(mu_);
  cv_.wait(l, [&] { return done_; });
}

void ReadAhead::on_done(std::function<void()> fn) {
  {
    std::lock_guard<std::mutex> l(mu_);
    // Checked and queued under one lock, so `fn` cannot slip in after the thread has emptied the
    // list.
    if (!done_) {
      on_done_.push_back(std::move(fn));
      return;
    }
  }
  fn();
}

std::optional<std::vector<std::string>> ReadAhead::lend() {
  std::unique_lock<std::mutex> l(mu_);
  cv_.wait(l, [&] { return done_; });
  // The rows leave before the check, so stale ones are dropped too. With version_ 1 and a
  // data_version of 2 now, the result is empty and lent_ stays false.
  std::optional<std::vector<std::string>> out = std::move(rows_);
  rows_.reset();
  if (!out || !db_.get() || version_ < 0 || data_version(db_.get()) != version_) return std::nullopt;
  lent_ = true;
  return out;
}

bool ReadAhead::lent_current() {
  std::unique_lock<std::mutex> l(mu_);
  cv_.wait(l, [&] { return done_; });
  const bool lent = lent_;
  lent_ = false;
  return lent && db_.get() && version_ >= 0 && data_version(db_.get()) == version_;
}

std::optional<std::string> ReadAhead::take() {
  std::unique_lock<std::mutex> l(mu_);
  cv_.wait(l, [&] { return done_; });
  std::optional<std::vector<std::string>> out = std::move(rows_);
  rows_.reset();
  if (!out || !db_.get() || version_ < 0 || data_version(db_.get()) != version_) return std::nullopt;
  return join_json_runs(*out);
}

}  // namespace norvane::store
