// Unpacking a package and placing its programs: the refused members, the programs written beside the old
// ones with the old permission bits, an unwritable folder and a failing second rename that change nothing,
// and the restart of the new program in the same mode.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support.h"
#include "update/install.h"
#include "update/package.h"

using namespace norvane::update;
using update_test::Member;
using update_test::read_text;
using update_test::targz;
using update_test::TempDir;
using update_test::write_text;

namespace {

const std::string kNewNorvane = "#!/bin/sh\necho new norvane \"$@\"\n";
const std::string kNewVesko = "new vesko\n";

std::string good_package() {
  return targz({{"norvane", kNewNorvane}, {"vesko", kNewVesko}});
}

// A folder with the old programs in it.
struct Installed {
  TempDir dir;
  Installed(mode_t norvane_mode = 0755, mode_t vesko_mode = 0755) {
    write_text(dir / "norvane", "old norvane", norvane_mode);
    write_text(dir / "vesko", "old vesko", vesko_mode);
  }
  void expect_unchanged(const char* what) const {
    EXPECT_EQ(read_text(dir / "norvane"), "old norvane") << what;
    EXPECT_EQ(read_text(dir / "vesko"), "old vesko") << what;
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"norvane", "vesko"})) << what << ": nothing left behind";
  }
};

mode_t mode_of(const std::string& path) {
  struct stat st{};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(Package, RefusedMembers) {
  const Member norvane{"norvane", "n"}, vesko{"vesko", "v"};
  struct Case {
    const char* what;
    std::vector<Member> members;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"another member", {norvane, vesko, {"README", "x"}}, "the member `README` is not one of the programs"},
      {"an absolute path", {{"/usr/bin/norvane", "n"}, vesko}, "the member `/usr/bin/norvane` has an absolute path"},
      {"a way out of the folder", {{"../norvane", "n"}, vesko}, "the member `../norvane` leads out of its folder"},
      {"a way out further in", {norvane, {"bin/../../vesko", "v"}}, "the member `bin/../../vesko` leads out of its folder"},
      {"a symbolic link", {{"norvane", "", AE_IFLNK, 0777, "/bin/sh"}, vesko}, "the member `norvane` is a link"},
      {"a hard link", {norvane, {"vesko", "", AE_IFREG, 0755, "norvane"}}, "the member `vesko` is a link"},
      {"a device", {norvane, {"vesko", "", AE_IFCHR, 0666}}, "the member `vesko` is a device"},
      {"a pipe", {norvane, {"vesko", "", AE_IFIFO, 0666}}, "the member `vesko` is a device"},
      {"a folder", {{"./", "", AE_IFDIR, 0755}, norvane, vesko}, "the member `./` is a folder"},
      {"a program in a folder", {{"bin/norvane", "n"}, vesko}, "the member `bin/norvane` is not one of the programs"},
      {"a program twice", {norvane, vesko, norvane}, "`norvane` appears twice"},
      {"no vesko", {norvane}, "it holds no `vesko`"},
      {"an empty program", {norvane, {"vesko", ""}}, "`vesko` is empty"},
  };
  for (const Case& c : cases) {
    const auto r = check_package(targz(c.members));
    EXPECT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), std::string("the package is refused: ") + c.error) << c.what;
    Installed inst;
    const auto st = place_programs(inst.dir.path, targz(c.members));
    EXPECT_EQ(st.error(), std::string("install: the package is refused: ") + c.error) << c.what;
    inst.expect_unchanged(c.what);
  }
  // "./" in front of a program's name is the same program; the order in the archive does not matter.
  const auto sizes = check_package(targz({{"./vesko", "vv"}, {"./norvane", "nnn"}}));
  ASSERT_TRUE(sizes) << sizes.error();
  EXPECT_EQ(*sizes, (std::vector<std::uint64_t>{3, 2}));

  for (const std::string& junk : {std::string("not an archive"), std::string(), good_package().substr(0, 60)}) {
    const auto r = check_package(junk);
    EXPECT_FALSE(r);
    EXPECT_TRUE(r.error().rfind("the package is", 0) == 0) << r.error();
  }
}

