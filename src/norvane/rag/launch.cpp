// Starting a program detached, without a shell. Two forks: the first child starts a session of its own and
// forks the program's process, then ends at once and is reaped here, so the program is reparented to the
// system and never becomes a zombie of this one. A close-on-exec pipe carries the errno of a failed exec
// (or fork) back; the pipe closing empty means the program is running. Between fork and exec only
// async-signal-safe calls are made.
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "rag/host.h"

extern char** environ;

namespace norvane::rag {

namespace {

#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

// Descriptors marked close-on-exec one by one when the kernel has no close_range.
constexpr int kMaxDescriptors = 65536;

[[noreturn]] void report_and_exit(int fd, int err) {
  ssize_t ignored = ::write(fd, &err, sizeof err);
  (void)ignored;
  ::_exit(127);
}

// Every descriptor from 3 up is closed by the exec (the error pipe stays open until then).
void close_inherited(int open_max) {
#ifdef SYS_close_range
  if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
#endif
  for (int fd = 3; fd < open_max; ++fd) {
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
}

}  // namespace

vesko::Status start_detached(const std::string& path, const std::vector<std::string>& argv) {
  if (path.empty() || path.find('\0') != std::string::npos) return vesko::fail("No such file or directory");
  // Everything the children use is prepared before the fork.
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  if (args.empty()) args.push_back(const_cast<char*>(path.c_str()));
  args.push_back(nullptr);
  long open_max_l = ::sysconf(_SC_OPEN_MAX);
  const int open_max = open_max_l > 0 && open_max_l < kMaxDescriptors ? static_cast<int>(open_max_l) : kMaxDescriptors;
  sigset_t no_signals;
  sigemptyset(&no_signals);

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return vesko::fail(std::strerror(errno));
  const pid_t child = ::fork();
  if (child < 0) {
    const int err = errno;
    ::close(fds[0]);
    ::close(fds[1]);
    return vesko::fail(std::strerror(err));
  }
  if (child == 0) {
    ::close(fds[0]);
    ::setsid();
    const pid_t program = ::fork();
    if (program < 0) report_and_exit(fds[1], errno);
    if (program > 0) ::_exit(0);
    // The program's process.
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
    ::sigprocmask(SIG_SETMASK, &no_signals, nullptr);
    const int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd < 0) report_and_exit(fds[1], errno);
    for (int fd = 0; fd < 3; ++fd)
      if (::dup2(null_fd, fd) < 0) report_and_exit(fds[1], errno);
    if (null_fd > 2) ::close(null_fd);
    close_inherited(open_max);
    ::execve(path.c_str(), args.data(), environ);
    report_and_exit(fds[1], errno);
  }

  ::close(fds[1]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int err = 0;
  std::size_t got = 0;
  char* buf = reinterpret_cast<char*>(&err);
  while (got < sizeof err) {
    const ssize_t n = ::read(fds[0], buf + got, sizeof err - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fds[0]);
  if (got == sizeof err) return vesko::fail(std::strerror(err));
  if (got != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return vesko::fail("the program could not be started");
  return vesko::ok();
}

}  // namespace norvane::rag
