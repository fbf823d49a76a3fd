// The updater's configuration: the endpoint and the public key are build settings, the running version
// comes from the build, and the limits below hold for the manifest and the package alike.
#pragma once
#include <chrono>
#include <cstdint>
#include <string>

namespace norvane::update {

constexpr std::uint64_t kMaxManifestBytes = 1ull << 20;   // 1 MiB
constexpr std::uint64_t kMaxPackageBytes = 512ull << 20;  // 512 MiB
constexpr std::chrono::milliseconds kConnectTimeout{10000};
constexpr std::chrono::milliseconds kStallLimit{30000};   // no data for this long ends a download

struct UpdaterConfig {
  std::string endpoint;         // the manifest's https address; empty: no update host
  std::string public_key;       // Base64 text of the minisign public-key file
  std::string ca_file;          // the certificate authorities to trust; empty: the system's
  std::string current_version;
  std::string user_agent;
  std::chrono::milliseconds connect_timeout = kConnectTimeout;
  std::chrono::milliseconds stall_limit = kStallLimit;
};

// The configuration this build carries. The public key and the certificate authorities come from the
// build alone. In builds with test hooks, NORVANE_TEST_UPDATE_ENDPOINT (an https address) replaces the
// endpoint and NORVANE_TEST_UPDATE_STALL_MS the stall limit, so tests can point at a host on a port they
// choose at run time; nothing replaces the key.
UpdaterConfig builtin_config();

}  // namespace norvane::update
