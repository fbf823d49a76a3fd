/*
 * Replaces the installed programs with those of a package and starts the new one. place_programs
 * writes each program to a temporary file in the target folder, gives the old files a second name,
 * and only then renames the new files into place, undoing earlier renames if a later one fails.
 * Its progress is kept in one Slot per program, whose destructor clears leftover names on every
 * return. LinuxInstaller::install runs that first, then starts the new program, and ends this
 * process only once the start has succeeded.
 */
#include "update/install.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include "common/log.h"
#include "update/package.h"

extern char** environ;

namespace norvane::update {

namespace {

std::string sys_error(int err) { return "install: " + std::string(std::strerror(err)); }

std::string random_suffix() {
  std::random_device rd;
  char buf[17];
  // Two 32-bit values give 16 hex digits, which with the closing zero fill the 17 bytes.
  std::snprintf(buf, sizeof buf, "%08x%08x", rd(), rd());
  return buf;
}

vesko::Status write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return vesko::fail(sys_error(errno));
    }
    // A write may take only part of the data, so the loop goes on with what is left.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return vesko::ok();
}

// One program on its way into place. The destructor removes what a failed install leaves behind.
struct Slot {
  // Borrowed from the DirFd in place_programs; the slot does not close it.
  int dirfd = -1;
  std::string name;
  std::string tmp;      // the new file, until it is renamed into place
  std::string backup;   // a second name of the old file, kept until both renames have succeeded
  int fd = -1;
  bool had_old = false;
  mode_t mode = 0755;
  bool placed = false;

  ~Slot() {
    if (fd >= 0) ::close(fd);
    if (!tmp.empty() && !placed) ::unlinkat(dirfd, tmp.c_str(), 0);
    // This runs after success too, when the old file's second name is no longer needed. After an
    // undo the name is already cleared.
    if (!backup.empty()) ::unlinkat(dirfd, backup.c_str(), 0);
  }
};

struct DirFd {
  int fd = -1;
  ~DirFd() {
    if (fd >= 0) ::close(fd);
  }
};

// Starts `path` with `args` in a session of its own; it outlives this process.
vesko::Status start_detached(const std::string& path, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::string arg0 = path;
  argv.push_back(arg0.data());
  // argv needs writable strings, so the arguments are copied. The copy must not change size once
  // its pointers are taken.
  std::vector<std::string> copy = args;
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_init(&actions);
  sigset_t none;
  sigemptyset(&none);
  // A child inherits the caller's signal mask; the empty one keeps it from starting with signals
  // blocked.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
  // Only descriptors 0 to 2 stay open, so the new program does not hold on to this process's files
  // or sockets.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number itself instead of setting errno.
  if (rc != 0) return vesko::fail(std::strerror(rc));
  return vesko::ok();
}

}  // namespace

vesko::Result<std::string> running_program_folder() {
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return vesko::fail(sys_error(errno));
  // readlink writes no closing zero, so the string is built from the returned length.
  const std::string p(buf, static_cast<std::size_t>(n));
  const auto slash = p.rfind('/');
  if (slash == std::string::npos) return vesko::fail("install: the program's folder is unknown");
  // "/opt/app/norvane" gives "/opt/app"; for "/norvane" the slash is at 0 and one character is
  // kept, giving "/" instead of an empty text.
  return p.substr(0, slash == 0 ? 1 : slash);
}

