// The real system behind the bridge: the process list read from a /proc tree and from the real /proc, and
// the detached start of a program (own session, /dev/null streams, nothing inherited, no zombie left).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <map>
#include <thread>

#include "rag/stowra.h"
#include "support.h"

extern char** environ;

using namespace rag_test;
using norvane::rag::ProcessInfo;

namespace {

// Waits for a file that another process writes whole and renames into place.
bool wait_for_file(const std::string& path, std::chrono::seconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!fs::exists(path)) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::map<std::string, std::string> parse_report(const std::string& text) {
  std::map<std::string, std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const auto sp = line.find(' ');
    if (line.rfind("fd ", 0) == 0) {
      const auto sp2 = line.find(' ', 3);
      out["fd" + line.substr(3, sp2 - 3)] = line.substr(sp2 + 1);
    } else {
      out[line.substr(0, sp)] = line.substr(sp + 1);
    }
  }
  return out;
}

}  // namespace

TEST(ProcessList, ReadsExeArgv0AndCommOfEveryNumericEntry) {
  TempDir proc;
  fs::create_directories(proc / "101");
  fs::create_symlink("/opt/Stowra/stowra-desktop.exe", proc / "101/exe");
  write_file(proc / "101/cmdline", std::string("/opt/Stowra/stowra-desktop.exe\0--flag\0", 39));
  write_file(proc / "101/comm", "stowra-desktop.\n");
  // Only comm readable (another user's process).
  write_file(proc / "202/comm", "bash\n");
  // Nothing readable: left out. Entries that are not processes: ignored.
  fs::create_directories(proc / "303");
  write_file(proc / "self/comm", "self\n");
  write_file(proc / "sys", "");

  auto list = norvane::rag::list_processes(proc.path());
  std::sort(list.begin(), list.end(), [](const ProcessInfo& a, const ProcessInfo& b) { return a.comm > b.comm; });
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].exe, "/opt/Stowra/stowra-desktop.exe");
  EXPECT_EQ(list[0].argv0, "/opt/Stowra/stowra-desktop.exe");
  EXPECT_EQ(list[0].comm, "stowra-desktop.");
  EXPECT_EQ(list[1].exe, "");
  EXPECT_EQ(list[1].argv0, "");
  EXPECT_EQ(list[1].comm, "bash");
  EXPECT_TRUE(norvane::rag::list_processes(proc / "missing").empty());
}

TEST(ProcessList, TheRealProcLetsTheProbeSeeAProgramNamedStowra) {
  norvane::rag::Host host = norvane::rag::system_host();
  TempDir home;
  host.env = [&home](const std::string& n) -> std::optional<std::string> {
    if (n == "HOME") return home.path();
    if (n == "ProgramFiles") return home / "programs";
    return std::nullopt;
  };

  // A program whose argv[0] names Stowra's build (in a folder of this test's own, so the entry is ours
  // whatever else runs). posix_spawn may return before the new program's arguments are in place, so
  // the test waits for the byte the program writes once it runs.
  int in[2];
  int out[2];
  ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  std::string argv0 = home / "Stowra";
  char wait_arg[] = "wait";
  char* argv[] = {argv0.data(), wait_arg, nullptr};
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, RAG_PROBE_CHILD, &fa, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  ::close(out[1]);
  char ready = 0;
  ASSERT_EQ(::read(out[0], &ready, 1), 1);
  ::close(out[0]);

  const auto list = norvane::rag::list_processes();
  const norvane::rag::StowraStatus s = norvane::rag::probe_stowra(host);
  ::close(in[1]);  // ends the program
  int status = 0;
  ::waitpid(pid, &status, 0);

  const auto ours = std::find_if(list.begin(), list.end(), [&](const ProcessInfo& p) { return p.argv0 == argv0; });
  ASSERT_NE(ours, list.end());
  EXPECT_EQ(ours->exe, RAG_PROBE_CHILD);
  EXPECT_EQ(ours->comm, std::string("rag-probe-child").substr(0, 15));
  EXPECT_TRUE(norvane::rag::is_stowra_process(*ours));
  EXPECT_TRUE(s.running);
  EXPECT_EQ(s.reason, "not_installed");

  // Our own process is in the list with its executable.
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self);
  ASSERT_GT(n, 0);
  EXPECT_TRUE(std::any_of(list.begin(), list.end(), [&](const ProcessInfo& p) { return p.exe == std::string(self, n); }));
}

TEST(StartDetached, ProgramRunsInItsOwnSessionWithNothingInheritedAndNoZombie) {
  TempDir tmp;
  const std::string report = tmp / "report";
  // What a program might inherit: an open descriptor without close-on-exec, SIGPIPE ignored.
  const int leak = ::open("/dev/zero", O_RDONLY);
  ASSERT_GE(leak, 0);
  ::signal(SIGPIPE, SIG_IGN);

  const vesko::Status st = norvane::rag::start_detached(RAG_PROBE_CHILD, {RAG_PROBE_CHILD, "report", report});
  ASSERT_TRUE(st.ok()) << st.error();
  // The go-between has been reaped already: this process has no child left.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);

  ASSERT_TRUE(wait_for_file(report));
  const auto r = parse_report(read_file(report));
  ::close(leak);
  EXPECT_NE(r.at("ppid"), std::to_string(::getpid()));
  EXPECT_NE(r.at("sid"), std::to_string(::getsid(0)));
  EXPECT_EQ(r.at("sigpipe"), "default");
  EXPECT_EQ(r.at("fd0"), "/dev/null");
  EXPECT_EQ(r.at("fd1"), "/dev/null");
  EXPECT_EQ(r.at("fd2"), "/dev/null");
  std::size_t fds = 0;
  for (const auto& [k, v] : r) fds += k.rfind("fd", 0) == 0;
  EXPECT_EQ(fds, 3u) << read_file(report);
}

TEST(StartDetached, FailuresGiveTheSystemsText) {
  TempDir tmp;
  write_file(tmp / "stowra-desktop", "not a program", 0644);
  write_file(tmp / "garbage", std::string("\x7f" "ELF garbage", 12), 0755);
  struct Case {
    std::string path, error;
  };
  const Case cases[] = {
      {tmp / "stowra-desktop", "Permission denied"},
      {tmp / "missing", "No such file or directory"},
      {tmp / "garbage", "Exec format error"},
  };
  for (const Case& c : cases) {
    const vesko::Status st = norvane::rag::start_detached(c.path, {c.path});
    EXPECT_FALSE(st.ok()) << c.path;
    EXPECT_EQ(st.error(), c.error) << c.path;
  }
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);

  // Through rag_open on the real system: a desktop build that cannot be executed.
  norvane::rag::Host host = norvane::rag::system_host();
  host.env = [&tmp](const std::string& n) -> std::optional<std::string> {
    if (n == "ProgramFiles") return tmp.path();
    return std::nullopt;
  };
  write_file(tmp / "Stowra/stowra-desktop", "", 0644);
  const vesko::Status st = norvane::rag::open_stowra(host);
  EXPECT_EQ(st.error(), "Permission denied");
}
