#include <gtest/gtest.h>

#include "common/utf8.h"
#include "core/download_name.h"

using norvane::clean_download_name;

TEST(DownloadName, Table) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"vesko-backup.json", "vesko-backup.json"},
      {"../../etc/passwd", "passwd"},
      {"C:\\Users\\x\\export.md", "export.md"},
      {"a/b\\c", "c"},
      {".hidden", "hidden"},
      {" .. spaced .txt  ", "spaced .txt"},
      {"what?is:this*<>|\".md", "what_is_this_____.md"},
      {"tab\there\nnew\x7f", "tab_here_new_"},
      {"", "download"},
      {"...", "download"},
      {"dir/", "download"},
      {"词库导出.json", "词库导出.json"},
      {"bad\xff\xfe.json", "bad\xEF\xBF\xBD\xEF\xBF\xBD.json"},
      {std::string(300, 'a') + ".json", std::string(195, 'a') + ".json"},
      // The 200 bytes kept begin with dots and spaces: they go too.
      {std::string(100, 'a') + " ..." + std::string(196, 'b'), std::string(196, 'b')},
      // Bytes that are not UTF-8 are replaced before the cut, which then falls on a character's start:
      // 100 of them become 300 bytes, of which the last 66 characters (198 bytes) fit.
      {std::string(100, '\xd8') + ".x", [] {
         std::string s;
         for (int i = 0; i < 66; ++i) s += "\xEF\xBF\xBD";
         return s + ".x";
       }()},
  };
  for (const auto& [in, want] : cases) {
    const std::string got = clean_download_name(in);
    EXPECT_EQ(got, want) << in;
    EXPECT_LE(got.size(), 200u) << in;
    EXPECT_EQ(clean_download_name(got), got) << in;  // cleaning twice changes nothing
  }
}
