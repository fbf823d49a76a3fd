#include <gtest/gtest.h>

#include "core/startup.h"
#include "core/version.h"

using norvane::scan_args;

namespace {
struct Row {
  std::vector<std::string> args;
  bool service;
  std::optional<std::string> term;
};
}  // namespace

TEST(ArgumentScan, Table) {
  const std::vector<Row> rows = {
      {{}, false, std::nullopt},
      {{"--service"}, true, std::nullopt},
      {{"x", "y", "--service", "z"}, true, std::nullopt},
      {{"--SERVICE"}, false, std::nullopt},
      {{"--service=1"}, false, std::nullopt},
      {{"-service"}, false, std::nullopt},
      {{" --service"}, false, std::nullopt},
      {{"--term=abc"}, false, "abc"},
      {{"--term=  abc  "}, false, "abc"},
      {{"--term=\u3000abc\u00a0\t"}, false, "abc"},  // Unicode White_Space, not only ASCII
      {{"--term=a b"}, false, "a b"},
      {{"--term="}, false, std::nullopt},
      {{"--term=   "}, false, std::nullopt},
      {{"--term=--term=abc"}, false, "abc"},
      {{"--term=--term=--term= abc"}, false, "abc"},
      {{"--term=", "--term=abc"}, false, std::nullopt},  // only the first one counts
      {{"--term=first", "--term=second"}, false, "first"},
      {{"--term", "abc"}, false, std::nullopt},
      {{"--TERM=abc"}, false, std::nullopt},
      {{"--service", "--term=id-1"}, true, "id-1"},
      {{"--term=\u200bzw"}, false, "\u200bzw"},  // U+200B is not White_Space
  };
  for (const Row& r : rows) {
    std::string label;
    for (const auto& a : r.args) label += "[" + a + "]";
    const auto got = scan_args(r.args);
    EXPECT_EQ(got.service, r.service) << label;
    EXPECT_EQ(got.term, r.term) << label;
  }
}

TEST(ArgumentScan, StartupTermIsHandedOutOnce) {
  norvane::set_startup_term(std::string("entry-1"));
  EXPECT_EQ(norvane::take_startup_term(), std::optional<std::string>("entry-1"));
  EXPECT_EQ(norvane::take_startup_term(), std::nullopt);
}

TEST(BuiltinConfig, Values) {
  EXPECT_STREQ(norvane::program_version(), "0.2.0");
  EXPECT_STREQ(norvane::BuiltinConfig::kIdentifier, "com.norvane.desktop");
  EXPECT_EQ(norvane::BuiltinConfig::kWidth, 1180);
  EXPECT_EQ(norvane::BuiltinConfig::kHeight, 780);
  EXPECT_EQ(norvane::BuiltinConfig::kMinWidth, 900);
  EXPECT_EQ(norvane::BuiltinConfig::kMinHeight, 600);
  // No update host is built in unless the build was configured with one; the key is the one the build
  // was given (a test build makes a test key of its own when it is given none).
  EXPECT_STREQ(norvane::BuiltinConfig::update_endpoint(), "");
  EXPECT_STREQ(norvane::BuiltinConfig::update_pubkey(), CONFIGURED_UPDATE_PUBKEY);
}
