/*
 * Runs app_setup against different starting states: no database, one already set up, one with
 * older tables, a file that is not a database, no resolvable folder, and service mode. Each test
 * passes a FakeApp and an empty DbState, then compares the result, the state and the file on disk.
 * Most file checks go through rows_of, whose separate read-only connection sees what was really
 * stored and not settings private to the app's connection. The start callback records what the
 * service would be given; tests that do not look at it pass nullptr.
 */
#include <fstream>

#include "core/startup.h"
#include "fixture.h"
#include "setup.h"
#include "store/db.h"

using norvane::app_setup;
using norvane::store::DbState;

class Setup : public TempHome {};

namespace {
// Joins the column names in table order, since field 1 of each table_info row is the name. A
// missing table yields no rows and so an empty string, which fails the comparison.
std::string columns(const std::string& path, const std::string& table) {
  std::string out;
  for (const auto& r : rows_of(path, "PRAGMA table_info(" + table + ")")) out += (out.empty() ? "" : ",") + r[1];
  return out;
}
}  // namespace

TEST_F(Setup, FreshFileGetsTheWholeSchema) {
  FakeApp app;
  DbState state;
  std::vector<std::string> started;
  const auto done = app_setup(app, state, [&](norvane::AppHandle&, const std::string& path,
                                              const std::string& version, bool service) {
    started = {path, version, service ? "service" : "window"};
  });
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(state.path, db_path());
  // The service is told the build's version.
  EXPECT_EQ(started, (std::vector<std::string>{db_path(), norvane::BuiltinConfig::version(), "window"}));
  EXPECT_EQ(app.hidden, 0);
  // The mask drops bits outside the permission set; the rest must equal 0700, so group and others
  // get no access.
  EXPECT_EQ(std::filesystem::status(app_dir()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  EXPECT_EQ(columns(db_path(), "terms"),
            "id,term,category_id,lang,fields,versions,version_meta,tags,pinned,created_at,updated_at,"
            "last_viewed_at,view_count,generation_ms,usage,error,deleted_at,dirty,server_seq");
  EXPECT_EQ(columns(db_path(), "categories"), "id,data,sort,updated_at,deleted_at,dirty,server_seq");
  EXPECT_EQ(columns(db_path(), "kv"), "key,value,updated_at,deleted_at,dirty,server_seq");
  EXPECT_EQ(columns(db_path(), "pending_ops"), "id,op,row_id,payload,created_at");
  EXPECT_EQ(columns(db_path(), "meta"), "key,value");
  // The name pattern leaves out the indexes SQLite makes itself for primary keys, which begin with
  // sqlite_. Sorting by name fixes the positions used below.
  const auto idx = rows_of(db_path(), "SELECT name, sql FROM sqlite_master WHERE type='index' AND name LIKE 'idx_%' ORDER BY name");
  // This stops the test on a wrong count, because the lines below index up to idx[3].
  ASSERT_EQ(idx.size(), 4u);
  EXPECT_EQ(idx[0][0], "idx_terms_cat");
  EXPECT_EQ(idx[1][0], "idx_terms_dirty");
  EXPECT_NE(idx[1][1].find("WHERE dirty = 1"), std::string::npos);
  EXPECT_EQ(idx[2][0], "idx_terms_key");
  EXPECT_NE(idx[2][1].find("UNIQUE"), std::string::npos);
  EXPECT_NE(idx[2][1].find("WHERE deleted_at IS NULL"), std::string::npos);
  // The local service's lookup by lower(term).
  EXPECT_EQ(idx[3][0], "idx_terms_lower");
  EXPECT_NE(idx[3][1].find("lower(term)"), std::string::npos);
  EXPECT_NE(idx[3][1].find("WHERE deleted_at IS NULL"), std::string::npos);
  EXPECT_EQ(rows_of(db_path(), "SELECT value FROM meta WHERE key='schema_version'"),
            (std::vector<std::vector<std::string>>{{"1"}}));
  // WAL mode and the page size are recorded in the database file, so a second connection can read
  // them back.
  EXPECT_EQ(rows_of(db_path(), "PRAGMA journal_mode"), (std::vector<std::vector<std::string>>{{"wal"}}));
  EXPECT_EQ(rows_of(db_path(), "PRAGMA page_size"), (std::vector<std::vector<std::string>>{{"16384"}}));
  // The unique key holds for live rows only.
  sqlite3* db = state.db;
  ASSERT_EQ(sqlite3_exec(db, "INSERT INTO terms(id, term, category_id) VALUES ('a','X','term')", 0, 0, 0), SQLITE_OK);
  // The id differs from the first row's, so the primary key cannot be the cause of this refusal;
  // the repeated term and category are. Once row 'a' has a deleted_at it drops out of the partial
  // index, and the same insert goes through.
  EXPECT_NE(sqlite3_exec(db, "INSERT INTO terms(id, term, category_id) VALUES ('b','X','term')", 0, 0, 0), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "UPDATE terms SET deleted_at='2026-01-01T00:00:00.000Z' WHERE id='a'", 0, 0, 0), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, "INSERT INTO terms(id, term, category_id) VALUES ('b','X','term')", 0, 0, 0), SQLITE_OK);
}

TEST_F(Setup, SecondStartChangesNothing) {
  {
    // The inner block ends the first app and state before the second start begins.
    FakeApp app;
    DbState state;
    ASSERT_TRUE(app_setup(app, state, nullptr));
    // The value 7 differs from the 1 a fresh file gets, so a second start that wrote the version
    // again would show. The kv row would vanish if the tables were recreated.
    sqlite3_exec(state.db, "UPDATE meta SET value='7' WHERE key='schema_version';"
                           "INSERT INTO kv(key,value) VALUES ('glossary_x_v1','1')", 0, 0, 0);
  }
  FakeApp app;
  DbState state;
  ASSERT_TRUE(app_setup(app, state, nullptr));
  EXPECT_EQ(rows_of(db_path(), "SELECT value FROM meta WHERE key='schema_version'"),
            (std::vector<std::vector<std::string>>{{"7"}}));
  EXPECT_EQ(rows_of(db_path(), "SELECT key FROM kv").size(), 1u);
}

