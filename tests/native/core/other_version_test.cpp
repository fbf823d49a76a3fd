// A program linked with another version's object library reports that version, not the project's: this
// is how a test build makes a second norvane of another version (see norvane_program in
// src/norvane/CMakeLists.txt).
#include <gtest/gtest.h>

#include <string>

#include "common/version.h"
#include "core/startup.h"

TEST(BuildVersion, AnotherVersionLinkedAheadOfTheLibraries) {
  EXPECT_STREQ(norvane::BuiltinConfig::version(), "98.76.5");
  const vesko::Version& v = vesko::build_version();
  EXPECT_EQ(v.major, 98);
  EXPECT_EQ(v.minor, 76);
  EXPECT_EQ(v.patch, 5);
  EXPECT_NE(std::string(v.text), VESKO_CMAKE_VERSION);
}
