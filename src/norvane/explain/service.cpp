#include "explain/service.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sodium.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "common/json.h"
#include "common/log.h"
#include "common/paths.h"
#include "common/wire.h"
#include "explain/handlers.h"
#include "explain/http.h"
#include "explain/threads.h"
#include "explain/waiting.h"

namespace norvane::explain {

namespace {

// The handshake file this process wrote, and the token in it.
struct HandshakeSlot {
  std::mutex mu;
  std::optional<std::string> path;
  std::string token;
};

HandshakeSlot& handshake_slot() {
  static HandshakeSlot* s = new HandshakeSlot();  // never destroyed: see PendingReplies::process
  return *s;
}

std::string errno_text() { return std::strerror(errno); }

// Keeps the folder that holds the token private to its owner.
void make_private(const std::string& folder) {
  struct stat st{};
  if (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
      (st.st_mode & 077) != 0)
    ::chmod(folder.c_str(), st.st_mode & 0700);
}

struct FdGuard {
  int fd;
  explicit FdGuard(int f) : fd(f) {}
  ~FdGuard() {
    if (fd >= 0) ::close(fd);
  }
  int release() {
    const int f = fd;
    fd = -1;
    return f;
  }
};

// One connection's place in the registry; removed, then closed, when the connection ends (unless its
// close was handed on with release()).
class Slot {
 public:
  Slot(ConnectionRegistry& reg, std::uint64_t id, int fd) : reg_(reg), id_(id), fd_(fd) {}
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;
  ~Slot() {
    if (fd_ < 0) return;
    reg_.remove(id_);
    ::close(fd_);
  }
  void release() { fd_ = -1; }

 private:
  ConnectionRegistry& reg_;
  std::uint64_t id_;
  int fd_;
};

// Removes a connection from the registry, then closes it.
void drop(ConnectionRegistry& reg, std::uint64_t id, int fd) {
  reg.remove(id);
  ::close(fd);
}

// Reads the request of a connection accepted at `accepted`, answers it, and leaves the lingering close
// to the waiting thread (when there is one) or lingers here.
void serve_connection(int fd, std::uint64_t id, std::shared_ptr<const ExplainState> st, Clock::time_point accepted) {
  HttpReply r;
  {
    Slot slot(*st->connections, id, fd);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(st->timing.send_timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((st->timing.send_timeout.count() % 1000) * 1000);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);

    SocketConnection conn(fd);
    // The whole request within its time from the accept on, the wait for its first bytes included.
    const auto spent = std::chrono::duration_cast<ms>(st->clock->now() - accepted);
    const auto req = read_request(conn, ReadLimits{st->timing.read_timeout, st->timing.request_timeout - spent},
                                  *st->clock, st->reads.get());
    if (!req || !st->connections->complete(id)) return;  // closed without a reply (evicted ones too)
    r = route_request(*st, *req);
    write_response(fd, r.status, r.body);
    ::shutdown(fd, SHUT_WR);
    st->connections->answered(id);
    auto reg = st->connections;
    if (st->waiting && st->waiting->linger(fd, st->clock->now() + st->timing.linger, [reg, id, fd] { drop(*reg, id, fd); })) {
      slot.release();
    } else {
      finish_reply(fd, st->timing.linger, *st->clock);
    }
  }
  if (r.after) r.after();
}

void accept_loop(int listen_fd, std::shared_ptr<const ExplainState> st) {
  const auto& threads = st->threads;
  const auto& waiting = st->waiting;
  for (;;) {
    const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno != EINTR && errno != ECONNABORTED)
        std::this_thread::sleep_for(ms(10));  // out of descriptors or memory: do not spin
      continue;
    }
    // With the cap full, the oldest answered connection, else the oldest request still being read, makes
    // room; with every slot holding a request being answered, the newcomer is closed at once.
    const auto id = st->connections->admit(fd);
    if (!id) {
      ::close(fd);
      continue;
    }
    const auto accepted = st->clock->now();
    auto serve = [fd, id = *id, st, accepted]() {
      try {
        serve_connection(fd, id, st, accepted);
      } catch (...) {
        // the connection was removed and closed by its slot; nothing else to do
      }
    };
    auto reg = st->connections;
    // A thread is taken once the first bytes (or the close) have come; until then the connection waits
    // with the others. The first wait is one read's: no bytes within it ends the connection unanswered.
    const auto first_wait = std::min(st->timing.read_timeout, st->timing.request_timeout);
    if (waiting &&
        waiting->until_readable(
            fd, accepted + first_wait,
            [threads, serve, reg, fd, id = *id]() {
              if (!threads->run(serve)) drop(*reg, id, fd);
            },
            [reg, fd, id = *id]() { drop(*reg, id, fd); }))
      continue;
    if (!threads->run(std::move(serve))) drop(*reg, *id, fd);
  }
}

}  // namespace

