// Sends N lookups to the local service at once, each on a connection of its own, from one epoll loop, and
// prints each one's time from the start of the burst to its whole answer as JSON:
//   norvane-burst-client <port> <token> <count> <stride>
// Lookup i asks for "TERM-<i * stride>". Output: {"ms":[...],"hits":n,"answered":n}. A connection that
// ends without an answer counts as not answered.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Conn {
  int fd = -1;
  std::string request;
  std::size_t sent = 0;
  std::string answer;
  double ms = -1;  // when the whole answer had come, or -1
};

double now_ms() {
  using namespace std::chrono;
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// Whether `a` holds a whole answer: its head and as many body bytes as Content-Length says.
bool whole(const std::string& a) {
  const auto head = a.find("\r\n\r\n");
  if (head == std::string::npos) return false;
  const auto cl = a.find("Content-Length: ");
  if (cl == std::string::npos || cl > head) return false;
  return a.size() >= head + 4 + std::strtoul(a.c_str() + cl + 16, nullptr, 10);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: norvane-burst-client <port> <token> <count> <stride>\n");
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const std::string token = argv[2];
  const int n = std::atoi(argv[3]);
  const int stride = std::atoi(argv[4]);
  std::vector<Conn> cs(static_cast<std::size_t>(n));
  const int ep = ::epoll_create1(EPOLL_CLOEXEC);
  if (ep < 0) return 1;
  const double t0 = now_ms();
  for (int i = 0; i < n; ++i) {
    Conn& c = cs[static_cast<std::size_t>(i)];
    const std::string body = "{\"text\":\"TERM-" + std::to_string(i * stride) + "\"}";
    c.request = "POST /v1/lookup HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Vesko-Token: " + token +
                "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                "\r\nConnection: close\r\n\r\n" + body;
    c.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(c.fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    epoll_event ev{};
    ev.events = EPOLLOUT | EPOLLIN | EPOLLRDHUP;
    ev.data.u32 = static_cast<uint32_t>(i);
    ::epoll_ctl(ep, EPOLL_CTL_ADD, c.fd, &ev);
  }
  int left = n;
  epoll_event evs[256];
  char buf[65536];
  const auto end = [&](Conn& c, bool answered) {
    if (answered) c.ms = now_ms() - t0;
    ::epoll_ctl(ep, EPOLL_CTL_DEL, c.fd, nullptr);
    ::close(c.fd);
    c.fd = -1;
    --left;
  };
  while (left > 0) {
    const int k = ::epoll_wait(ep, evs, 256, 30000);
    if (k <= 0) break;  // 30 s without any event: the rest count as not answered
    for (int j = 0; j < k; ++j) {
      Conn& c = cs[evs[j].data.u32];
      if (c.fd < 0) continue;
      if ((evs[j].events & EPOLLOUT) && c.sent < c.request.size()) {
        const ssize_t w = ::send(c.fd, c.request.data() + c.sent, c.request.size() - c.sent, MSG_NOSIGNAL);
        if (w > 0) c.sent += static_cast<std::size_t>(w);
        if (c.sent == c.request.size()) {
          epoll_event ev{};
          ev.events = EPOLLIN | EPOLLRDHUP;
          ev.data.u32 = evs[j].data.u32;
          ::epoll_ctl(ep, EPOLL_CTL_MOD, c.fd, &ev);
        }
      }
      if (!(evs[j].events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR))) continue;
      for (;;) {
        const ssize_t r = ::recv(c.fd, buf, sizeof buf, 0);
        if (r > 0) {
          c.answer.append(buf, static_cast<std::size_t>(r));
          if (whole(c.answer)) {
            end(c, true);
            break;
          }
          continue;
        }
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (r < 0 && errno == EINTR) continue;
        end(c, false);  // closed, or failed, before a whole answer
        break;
      }
    }
  }
  int hits = 0, answered = 0;
  std::string ms;
  for (const Conn& c : cs) {
    if (c.ms < 0) continue;
    ++answered;
    if (c.answer.find("\"hit\":true") != std::string::npos) ++hits;
    if (!ms.empty()) ms += ',';
    ms += std::to_string(c.ms);
  }
  std::printf("{\"ms\":[%s],\"hits\":%d,\"answered\":%d}\n", ms.c_str(), hits, answered);
  return 0;
}
