// Helpers of the update tests: scratch folders, running programs, fresh minisign keys and signatures made
// by the real minisign program, tar.gz packages written with libarchive, and the local HTTPS update host
// (tests/fixtures/update-host.mjs) with its routes in a file.
#pragma once
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <signal.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

extern char** environ;

namespace update_test {

inline std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_text(const std::string& path, const std::string& data, mode_t mode = 0644) {
  {
    std::ofstream out(path + ".part", std::ios::binary | std::ios::trunc);
    out << data;
  }
  ::chmod((path + ".part").c_str(), mode);
  if (::rename((path + ".part").c_str(), path.c_str()) != 0) throw std::runtime_error("rename " + path);
}

struct TempDir {
  std::string path;
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vesko-update-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    path = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string operator/(const std::string& name) const { return path + "/" + name; }
  // The names in the folder, sorted.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(path)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

// Runs a program (looked up in PATH) to its end; answers its exit status.
inline int run(std::vector<std::string> args, const std::string& cwd = "") {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) throw std::runtime_error("cannot start " + args[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string base64(const std::string& bytes) {
  if (sodium_init() < 0) throw std::runtime_error("sodium");
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// A fresh minisign key pair made by the real minisign program.
struct Signer {
  TempDir dir;
  Signer() {
    if (run({"minisign", "-G", "-W", "-p", dir / "key.pub", "-s", dir / "key.sec"}) != 0)
      throw std::runtime_error("minisign -G failed");
  }
  // The public key as the build setting holds it: Base64 of the public-key file.
  std::string public_key() const { return base64(read_text(dir / "key.pub")); }
  // The signature file minisign writes for `bytes`; `legacy` for the pure "Ed" form, else prehashed "ED".
  std::string signature_file(const std::string& bytes, bool legacy = false, const std::string& trusted = "") const {
    write_text(dir / "msg", bytes);
    std::vector<std::string> args = {"minisign", "-S", "-s", dir / "key.sec", "-m", dir / "msg", "-x", dir / "msg.sig"};
    if (legacy) args.push_back("-l");
    if (!trusted.empty()) {
      args.push_back("-t");
      args.push_back(trusted);
    }
    if (run(args) != 0) throw std::runtime_error("minisign -S failed");
    return read_text(dir / "msg.sig");
  }
  // The manifest's form: Base64 of the signature file.
  std::string signature(const std::string& bytes, bool legacy = false) const {
    return base64(signature_file(bytes, legacy));
  }
};

struct Member {
  std::string name;
  std::string data;
  unsigned type = AE_IFREG;
  unsigned mode = 0755;
  std::string link;  // symlink target or hard-link name
  Member(std::string n, std::string d, unsigned t = AE_IFREG, unsigned m = 0755, std::string l = "")
      : name(std::move(n)), data(std::move(d)), type(t), mode(m), link(std::move(l)) {}
};

// A gzip-compressed tar archive (pax) of `members`, in memory.
inline std::string targz(const std::vector<Member>& members) {
  struct archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  std::vector<char> buf(8 << 20);
  size_t used = 0;
  for (;;) {
    if (archive_write_open_memory(a, buf.data(), buf.size(), &used) != ARCHIVE_OK) throw std::runtime_error("archive");
    bool ok = true;
    for (const Member& m : members) {
      struct archive_entry* e = archive_entry_new();
      archive_entry_set_pathname(e, m.name.c_str());
      archive_entry_set_filetype(e, m.type);
      archive_entry_set_perm(e, m.mode);
      if (m.type == AE_IFREG && m.link.empty()) archive_entry_set_size(e, static_cast<la_int64_t>(m.data.size()));
      if (m.type == AE_IFLNK) archive_entry_set_symlink(e, m.link.c_str());
      if (m.type == AE_IFREG && !m.link.empty()) archive_entry_set_hardlink(e, m.link.c_str());
      if (m.type == AE_IFCHR) archive_entry_set_rdev(e, makedev(1, 3));
      if (archive_write_header(a, e) != ARCHIVE_OK) ok = false;
      if (ok && m.type == AE_IFREG && m.link.empty() && !m.data.empty() &&
          archive_write_data(a, m.data.data(), m.data.size()) < 0)
        ok = false;
      archive_entry_free(e);
    }
    if (archive_write_close(a) != ARCHIVE_OK) ok = false;
    if (ok) break;
    throw std::runtime_error(std::string("archive: ") + archive_error_string(a));
  }
  archive_write_free(a);
  return std::string(buf.data(), used);
}

// The local HTTPS update host, run by node with its routes in a file it re-reads at every request.
class Host {
 public:
  Host() {
    routes_ = dir_ / "routes.json";
    set_routes(nlohmann::json::object());
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::vector<std::string> args = {NODE_PROGRAM, UPDATE_HOST_SCRIPT, "--cert", std::string(UPDATE_FIXTURE_DIR) + "/host.pem",
                                     "--key", std::string(UPDATE_FIXTURE_DIR) + "/host.key", "--routes", routes_};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) throw std::runtime_error("node");
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    log_ = ::fdopen(out[0], "r");
    char line[256];
    if (!std::fgets(line, sizeof line, log_) || std::sscanf(line, "listening %d", &port_) != 1)
      throw std::runtime_error("the update host did not start");
  }
  ~Host() {
    ::kill(pid_, SIGTERM);
    int st = 0;
    ::waitpid(pid_, &st, 0);
    if (log_) std::fclose(log_);
  }
  std::string url(const std::string& p) const { return "https://127.0.0.1:" + std::to_string(port_) + p; }
  // Routes as the host reads them; a body is given as text and written to a file of its own.
  void set_routes(const nlohmann::json& routes) { write_text(routes_, routes.dump()); }
  std::string body_file(const std::string& name, const std::string& bytes) {
    write_text(dir_ / name, bytes);
    return dir_ / name;
  }
  // The next request the host has seen, as {method, path, accept, userAgent}.
  nlohmann::json next_request() {
    char line[4096];
    if (!std::fgets(line, sizeof line, log_)) return nullptr;
    return nlohmann::json::parse(line);
  }

 private:
  TempDir dir_;
  std::string routes_;
  pid_t pid_ = 0;
  int port_ = 0;
  FILE* log_ = nullptr;
};

}  // namespace update_test
