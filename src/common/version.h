// The version of this build. Its one source is the project's CMake version: the build generates the one
// translation unit that defines build_version() (cmake/version.cmake), so no file spells it by hand.
#pragma once

namespace vesko {

struct Version {
  const char* text;  // "MAJOR.MINOR.PATCH"
  int major;
  int minor;
  int patch;
};

const Version& build_version();

}  // namespace vesko