// Compared with the fresh schema, these tables lack versions and version_meta in terms, server_seq
// in categories, and deleted_at, dirty and server_seq in kv; meta and pending_ops are absent
// altogether.
TEST_F(Setup, OldFileIsMigratedWithoutLosingRows) {
  // SQLite creates a missing file but not a missing folder, and here the file is opened before
  // app_setup runs.
  std::filesystem::create_directories(app_dir());
  sqlite3* old = nullptr;
  ASSERT_EQ(sqlite3_open(db_path().c_str(), &old), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(old, R"SQL(
    CREATE TABLE terms (id TEXT PRIMARY KEY, term TEXT NOT NULL, category_id TEXT NOT NULL DEFAULT '',
      lang TEXT DEFAULT 'zh', fields TEXT NOT NULL DEFAULT '{}', tags TEXT NOT NULL DEFAULT '[]',
      pinned INTEGER NOT NULL DEFAULT 0, created_at TEXT, updated_at TEXT, last_viewed_at TEXT,
      view_count INTEGER NOT NULL DEFAULT 0, generation_ms INTEGER, usage TEXT, error TEXT, deleted_at TEXT,
      dirty INTEGER NOT NULL DEFAULT 1, server_seq INTEGER NOT NULL DEFAULT 0);
    CREATE TABLE categories (id TEXT PRIMARY KEY, data TEXT NOT NULL, sort INTEGER NOT NULL DEFAULT 0,
      updated_at TEXT, deleted_at TEXT, dirty INTEGER NOT NULL DEFAULT 1);
    CREATE TABLE kv (key TEXT PRIMARY KEY, value TEXT, updated_at TEXT);
    INSERT INTO terms(id, term, fields) VALUES ('t1', 'API', '{"定义":"x"}'), ('t2', 'SDK', '{}');
    INSERT INTO categories(id, data) VALUES ('term', '{}');
    INSERT INTO kv(key, value) VALUES ('glossary_config_v1', '{}'), ('glossary_ui_v1', '{}');
  )SQL", 0, 0, 0), SQLITE_OK);
  sqlite3_close(old);
  // Recorded before the migration, because the default page size depends on the SQLite build and
  // cannot be written here as a constant.
  const auto page_size = rows_of(db_path(), "PRAGMA page_size");

  FakeApp app;
  DbState state;
  const auto done = app_setup(app, state, nullptr);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(rows_of(db_path(), "SELECT id, versions, version_meta, fields FROM terms ORDER BY id"),
            (std::vector<std::vector<std::string>>{{"t1", "{}", "{}", "{\"定义\":\"x\"}"}, {"t2", "{}", "{}", "{}"}}));
  // Migrated kv rows must come out with dirty 0, unlike the old terms and categories tables, where
  // dirty defaults to 1. "NULL" is how rows_of spells a null.
  EXPECT_EQ(rows_of(db_path(), "SELECT key, deleted_at, dirty, server_seq FROM kv ORDER BY key"),
            (std::vector<std::vector<std::string>>{{"glossary_config_v1", "NULL", "0", "0"},
                                                   {"glossary_ui_v1", "NULL", "0", "0"}}));
  EXPECT_EQ(rows_of(db_path(), "SELECT id, server_seq FROM categories"),
            (std::vector<std::vector<std::string>>{{"term", "0"}}));
  // The file keeps the page size it was made with.
  EXPECT_EQ(rows_of(db_path(), "PRAGMA page_size"), page_size);
}

TEST_F(Setup, NotADatabaseFailsWithTheDatabaseText) {
  std::filesystem::create_directories(app_dir());
  // The content must not be empty, since SQLite takes an empty file for a new database. These
  // bytes lack the SQLite header, which is noticed when the file is first read.
  std::ofstream(db_path()) << std::string(4096, 'x');
  FakeApp app;
  DbState state;
  bool started = false;
  const auto done = app_setup(app, state, [&](auto&&...) { started = true; });
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "file is not a database");
  // A failed setup must neither call the start callback nor leave a connection in the state.
  EXPECT_FALSE(started);
  EXPECT_EQ(state.db, nullptr);
}

TEST_F(Setup, UnresolvableFolder) {
  // The fixture sets APPDATA and HOME again for each test, so removing them here does not reach
  // the next one.
  unsetenv("APPDATA");
  unsetenv("XDG_DATA_HOME");
  unsetenv("HOME");
  FakeApp app;
  DbState state;
  const auto done = app_setup(app, state, nullptr);
  ASSERT_FALSE(done);
  // Searching backwards from position 0 can only match at the start, so this tests the prefix and
  // leaves the rest of the message open.
  EXPECT_EQ(done.error().rfind("app_data_dir: ", 0), 0u) << done.error();
}

TEST_F(Setup, HeadlessHidesTheWindowAndTellsTheService) {
  norvane::set_service_mode(true);
  FakeApp app;
  DbState state;
  bool service = false;
  ASSERT_TRUE(app_setup(app, state, [&](norvane::AppHandle&, const std::string&, const std::string&, bool s) {
    service = s;
  }));
  // The mode is process-wide and outlives the app and state, so it is put back for the tests that
  // expect a window.
  norvane::set_service_mode(false);
  EXPECT_TRUE(service);
  EXPECT_EQ(app.hidden, 1);
}
