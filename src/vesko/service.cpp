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
#include "spawn.h"

namespace vesko::client {

namespace {

constexpr const char* kHandshakeFile = "explain.json";
constexpr const char* kWebViewFolder = "wv2-service";
constexpr const char* kMainExe = "norvane";
constexpr int kConnectTimeoutMs = 3000;
constexpr int kWriteTimeout = 10;
constexpr std::size_t kReadChunk = 8192;
constexpr int kPollAttempts = 40;
constexpr int kPollPauseMs = 300;
constexpr std::size_t kMaxHandshakeBytes = 65536;

const char* const kAuthMessage = "token 不对（Vesko 可能刚重启），重试一次";

std::string sys_text(int err) { return std::strerror(err); }

// A timed-out socket call reports EAGAIN; the user is better told that it timed out.
std::string io_text(int err) {
  if (err == EAGAIN || err == EWOULDBLOCK) err = ETIMEDOUT;
  return sys_text(err);
}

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

  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return errno;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EINPROGRESS) return errno;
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
    int so_error = 0;
    socklen_t len = sizeof so_error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len) != 0) return errno;
    if (so_error != 0) return so_error;
  }
  if (::fcntl(fd, F_SETFL, flags) < 0) return errno;
  return 0;
}

void set_timeout(int fd, int option, int seconds) {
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

Answer exchange(const Handshake& hs, const std::string& method, const std::string& path,
                const std::optional<json>& body, int read_timeout) {
  Socket sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (sock.fd() < 0) return std::string("连不上 Vesko 服务：") + sys_text(errno);
  if (const int err = connect_loopback(sock.fd(), hs.port); err != 0) {
    return std::string("连不上 Vesko 服务：") + sys_text(err);
  }
  set_timeout(sock.fd(), SO_RCVTIMEO, read_timeout);
  set_timeout(sock.fd(), SO_SNDTIMEO, kWriteTimeout);

  const std::string body_text = body ? compact(*body) : std::string();
  std::string request;
  request.reserve(256 + body_text.size());
  request += method + " " + path + " HTTP/1.1\r\n";
  request += "Host: 127.0.0.1\r\n";
  request += "X-Vesko-Token: " + hs.token + "\r\n";
  request += "Content-Type: application/json\r\n";
  request += "Content-Length: " + std::to_string(body_text.size()) + "\r\n";
  request += "Connection: close\r\n\r\n";
  request += body_text;
  for (std::size_t off = 0; off < request.size();) {
    const ssize_t n = ::send(sock.fd(), request.data() + off, request.size() - off, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return "write: " + io_text(errno);
    }
    off += static_cast<std::size_t>(n);
  }

  std::string answer;
  char buf[kReadChunk];
  for (;;) {
    const ssize_t n = ::recv(sock.fd(), buf, sizeof buf, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return "read: " + io_text(errno);
    }
    if (n == 0) break;
    answer.append(buf, static_cast<std::size_t>(n));
    if (answer.size() > kMaxAnswer) return std::string("响应过大");
  }

  const std::size_t sep = answer.size() < 4 ? std::string::npos : answer.find("\r\n\r\n");
  if (sep == std::string::npos) return std::string("响应没有头体分隔");
  const auto word = second_word(answer.substr(0, sep));
  const auto status = word ? parse_status(*word) : std::nullopt;
  if (!status) return std::string("响应状态行不合法");

  std::string fault;
  auto value = parse_strict(std::string_view(answer).substr(sep + 4), &fault);
  if (!value) return "响应不是 JSON：" + fault;
  if (*status == 401) return json{{"ok", false}, {"kind", "auth"}, {"message", kAuthMessage}};
  return std::move(*value);
}

bool health_ok(const Handshake& hs) {
  const Answer a = http_request(hs, "GET", "/v1/health", std::nullopt, kHealthTimeout);
  const json* v = std::get_if<json>(&a);
  return v && is_true(*v, "ok");
}

std::optional<std::string> own_exe_path() {
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return std::nullopt;
  return std::string(buf, static_cast<std::size_t>(n));
}

}  // namespace

std::optional<Handshake> parse_handshake(const std::string& text) {
  if (!utf8::valid(text)) return std::nullopt;
  std::string fault;
  const auto j = parse_strict(text, &fault);
  if (!j || !j->is_object()) return std::nullopt;
  const auto port = j->find("port");
  const auto token = j->find("token");
  if (port == j->end() || !port->is_number_unsigned()) return std::nullopt;
  const auto p = port->get<std::uint64_t>();
  if (p < 1 || p > 65535) return std::nullopt;
  if (token == j->end() || !token->is_string()) return std::nullopt;
  std::string t = token->get<std::string>();
  if (t.size() < 16) return std::nullopt;
  // The token goes into a header line; a control character would end that line.
  for (const unsigned char c : t) {
    if (c < 0x20 || c == 0x7f) return std::nullopt;
  }
  return Handshake{static_cast<unsigned short>(p), std::move(t)};
}

std::optional<Handshake> read_handshake() {
  const auto dir = paths::app_data_dir();
  if (!dir) return std::nullopt;
  const auto text = paths::read_file(*dir + "/" + kHandshakeFile, kMaxHandshakeBytes);
  if (!text) return std::nullopt;
  return parse_handshake(*text);
}

std::optional<std::string> find_main_exe() {
  const auto self = own_exe_path();
  if (!self) return std::nullopt;
  const auto slash = self->rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  const std::string candidate = self->substr(0, slash) + "/" + kMainExe;
  struct stat st{};
  if (::stat(candidate.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return candidate;
}

std::optional<Handshake> ensure_service() {
  if (auto hs = read_handshake(); hs && health_ok(*hs)) return hs;

  const auto exe = find_main_exe();
  if (!exe) return std::nullopt;

  std::vector<std::string> env;
  if (const auto dir = paths::app_data_dir()) {
    // Creating the web view's folder creates the application-data folder too, private to the user.
    const std::string folder = *dir + "/" + kWebViewFolder;
    std::string ignored;
    paths::make_dirs(folder, 0700, &ignored);  // a failure is ignored; the variable is set all the same
    env = environment_without("WEBVIEW2_USER_DATA_FOLDER");
    env.push_back("WEBVIEW2_USER_DATA_FOLDER=" + folder);
  } else {
    env = current_environment();
  }
  std::string error;
  if (!spawn_program(*exe, {"--service"}, env, /*detach=*/true, &error)) return std::nullopt;

  for (int attempt = 0; attempt < kPollAttempts; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollPauseMs));
    if (auto hs = read_handshake(); hs && health_ok(*hs)) return hs;
  }
  return std::nullopt;
}

Answer http_request(const Handshake& hs, const std::string& method, const std::string& path,
                    const std::optional<json>& body, int read_timeout) {
  Answer a = exchange(hs, method, path, body, read_timeout);
  // Error texts are shown to the user and may be logged by an agent; the token never goes with them.
  if (auto* text = std::get_if<std::string>(&a); text && !hs.token.empty()) {
    for (std::size_t at; (at = text->find(hs.token)) != std::string::npos;) text->replace(at, hs.token.size(), "***");
  }
  return a;
}

bool start_service_on_console(const std::string& exe, std::string* error) {
  return spawn_program(exe, {"--service"}, current_environment(), /*detach=*/false, error);
}

}  // namespace vesko::client
