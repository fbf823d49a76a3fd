// The application-data folder, shared by norvane and vesko, and small file helpers.
#pragma once
#include <optional>
#include <string>

namespace vesko::paths {

constexpr const char* kAppId = "com.norvane.desktop";

// $APPDATA when set and not empty, else $XDG_DATA_HOME, else $HOME/.local/share; joined with the
// application identifier. Returns nothing (with a reason) when no base folder can be found.
std::optional<std::string> app_data_dir(std::string* error = nullptr);

// ${XDG_CONFIG_HOME:-$HOME/.config}/com.norvane.desktop
std::optional<std::string> app_config_dir(std::string* error = nullptr);

// Creates `dir` and its missing parents; the folders this creates get mode `mode`. An existing folder is
// fine. Returns false with the system's error text.
bool make_dirs(const std::string& dir, unsigned mode, std::string* error);

// Writes `data` to `path` atomically: a temporary file in the same folder with mode `mode`, then a rename.
bool write_file_atomic(const std::string& path, const std::string& data, unsigned mode, std::string* error);

std::optional<std::string> read_file(const std::string& path, std::size_t max_bytes = 16u << 20);

// The folder holding the running executable.
std::string exe_dir();

}  // namespace vesko::paths
