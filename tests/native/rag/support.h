// Shared pieces of the bridge tests: a scratch folder removed at the end, file helpers, a fake system
// (environment map, scripted process list, fixed clock, recorded starts and URI hand-overs) and the real
// dispatcher with the bridge's commands registered on it.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/json.h"
#include "core/dispatcher.h"
#include "rag/commands.h"
#include "rag/host.h"

namespace rag_test {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "vesko-rag-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

inline void write_file(const std::string& path, const std::string& data, unsigned mode = 0644) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << data;
  ::chmod(path.c_str(), mode);
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Every name in `dir` (hidden ones included), sorted.
inline std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

struct FakeSystem {
  std::map<std::string, std::string> env;
  std::vector<norvane::rag::ProcessInfo> procs;
  std::chrono::system_clock::time_point now = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
  int process_lists = 0;
  struct Start {
    std::string path;
    std::vector<std::string> argv;
  };
  std::vector<Start> starts;
  std::string start_error;  // non-empty: starts fail with this text
  std::vector<std::string> uris;
  std::string uri_error;

  norvane::rag::Host host() {
    norvane::rag::Host h;
    h.env = [this](const std::string& n) -> std::optional<std::string> {
      auto it = env.find(n);
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
    h.processes = [this] {
      ++process_lists;
      return procs;
    };
    h.now = [this] { return now; };
    h.start = [this](const std::string& path, const std::vector<std::string>& argv) -> vesko::Status {
      starts.push_back({path, argv});
      if (!start_error.empty()) return vesko::fail(start_error);
      return vesko::ok();
    };
    h.open_uri = [this](const std::string& uri) -> vesko::Status {
      uris.push_back(uri);
      if (!uri_error.empty()) return vesko::fail(uri_error);
      return vesko::ok();
    };
    return h;
  }
};

// A command's answer: the result as compact JSON text, or the error text.
struct Answer {
  bool ok = false;
  std::string text;   // result as JSON text when ok
  std::string error;  // error text otherwise
  nlohmann::json value() const { return nlohmann::json::parse(text); }
};

// The real dispatcher with the bridge's commands on a given system.
class Commands {
 public:
  explicit Commands(norvane::rag::Host host) { norvane::rag::register_rag_commands(d_, std::move(host)); }
  Answer call(const std::string& name, const nlohmann::json& args = nlohmann::json::object()) {
    Answer a;
    d_.invoke_handler(name, args, [&a](bool ok, const norvane::ordered_json& v, const std::string& e) {
      a.ok = ok;
      if (ok) a.text = vesko::jsonx::dump(v);
      a.error = e;
    });
    return a;
  }

 private:
  norvane::Dispatcher d_;
};

}  // namespace rag_test
