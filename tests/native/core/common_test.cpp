#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/utf8.h"

namespace u = vesko::utf8;
namespace j = vesko::jsonx;

TEST(Utf8, TrimAndCut) {
  EXPECT_EQ(u::trim(" \t\n abc \r\n"), "abc");
  EXPECT_EQ(u::trim("\u3000\u2003中文\u205f"), "中文");
  EXPECT_EQ(u::trim("\u200b x"), "\u200b x");
  EXPECT_EQ(u::trim(""), "");
  EXPECT_EQ(u::cut_code_points("中文abc", 3), "中文a");
  EXPECT_EQ(u::cut_code_points("ab", 5), "ab");
  EXPECT_EQ(u::cut_code_points("😀😀", 1), "😀");
  EXPECT_EQ(u::count_code_points("a中😀"), 3u);
}

TEST(Utf8, LossyReplacesIllFormed) {
  EXPECT_EQ(u::lossy("ok"), "ok");
  EXPECT_EQ(u::lossy("a\xff" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(u::lossy("\xED\xA0\x80"), "\xEF\xBF\xBD");  // an encoded surrogate
  EXPECT_EQ(u::lossy("\xC0\xAF"), "\xEF\xBF\xBD");  // overlong: one broken sequence, one replacement
  EXPECT_EQ(u::lossy("\xE4\xB8"), "\xEF\xBF\xBD");  // truncated
  EXPECT_FALSE(u::valid("\xED\xA0\x80"));
  EXPECT_TRUE(u::valid("中文"));
}

namespace {

// The well-formed byte sequences as the Unicode standard tabulates them (first byte, then the range of
// each following byte): the length of the one at s[i], or 0.
std::size_t table_len(std::string_view s, std::size_t i) {
  struct Row { unsigned lo, hi; unsigned r[3][2]; std::size_t n; };
  static const Row rows[] = {
      {0x00, 0x7F, {}, 1},
      {0xC2, 0xDF, {{0x80, 0xBF}}, 2},
      {0xE0, 0xE0, {{0xA0, 0xBF}, {0x80, 0xBF}}, 3},
      {0xE1, 0xEC, {{0x80, 0xBF}, {0x80, 0xBF}}, 3},
      {0xED, 0xED, {{0x80, 0x9F}, {0x80, 0xBF}}, 3},
      {0xEE, 0xEF, {{0x80, 0xBF}, {0x80, 0xBF}}, 3},
      {0xF0, 0xF0, {{0x90, 0xBF}, {0x80, 0xBF}, {0x80, 0xBF}}, 4},
      {0xF1, 0xF3, {{0x80, 0xBF}, {0x80, 0xBF}, {0x80, 0xBF}}, 4},
      {0xF4, 0xF4, {{0x80, 0x8F}, {0x80, 0xBF}, {0x80, 0xBF}}, 4},
  };
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  for (const Row& row : rows) {
    if (b(i) < row.lo || b(i) > row.hi) continue;
    if (s.size() - i < row.n) return 0;
    for (std::size_t k = 1; k < row.n; ++k)
      if (b(i + k) < row.r[k - 1][0] || b(i + k) > row.r[k - 1][1]) return 0;
    return row.n;
  }
  return 0;
}

bool table_valid(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = table_len(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// utf16_units_within as its contract reads, a character at a time.
std::size_t table_within(std::string_view s, std::size_t at, std::uint64_t& units) {
  while (units > 0 && at < s.size()) {
    const std::size_t n = table_len(s, at);
    if (n == 0) return std::string_view::npos;
    const std::uint64_t worth = n == 4 ? 2 : 1;
    if (worth > units) return std::string_view::npos;
    at += n;
    units -= worth;
  }
  return at;
}

}  // namespace

// Checking and measuring pass whole words of a text at a time: they answer as the standard's table of
// well-formed sequences does, for texts made of ASCII runs, characters of every length (those at the
// edges of the table too) and bytes that break them, with every start and a range of unit counts.
TEST(Utf8, WordAtATimeAnswersAsTheTable) {
  const std::vector<std::string> bits = {
      "a", "plain ascii run ", "\xC3\xA9", "\xDF\xBF", "中", "文字", "。", "\xE0\xA0\x80", "\xED\x9F\xBF",
      "\xEF\xBF\xBD", "😀", "\xF0\x90\x80\x80", "\xF4\x8F\xBF\xBF", "\xF3\xBF\xBF\xBF",
      // ill-formed: a stray continuation, overlong forms, surrogates, beyond U+10FFFF, cut short, invalid
      "\x80", "\xC0\xAF", "\xE0\x9F\xBF", "\xED\xA0\x80", "\xF0\x8F\xBF\xBF", "\xF4\x90\x80\x80", "\xE4\xB8",
      "\xF0\x9F\x98", "\xFF", "\xF8\x88\x80\x80\x80", "\xC2"};
  std::uint64_t seed = 0x9E3779B97F4A7C15ull;
  const auto next = [&] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  std::size_t ill = 0;
  for (int round = 0; round < 6000; ++round) {
    std::string s;
    const bool broken = round % 3 == 0;
    const std::size_t count = next() % 24;
    for (std::size_t k = 0; k < count; ++k) {
      const std::size_t pick = next() % (broken ? bits.size() : 14);
      s += bits[pick];
    }
    ASSERT_EQ(u::valid(s), table_valid(s)) << ::testing::PrintToString(s);
    if (!table_valid(s)) ++ill;
    for (std::size_t at = 0; at <= s.size() + 1; ++at) {
      for (std::uint64_t units : {0ull, 1ull, 2ull, 7ull, 15ull, 16ull, 17ull, 31ull, 40ull, 200ull}) {
        std::uint64_t got_units = units, want_units = units;
        const std::size_t got = u::utf16_units_within(s, at, got_units);
        const std::size_t want = table_within(s, at, want_units);
        ASSERT_EQ(got, want) << ::testing::PrintToString(s) << " at " << at << " units " << units;
        if (want != std::string_view::npos) {
          ASSERT_EQ(got_units, want_units) << ::testing::PrintToString(s);
        }
      }
    }
  }
  EXPECT_GT(ill, 1000u);  // the broken texts were broken
}

TEST(Json, LoneSurrogatesBecomeReplacement) {
  auto a = j::parse(R"({"t":"x\uD800y"})");
  ASSERT_TRUE(a);
  EXPECT_EQ((*a)["t"], "x\xEF\xBF\xBDy");
  auto b = j::parse(R"({"t":"\uDC00"})");
  ASSERT_TRUE(b);
  EXPECT_EQ((*b)["t"], "\xEF\xBF\xBD");
  auto c = j::parse(R"({"t":"\uD83D\uDE00"})");  // a real pair stays
  ASSERT_TRUE(c);
  EXPECT_EQ((*c)["t"], "😀");
  auto d = j::parse("{\"t\":\"a\xED\xA0\x80\"}");  // raw bytes of a surrogate
  ASSERT_TRUE(d);
  EXPECT_EQ((*d)["t"], "a\xEF\xBF\xBD");
  auto e = j::parse(R"({"t":"\\uD800"})");  // an escaped backslash, not an escape
  ASSERT_TRUE(e);
  EXPECT_EQ((*e)["t"], "\\uD800");
}

TEST(Json, ParseRefusesMalformedAndDeep) {
  EXPECT_FALSE(j::parse(""));
  EXPECT_FALSE(j::parse("{"));
  EXPECT_FALSE(j::parse("[1,]"));
  EXPECT_TRUE(j::parse(std::string(64, '[') + std::string(64, ']')));
  EXPECT_FALSE(j::parse(std::string(65, '[') + std::string(65, ']')));
  EXPECT_TRUE(j::parse(R"({"a":"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["})"));
}

TEST(Json, OutputRules) {
  nlohmann::json o = {{"b", 1}, {"a", "x\"\\\n\u0001中"}};
  EXPECT_EQ(j::dump(o), "{\"a\":\"x\\\"\\\\\\n\\u0001中\",\"b\":1}");
  nlohmann::json bad = std::string("\xff");
  EXPECT_EQ(j::dump(bad), "\"\xEF\xBF\xBD\"");
  nlohmann::ordered_json rec;
  rec["z"] = 1;
  rec["a"] = 2;
  EXPECT_EQ(j::dump(rec), "{\"z\":1,\"a\":2}");
  EXPECT_EQ(j::dump(j::float_value(0.1f)), "0.1");
  EXPECT_EQ(j::dump(j::float_value(92.3f)), "92.3");
  EXPECT_EQ(j::dump(j::float_value(1.0f / 3.0f)), "0.33333334");
  EXPECT_EQ(j::dump(j::float_value(std::numeric_limits<float>::infinity())), "null");
  EXPECT_EQ(j::dump(j::float_value(std::numeric_limits<float>::quiet_NaN())), "null");
}
