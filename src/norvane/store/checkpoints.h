// Checkpoints of the page connection's write-ahead log, made on a thread of their own.
//
// By itself SQLite checkpoints the log on the connection that commits, once the log holds
// kCheckpointPages pages: the commit that crosses that size also copies the whole log into the file and
// syncs it before it answers (a restore of a large library waits for all of that). Here the page's
// connection only notes the log's size after each commit (its WAL hook, which takes the place of the
// automatic checkpoints) and wakes a thread that checkpoints on a connection of its own. Invariants:
// - The checkpoints are PASSIVE: they never wait for and never block the page's writes or any read; what
//   they cannot copy yet (a reader still needs it) is copied by a later one.
// - The hook runs on the committing thread and only notes and notifies; it never touches the database.
// - The hook is removed (the connection's automatic checkpoints restored) before the thread ends, and both
//   before the page's connection closes (which then checkpoints what is left, as SQLite does on the last
//   close).
#pragma once
#include <sqlite3.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace norvane::store {

// SQLite's own threshold for its automatic checkpoints.
constexpr int kCheckpointPages = 1000;

class Checkpoints {
 public:
  // Takes over the checkpoints of `db` (the page's connection to the file at `path`). Nothing when the
  // thread or its connection cannot start: `db` then keeps SQLite's automatic checkpoints.
  // `before_each` (tests) runs on the thread before each checkpoint.
  static std::unique_ptr<Checkpoints> start(sqlite3* db, const std::string& path,
                                            std::function<void()> before_each = nullptr);
  ~Checkpoints();
  Checkpoints(const Checkpoints&) = delete;
  Checkpoints& operator=(const Checkpoints&) = delete;

  // How many checkpoints have run.
  unsigned long long done() const;

 private:
  Checkpoints() = default;
  static int on_commit(void* self, sqlite3*, const char*, int pages);
  void run();

  sqlite3* page_db_ = nullptr;
  sqlite3* own_ = nullptr;  // the thread's connection
  std::function<void()> before_each_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool wanted_ = false;
  bool stop_ = false;
  unsigned long long done_ = 0;
  std::thread thread_;
};

}  // namespace norvane::store
