// The bridge to Stowra, the separate knowledge-base program that takes in Markdown files dropped into an
// inbox folder inside its vault. The bridge never talks to Stowra and never writes its data: it reads
// Stowra's configuration file (never more than kConfigMaxBytes), looks for its executables, reads the
// process list, writes one article file into the inbox and can start the desktop build.
//
// Nothing is kept between calls: every probe reads the configuration, searches the executables and the
// process list afresh. Every problem with the configuration is a status, never an error. Where things are:
//   configuration  ${APPDATA:-${XDG_CONFIG_HOME:-$HOME/.config}}/stowra/config.json
//   executables    ${LOCALAPPDATA:-${XDG_DATA_HOME:-$HOME/.local/share}}/Stowra/<name>,
//                  the same base + /Programs/Stowra/<name>, ${ProgramFiles:-/opt}/Stowra/<name>,
//                  each name first as written (".exe") and then without ".exe"
//   inbox          <vault>/_inbox_mcp/Vesko/Vesko-<seconds>-<cleaned title>.md
// An empty variable counts as unset. The inbox file is written to a hidden temporary file in the inbox and
// renamed into place, so a running Stowra never takes in half a file.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "rag/host.h"

namespace norvane::rag {

constexpr std::size_t kConfigMaxBytes = 1u << 20;

// Reasons and the failure codes the page tells apart by their text.
constexpr const char* kReasonOk = "ok";
constexpr const char* kNotReady = "not_ready";
constexpr const char* kNotInstalled = "not_installed";
constexpr const char* kEmptyArticle = "empty_article";
constexpr const char* kNotGui = "not_gui";
constexpr const char* kNotReadyMessage = "Stowra 还没有设置知识库（vault）";
constexpr const char* kNotInstalledMessage = "没有检测到 Stowra";

struct StowraStatus {
  bool installed = false;
  bool ready = false;
  bool running = false;
  bool auto_ingest = true;
  std::optional<std::string> vault;   // vault_path as written in the configuration
  std::optional<std::string> binary;  // the executable found
  std::string reason = kNotInstalled;
  std::string message = kNotInstalledMessage;
};

// The status as the page receives it, keys in the order of the fields above.
nlohmann::ordered_json to_json(const StowraStatus& s);

// The configuration file's path; nothing when no base folder can be found.
std::optional<std::string> stowra_config_path(const Host& host);
// Every executable candidate, in the order they are tried.
std::vector<std::string> stowra_exe_candidates(const Host& host);
// The first candidate that is a regular file.
std::optional<std::string> find_stowra_exe(const Host& host);
// True when the process is one of Stowra's builds (by its executable's name, argv[0]'s name or comm).
bool is_stowra_process(const ProcessInfo& p);

StowraStatus probe_stowra(const Host& host);

// Writes `markdown` as an article file into the inbox. The reply holds auto_ingest, mode ("auto" when
// Stowra runs and takes files in by itself, else "open"), ok, path and running, keys sorted.
vesko::Result<nlohmann::json> export_article(const Host& host, const std::string& markdown,
                                             const std::string& filename_hint);

// Starts Stowra's desktop build: "not_installed", "not_gui" when the first executable found is not the
// desktop build, else the start's own error text.
vesko::Status open_stowra(const Host& host);

}  // namespace norvane::rag
