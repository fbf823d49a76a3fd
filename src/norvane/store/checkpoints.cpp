#include "store/checkpoints.h"

#include "store/sqlite.h"

namespace norvane::store {

std::unique_ptr<Checkpoints> Checkpoints::start(sqlite3* db, const std::string& path,
                                                std::function<void()> before_each) {
  if (!db) return nullptr;
  auto conn = sqlite::open(path);
  if (!conn) return nullptr;
  // A connection knows the file is in WAL mode only once it has read it; until then a checkpoint on it
  // does nothing.
  if (sqlite3_exec(conn->get(), "PRAGMA schema_version", nullptr, nullptr, nullptr) != SQLITE_OK) return nullptr;
  std::unique_ptr<Checkpoints> c(new Checkpoints());
  c->page_db_ = db;
  c->own_ = conn->release();
  c->before_each_ = std::move(before_each);
  try {
    c->thread_ = std::thread([p = c.get()] { p->run(); });
  } catch (...) {
    sqlite3_close_v2(c->own_);
    c->own_ = nullptr;
    return nullptr;
  }
  // From here on the page's commits only note the log's size (this also ends the automatic checkpoints).
  sqlite3_wal_hook(db, &Checkpoints::on_commit, c.get());
  return c;
}

Checkpoints::~Checkpoints() {
  // The connection checkpoints for itself again (this also removes the hook).
  if (page_db_) sqlite3_wal_autocheckpoint(page_db_, kCheckpointPages);
  {
    std::lock_guard<std::mutex> l(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
  if (own_) sqlite3_close_v2(own_);
}

int Checkpoints::on_commit(void* self, sqlite3*, const char*, int pages) {
  auto* c = static_cast<Checkpoints*>(self);
  if (pages >= kCheckpointPages) {
    {
      std::lock_guard<std::mutex> l(c->mu_);
      c->wanted_ = true;
    }
    c->cv_.notify_one();
  }
  return SQLITE_OK;
}

unsigned long long Checkpoints::done() const {
  std::lock_guard<std::mutex> l(mu_);
  return done_;
}

void Checkpoints::run() {
  try {
    for (;;) {
      {
        std::unique_lock<std::mutex> l(mu_);
        cv_.wait(l, [&] { return wanted_ || stop_; });
        if (stop_) return;
        wanted_ = false;
      }
      if (before_each_) before_each_();
      // Busy or locked: left for the next commit that finds the log large.
      sqlite3_wal_checkpoint_v2(own_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
      std::lock_guard<std::mutex> l(mu_);
      ++done_;
    }
  } catch (...) {
    // nothing here throws; a thread must never end the program
  }
}

}  // namespace norvane::store
