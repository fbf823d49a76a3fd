/*
 * Carries each service call as one blocking HTTP exchange on a fresh loopback socket, and starts
 * norvane when no healthy service is found. A call builds its JSON body, passes through exchange()
 * to the transport, and comes back as parsed JSON or as an error text with the token masked.
 * ensure_service() has to come first, since its handshake supplies the port and token that a
 * ServiceClient needs. It probes the recorded service, spawns the program if that fails, then
 * polls until a probe succeeds.
 */
#include "service.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "common/paths.h"
#include "common/utf8.h"
#include "common/wire.h"
#include "spawn.h"

namespace vesko::client {

namespace {

constexpr const char* kWebViewFolder = "wv2-service";
constexpr const char* kMainExe = "norvane";
constexpr int kConnectTimeoutMs = 3000;
// In seconds, unlike the millisecond limits around it; it bounds each blocked send, not the whole
// request.
constexpr int kWriteTimeout = 10;
constexpr std::size_t kReadChunk = 8192;
// 40 attempts with a 300 ms pause before each give a started service 12 seconds, plus whatever the
// probes themselves take.
constexpr int kPollAttempts = 40;
constexpr int kPollPauseMs = 300;

const char* const kAuthMessage = "token 不对（Vesko 可能刚重启），重试一次";

std::string sys_text(int err) { return std::strerror(err); }

// A timed-out socket call reports EAGAIN; the user is better told that it timed out.
std::string io_text(int err) {
  // Both names are tested because POSIX lets them be different numbers.
  if (err == EAGAIN || err == EWOULDBLOCK) err = ETIMEDOUT;
  return sys_text(err);
}

// Sole owner of a descriptor, so every early return in the exchange closes it. Copying is deleted
// because two owners would close the same number twice. A negative descriptor is held but never
// closed.
class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Connects to 127.0.0.1:port within the connect timeout; gives the system's error number on failure.
int connect_loopback(int fd, unsigned short port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

  // The socket is made non-blocking only for the connect, since a blocking connect could outlast
  // the limit.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return errno;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EINPROGRESS) return errno;
    // The deadline is fixed once, so a signal that interrupts poll() resumes with the time left
    // instead of a full new wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kConnectTimeoutMs);
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) return ETIMEDOUT;
      pollfd p{fd, POLLOUT, 0};
      const int r = ::poll(&p, 1, static_cast<int>(left));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return errno;
      if (r == 0) return ETIMEDOUT;
      break;
    }
    // Writability also reports a connect that failed, so SO_ERROR decides: zero means connected,
    // anything else is the reason, such as a refused connection.
    int so_error = 0;
    socklen_t len = sizeof so_error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len) != 0) return errno;
    if (so_error != 0) return so_error;
  }
  // Blocking mode must come back before the exchange. The send and receive timeouts rely on it,
  // and a non-blocking recv() would give EAGAIN at once, which io_text() would report as a
  // timeout.
  if (::fcntl(fd, F_SETFL, flags) < 0) return errno;
  return 0;
}

void set_timeout(int fd, int option, int seconds) {
  // Whole seconds only; zero would mean no limit at all.
  timeval tv{};
  tv.tv_sec = seconds;
  ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);  // a failure leaves the socket without a limit
}

// An unsigned decimal number that fits in 16 bits, with an optional leading plus sign.
std::optional<unsigned> parse_status(const std::string& word) {
  std::size_t i = 0;
  if (i < word.size() && word[i] == '+') ++i;
  if (i == word.size()) return std::nullopt;
  unsigned long v = 0;
  for (; i < word.size(); ++i) {
    const char c = word[i];
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
    // Tested after every digit, so v cannot overflow however long the word is: "65535" passes,
    // "65536" stops here. "+200" gives 200, and a lone "+" was refused above.
    if (v > 65535) return std::nullopt;
  }
  return static_cast<unsigned>(v);
}

