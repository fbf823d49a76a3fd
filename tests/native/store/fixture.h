// A temporary home for one test: APPDATA, XDG_CONFIG_HOME and HOME point into a fresh folder.
#pragma once
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/fake_app.h"

class TempHome : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vesko-native-XXXXXX";
    root_ = mkdtemp(tmpl);
    setenv("APPDATA", (root_ + "/appdata").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ + "/config").c_str(), 1);
    setenv("HOME", (root_ + "/home").c_str(), 1);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  std::string app_dir() const { return root_ + "/appdata/com.norvane.desktop"; }
  std::string db_path() const { return app_dir() + "/vesko.db"; }
  std::string root_;
};

using native_test::FakeApp;

// Rows of a query on a separate connection, each column as text ("NULL" for null).
inline std::vector<std::vector<std::string>> rows_of(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* st = nullptr;
  std::vector<std::vector<std::string>> out;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int c = 0; c < sqlite3_column_count(st); ++c) {
        const unsigned char* t = sqlite3_column_text(st, c);
        row.push_back(t ? reinterpret_cast<const char*>(t) : "NULL");
      }
      out.push_back(row);
    }
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}
