// Version order, the manifest's platform entry and its checked fields.
#include <gtest/gtest.h>

#include "update/manifest.h"
#include "update/semver.h"

using namespace norvane::update;
using nlohmann::json;

namespace {

// Parses both texts and passes on the raw result of compare_versions, of which the callers use
// just the sign. A text that does not parse throws and names the pair, so a mistyped table row
// ends the test instead of comparing nothing.
int order(const char* a, const char* b) {
  auto va = parse_version(a);
  auto vb = parse_version(b);
  if (!va || !vb) throw std::runtime_error(std::string("not a version: ") + a + " / " + b);
  return compare_versions(*va, *vb);
}

TEST(VersionOrder, Table) {
  struct Case {
    const char* a;
    const char* b;
    int want;  // sign of a compared with b
  };
  // The row with the very long identifiers goes beyond 64 bits, so numeric identifiers cannot be
  // compared by converting them to a built-in integer. Nor can they be compared as plain text,
  // since "1000..." would then sort before "999...".
  const std::vector<Case> cases = {
      {"0.2.1", "0.2.0", 1},
      {"0.2.0", "0.2.0", 0},
      {"0.10.0", "0.9.9", 1},          // numbers, not text
      {"1.0.0", "0.99.99", 1},
      {"0.2.0", "0.2.1", -1},
      {"1.0.0-alpha", "1.0.0", -1},    // a pre-release comes before its release
      {"1.0.0", "1.0.0-rc.1", 1},
      {"1.0.0-alpha", "1.0.0-alpha.1", -1},  // a shorter list first
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},  // numbers before words
      {"1.0.0-alpha.beta", "1.0.0-beta", -1},
      {"1.0.0-beta.2", "1.0.0-beta.11", -1},     // numeric identifiers by value
      {"1.0.0-rc.1", "1.0.0-beta.11", 1},
      {"1.0.0-99999999999999999999999", "1.0.0-100000000000000000000000", -1},
      {"1.0.0+build.5", "1.0.0+build.7", 0},     // build metadata is ignored
      {"1.0.0-rc.1+b", "1.0.0-rc.1", 0},
      {"0.3", "0.3.0", 0},                       // missing parts count as 0
      {"1", "1.0.0", 0},
      {"0.3", "0.2.9", 1},
      {"0.2", "0.2.1", -1},
      {"0.3-rc.1", "0.3.0", -1},
  };
  for (const Case& c : cases) {
    const int got = order(c.a, c.b);
    // The subtraction turns a result of any size into its sign, so compare_versions is not bound
    // to exact values: 5 gives 1 - 0 = 1, -5 gives 0 - 1 = -1 and 0 stays 0.
    EXPECT_EQ((got > 0) - (got < 0), c.want) << c.a << " vs " << c.b;
    // Swapping the operands must flip the sign, so each row covers both directions and a
    // comparison that favours its first argument is caught.
    const int back = order(c.b, c.a);
    EXPECT_EQ((back > 0) - (back < 0), -c.want) << c.b << " vs " << c.a;
  }
}

TEST(VersionOrder, TextsThatAreNotVersions) {
  struct Case {
    const char* text;
    const char* error;
  };
  // The whole message is compared, so it must name the part at fault. Twenty nines are too large
  // for the major number, as they exceed 18446744073709551615, while the order table accepts an
  // even longer pre-release identifier.
  const std::vector<Case> cases = {
      {"", "the version is empty"},
      {"v1.2.3", "the major number is not a number"},
      {"1..3", "the minor number is missing"},
      {"1.2.", "the patch number is missing"},
      {"1.2.3.4", "more than three version numbers"},
      {"1.2.x", "the patch number is not a number"},
      {"1.2.3-", "an empty identifier in the pre-release"},
      {"1.2.3-rc..1", "an empty identifier in the pre-release"},
      {"1.2.3-rc_1", "the pre-release holds a character other than letters, digits and '-'"},
      {"1.2.3+", "an empty identifier in the build metadata"},
      {"99999999999999999999.0.0", "the major number is too large"},
  };
  for (const Case& c : cases) {
    const auto v = parse_version(c.text);
    EXPECT_FALSE(v) << c.text;
    EXPECT_EQ(v.error(), c.error) << c.text;
  }
}

