/*
 * Watches many sockets from one epoll thread and runs a callback once a socket is readable, has
 * finished draining or reaches its deadline. Other threads add entries under the mutex and then
 * write to an eventfd, which makes the loop work out its wait again. Each pass takes finished
 * entries out of the map under the lock and runs their callbacks only after releasing it, so a
 * slow callback does not block add().
 */
#include "explain/waiting.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <vector>

namespace norvane::explain {

std::shared_ptr<Waiting> Waiting::start(std::shared_ptr<const Clock> clock) {
  std::shared_ptr<Waiting> w(new Waiting(std::move(clock)));
  w->epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
  w->wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // Returning drops w, whose destructor closes whichever of the two descriptors did open.
  if (w->epoll_ < 0 || w->wake_ < 0) return nullptr;
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = 0;
  if (::epoll_ctl(w->epoll_, EPOLL_CTL_ADD, w->wake_, &ev) != 0) return nullptr;
  try {
    // The thread's own copy of w keeps the object and its descriptors alive while the loop runs.
    std::thread([w]() {
      try {
        w->run();
      } catch (...) {
        // out of memory in the loop: the waiting connections stay until the process ends
      }
    }).detach();
  } catch (...) {
    return nullptr;
  }
  return w;
}

Waiting::~Waiting() {
  if (epoll_ >= 0) ::close(epoll_);
  if (wake_ >= 0) ::close(wake_);
}

bool Waiting::until_readable(int fd, Clock::time_point until, Call ready, Call gone) {
  return add(Entry{fd, until, false, 0, std::move(ready), std::move(gone)});
}

bool Waiting::linger(int fd, Clock::time_point until, Call done) {
  return add(Entry{fd, until, true, 0, nullptr, std::move(done)});
}

std::size_t Waiting::waiting() const {
  std::lock_guard<std::mutex> l(mu_);
  return entries_.size();
}

bool Waiting::add(Entry e) {
  {
    // Watched and recorded under one lock: the waiting thread never sees one without the other.
    std::lock_guard<std::mutex> l(mu_);
    const std::uint64_t key = next_++;
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP;
    ev.data.u64 = key;
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, e.fd, &ev) != 0) return false;
    entries_.emplace(key, std::move(e));
  }
  wake();  // its deadline may come before the one the thread waits for
  return true;
}

void Waiting::wake() {
  // A failed write can be ignored when the counter is full, because the eventfd is then already
  // readable.
  const std::uint64_t one = 1;
  (void)!::write(wake_, &one, sizeof one);
}

void Waiting::run() {
  constexpr int kEvents = 64;
  epoll_event events[kEvents];
  char sink[kReadChunk];
  std::vector<Call> calls;
  for (;;) {
    int wait_ms = -1;
    {
      std::lock_guard<std::mutex> l(mu_);
      if (!entries_.empty()) {
        auto first = entries_.begin()->second.until;
        for (const auto& [key, e] : entries_) first = std::min(first, e.until);
        // Rounded up, so 0.4 ms left waits 1 ms; rounding down to 0 would spin until the deadline.
        // An overdue entry gives 0, and a wait cut to 60000 is simply worked out again on the next
        // pass.
        const auto left = std::chrono::ceil<ms>(first - clock_->now()).count();
        wait_ms = static_cast<int>(std::clamp<ms::rep>(left, 0, 60000));
      }
    }
    const int n = ::epoll_wait(epoll_, events, kEvents, wait_ms);
    if (n < 0 && errno != EINTR) std::this_thread::sleep_for(ms(10));  // do not spin on a failing wait
    {
      std::lock_guard<std::mutex> l(mu_);
      // The descriptor leaves epoll before its callback can close it. The callback is taken by
      // value because erase() destroys the entry it came from.
      const auto finish = [&](std::map<std::uint64_t, Entry>::iterator it, Call call) {
        ::epoll_ctl(epoll_, EPOLL_CTL_DEL, it->second.fd, nullptr);
        calls.push_back(std::move(call));
        entries_.erase(it);
      };
      for (int i = 0; i < n; ++i) {
        const std::uint64_t key = events[i].data.u64;
        if (key == 0) {
          std::uint64_t count;
          (void)!::read(wake_, &count, sizeof count);
          continue;
        }
        const auto it = entries_.find(key);
        if (it == entries_.end()) continue;
        Entry& e = it->second;
        if (!e.drain) {
          finish(it, std::move(e.ready));
          continue;
        }
        for (;;) {
          const ssize_t got = ::recv(e.fd, sink, sizeof sink, MSG_DONTWAIT);
          if (got < 0 && errno == EINTR) continue;
          if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
          if (got > 0) e.dropped += static_cast<std::size_t>(got);
          // Zero means the peer closed; a negative result here is a real error, as the retry and
          // would-block cases were handled above.
          if (got <= 0 || e.dropped >= kLingerDrop) {
            finish(it, std::move(e.gone));
            break;
          }
        }
      }
      // Deadlines come after events, so a connection that is readable and overdue in the same pass
      // gets `ready`; its entry is already erased and `gone` cannot run too.
      const auto now = clock_->now();
      for (auto it = entries_.begin(); it != entries_.end();) {
        const auto next = std::next(it);
        if (it->second.until <= now) finish(it, std::move(it->second.gone));
        it = next;
      }
    }
    for (Call& c : calls) {
      try {
        if (c) c();
      } catch (...) {
        // a callback cleans up after itself
      }
    }
    calls.clear();
  }
}

}  // namespace norvane::explain
