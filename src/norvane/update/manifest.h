// The update manifest the update host serves at the endpoint: the offered version, optional notes and
// publication date, and the package's address and signature for this platform (from `platforms`, or the
// top-level `url` and `signature` of a manifest that serves one platform only).
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace norvane::update {

struct Release {
  std::string version;               // as the manifest writes it (already checked to be a version)
  std::optional<std::string> notes;  // none when absent
  std::optional<std::string> pub_date;
  std::string url;                   // the package's download address (https)
  std::string signature;             // Base64 text of the package's minisign signature
  nlohmann::json entry;              // the whole platform entry
};

// Platform keys of this build in the order they are looked for: the kind-qualified key first.
const std::vector<std::string>& platform_keys();

// Reads the manifest text. `keys` are the platform keys to look for, best first.
vesko::Result<Release> parse_manifest(std::string_view text, const std::vector<std::string>& keys);

// An RFC 3339 date-time ("2025-01-31T12:00:00Z", with optional fractions and a numeric offset). The error
// text names what does not parse.
vesko::Status check_rfc3339(std::string_view text);

}  // namespace norvane::update
