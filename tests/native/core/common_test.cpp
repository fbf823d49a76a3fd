#include <gtest/gtest.h>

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
