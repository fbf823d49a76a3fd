// The process list read from /proc: for each numeric entry the executable's link, argv[0] and comm.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "rag/host.h"

namespace norvane::rag {

namespace {

// Reads at most `max` bytes of a small /proc file; nothing when it cannot be opened or read.
std::optional<std::string> read_small(const std::string& path, std::size_t max) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out;
  char buf[4096];
  bool failed = false;
  while (out.size() < max) {
    const ssize_t n = ::read(fd, buf, std::min(sizeof buf, max - out.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      failed = true;
      break;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (failed) return std::nullopt;
  return out;
}

bool all_digits(const char* s) {
  if (!*s) return false;
  for (; *s; ++s)
    if (*s < '0' || *s > '9') return false;
  return true;
}

// An argv[0] longer than this is not a program name anyone looks for.
constexpr std::size_t kMaxArgv0 = 8192;
constexpr std::size_t kMaxComm = 64;

}  // namespace

std::vector<ProcessInfo> list_processes(const std::string& proc_root) {
  std::vector<ProcessInfo> out;
  DIR* dir = ::opendir(proc_root.c_str());
  if (!dir) return out;
  while (const dirent* e = ::readdir(dir)) {
    if (!all_digits(e->d_name)) continue;
    const std::string base = proc_root + "/" + e->d_name;
    ProcessInfo p;
    char link[4096];
    const ssize_t n = ::readlink((base + "/exe").c_str(), link, sizeof link);
    if (n > 0 && static_cast<std::size_t>(n) < sizeof link) p.exe.assign(link, static_cast<std::size_t>(n));
    if (auto cmd = read_small(base + "/cmdline", kMaxArgv0)) p.argv0 = cmd->substr(0, cmd->find('\0'));
    if (auto comm = read_small(base + "/comm", kMaxComm)) {
      while (!comm->empty() && (comm->back() == '\n' || comm->back() == '\0')) comm->pop_back();
      p.comm = std::move(*comm);
    }
    if (p.exe.empty() && p.argv0.empty() && p.comm.empty()) continue;
    out.push_back(std::move(p));
  }
  ::closedir(dir);
  return out;
}

}  // namespace norvane::rag