TEST(Install, PlacesBothProgramsWithTheOldPermissionBits) {
  Installed inst(0750, 0700);
  // The archive asks for set-id bits; they are never applied.
  const std::string pkg = targz({{"norvane", kNewNorvane, AE_IFREG, 06777}, {"vesko", kNewVesko, AE_IFREG, 04755}});
  const auto st = place_programs(inst.dir.path, pkg);
  ASSERT_TRUE(st) << st.error();
  EXPECT_EQ(read_text(inst.dir / "norvane"), kNewNorvane);
  EXPECT_EQ(read_text(inst.dir / "vesko"), kNewVesko);
  EXPECT_EQ(mode_of(inst.dir / "norvane"), 0750u);
  EXPECT_EQ(mode_of(inst.dir / "vesko"), 0700u);
  EXPECT_EQ(inst.dir.names(), (std::vector<std::string>{"norvane", "vesko"}));

  // A folder without the old programs gets them with the usual bits.
  TempDir empty;
  ASSERT_TRUE(place_programs(empty.path, good_package()));
  EXPECT_EQ(mode_of(empty / "norvane"), 0755u);
  EXPECT_EQ(read_text(empty / "vesko"), kNewVesko);
}

TEST(Install, AFolderThatCannotBeWrittenChangesNothing) {
  Installed inst;
  ASSERT_EQ(::chmod(inst.dir.path.c_str(), 0555), 0);
  // Root writes anywhere, so the install runs as an unprivileged user in a child process there.
  int pipefd[2];
  ASSERT_EQ(::pipe(pipefd), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(pipefd[0]);
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    const auto st = place_programs(inst.dir.path, good_package());
    const std::string text = st ? "ok" : st.error();
    if (::write(pipefd[1], text.data(), text.size()) < 0) ::_exit(4);
    ::_exit(0);
  }
  ::close(pipefd[1]);
  std::string got;
  char buf[512];
  ssize_t n;
  while ((n = ::read(pipefd[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
  ::close(pipefd[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::chmod(inst.dir.path.c_str(), 0755);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(got, "install: Permission denied");
  inst.expect_unchanged("unwritable folder");

  TempDir gone;
  EXPECT_EQ(place_programs(gone / "missing", good_package()).error(), "install: No such file or directory");
}

TEST(Install, AFailedSecondRenameUndoesTheFirst) {
  Installed inst;
  std::vector<std::string> renamed;
  const RenameAt fail_vesko = [&](int from_dir, const char* from, int to_dir, const char* to) {
    if (std::string(to) == "vesko") {
      errno = EXDEV;
      return -1;
    }
    renamed.push_back(to);
    return ::renameat(from_dir, from, to_dir, to);
  };
  const auto st = place_programs(inst.dir.path, good_package(), fail_vesko);
  EXPECT_EQ(st.error(), std::string("install: ") + std::strerror(EXDEV));
  EXPECT_EQ(renamed, std::vector<std::string>{"norvane"});  // the first had been placed
  inst.expect_unchanged("second rename failed");
}

TEST(Install, StartsTheNewProgramInTheSameModeThenEnds) {
  Installed inst;
  std::vector<std::string> steps;
  LinuxInstaller::Options o;
  o.folder = [&]() -> vesko::Result<std::string> { return inst.dir.path; };
  o.restart_args = [] { return std::vector<std::string>{"--service"}; };
  o.before_exit = [&] { steps.push_back("before exit"); };
  o.end_process = [&] { steps.push_back("end"); };
  LinuxInstaller installer(std::move(o));
  // The new "norvane" is a script that records how it was started.
  const std::string marker = inst.dir / "started";
  const std::string script = "#!/bin/sh\necho \"$@\" > '" + marker + ".part' && mv '" + marker + ".part' '" + marker + "'\n";
  const auto st = installer.install("0.3.0", targz({{"norvane", script}, {"vesko", kNewVesko}}));
  ASSERT_TRUE(st) << st.error();
  EXPECT_EQ(steps, (std::vector<std::string>{"before exit", "end"}));
  EXPECT_EQ(read_text(inst.dir / "vesko"), kNewVesko);
  // Wait for the started program's mark (it runs on its own, detached).
  for (int i = 0; i < 500 && ::access(marker.c_str(), F_OK) != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(read_text(marker), "--service\n");

  // A package that cannot be placed starts nothing and does not end the process.
  steps.clear();
  const auto bad = installer.install("0.3.1", targz({{"norvane", "n"}}));
  EXPECT_EQ(bad.error(), "install: the package is refused: it holds no `vesko`");
  EXPECT_TRUE(steps.empty());
}

}  // namespace
