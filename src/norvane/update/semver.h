// Semantic versions and their order, for the no-downgrade rule: an update is offered only when the
// manifest's version is newer than the running one.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace norvane::update {

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // pre-release identifiers; empty for a release
};

// "MAJOR[.MINOR[.PATCH]][-PRE][+BUILD]": missing minor and patch numbers count as 0; build metadata is
// checked for its characters and otherwise ignored. The error text says what is wrong.
vesko::Result<Version> parse_version(std::string_view text);

// Semantic-version precedence: negative, zero or positive. A pre-release comes before its release;
// pre-release identifiers compare one by one, numbers by value and before words, a shorter list first.
int compare_versions(const Version& a, const Version& b);

}  // namespace norvane::update
