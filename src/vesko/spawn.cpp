#include "spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace vesko::client {

namespace {

// Everything the child may do between fork and exec is async-signal-safe: no allocation, no locks.
[[noreturn]] void fail_child(int report_fd, int err) {
  ssize_t ignored = ::write(report_fd, &err, sizeof err);
  (void)ignored;
  ::_exit(127);
}

void close_from(int first) {
  if (::close_range(static_cast<unsigned>(first), ~0u, 0) == 0) return;
  const long max = ::sysconf(_SC_OPEN_MAX);
  for (long fd = first; fd < (max > 0 ? max : 65536); ++fd) ::close(static_cast<int>(fd));
}

[[noreturn]] void exec_child(const char* path, char* const* argv, char* const* envp, int report_fd, bool detach,
                             int null_fd) {
  if (detach) {
    if (::dup2(null_fd, 0) < 0 || ::dup2(null_fd, 1) < 0 || ::dup2(null_fd, 2) < 0) fail_child(report_fd, errno);
  }
  // The report pipe moves to descriptor 3 (close-on-exec, so a successful exec closes it); everything
  // above it goes.
  if (report_fd != 3) {
    if (::dup3(report_fd, 3, O_CLOEXEC) < 0) fail_child(report_fd, errno);
    report_fd = 3;
  }
  close_from(4);

  struct sigaction dfl{};
  dfl.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  ::execve(path, argv, envp);
  fail_child(report_fd, errno);
}

// Moves a descriptor above the three standard ones (they may be closed in the client, so that a new
// descriptor lands on 0, 1 or 2 and would be overwritten in the child).
int above_stdio(int fd) {
  if (fd < 0 || fd > 2) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ::close(fd);
  return moved;
}

}  // namespace

std::vector<std::string> current_environment() {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
  return out;
}

std::vector<std::string> environment_without(const std::string& name) {
  std::vector<std::string> out;
  const std::string prefix = name + "=";
  for (char** e = environ; e && *e; ++e) {
    if (std::strncmp(*e, prefix.c_str(), prefix.size()) == 0) continue;
    out.emplace_back(*e);
  }
  return out;
}

Status spawn_program(const std::string& exe, const std::vector<std::string>& args, const std::vector<std::string>& env,
                     bool detach) {
  // All memory the children need is prepared here, before any fork.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(exe.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  int null_fd = -1;
  if (detach) {
    null_fd = above_stdio(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (null_fd < 0) return fail(std::strerror(errno));
  }
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    const int err = errno;
    if (null_fd >= 0) ::close(null_fd);
    return fail(std::strerror(err));
  }
  report[0] = above_stdio(report[0]);
  report[1] = above_stdio(report[1]);
  if (report[0] < 0 || report[1] < 0) {
    const int err = errno;
    if (report[0] >= 0) ::close(report[0]);
    if (report[1] >= 0) ::close(report[1]);
    if (null_fd >= 0) ::close(null_fd);
    return fail(std::strerror(err));
  }

  const pid_t middle = ::fork();
  if (middle < 0) {
    const int err = errno;
    ::close(report[0]);
    ::close(report[1]);
    if (null_fd >= 0) ::close(null_fd);
    return fail(std::strerror(err));
  }
  if (middle == 0) {
    ::close(report[0]);
    if (detach && ::setsid() < 0) fail_child(report[1], errno);
    const pid_t grandchild = ::fork();
    if (grandchild < 0) fail_child(report[1], errno);
    if (grandchild > 0) ::_exit(0);
    exec_child(exe.c_str(), argv.data(), envp.data(), report[1], detach, null_fd);
  }

  ::close(report[1]);
  if (null_fd >= 0) ::close(null_fd);
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  // The pipe closes without data when exec succeeded; otherwise it carries the child's errno.
  int child_errno = 0;
  std::size_t got = 0;
  char* dst = reinterpret_cast<char*>(&child_errno);
  while (got < sizeof child_errno) {
    const ssize_t n = ::read(report[0], dst + got, sizeof child_errno - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(report[0]);
  if (got == sizeof child_errno) return fail(std::strerror(child_errno));
  if (got != 0) return fail("the program could not be started");
  return ok();
}

}  // namespace vesko::client