vesko::Result<std::string> make_service_token() {
  if (sodium_init() < 0) return vesko::fail("libsodium could not be initialised");
  unsigned char bytes[16];
  randombytes_buf(bytes, sizeof bytes);
  char hex[sizeof bytes * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  sodium_memzero(bytes, sizeof bytes);
  return std::string(hex, sizeof bytes * 2);
}

std::string handshake_text(std::uint32_t pid, std::uint16_t port, const std::string& started_at,
                           const std::string& token, const std::string& version) {
  nlohmann::json j = nlohmann::json::object();
  j["pid"] = pid;
  j["port"] = port;
  j["protocol"] = vesko::wire::kProtocol;
  j["startedAt"] = started_at;
  j["token"] = token;
  j["version"] = version;
  return vesko::jsonx::dump(j);
}

void remove_handshake() {
  HandshakeSlot& slot = handshake_slot();
  std::lock_guard<std::mutex> l(slot.mu);
  const std::optional<std::string> path = std::move(slot.path);
  slot.path.reset();
  if (!path) return;
  // Only while the file still holds this instance's token: a newer instance may have replaced it.
  const int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return;
  FdGuard guard(fd);
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    if (text.size() > 65536) return;
  }
  const auto j = vesko::jsonx::parse(text, 8);
  if (!j || !j->is_object()) return;
  const auto tok = j->find("token");
  if (tok == j->end() || !tok->is_string() || !token_equal(tok->get<std::string>(), slot.token)) return;
  struct stat opened{}, named{};
  if (::fstat(fd, &opened) != 0 || ::lstat(path->c_str(), &named) != 0) return;
  if (opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) return;
  ::unlink(path->c_str());
}

bool idle_expired(std::uint64_t now, std::uint64_t last_activity, std::uint64_t start, std::uint64_t limit) {
  const std::uint64_t ref = last_activity != 0 ? last_activity : start;
  const std::uint64_t idle = now >= ref ? now - ref : 0;
  return idle > limit;
}

void service_idle_watch(AppRef& app, const Activity& activity, std::uint64_t start_ms, const Timing& timing,
                        const Clock& clock) {
  for (;;) {
    clock.sleep_for(timing.watch_interval);
    if (!app.attached()) return;  // the application is ending anyway
    // A window that /v1/open brought forward is in the user's hands now.
    if (activity.window_shown.load()) return;
    const std::uint64_t last = activity.last_ms.load(std::memory_order_relaxed);
    if (idle_expired(clock.unix_ms(), last, start_ms, timing.idle_limit_ms)) {
      vesko::log_info("无界面服务空闲 5 分钟，退出");
      app.request_exit();
      return;
    }
  }
}

