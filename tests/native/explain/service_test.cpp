// Start of the service: the handshake file's content and mode, its removal at exit, the idle watchdog
// with an injected clock, and the cap on connection threads.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

#include "common/paths.h"
#include "explain/handlers.h"
#include "explain/handoff.h"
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

namespace {

// Waits until `done()` holds, asking every 10 ms; `within` only ends a test that would otherwise hang.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds within = std::chrono::seconds(30)) {
  const auto give_up = std::chrono::steady_clock::now() + within;
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Limits under which nothing ends by a time-out: held connections stay open until the test closes them.
Timing holding_timing(std::size_t cap) {
  Timing t = quick_timing();
  t.max_connections = cap;
  t.read_timeout = std::chrono::minutes(10);
  t.request_timeout = std::chrono::minutes(20);
  t.reply_wait = std::chrono::minutes(10);
  return t;
}

}  // namespace

// With the cap full of requests still being read, a newcomer closes the oldest of them and is answered;
// with every slot holding a complete request (here two explain requests waiting for the page), it is
// closed without a reply.
TEST(Connections, TheOldestIncompleteRequestMakesRoom) {
  Running svc(holding_timing(2));
  auto& reg = *svc.svc.state->connections;
  const int a = connect_to(svc.port());
  send_all(a, "G");
  ASSERT_TRUE(eventually([&] { return reg.open() == 1; }));
  const int b = connect_to(svc.port());
  send_all(b, "G");
  ASSERT_TRUE(eventually([&] { return reg.open() == 2; }));

  EXPECT_EQ(http_exchange(svc.port(), get("/v1/health", svc.token())).status(), 200);
  const RawReply evicted = read_all(a);
  EXPECT_TRUE(evicted.closed);
  EXPECT_FALSE(evicted.replied);
  EXPECT_EQ(reg.evicted(), 1u);
  // b was not the oldest: it still completes and is answered.
  send_all(b, get("/v1/health", svc.token()).substr(1));
  EXPECT_EQ(read_all(b).status(), 200);
  ::close(a);
  ::close(b);

  svc.app.listen("vesko-explain");
  const std::string ask = post("/v1/explain", svc.token(), R"({"text":"a passage, held","mode":"passage"})");
  ASSERT_TRUE(eventually([&] { return reg.open() == 0; }));  // a and b have gone
  const int c = connect_to(svc.port());
  const int d = connect_to(svc.port());
  send_all(c, ask);
  send_all(d, ask);
  ASSERT_TRUE(svc.app.wait_events(2));  // both are complete and wait for the page
  const RawReply refused = http_exchange(svc.port(), get("/v1/health", svc.token()));
  EXPECT_TRUE(refused.closed);
  EXPECT_FALSE(refused.replied);
  EXPECT_EQ(reg.refused(), 1u);
  for (const auto& [event, payload] : svc.app.events())
    explain_reply(*svc.svc.state->pending, payload["reqId"].get<std::uint64_t>(), json{{"ok", true}});
  EXPECT_EQ(read_all(c).status(), 200);
  EXPECT_EQ(read_all(d).status(), 200);
  ::close(c);
  ::close(d);
}

// Idle peers cannot keep real requests out: 256 connections (the product's cap) that each sent one byte,
// topped up again before every request as an attacker would, stay open while 40 health requests are
// answered, each closing the oldest of them.
TEST(Connections, ManyIdlePeersKeepNoRequestOut) {
  const Timing product;
  Running svc(holding_timing(product.max_connections));
  auto& reg = *svc.svc.state->connections;
  std::vector<int> idle;
  const auto fill = [&] {
    while (reg.open() < product.max_connections) {
      const std::size_t want = reg.open() + 1;
      const int fd = connect_to(svc.port());
      if (fd < 0) return false;
      send_all(fd, "P");
      idle.push_back(fd);
      if (!eventually([&] { return reg.open() >= want; })) return false;
    }
    return true;
  };
  for (int i = 0; i < 40; ++i) {
    ASSERT_TRUE(fill()) << i;
    ASSERT_EQ(http_exchange(svc.port(), get("/v1/health", svc.token())).status(), 200) << i;
    // The answered one has gone too: the next top-up fills exactly the slot the evicted one left.
    ASSERT_TRUE(eventually([&] { return reg.open() == product.max_connections - 1; })) << i;
  }
  EXPECT_EQ(reg.evicted(), 40u);
  EXPECT_EQ(reg.refused(), 0u);
  ASSERT_EQ(idle.size(), product.max_connections + 39);
  // The 40 oldest were closed; every later one is still open.
  for (std::size_t i = 0; i < idle.size(); ++i) {
    pollfd p{idle[i], POLLIN, 0};
    char c;
    const bool gone = ::poll(&p, 1, i < 40 ? 30000 : 0) == 1 && ::recv(idle[i], &c, 1, MSG_DONTWAIT) == 0;
    ASSERT_EQ(gone, i < 40) << i;
  }
  for (int fd : idle) ::close(fd);
  EXPECT_TRUE(eventually([&] { return reg.open() == 0; }));
}

