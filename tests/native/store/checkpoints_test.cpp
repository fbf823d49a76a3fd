// The page connection's log is checkpointed on a thread of its own: a commit that leaves a large log
// answers without copying it into the file; the thread then does, and small commits wake it not at all.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <future>
#include <string>

#include "fixture.h"
#include "store/checkpoints.h"
#include "store/db.h"
#include "store/sqlite.h"

namespace {

std::string blob(std::size_t n) { return std::string(n, 'x'); }

}  // namespace

class Checkpointing : public TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    std::filesystem::create_directories(app_dir());
    auto conn = norvane::store::open_dictionary(db_path());
    ASSERT_TRUE(conn);
    db_ = conn->release();
    page_ = std::stoull(rows_of(db_path(), "PRAGMA page_size")[0][0]);
  }
  void TearDown() override {
    checkpoints_.reset();
    if (db_) sqlite3_close_v2(db_);
    TempHome::TearDown();
  }
  // Writes about `pages` pages of log through the page's connection, in one transaction: a row fills
  // most of a page.
  void write(int pages, const std::string& tag) {
    // Only the dispatcher's own transaction statements pass the page connection's authorizer.
    norvane::store::OwnStatements own;
    ASSERT_EQ(sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db_, "INSERT INTO kv(key, value) VALUES (?, ?)", -1, &st, nullptr), SQLITE_OK);
    for (int i = 0; i < pages; ++i) {
      const std::string key = tag + std::to_string(i);
      const std::string value = blob(page_ - 600);
      sqlite3_bind_text(st, 1, key.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(st, 2, value.c_str(), -1, SQLITE_TRANSIENT);
      ASSERT_EQ(sqlite3_step(st), SQLITE_DONE);
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    ASSERT_EQ(sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  }
  sqlite3* db_ = nullptr;
  std::size_t page_ = 0;  // the file's page size
  std::unique_ptr<norvane::store::Checkpoints> checkpoints_;
};

// What a checkpoint copies into the file makes the file grow: its size tells whether the log was copied.
TEST_F(Checkpointing, ALargeLogIsCopiedByTheThreadNotByTheCommit) {
  using norvane::store::Checkpoints;
  using norvane::store::kCheckpointPages;
  const auto file_size = [&] { return std::filesystem::file_size(db_path()); };
  std::promise<void> reached;
  std::promise<void> release;
  auto released = release.get_future().share();
  bool first = true;
  checkpoints_ = Checkpoints::start(db_, db_path(), [&] {
    if (!first) return;
    first = false;
    reached.set_value();
    released.wait();
  });
  ASSERT_TRUE(checkpoints_);
  const auto before = file_size();

  // A small commit does not wake the thread.
  write(10, "small");
  EXPECT_EQ(checkpoints_->done(), 0u);

  // A commit that leaves more than the threshold in the log answers with nothing copied into the file;
  // the thread was woken and is held back before its checkpoint.
  write(kCheckpointPages + 200, "large");
  ASSERT_EQ(reached.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(file_size(), before);
  EXPECT_EQ(checkpoints_->done(), 0u);
  release.set_value();

  // The thread's checkpoint copies the log into the file.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (checkpoints_->done() == 0u && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  EXPECT_EQ(checkpoints_->done(), 1u);
  const auto copied = file_size();
  EXPECT_GT(copied, before + kCheckpointPages * page_ / 2);
  EXPECT_EQ(rows_of(db_path(), "SELECT count(*) FROM kv WHERE key LIKE 'large%'")[0][0],
            std::to_string(kCheckpointPages + 200));

  // Without the thread, the connection checkpoints for itself again, as SQLite does: at the commit.
  checkpoints_.reset();
  write(kCheckpointPages + 200, "again");
  EXPECT_GT(file_size(), copied + kCheckpointPages * page_ / 2);
}