vesko::Status place_programs(const std::string& folder, std::string_view package, const RenameAt& rename_at) {
  auto sizes = check_package(package);
  if (!sizes) return vesko::fail("install: " + sizes.error());

  // Declared before the slots so that it is destroyed after them: their destructors still unlink
  // through this descriptor.
  DirFd dir;
  dir.fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir.fd < 0) return vesko::fail(sys_error(errno));

  const auto& programs = package_programs();
  std::vector<Slot> slots(programs.size());
  for (std::size_t i = 0; i < programs.size(); ++i) {
    Slot& s = slots[i];
    s.dirfd = dir.fd;
    s.name = programs[i];
    struct stat st{};
    if (::fstatat(dir.fd, s.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      // A symbolic link is refused here as well, since the lookup does not follow it.
      if (!S_ISREG(st.st_mode)) return vesko::fail("install: `" + s.name + "` in the program folder is not a plain file");
      s.had_old = true;
      // The mask keeps only the permission bits: 04755 becomes 0755.
      s.mode = st.st_mode & 0777;
    } else if (errno != ENOENT) {
      return vesko::fail(sys_error(errno));
    }
    const std::string tmp = "." + s.name + ".new-" + random_suffix();
    s.fd = ::openat(dir.fd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (s.fd < 0) return vesko::fail(sys_error(errno));
    // Set only after the exclusive create succeeded, so the destructor cannot remove a file this
    // call did not make.
    s.tmp = tmp;
  }

  auto unpacked = unpack_package(package, [&](std::size_t i, std::string_view data) { return write_all(slots[i].fd, data); });
  // Errors from write_all already begin with "install: ", so the prefix is added only where it is
  // lacking.
  if (!unpacked) return vesko::fail(unpacked.error().rfind("install: ", 0) == 0 ? unpacked.error() : "install: " + unpacked.error());

  for (Slot& s : slots) {
    // The file was created with 0600 and gets its final mode only when complete; syncing before
    // the rename keeps the final name from pointing at unwritten data.
    if (::fchmod(s.fd, s.mode) != 0 || ::fsync(s.fd) != 0) return vesko::fail(sys_error(errno));
    const int fd = s.fd;
    // Cleared before closing, so the destructor does not close the same number again.
    s.fd = -1;
    if (::close(fd) != 0) return vesko::fail(sys_error(errno));
  }
  // A second name for each old file, so a failed rename further on can put it back.
  for (Slot& s : slots) {
    if (!s.had_old) continue;
    const std::string backup = "." + s.name + ".old-" + random_suffix();
    // A hard link leaves the old name in place, so the program can be found under it until the
    // rename replaces it in one step.
    if (::linkat(dir.fd, s.name.c_str(), dir.fd, backup.c_str(), 0) != 0) return vesko::fail(sys_error(errno));
    s.backup = backup;
  }

  const RenameAt do_rename = rename_at ? rename_at : RenameAt(::renameat);
  for (std::size_t i = 0; i < slots.size(); ++i) {
    Slot& s = slots[i];
    if (do_rename(dir.fd, s.tmp.c_str(), dir.fd, s.name.c_str()) == 0) {
      s.placed = true;
      continue;
    }
    // Saved because the undo calls below may overwrite errno.
    const int err = errno;
    for (std::size_t j = 0; j < i; ++j) {  // undo the programs already placed
      Slot& p = slots[j];
      // The undo calls the system's rename directly, so a replaced rename_at does not affect it.
      // If the second rename fails (i = 1), slot 0 gets its old file back, or loses its new one if
      // there was none before.
      if (p.had_old && ::renameat(dir.fd, p.backup.c_str(), dir.fd, p.name.c_str()) == 0) p.backup.clear();
      else if (!p.had_old) ::unlinkat(dir.fd, p.name.c_str(), 0);
    }
    ::fsync(dir.fd);
    return vesko::fail(sys_error(err));
  }
  ::fsync(dir.fd);
  return vesko::ok();
}

vesko::Status LinuxInstaller::install(const std::string& version, std::string package) {
  auto folder = opts_.folder ? opts_.folder() : running_program_folder();
  if (!folder) return folder.error_value();
  auto placed = place_programs(*folder, package);
  package.clear();
  package.shrink_to_fit();
  if (!placed) return placed;

  const std::vector<std::string> args = opts_.restart_args ? opts_.restart_args() : std::vector<std::string>();
  // For the root folder the prefix is left empty, so the path does not begin with two slashes.
  const std::string program = (*folder == "/" ? std::string() : *folder) + "/" + package_programs().front();
  // The new files stay in place if the start fails; this process then keeps running and reports
  // it.
  if (auto started = start_detached(program, args); !started)
    return vesko::fail("install: version " + version + " is installed, but it could not be started: " + started.error());
  vesko::log_info("update " + version + " installed; the new norvane has started");
  if (opts_.before_exit) opts_.before_exit();
  if (opts_.end_process) {
    opts_.end_process();
  } else {
    // _exit does not flush stdio buffers, so that is done first.
    std::fflush(nullptr);
    ::_exit(0);
  }
  // Reached only when a supplied end_process returns.
  return vesko::ok();
}

}  // namespace norvane::update
