// The inbox file name cleaner: the replaced characters, the order of cut, replacement and trims, the
// character and byte caps, and the file name around it.
#include <gtest/gtest.h>

#include <string>

#include "common/utf8.h"
#include "rag/inbox_name.h"

using norvane::rag::clean_inbox_name;
using norvane::rag::inbox_file_name;

namespace {

// Repeats whole strings, so the result is n times s.size() bytes and no character is split by the
// helper itself.
std::string times(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The two widths separate the caps: 64 of these take 192 bytes and meet only the character cap,
// while 64 emoji would take 256 and meet the 200-byte cap first.
const std::string kHan = "词";        // 3 bytes
const std::string kEmoji = "\U0001F600";  // 4 bytes

struct Case {
  const char* what;
  std::string hint;
  std::string name;
};

}  // namespace

TEST(InboxName, CleansAsTheTableSays) {
  // The order of steps decides several results. Cutting 64 spaces plus "x" drops the "x", and
  // trimming then leaves nothing, hence "article"; trimming first would give "x". At the byte cap,
  // 49 emoji (196 bytes) plus a space make 197, the next emoji would reach 201, and the space left
  // at the end is trimmed.
  const Case cases[] = {
      {"slash, colon and question mark each become one underscore", "a/b:c?", "a_b_c_"},
      {"every replaced printable character", "*\"<>|\\x", "______x"},
      {"control characters, C1 included, are replaced", std::string("a\x01") + "b\x7f" + "c\u0085d\u009F", "a_b_c_d_"},
      {"a line break is replaced before the trim, so it stays", "\nabc\n", "_abc_"},
      {"only dots", "....", "article"},
      {"only spaces", "     ", "article"},
      {"empty", "", "article"},
      {"space, dot, x, dot, space", " .x. ", "x"},
      {"dot, space, x keeps the space: white space goes before the dots, once each", ". x", " x"},
      {"dots then white space at the end", "x. ", "x"},
      {"Unicode white space at the ends", "\u3000\u00A0标题\u2003", "标题"},
      {"inner white space and dots stay", "a . b..c", "a . b..c"},
      {"ill-formed UTF-8 is read as U+FFFD", "a\xff" "b", "a\uFFFD" "b"},
      {"the 64-character cut comes before the trim", times(" ", 64) + "x", "article"},
      {"70 Chinese characters keep their first 64 whole (192 bytes)", times(kHan, 70), times(kHan, 64)},
      {"64 emoji are cut to the 50 that fit in 200 bytes", times(kEmoji, 64), times(kEmoji, 50)},
      {"exactly 200 bytes is unchanged", times(kEmoji, 50), times(kEmoji, 50)},
      {"the byte cut never splits a character", times(kEmoji, 49) + "abc" + kEmoji, times(kEmoji, 49) + "abc"},
      {"white space left at the byte cut is trimmed", times(kEmoji, 49) + " " + kEmoji + kEmoji, times(kEmoji, 49)},
      {"a name that fits is unchanged", "Kubernetes 调度笔记 (2)", "Kubernetes 调度笔记 (2)"},
  };
  for (const Case& c : cases) {
    const std::string got = clean_inbox_name(c.hint);
    EXPECT_EQ(got, c.name) << c.what;
    EXPECT_LE(got.size(), norvane::rag::kInboxNameMaxBytes) << c.what;
    // A byte cut inside a character, or a bad input byte passed through, would fail here.
    EXPECT_TRUE(vesko::utf8::valid(got)) << c.what;
    EXPECT_EQ(got.find('/'), std::string::npos) << c.what;
    EXPECT_EQ(got.find('\0'), std::string::npos) << c.what;
  }
}

// The longest name is 6 + 20 + 1 + 200 + 3 = 230 bytes; the temporary name's 15 more give 245.
TEST(InboxName, FileNameHasThePrefixTheSecondsAndTheExtension) {
  EXPECT_EQ(inbox_file_name(1700000000, "集群笔记"), "Vesko-1700000000-集群笔记.md");
  EXPECT_EQ(inbox_file_name(0, ".."), "Vesko-0-article.md");
  // Slashes become underscores before the dots are trimmed, so only the leading ".." goes and the
  // inner one stays.
  EXPECT_EQ(inbox_file_name(7, "../../etc/passwd"), "Vesko-7-_.._etc_passwd.md");
  // The longest name still fits a Linux file name, with room for the hidden temporary name beside it.
  EXPECT_LE(inbox_file_name(UINT64_MAX, times(kEmoji, 64)).size() + 1 + 14, 255u);
}
