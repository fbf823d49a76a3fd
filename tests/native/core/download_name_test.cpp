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
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(clean_download_name(in), want) << in;
}
