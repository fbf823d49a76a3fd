/*
 * Tracks sockets by id under one mutex and picks which to shut down when the cap is reached. An id
 * runs from admit through complete and answered to remove; an evicted entry stays in the map until
 * remove, though live_ no longer counts it.
 */
#include "explain/connections.h"

#include <sys/socket.h>

namespace norvane::explain {

std::optional<std::uint64_t> ConnectionRegistry::admit(int fd) {
  std::lock_guard<std::mutex> l(mu_);
  if (live_ >= cap_) {
    Entry* oldest = nullptr;
    // Ids ascend, so the first answered entry is the oldest and ends the search; the first one
    // still reading is only a fallback. With 1 reading, 2 complete and 3 answered, 3 goes.
    for (auto& [id, e] : open_) {
      if (e.evicted || e.phase == Phase::complete) continue;
      if (e.phase == Phase::answered) {
        oldest = &e;
        break;
      }
      if (!oldest) oldest = &e;
    }
    if (!oldest) {
      ++refused_;
      return std::nullopt;
    }
    // Its thread's wait for data ends with the close; the thread then removes it and closes it.
    ::shutdown(oldest->fd, SHUT_RDWR);
    oldest->evicted = true;
    --live_;
    ++evicted_;
  }
  const std::uint64_t id = next_++;
  open_.emplace(id, Entry{fd});
  ++live_;
  return id;
}

bool ConnectionRegistry::complete(std::uint64_t id) {
  std::lock_guard<std::mutex> l(mu_);
  const auto it = open_.find(id);
  // admit may have evicted the entry while its request was being read; the shared lock decides
  // which came first.
  if (it == open_.end() || it->second.evicted) return false;
  it->second.phase = Phase::complete;
  return true;
}

void ConnectionRegistry::answered(std::uint64_t id) {
  std::lock_guard<std::mutex> l(mu_);
  const auto it = open_.find(id);
  if (it != open_.end()) it->second.phase = Phase::answered;
}

void ConnectionRegistry::remove(std::uint64_t id) {
  std::lock_guard<std::mutex> l(mu_);
  const auto it = open_.find(id);
  if (it == open_.end()) return;
  // An eviction has already lowered live_, so subtracting again would count the slot twice.
  if (!it->second.evicted) --live_;
  open_.erase(it);
}

std::size_t ConnectionRegistry::open() const {
  std::lock_guard<std::mutex> l(mu_);
  return live_;
}

std::uint64_t ConnectionRegistry::evicted() const {
  std::lock_guard<std::mutex> l(mu_);
  return evicted_;
}

std::uint64_t ConnectionRegistry::refused() const {
  std::lock_guard<std::mutex> l(mu_);
  return refused_;
}

}  // namespace norvane::explain
