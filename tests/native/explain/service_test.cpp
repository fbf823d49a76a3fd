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
    const std::string t = make_service_token();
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
  const auto svc = start_service(app, s.db_path, "0.2.0", false, quick_timing());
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
                         "\",\"version\":\"0\\.2\\.0\"\\}");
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
  const auto a = start_service(app, s.db_path, "0.2.0", false, quick_timing());
  ASSERT_TRUE(a);
  const std::string newer = handshake_text(1, 2, "3", make_service_token(), "0.2.0");
  std::string err;
  ASSERT_TRUE(vesko::paths::write_file_atomic(a->handshake_path, newer, 0600, &err));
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
  const auto svc = start_service(app, s.db_path, "0.2.0", false, quick_timing());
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
  EXPECT_FALSE(start_service(app, "vesko.db", "0.2.0", true, quick_timing()));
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
  std::uint64_t now = 5000;
  std::vector<std::uint64_t> slept;
  Activity activity;
  WatchClock clock{[&] { return now; }, [&](ms d) {
                     slept.push_back(static_cast<std::uint64_t>(d.count()));
                     now += static_cast<std::uint64_t>(d.count());
                     if (slept.size() == 3) activity.last_ms = now - 1;           // a request just came
                     if (slept.size() == 4) now -= 50000;                          // the clock goes back
                   }};
  testing::internal::CaptureStdout();
  service_idle_watch(ref, activity, 5000, t, clock);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "[vesko] 无界面服务空闲 5 分钟，退出\n");
  EXPECT_EQ(app.exits, 1);
  for (auto d : slept) EXPECT_EQ(d, 30000u);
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

TEST(Watchdog, AWindowBroughtForwardEndsTheWatch) {
  FakeApp app;
  AppRef ref(app);
  Timing t;
  std::uint64_t now = 0;
  Activity activity;
  int sleeps = 0;
  WatchClock clock{[&] { return now; }, [&](ms d) {
                     now += static_cast<std::uint64_t>(d.count()) * 100;  // far past the limit
                     if (++sleeps == 2) activity.window_shown = true;
                   }};
  // The first check (idle 3000000 > limit) would exit; start the watch with the window already shown.
  activity.window_shown = true;
  service_idle_watch(ref, activity, 0, t, clock);
  EXPECT_EQ(app.exits, 0);
  EXPECT_EQ(sleeps, 1);
}

TEST(Watchdog, HeadlessServiceExitsByItselfWithShortLimits) {
  Timing t = quick_timing();
  t.watch_interval = 50ms;
  t.idle_limit_ms = 1000;
  Running svc(t, /*headless=*/true);
  // Requests keep it alive, a refused one too: together they last well past the limit.
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(http_exchange(svc.port(), get("/v1/health", i % 2 ? svc.token() : "bad")).replied, true);
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_EQ(svc.app.exits, 0);
  const auto deadline = std::chrono::steady_clock::now() + 3000ms;
  while (svc.app.exits == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(svc.app.exits, 1);
}

TEST(Connections, AtMostTheCapAtOnce) {
  Timing t = quick_timing();
  t.max_connections = 2;
  t.read_timeout = 3000ms;
  t.request_timeout = 6000ms;
  Running svc(t);
  const int a = connect_to(svc.port());
  const int b = connect_to(svc.port());
  std::this_thread::sleep_for(100ms);  // both are being read
  // Waits longer than the read time-out, so that a third connection held until a slot frees shows.
  const RawReply third = http_exchange(svc.port(), get("/v1/health", svc.token()), 5000ms);
  EXPECT_FALSE(third.replied);
  EXPECT_LT(third.elapsed.count(), 1500);  // closed at once, not after the 3 s read time-out
  ::close(a);
  ::close(b);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(http_exchange(svc.port(), get("/v1/health", svc.token())).status(), 200);
}
