// Cutting a large array's JSON text into parts that cross side by side: every part is an array, the parts
// joined in order are the whole, cuts fall only between elements, and what cannot be cut stays whole.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "core/json_parts.h"

using nlohmann::json;
using norvane::split_json_array;

namespace {

// The parts parsed and joined in order.
json joined(const std::vector<std::string>& parts) {
  json all = json::array();
  for (const auto& p : parts) {
    const json a = json::parse(p);
    EXPECT_TRUE(a.is_array()) << p.substr(0, 80);
    for (const auto& e : a) all.push_back(e);
  }
  return all;
}

}  // namespace

TEST(JsonParts, PartsJoinToTheWholeAndCutOnlyBetweenElements) {
  std::mt19937 rng(5);
  // Elements whose texts hold everything a cutter could mistake for the end of an element.
  const char* tricky[] = {"a,b", "]", "[", "}", "{", "\\\"],[\"", "\\\\", "词条，定义"};
  json rows = json::array();
  for (int i = 0; i < 400; ++i) {
    json row = {{"id", i}, {"text", std::string(rng() % 200, 'x') + tricky[i % 8]}, {"nested", {{"a", json::array({1, "],", {{"b", "}"}}})}}}};
    rows.push_back(row);
  }
  const std::string text = rows.dump();
  for (const std::size_t max_parts : {2u, 3u, 6u, 50u}) {
    const auto parts = split_json_array(text, max_parts, 1);
    EXPECT_GT(parts.size(), 1u) << max_parts;
    EXPECT_LE(parts.size(), max_parts);
    EXPECT_EQ(joined(parts), rows) << max_parts;
    // Even in size: no part is more than twice an even share (the elements are small).
    for (const auto& p : parts) EXPECT_LT(p.size(), 2 * text.size() / parts.size() + 400) << max_parts;
  }
  // The least part size limits how many parts there are.
  EXPECT_EQ(split_json_array(text, 6, text.size() / 2).size(), 2u);
  EXPECT_EQ(split_json_array(text, 6, text.size()).size(), 1u);
}

TEST(JsonParts, WhatCannotBeCutStaysWhole) {
  const struct {
    const char* text;
    std::size_t parts;
  } cases[] = {
      {"[]", 1},
      {"[1]", 1},
      {"[[1,2,3,4,5,6]]", 1},           // one element, however it is built
      {"{\"a\":[1,2,3]}", 1},           // not an array
      {"\"[1,2,3]\"", 1},               // a string
      {"[1,2,3", 1},                    // unfinished
      {"[1,2,3]]", 1},                  // something after the end
      {"[1,2,3] \n", 3},                // whitespace after the end is fine
      {"[\"a\\\"]\",\"b\",\"c\"]", 3},  // an escaped quote inside a string
  };
  for (const auto& c : cases) {
    const auto parts = split_json_array(c.text, 3, 1);
    EXPECT_EQ(parts.size(), c.parts) << c.text;
    if (parts.size() == 1) EXPECT_EQ(parts[0], c.text);
    else EXPECT_EQ(joined(parts), json::parse(c.text)) << c.text;
  }
}
