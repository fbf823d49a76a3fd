// Start of the service: the handshake file's content and mode, its removal at exit, the idle watchdog
// with an injected clock, and the cap on connection threads.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "common/paths.h"
#include "explain/handlers.h"
#include "explain/service.h"
#include "support.h"
#include "test_clock.h"

using namespace explain_test;
using namespace norvane::explain;

namespace {

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

mode_t mode_of(const std::string& path) {
  struct stat st{};
  ::stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

}  // namespace

TEST(Token, ThirtyTwoLowerCaseHexDigitsAndFresh) {
  std::set<std::string> seen;
  const std::regex hex("[0-9a-f]{32}");
  for (int i = 0; i < 200; ++i) {
    const std::string t = *make_service_token();
    EXPECT_TRUE(std::regex_match(t, hex)) << t;
    seen.insert(t);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(Handshake, ContentModeReadyLineAndRemoval) {
  FakeApp app;
  Scratch s;
  ::chmod(s.dir.c_str(), 0755);
  testing::internal::CaptureStdout();
  const auto svc = start_service(app, s.db_path, "9.8.7", false, quick_timing());
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(svc);
  const std::string path = s.dir + "/explain.json";
  EXPECT_EQ(svc->handshake_path, path);
  EXPECT_EQ(out, "[vesko] explain 服务已启动：127.0.0.1:" + std::to_string(svc->port) + "（" + path + "）\n");
  EXPECT_NE(svc->port, 0);
  EXPECT_EQ(out.find(svc->token), std::string::npos);

  const std::string text = read_text(path);
  const std::regex shape("\\{\"pid\":" + std::to_string(::getpid()) + ",\"port\":" + std::to_string(svc->port) +
                         ",\"protocol\":1,\"startedAt\":\"[0-9]+\",\"token\":\"" + svc->token +
                         "\",\"version\":\"9\\.8\\.7\"\\}");
  EXPECT_TRUE(std::regex_match(text, shape)) << text;
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(mode_of(s.dir), 0700u);
  EXPECT_EQ(handshake_text(7, 65535, "0", "t", "v"),
            R"({"pid":7,"port":65535,"protocol":1,"startedAt":"0","token":"t","version":"v"})");

  // The service answers with the token of the file.
  EXPECT_EQ(http_exchange(svc->port, get("/v1/health", svc->token)).status(), 200);

  app.run_exit_hooks();
  EXPECT_FALSE(std::filesystem::exists(path));
  remove_handshake();  // a second call deletes nothing and does not fail
}

TEST(Handshake, ExitLeavesAFileThatANewerInstanceWrote) {
  FakeApp app;
  Scratch s;
  const auto a = start_service(app, s.db_path, "9.8.7", false, quick_timing());
  ASSERT_TRUE(a);
  const std::string newer = handshake_text(1, 2, "3", *make_service_token(), "9.8.7");
  ASSERT_TRUE(vesko::paths::write_file_atomic(a->handshake_path, newer, 0600));
  app.run_exit_hooks();
  EXPECT_EQ(read_text(a->handshake_path), newer);
  // The instance itself still answers on its own port until the process ends.
  EXPECT_EQ(http_exchange(a->port, get("/v1/health", a->token)).status(), 200);
}

TEST(Handshake, UnwritableFileStillServes) {
  FakeApp app;
  Scratch s;
  std::filesystem::create_directory(s.dir + "/explain.json");  // a folder stands in its place
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const auto svc = start_service(app, s.db_path, "9.8.7", false, quick_timing());
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(svc);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err.rfind("[vesko] explain 握手文件写入失败：", 0), 0u) << err;
  EXPECT_TRUE(svc->handshake_path.empty());
  EXPECT_EQ(http_exchange(svc->port, get("/v1/health", svc->token)).status(), 200);
  app.run_exit_hooks();
  EXPECT_TRUE(std::filesystem::is_directory(s.dir + "/explain.json"));
}

TEST(Handshake, PathWithoutAFolderStartsNothing) {
  FakeApp app;
  EXPECT_FALSE(start_service(app, "vesko.db", "9.8.7", true, quick_timing()));
}

TEST(Watchdog, IdleLimit) {
  const std::uint64_t start = 1000000, limit = 300000;
  struct Case {
    std::uint64_t now, last;
    bool exits;
  };
  const std::vector<Case> cases = {
      {start + 300000, 0, false},  {start + 300001, 0, true},     // measured from the start
      {start + 900000, start + 600000, false},                      // the last request
      {start + 900001, start + 600000, true},
      {start - 5, 0, false},       {start + 10, start + 500000, false},  // the clock set back
      {0, 0, false},
  };
  for (const auto& c : cases) EXPECT_EQ(idle_expired(c.now, c.last, start, limit), c.exits) << c.now << " " << c.last;
}

TEST(Watchdog, LoopWithAnInjectedClock) {
  FakeApp app;
  AppRef ref(app);
  Timing t;  // the product's constants
  TestClock clock(5000);
  Activity activity;
  clock.on_pause = [&](ms d) {
    clock.advance(d);
    const std::size_t n = clock.pauses().size();
    if (n == 3) activity.last_ms = clock.unix_ms() - 1;  // a request just came
    if (n == 4) clock.shift_wall(-50000);                 // the clock goes back
  };
  testing::internal::CaptureStdout();
  service_idle_watch(ref, activity, 5000, t, clock);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "[vesko] 无界面服务空闲 5 分钟，退出\n");
  EXPECT_EQ(app.exits, 1);
  const auto slept = clock.pauses();
  for (auto d : slept) EXPECT_EQ(d.count(), 30000);
  // A request just before check 3, the clock set back 50 s at check 4 (idle counts as 0 then): the
  // watch ends at the first check more than 300000 ms after that request.
  const std::uint64_t last = 5000 + 3 * 30000 - 1;
  std::size_t n = 0;
  for (std::uint64_t c = 5000, i = 1; n == 0; ++i) {
    c += 30000;
    if (i == 4) c -= 50000;
    if (i >= 3 && c > last + 300000) n = i;
  }
  EXPECT_EQ(n, 15u);
  EXPECT_EQ(slept.size(), n);
}

TEST(Watchdog, AWindowBroughtForwardOrTheApplicationEndingEndsTheWatch) {
  Timing t;
  {
    FakeApp app;
    AppRef ref(app);
    TestClock clock(0);
    Activity activity;
    clock.on_pause = [&](ms d) { clock.advance(d * 100); };  // far past the limit at the first check
    // The first check would exit; the window was brought forward before it.
    activity.window_shown = true;
    service_idle_watch(ref, activity, 0, t, clock);
    EXPECT_EQ(app.exits, 0);
    EXPECT_EQ(clock.pauses().size(), 1u);
  }
  {
    FakeApp app;
    AppRef ref(app);
    TestClock clock(0);
    Activity activity;
    clock.on_pause = [&](ms d) {
      clock.advance(d * 100);
      ref.detach();  // the exit event came while the watchdog slept
    };
    service_idle_watch(ref, activity, 0, t, clock);
    EXPECT_EQ(app.exits, 0);
    EXPECT_EQ(clock.pauses().size(), 1u);
  }
}

// The watchdog of a running headless service, with the product's limits on a clock the test moves: real
// requests (refused ones too) keep it alive through twenty minutes; it exits at the first check more than
// five minutes after the last one.
TEST(Watchdog, HeadlessServiceOnTheTestsClock) {
  auto clock = std::make_shared<TestClock>();
  const Timing t;  // the product's constants
  {
    Running svc(t, /*headless=*/true, clock);
    std::size_t checks = 0;
    // One check: the watchdog's pause passes and it goes back to sleep (or ends).
    auto check = [&] {
      clock->wake();
      ++checks;
      return clock->wait_pauses(checks + 1, [&] { return svc.app.exits > 0; });
    };
    ASSERT_TRUE(clock->wait_pauses(1));
    for (int minute4 = 0; minute4 < 5; ++minute4) {
      const std::string token = minute4 % 2 ? svc.token() : "wrong";
      EXPECT_TRUE(http_exchange(svc.port(), get("/v1/health", token)).replied);
      for (int i = 0; i < 8; ++i) ASSERT_TRUE(check()) << "exited after check " << checks;  // four minutes
    }
    EXPECT_EQ(svc.app.exits, 0);
    // The last request came right after check 32 (at 960 s); 300 s later is check 42, which still
    // counts as not idle (idle 300000 ms is not more than the limit); check 43 ends it.
    testing::internal::CaptureStdout();
    while (check()) {
      ASSERT_LT(checks, 60u);
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(checks, 43u);
    EXPECT_EQ(svc.app.exits, 1);
    EXPECT_EQ(out, "[vesko] 无界面服务空闲 5 分钟，退出\n");
  }
  clock->release();
}

TEST(Connections, AtMostTheCapAtOnce) {
  Timing t = quick_timing();
  t.max_connections = 2;
  // Nothing here ends by a time-out: the held connections stay open until the test closes them.
  t.read_timeout = std::chrono::minutes(10);
  t.request_timeout = std::chrono::minutes(20);
  Running svc(t);
  // The accept thread takes connections in the order they arrived: these two hold both slots.
  const int a = connect_to(svc.port());
  const int b = connect_to(svc.port());
  // A third one is closed without a reply while the two are held (a held third would wait for minutes).
  const RawReply third = http_exchange(svc.port(), get("/v1/health", svc.token()));
  EXPECT_TRUE(third.closed);
  EXPECT_FALSE(third.replied);
  ::close(a);
  ::close(b);
  // The slots free once their threads have seen the close (asked every 10 ms; the bound only ends a
  // test that would otherwise hang).
  RawReply later;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while ((later = http_exchange(svc.port(), get("/v1/health", svc.token()))).status() != 200 &&
         std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(later.status(), 200);
}