// The head split at Unicode white space; the second word, when there is one.
std::optional<std::string> second_word(const std::string& head) {
  const std::string text = utf8::lossy(head);
  int index = 0;
  std::string word;
  bool in_word = false;
  // Runs one step past the end, where cp stays a space, so a word that ends the text is still
  // closed. For "HTTP/1.1 200" the first word raises index to 1 and the final step returns "200".
  // Runs of white space count as one gap because only the end of a word advances index.
  for (std::size_t i = 0; i <= text.size();) {
    char32_t cp = ' ';
    const std::size_t start = i;
    if (i < text.size()) cp = utf8::decode_at(text, i);
    else ++i;
    if (utf8::is_white_space(cp)) {
      if (in_word) {
        if (index == 1) return word;
        ++index;
        word.clear();
        in_word = false;
      }
    } else {
      in_word = true;
      word.append(text, start, i - start);
    }
  }
  return std::nullopt;
}

}  // namespace

Result<json> loopback_exchange(const Handshake& hs, const char* method, const char* path, const json* body,
                               int read_timeout) {
  Socket sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (sock.fd() < 0) return fail(std::string("连不上 Vesko 服务：") + sys_text(errno));
  if (const int err = connect_loopback(sock.fd(), hs.port); err != 0) {
    return fail(std::string("连不上 Vesko 服务：") + sys_text(err));
  }
  set_timeout(sock.fd(), SO_RCVTIMEO, read_timeout);
  set_timeout(sock.fd(), SO_SNDTIMEO, kWriteTimeout);

  // A null body is sent as no bytes with Content-Length 0.
  const std::string body_text = body ? compact(*body) : std::string();
  std::string request;
  request.reserve(256 + body_text.size());
  request += std::string(method) + " " + path + " HTTP/1.1\r\n";
  request += "Host: 127.0.0.1\r\n";
  request += std::string(wire::kTokenHeader) + ": " + hs.token + "\r\n";
  request += "Content-Type: application/json\r\n";
  request += "Content-Length: " + std::to_string(body_text.size()) + "\r\n";
  // Asks the service to close after answering; the read loop below takes that close as the end of
  // the answer.
  request += "Connection: close\r\n\r\n";
  request += body_text;
  for (std::size_t off = 0; off < request.size();) {
    // send() may take only part of the request, so off advances by what was accepted. MSG_NOSIGNAL
    // turns a connection closed by the peer into an EPIPE error instead of a SIGPIPE that would
    // end the client.
    const ssize_t n = ::send(sock.fd(), request.data() + off, request.size() - off, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("write: " + io_text(errno));
    }
    off += static_cast<std::size_t>(n);
  }

  std::string answer;
  char buf[kReadChunk];
  for (;;) {
    // The timeout applies to each recv(), so a slow answer that keeps arriving may take longer in
    // total.
    const ssize_t n = ::recv(sock.fd(), buf, sizeof buf, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("read: " + io_text(errno));
    }
    if (n == 0) break;
    answer.append(buf, static_cast<std::size_t>(n));
    // Head and body count together; the buffer passes the limit by at most one chunk before the
    // exchange fails.
    if (answer.size() > kMaxAnswer) return fail("响应过大");
  }

  const std::size_t sep = answer.size() < 4 ? std::string::npos : answer.find("\r\n\r\n");
  if (sep == std::string::npos) return fail("响应没有头体分隔");
  const auto word = second_word(answer.substr(0, sep));
  const auto status = word ? parse_status(*word) : std::nullopt;
  if (!status) return fail("响应状态行不合法");

  // Parsed before the status is looked at, so a 401 whose body is not JSON is reported as a parse
  // failure, not as an auth error.
  auto value = parse_strict(std::string_view(answer).substr(sep + 4));
  if (!value) return fail("响应不是 JSON：" + value.error());
  if (*status == 401) return json{{"ok", false}, {"kind", "auth"}, {"message", kAuthMessage}};
  // Any other status, 500 included, hands the body on unchanged; callers judge it by its contents.
  return value;
}

namespace {

std::optional<std::string> own_exe_path() {
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  // readlink() cuts a long path silently and adds no terminator, so a completely filled buffer
  // counts as cut.
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return std::nullopt;
  return std::string(buf, static_cast<std::size_t>(n));
}

bool health_ok(const Handshake& hs) {
  const auto a = ServiceClient(hs).health();
  return a && is_true(*a, "ok");
}

}  // namespace