// The order is the order of preference, and the "no entry" message lists the keys the same way.
// Passing them explicitly, instead of platform_keys(), gives the choice tests the same result on
// every architecture.
const std::vector<std::string> kKeys = {"linux-x86_64-tar", "linux-x86_64"};

// The name goes into the signature so that a test can tell from it which entry was chosen:
// entry("tar") carries "sig-tar". The address is https because parse_manifest refuses others.
json entry(const std::string& name) {
  return {{"url", "https://updates.example/" + name + ".tar.gz"}, {"signature", "sig-" + name}};
}

TEST(Manifest, PlatformKeysOfThisBuild) {
#if defined(__x86_64__)
  EXPECT_EQ(platform_keys(), kKeys);
#else
  // Other architectures check just the number of keys, as their names differ from kKeys.
  EXPECT_EQ(platform_keys().size(), 2u);
#endif
}

TEST(Manifest, EntryChoice) {
  struct Case {
    const char* what;
    json manifest;
    const char* signature;  // of the chosen entry; nullptr: an error
    const char* error;
  };
  const json base = {{"version", "0.3.0"}};
  // Copies the base and replaces whole top-level keys. The merge is not deep, so a row that gives
  // "platforms" supplies that object in full.
  auto with = [&](json extra) {
    json m = base;
    m.update(extra);
    return m;
  };
  const std::vector<Case> cases = {
      {"the kind-qualified key is preferred", with({{"platforms", {{"linux-x86_64", entry("plain")}, {"linux-x86_64-tar", entry("tar")}}}}),
       "sig-tar", nullptr},
      {"the plain key when no kind-qualified one", with({{"platforms", {{"linux-x86_64", entry("plain")}, {"windows-x86_64", entry("win")}}}}),
       "sig-plain", nullptr},
      {"a one-platform manifest's top-level pair", with(entry("top")), "sig-top", nullptr},
      {"platforms win over a top-level pair", with({{"platforms", {{"linux-x86_64", entry("plain")}}}, {"url", "https://x/top"}, {"signature", "sig-top"}}),
       "sig-plain", nullptr},
      {"no entry for this platform", with({{"platforms", {{"windows-x86_64-nsis", entry("win")}}}}), nullptr,
       "the release JSON has no entry for the platform linux-x86_64-tar or linux-x86_64"},
      {"an entry without a signature", with({{"platforms", {{"linux-x86_64", {{"url", "https://x/p"}}}}}}), nullptr,
       "the release JSON has no `signature` for the platform linux-x86_64"},
      {"an entry that is not an object", with({{"platforms", {{"linux-x86_64", "https://x/p"}}}}), nullptr,
       "invalid value for the entry for the platform linux-x86_64: expected an object"},
      {"neither platforms nor a pair", base, nullptr, "the release JSON has no `url`"},
      {"a package address that is not https", with({{"url", "http://updates.example/p.tar.gz"}, {"signature", "s"}}), nullptr,
       "the package address is not an https address: http://updates.example/p.tar.gz"},
      {"platforms that are not an object", with({{"platforms", json::array()}}), nullptr,
       "invalid value for `platforms`: expected an object"},
  };
  for (const Case& c : cases) {
    // Going through dump() makes the parser start from text, as it does with a fetched manifest.
    const auto r = parse_manifest(c.manifest.dump(), kKeys);
    if (c.signature) {
      ASSERT_TRUE(r) << c.what << ": " << r.error();
      EXPECT_EQ(r->signature, c.signature) << c.what;
      // The entry kept in the result must be the chosen one too, or the signature field and the
      // entry could come from different platforms.
      EXPECT_EQ(r->entry.at("signature"), c.signature) << c.what;
    } else {
      EXPECT_FALSE(r) << c.what;
      EXPECT_EQ(r.error(), c.error) << c.what;
    }
  }
}

