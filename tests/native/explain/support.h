// Shared pieces of the service tests: the tests' application handle, a scratch folder with a real
// dictionary file, and a raw loopback HTTP client that tells a reply from a close without one.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "store/db.h"
#include "support/fake_app.h"

namespace explain_test {

using nlohmann::json;
using namespace std::chrono_literals;

using native_test::FakeApp;

// A scratch folder with vesko.db created through the program's own schema.
class Scratch {
 public:
  Scratch() {
    const std::string pattern = (std::filesystem::temp_directory_path() / "norvane-explain-XXXXXX").string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    dir = ::mkdtemp(buf.data());
    db_path = dir + "/vesko.db";
    // The native side's own connection (no page confinement): tests change the schema through it.
    auto conn = norvane::sqlite::open(db_path);
    if (!conn || !norvane::store::apply_schema(conn->get())) std::abort();
    db_ = conn->release();
  }
  ~Scratch() {
    if (db_) sqlite3_close_v2(db_);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  // Adds an entry; `fields` and `versions` as JSON text.
  void add(const std::string& id, const std::string& term, const std::string& category, const std::string& fields,
           const std::string& versions = "{}", const std::string& updated = "2024-01-01T00:00:00.000Z",
           bool deleted = false) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db_,
                       "INSERT INTO terms(id, term, category_id, fields, versions, updated_at, deleted_at) "
                       "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                       -1, &st, nullptr);
    sqlite3_bind_text(st, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, term.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 3, category.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 4, fields.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 5, versions.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 6, updated.c_str(), -1, SQLITE_TRANSIENT);
    if (deleted) sqlite3_bind_text(st, 7, "2024-02-01T00:00:00.000Z", -1, SQLITE_TRANSIENT);
    else sqlite3_bind_null(st, 7);
    if (sqlite3_step(st) != SQLITE_DONE) std::abort();
    sqlite3_finalize(st);
  }
  void exec(const std::string& sql) {
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
  }
  sqlite3* db() const { return db_; }

  std::string dir;
  std::string db_path;

 private:
  sqlite3* db_ = nullptr;
};

struct RawReply {
  bool replied = false;     // some bytes came back
  bool closed = false;      // the server closed the connection (rather than the test giving up)
  std::string bytes;        // everything until the server closed
  int status() const { return replied && bytes.size() > 12 ? std::atoi(bytes.c_str() + 9) : 0; }
  std::string body() const {
    const auto p = bytes.find("\r\n\r\n");
    return p == std::string::npos ? std::string() : bytes.substr(p + 4);
  }
  json json_body() const { return json::parse(body(), nullptr, false); }
};

inline int connect_to(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

inline void send_all(int fd, const std::string& data) {
  std::size_t off = 0;
  while (off < data.size()) {
    const ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return;
    off += static_cast<std::size_t>(n);
  }
}

// Reads until the server closes. `within` only bounds a test that would otherwise hang; `closed` tells
// the two apart.
inline RawReply read_all(int fd, std::chrono::milliseconds within = 30000ms) {
  RawReply r;
  const auto deadline = std::chrono::steady_clock::now() + within;
  char buf[8192];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      r.closed = true;
      break;
    }
    r.bytes.append(buf, static_cast<std::size_t>(n));
  }
  r.replied = !r.bytes.empty();
  return r;
}

// Sends `request` as one piece and reads the answer.
inline RawReply http_exchange(std::uint16_t port, const std::string& request, std::chrono::milliseconds within = 30000ms) {
  const int fd = connect_to(port);
  if (fd < 0) return {};
  send_all(fd, request);
  RawReply r = read_all(fd, within);
  ::close(fd);
  return r;
}

inline std::string post(const std::string& path, const std::string& token, const std::string& body) {
  return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Vesko-Token: " + token +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

inline std::string get(const std::string& path, const std::string& token) {
  return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Vesko-Token: " + token + "\r\n\r\n";
}

}  // namespace explain_test

#include "explain/service.h"

namespace explain_test {

inline norvane::explain::Timing quick_timing() {
  norvane::explain::Timing t;
  t.read_timeout = 300ms;
  t.request_timeout = 2000ms;
  t.linger = 500ms;
  t.reply_wait = 600ms;
  return t;
}

// A service running in this process on its own scratch folder.
struct Running {
  FakeApp app;
  Scratch scratch;
  norvane::explain::Service svc;
  explicit Running(const norvane::explain::Timing& t = quick_timing(), bool headless = false,
                   std::shared_ptr<const norvane::explain::Clock> clock = norvane::explain::system_clock()) {
    auto s = norvane::explain::start_service(app, scratch.db_path, "9.8.7", headless, t, std::move(clock));
    if (!s) std::abort();
    svc = *s;
  }
  ~Running() { app.run_exit_hooks(); }
  std::uint16_t port() const { return svc.port; }
  const std::string& token() const { return svc.token; }
};

}  // namespace explain_test
