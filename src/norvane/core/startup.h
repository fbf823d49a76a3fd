// Process-wide values set by the argument scan, and the built-in configuration.
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace norvane {

// The version is not here: it comes from the build (core/version.h).
struct BuiltinConfig {
  static constexpr const char* kProductName = "Vesko";
  static constexpr const char* kIdentifier = "com.norvane.desktop";
  static constexpr const char* kDescription = "Vesko - Understand, not just look up.";
  static constexpr const char* kWindowLabel = "main";
  static constexpr const char* kWindowTitle = "vesko";
  static constexpr const char* kEntryPage = "index.html";
  static constexpr int kWidth = 1180;
  static constexpr int kHeight = 780;
  static constexpr int kMinWidth = 900;
  static constexpr int kMinHeight = 600;
  // Build settings; empty unless the build was configured with them.
  static const char* update_endpoint();
  static const char* update_pubkey();
};

struct ScanResult {
  bool service = false;
  std::optional<std::string> term;
  bool automation = false;
};

// The argument scan: "--service" exactly anywhere; the first argument beginning with "--term=" gives
// the start-up entry (every leading repetition of the prefix removed, White_Space trimmed at both ends,
// nothing when empty). `args` excludes the program name.
ScanResult scan_args(const std::vector<std::string>& args);

// The process-wide slots. Each sits behind its own lock.
void set_service_mode(bool on);
bool service_mode();
void set_startup_term(std::optional<std::string> term);
// Returns the start-up entry and leaves the slot empty.
std::optional<std::string> take_startup_term();

}  // namespace norvane