// Answered peers that never close cannot keep real requests out either: they are the first to make room,
// the oldest first, before any request still being read. Then, as a hostile local process would, the
// whole cap is filled with answered connections (refused requests without a token) that stay open, and
// real requests are still answered.
TEST(Connections, AnsweredPeersThatStayOpenMakeRoomFirst) {
  Timing t = holding_timing(3);
  t.linger = std::chrono::minutes(10);
  Running svc(t);
  auto& reg = *svc.svc.state->connections;
  const auto answered_and_open = [&](const std::string& token) {
    const int fd = connect_to(svc.port());
    send_all(fd, get("/v1/health", token));
    const RawReply r = read_all(fd);  // the service ends its side and lingers
    EXPECT_TRUE(r.replied && r.closed);
    return fd;
  };
  const int reading = connect_to(svc.port());
  send_all(reading, "G");
  ASSERT_TRUE(eventually([&] { return reg.open() == 1; }));
  std::vector<int> open_peers{answered_and_open(svc.token())};
  // Each time the cap is full, a newcomer is answered in the place of an answered peer: the one still
  // being read, the oldest, stays.
  for (std::uint64_t n = 1; n <= 3; ++n) {
    open_peers.push_back(answered_and_open(svc.token()));
    ASSERT_TRUE(eventually([&] { return reg.open() == 3; }));
    EXPECT_EQ(http_exchange(svc.port(), get("/v1/health", svc.token())).status(), 200);
    EXPECT_EQ(reg.evicted(), n);
    ASSERT_TRUE(eventually([&] { return reg.open() == 2; }));
  }
  send_all(reading, get("/v1/health", svc.token()).substr(1));
  EXPECT_EQ(read_all(reading).status(), 200);
  ::close(reading);
  for (int fd : open_peers) ::close(fd);
  ASSERT_TRUE(eventually([&] { return reg.open() == 0; }));

  const Timing product;
  t = holding_timing(product.max_connections);
  t.linger = std::chrono::minutes(10);
  Running full(t);
  auto& freg = *full.svc.state->connections;
  std::vector<int> held;
  for (int i = 0; i < 10; ++i) {
    while (freg.open() < product.max_connections) {
      const std::size_t want = freg.open() + 1;
      const int fd = connect_to(full.port());
      send_all(fd, get("/v1/health", "wrong"));
      ASSERT_EQ(read_all(fd).status(), 401);
      held.push_back(fd);
      ASSERT_TRUE(eventually([&] { return freg.open() >= want; })) << i;
    }
    ASSERT_EQ(http_exchange(full.port(), get("/v1/health", full.token())).status(), 200) << i;
    // The answered newcomer has gone too, and one held peer made room for it.
    ASSERT_TRUE(eventually([&] { return freg.open() == product.max_connections - 1; })) << i;
  }
  EXPECT_EQ(freg.refused(), 0u);
  EXPECT_EQ(freg.evicted(), 10u);
  for (int fd : held) ::close(fd);
  EXPECT_TRUE(eventually([&] { return freg.open() == 0; }));
}

namespace {

std::size_t process_threads() {
  const std::string status = read_text("/proc/self/status");
  const auto at = status.find("Threads:");
  return at == std::string::npos ? 0 : std::stoul(status.substr(at + 8));
}

}  // namespace

// Connections wait for their first bytes, and linger after their answer, without a thread each. On the
// service's clock, an answered peer that keeps its side open is closed once the lingering time has
// passed, and silent peers unanswered once a read's time-out has.
TEST(Connections, SilentAndLingeringPeersWaitWithoutAThreadEach) {
  auto clock = std::make_shared<TestClock>();
  Timing t = holding_timing(64);
  t.read_timeout = std::chrono::seconds(10);
  t.request_timeout = std::chrono::seconds(30);
  t.linger = std::chrono::seconds(2);
  Running svc(t, /*headless=*/false, clock);
  auto& reg = *svc.svc.state->connections;
  ASSERT_TRUE(svc.svc.state->waiting);
  auto& waiting = *svc.svc.state->waiting;

  const std::size_t threads_before = process_threads();
  constexpr std::size_t kSilent = 20;
  std::vector<int> silent;
  for (std::size_t i = 0; i < kSilent; ++i) silent.push_back(connect_to(svc.port()));
  ASSERT_TRUE(eventually([&] { return waiting.waiting() == kSilent; }));
  EXPECT_LT(process_threads(), threads_before + kSilent);
  // No connection thread is taken by them: every one alive waits for a job.
  const auto& threads = *svc.svc.state->threads;
  EXPECT_TRUE(eventually([&] { return threads.parked() == threads.alive(); }));

  const int kept = connect_to(svc.port());
  send_all(kept, get("/v1/health", svc.token()));
  EXPECT_EQ(read_all(kept).status(), 200);  // the service has ended its side and lingers
  ASSERT_TRUE(eventually([&] { return waiting.waiting() == kSilent + 1; }));
  EXPECT_EQ(reg.open(), kSilent + 1);

  clock->advance(std::chrono::seconds(2));
  waiting.wake();
  ASSERT_TRUE(eventually([&] { return reg.open() == kSilent; }));  // the answered one has gone
  clock->advance(std::chrono::seconds(8));
  waiting.wake();
  ASSERT_TRUE(eventually([&] { return reg.open() == 0; }));
  EXPECT_EQ(waiting.waiting(), 0u);
  for (int fd : silent) {
    const RawReply r = read_all(fd);
    EXPECT_TRUE(r.closed);
    EXPECT_FALSE(r.replied);
    ::close(fd);
  }
  ::close(kept);
}
