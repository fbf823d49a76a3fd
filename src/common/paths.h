// The application-data folder, shared by norvane and vesko, and small file helpers.
#pragma once
#include <cstddef>
#include <string>

#include "common/result.h"

namespace vesko::paths {

constexpr const char* kAppId = "com.norvane.desktop";

// $APPDATA when set and not empty, else $XDG_DATA_HOME, else $HOME/.local/share; joined with the
// application identifier. Fails, saying why, when no base folder can be found.
Result<std::string> app_data_dir();

// ${XDG_CONFIG_HOME:-$HOME/.config}/com.norvane.desktop
Result<std::string> app_config_dir();

// Creates `dir` and its missing parents; the folders this creates get mode `mode`. An existing folder is
// fine. Fails with the system's error text.
Status make_dirs(const std::string& dir, unsigned mode);

// Writes `data` to `path` atomically: a temporary file in the same folder with mode `mode`, then a rename.
// Fails with the system's error text.
Status write_file_atomic(const std::string& path, const std::string& data, unsigned mode);

// The whole file; fails when it cannot be read or is longer than `max_bytes`.
Result<std::string> read_file(const std::string& path, std::size_t max_bytes = 16u << 20);

// The folder holding the running executable.
std::string exe_dir();

}  // namespace vesko::paths