vesko::Result<Service> start_service(AppHandle& app, const std::string& db_path, const std::string& version,
                                     bool headless, const Timing& timing, std::shared_ptr<const Clock> clock) {
  const std::size_t slash = db_path.find_last_of('/');
  if (slash == std::string::npos) return vesko::fail("the database path names no folder: " + db_path);
  const std::string folder = slash == 0 ? std::string("/") : db_path.substr(0, slash);

  const auto bind_failed = [] {
    const std::string why = errno_text();
    vesko::log_error("explain 服务启动失败（bind）：" + why);
    return vesko::fail("bind: " + why);
  };
  const int lfd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (lfd < 0) return bind_failed();
  FdGuard listener(lfd);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(lfd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(lfd, SOMAXCONN) != 0)
    return bind_failed();
  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  if (::getsockname(lfd, reinterpret_cast<sockaddr*>(&bound), &len) != 0)
    return vesko::fail("getsockname: " + errno_text());
  const std::uint16_t port = ntohs(bound.sin_port);
  if (port == 0) return vesko::fail("the listener has no port");

  auto token = make_service_token();
  if (!token) {
    vesko::log_error("explain 服务启动失败：" + token.error());
    return token.error_value();
  }
  Service svc;
  svc.port = port;
  svc.token = std::move(*token);

  const std::string path = (folder == "/" ? std::string() : folder) + "/" + vesko::wire::kHandshakeFile;
  const std::string text =
      handshake_text(static_cast<std::uint32_t>(::getpid()), port, unix_seconds_text(), svc.token, version);
  make_private(folder);
  if (const auto written = vesko::paths::write_file_atomic(path, text, 0600)) {
    {
      HandshakeSlot& slot = handshake_slot();
      std::lock_guard<std::mutex> l(slot.mu);
      slot.path = path;
      slot.token = svc.token;
    }
    svc.handshake_path = path;
    vesko::log_info("explain 服务已启动：127.0.0.1:" + std::to_string(port) + "（" + path + "）");
  } else {
    vesko::log_error("explain 握手文件写入失败：" + written.error());
  }

  auto state = std::make_shared<ExplainState>();
  state->app = std::make_shared<AppRef>(app);
  state->token = svc.token;
  state->version = version;
  state->db_path = db_path;
  state->timing = timing;
  state->clock = clock;
  state->db = std::make_shared<DbPool>(db_path, kLookupConnections);
  // The pool's connections are opened beside the start, so a first burst of lookups finds them open.
  try {
    std::thread([db = state->db]() {
      try {
        db->open_all();
      } catch (...) {
        // they are opened on demand instead
      }
    }).detach();
  } catch (...) {
    // likewise
  }
  state->connections = std::make_shared<ConnectionRegistry>(timing.max_connections);
  state->waiting = Waiting::start(clock);
  if (!state->waiting) vesko::log_error("explain service: connections wait on threads of their own");
  // Some connection threads are started waiting before the first connection can come.
  state->threads = ConnectionThreads::make();
  state->threads->prestart(kWarmThreads);
  svc.state = state;

  // At the exit event: the handshake goes, and no thread of the service touches the shell any more.
  auto app_ref = state->app;
  app.add_exit_hook([app_ref]() {
    remove_handshake();
    app_ref->detach();
  });

  try {
    std::thread([fd = listener.release(), state]() {
      try {
        accept_loop(fd, state);
      } catch (...) {
        vesko::log_error("explain service: the accept thread ended unexpectedly");
      }
    }).detach();
  } catch (const std::exception& e) {
    vesko::log_error(std::string("explain service: the accept thread could not start: ") + e.what());
    ::close(lfd);
    remove_handshake();
    return vesko::fail(std::string("the accept thread could not start: ") + e.what());
  }

  if (headless) {
    const std::uint64_t start_ms = clock->unix_ms();
    auto activity = state->activity;
    try {
      std::thread([app_ref, activity, start_ms, timing, clock]() {
        try {
          service_idle_watch(*app_ref, *activity, start_ms, timing, *clock);
        } catch (...) {
          vesko::log_error("idle watchdog failed");
        }
      }).detach();
    } catch (const std::exception& e) {
      vesko::log_error(std::string("idle watchdog could not start: ") + e.what());
    }
  }
  return svc;
}

void explain_start(AppHandle& app, const std::string& db_path, const std::string& version, bool headless) {
  // Failures were logged where they happened; the program goes on without the service.
  (void)start_service(app, db_path, version, headless, service_timing());
}

}  // namespace norvane::explain