TEST(Manifest, FieldsAndTheirErrors) {
  // This valid manifest is the starting point for the rows below. Its date has both a fraction and
  // an offset, the two optional shapes of the time's tail.
  json m = {{"version", "0.3.0"}, {"notes", "Faster lookups.\nFixes."}, {"pub_date", "2025-02-28T09:30:00.123+08:00"}};
  m.update(entry("top"));
  auto r = parse_manifest(m.dump(), kKeys);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->version, "0.3.0");
  EXPECT_EQ(r->notes, std::optional<std::string>("Faster lookups.\nFixes."));
  EXPECT_EQ(r->url, "https://updates.example/top.tar.gz");

  m.erase("notes");
  // An explicit null must read the same as an absent key: notes is erased and pub_date is null,
  // and both come back as nullopt.
  m["pub_date"] = nullptr;
  r = parse_manifest(m.dump(), kKeys);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->notes, std::nullopt);
  EXPECT_EQ(r->pub_date, std::nullopt);

  struct Case {
    const char* key;
    json value;
    const char* error;
  };
  // Each row spoils one field. The day limit depends on month and year: 29 February fails for
  // 2025, which is not a leap year, and 31 April fails in any year.
  const std::vector<Case> cases = {
      {"version", "one", "invalid value for `version`: the major number is not a number"},
      {"version", 3, "invalid value for `version`: expected a string"},
      {"notes", json::array(), "invalid value for `notes`: expected a string"},
      {"pub_date", 20250101, "invalid value for `pub_date`: expected a string"},
      {"pub_date", "yesterday", "invalid value for `pub_date`: expected a year as YYYY-"},
      {"pub_date", "2025-13-01T00:00:00Z", "invalid value for `pub_date`: the month is out of range"},
      {"pub_date", "2025-02-29T00:00:00Z", "invalid value for `pub_date`: the day is out of range"},
      {"pub_date", "2025-04-31T00:00:00Z", "invalid value for `pub_date`: the day is out of range"},
      {"pub_date", "2025-01-01", "invalid value for `pub_date`: expected 'T' and a time after the date"},
      {"pub_date", "2025-01-01T24:00:00Z", "invalid value for `pub_date`: the hour is out of range"},
      {"pub_date", "2025-01-01T12:60:00Z", "invalid value for `pub_date`: the minute is out of range"},
      {"pub_date", "2025-01-01T12:00:61Z", "invalid value for `pub_date`: the second is out of range"},
      {"pub_date", "2025-01-01T12:00:00", "invalid value for `pub_date`: the time zone offset is missing"},
      {"pub_date", "2025-01-01T12:00:00.Z", "invalid value for `pub_date`: expected digits after the decimal point"},
      {"pub_date", "2025-01-01T12:00:00+0800", "invalid value for `pub_date`: expected a time zone offset as +HH:MM"},
      {"pub_date", "2025-01-01T12:00:00+24:00", "invalid value for `pub_date`: the time zone offset is out of range"},
      {"pub_date", "2025-01-01T12:00:00Z trailing", "invalid value for `pub_date`: unexpected text after the date-time"},
  };
  for (const Case& c : cases) {
    // A fresh copy for each row keeps one bad value from hiding the next row's error.
    json bad = m;
    bad[c.key] = c.value;
    const auto e = parse_manifest(bad.dump(), kKeys);
    EXPECT_FALSE(e) << c.key << " = " << c.value;
    EXPECT_EQ(e.error(), c.error) << c.key << " = " << c.value;
  }
  // These are the edges that must pass: second 60 for a leap second, lower-case "t" and "z", a
  // space in place of "T", and 29 February 2000, a leap year because 2000 divides by 400.
  for (const char* good : {"2024-02-29T23:59:60Z", "2025-01-01t00:00:00z", "2025-01-01 00:00:00-05:30", "2000-02-29T00:00:00.5Z"})
    EXPECT_TRUE(check_rfc3339(good)) << good;

  // "[1]" and "null" are valid JSON but not objects, and they must fail with the same prefix as
  // empty or cut-off text.
  for (const char* text : {"", "[1]", "{\"version\":", "null"}) {
    const auto e = parse_manifest(text, kKeys);
    EXPECT_FALSE(e);
    // rfind from position 0 tests whether the message starts with the prefix. What follows depends
    // on the cause and is left open.
    EXPECT_EQ(e.error().rfind("Could not fetch a valid release JSON from the remote: ", 0), 0u) << text << ": " << e.error();
  }
}

}  // namespace
