// The channel's raw DEFLATE of large results: one valid stream that inflates back to the text, whatever
// its size relative to the slices compressed on their own threads.
#include <gtest/gtest.h>
#include <zlib.h>

#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/deflate.h"

namespace {

// Inflates one raw DEFLATE stream; nothing unless it ends exactly at the end of `z` with its final block.
std::optional<std::string> inflate_raw(const std::string& z) {
  z_stream s{};
  if (inflateInit2(&s, -15) != Z_OK) return std::nullopt;
  std::string out;
  char buf[1 << 16];
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(z.data()));
  s.avail_in = static_cast<uInt>(z.size());
  int rc;
  do {
    s.next_out = reinterpret_cast<Bytef*>(buf);
    s.avail_out = sizeof buf;
    rc = inflate(&s, Z_NO_FLUSH);
    out.append(buf, sizeof buf - s.avail_out);
  } while (rc == Z_OK);
  const bool whole = rc == Z_STREAM_END && s.avail_in == 0;
  inflateEnd(&s);
  if (!whole) return std::nullopt;
  return out;
}

}  // namespace

TEST(Deflate, OneStreamThatInflatesToTheText) {
  using norvane::kDeflateSlice;
  std::mt19937 rng(11);
  const auto noise = [&](std::size_t n) {
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
  };
  const auto words = [&](std::size_t n) {
    std::string s;
    while (s.size() < n) s += "词条的定义，" + std::to_string(rng() % 1000) + " ";
    s.resize(n);
    return s;
  };
  const std::size_t sizes[] = {0, 1, 4096, kDeflateSlice - 1, kDeflateSlice, kDeflateSlice + 1,
                               3 * kDeflateSlice + kDeflateSlice / 2};
  for (const std::size_t n : sizes) {
    for (const std::string& text : {words(n), noise(n)}) {
      const std::string z = norvane::deflate_raw(text);
      ASSERT_FALSE(z.empty()) << n;
      const auto back = inflate_raw(z);
      ASSERT_TRUE(back) << n;
      EXPECT_EQ(*back, text) << n;
    }
  }
  // Text worth compressing is smaller.
  const std::string text = words(4 * kDeflateSlice);
  EXPECT_LT(norvane::deflate_raw(text).size(), text.size() / 3);
}

TEST(Deflate, EachTextFromItsPiecesIsOneStreamOfItsOwn) {
  using norvane::kDeflateSlice;
  const std::string big(2 * kDeflateSlice + 17, 'a');
  const std::string mid = "词条，\"定义\"" + std::string(kDeflateSlice, 'b');
  // Each text as pieces, and the text they make.
  const std::vector<std::pair<std::vector<std::string_view>, std::string>> texts = {
      {{"[", big, "]"}, "[" + big + "]"},
      {{}, ""},
      {{"", ""}, ""},
      {{"x"}, "x"},
      {{mid, "", "[", mid}, mid + "[" + mid},
  };
  std::vector<std::vector<std::string_view>> pieces;
  for (const auto& t : texts) pieces.push_back(t.first);
  const std::vector<std::string> z = norvane::deflate_raw_each(pieces);
  ASSERT_EQ(z.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const auto back = inflate_raw(z[i]);
    ASSERT_TRUE(back) << i;
    EXPECT_EQ(*back, texts[i].second) << i;
  }
}
