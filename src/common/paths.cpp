/*
 * Finds the application's folders from the environment and does small file work through plain
 * system calls. Failures come back as text in a Result or Status, except in exe_dir, which falls
 * back to ".". Nothing is cached, so each call reads the environment or the disk afresh. The two
 * folder functions only build a path; creating it is up to make_dirs.
 */
#include "paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

namespace vesko::paths {

namespace {
// An unset variable and an empty one look the same to callers, so both lead on to the next choice.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}
std::string join(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  return a.back() == '/' ? a + b : a + "/" + b;
}
}  // namespace

Result<std::string> app_data_dir() {
  std::string base = env("APPDATA");
  if (base.empty()) base = env("XDG_DATA_HOME");
  if (base.empty()) {
    const std::string home = env("HOME");
    if (home.empty()) return fail("no APPDATA, XDG_DATA_HOME or HOME in the environment");
    base = join(home, ".local/share");
  }
  return join(base, kAppId);
}

Result<std::string> app_config_dir() {
  std::string base = env("XDG_CONFIG_HOME");
  if (base.empty()) {
    const std::string home = env("HOME");
    if (home.empty()) return fail("no XDG_CONFIG_HOME or HOME in the environment");
    base = join(home, ".config");
  }
  return join(base, kAppId);
}

Status make_dirs(const std::string& dir, unsigned mode) {
  if (dir.empty()) return fail("empty folder name");
  std::string cur;
  std::size_t i = 0;
  // Each pass handles the path up to the next slash: "/a/b" gives "" (skipped), "/a", then "/a/b".
  // Parents thus exist before their children.
  while (i <= dir.size()) {
    const std::size_t slash = dir.find('/', i);
    const std::size_t end = slash == std::string::npos ? dir.size() : slash;
    cur = dir.substr(0, end);
    i = end + 1;
    if (cur.empty()) continue;
    if (::mkdir(cur.c_str(), mode) != 0) {
      if (errno == EEXIST) {
        // Something of that name exists. stat follows symbolic links, so a link to a folder is
        // accepted, and continue skips the chmod so that an existing folder keeps its mode.
        struct stat st{};
        if (::stat(cur.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        return fail("mkdir " + cur + ": not a folder");
      }
      return fail(std::string(std::strerror(errno)) + " (" + cur + ")");
    }
    ::chmod(cur.c_str(), mode);  // not subject to the umask
    if (slash == std::string::npos) break;
  }
  return ok();
}

Status write_file_atomic(const std::string& path, const std::string& data, unsigned mode) {
  std::random_device rd;
  // The temporary file sits beside the target because rename cannot cross file systems. The
  // process id and a random number keep concurrent writers apart, and O_EXCL makes a clash fail
  // instead of overwriting.
  const std::string tmp = path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(rd());
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return fail(std::strerror(errno));
  ::fchmod(fd, mode);
  std::size_t off = 0;
  while (off < data.size()) {
    // write may take only part of the data, so off moves on by what was taken.
    const ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The text is saved first, because the clean-up calls may change errno.
      const std::string why = std::strerror(errno);
      ::close(fd);
      ::unlink(tmp.c_str());
      return fail(why);
    }
    off += static_cast<std::size_t>(n);
  }
  // The data is flushed before the rename, so that a crash does not leave path naming a
  // half-written file. close is checked as well, since some file systems report write errors only
  // there.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    const std::string why = std::strerror(errno);
    ::unlink(tmp.c_str());
    return fail(why);
  }
  // rename replaces an existing file in one step: a reader opening path gets either the old
  // content or the new.
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const std::string why = std::strerror(errno);
    ::unlink(tmp.c_str());
    return fail(why);
  }
  return ok();
}

Result<std::string> read_file(const std::string& path, std::size_t max_bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(std::strerror(errno));
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const std::string why = std::strerror(errno);
      ::close(fd);
      return fail(why);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    // Checked after each chunk, so at most one 64 KiB buffer is held beyond the limit. A file of
    // exactly max_bytes is accepted.
    if (out.size() > max_bytes) {
      ::close(fd);
      return fail("longer than " + std::to_string(max_bytes) + " bytes");
    }
  }
  ::close(fd);
  return out;
}

std::string exe_dir() {
  char buf[4096];
  // readlink adds no terminating zero, so the string is built from the returned length.
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string p(buf, static_cast<std::size_t>(n));
  const auto slash = p.rfind('/');
  // An executable directly under the root gives "/" and not an empty string; "/opt/x/app" gives
  // "/opt/x".
  return slash == std::string::npos ? std::string(".") : p.substr(0, slash == 0 ? 1 : slash);
}

}  // namespace vesko::paths