Result<json> ServiceClient::exchange(const char* method, const char* path, const json* body, int wait_seconds) const {
  // An empty token is skipped because it would be found in any text and the replacing loop would
  // never end. Successful answers pass through untouched.
  Result<json> a = transport_(hs_, method, path, body, wait_seconds);
  // Error texts are shown to the user and may be logged by an agent; the token never goes with them.
  if (!a && !hs_.token.empty() && a.error().find(hs_.token) != std::string::npos) {
    std::string text = a.error();
    for (std::size_t at; (at = text.find(hs_.token)) != std::string::npos;) text.replace(at, hs_.token.size(), "***");
    return fail(std::move(text));
  }
  return a;
}

Result<json> ServiceClient::health() const {
  return exchange("GET", wire::kHealthPath, nullptr, wire::kHealthWaitSeconds);
}

Result<json> ServiceClient::lookup(const std::string& text) const {
  // The nested braces make an object with one member, {"text": ...}, not an array.
  const json body{{"text", text}};
  return exchange("POST", wire::kLookupPath, &body, wire::kLookupWaitSeconds);
}

Result<json> ServiceClient::explain(const ExplainCall& call) const {
  const json body{{"text", call.text},
                  {"mode", call.mode},
                  {"lang", call.lang},
                  {"allowCloud", call.allow_cloud},
                  {"context", ""}};
  return exchange("POST", wire::kExplainPath, &body, wire::kExplainWaitSeconds);
}

Result<json> ServiceClient::save(const SaveCall& call) const {
  const json body{{"term", call.term}, {"fields", call.fields}, {"lang", call.lang}, {"categoryId", call.category_id}};
  return exchange("POST", wire::kSavePath, &body, wire::kSaveWaitSeconds);
}

Result<std::string> find_main_exe() {
  const auto self = own_exe_path();
  if (!self) return fail("the client's own executable cannot be found");
  const auto slash = self->rfind('/');
  if (slash == std::string::npos) return fail("the client's own executable cannot be found");
  // A client at /opt/app/vesko looks for /opt/app/norvane. stat() follows links, so a link to a
  // regular file is accepted; whether it can be executed shows only when it is spawned.
  const std::string candidate = self->substr(0, slash) + "/" + kMainExe;
  struct stat st{};
  if (::stat(candidate.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return fail("no " + candidate);
  return candidate;
}

Result<Handshake> ensure_service() {
  // A handshake left behind by a service that has ended fails the probe and leads to a new start.
  if (auto hs = read_handshake(); hs && health_ok(*hs)) return hs;

  const auto exe = find_main_exe();
  if (!exe) return exe.error_value();

  std::vector<std::string> env;
  if (const auto dir = paths::app_data_dir()) {
    // Creating the web view's folder creates the application-data folder too, private to the user.
    const std::string folder = *dir + "/" + kWebViewFolder;
    (void)paths::make_dirs(folder, 0700);  // a failure is ignored; the variable is set all the same
    // The inherited value is removed before the new one is added, so the program sees the variable
    // once.
    env = environment_without("WEBVIEW2_USER_DATA_FOLDER");
    env.push_back("WEBVIEW2_USER_DATA_FOLDER=" + folder);
  } else {
    env = current_environment();
  }
  // Success means only that the program was executed; whether it serves is for the polling to find
  // out.
  if (auto started = spawn_program(*exe, {"--service"}, env, /*detach=*/true); !started) return started.error_value();

  for (int attempt = 0; attempt < kPollAttempts; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollPauseMs));
    // The handshake is read anew each round, and the one returned is the very one that answered
    // the probe.
    if (auto hs = read_handshake(); hs && health_ok(*hs)) return hs;
  }
  return fail("the started service did not answer");
}

// Returns once the program has been executed or has failed to; it neither waits for it nor polls
// its health.
Status start_service_on_console(const std::string& exe) {
  return spawn_program(exe, {"--service"}, current_environment(), /*detach=*/false);
}

}  // namespace vesko::client
