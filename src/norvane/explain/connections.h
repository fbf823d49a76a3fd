// The service's open connections, kept in one registry under one lock: the cap on how many are open at
// once, and the choice a new connection makes when the cap is full. A connection is read, then complete
// (its request is being answered), then answered (it lingers for its peer's close). An answered one and
// one whose request is still being read can be evicted (the socket shut down, so whoever waits on it sees
// the close and ends); a complete one is never touched. So neither idle or trickling peers nor answered
// peers that never close can keep real requests out: with the cap full, a newcomer evicts the oldest
// answered connection (nothing is lost: its answer went out), else the oldest incomplete one, and is
// refused only while every slot holds a request being answered.
//
// A descriptor is shut down only while it is registered, and its thread closes it only after removing it,
// both under the lock: eviction never hits a descriptor number that the system has given out again.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

namespace norvane::explain {

class ConnectionRegistry {
 public:
  explicit ConnectionRegistry(std::size_t cap) : cap_(cap) {}

  // Registers `fd` and answers its id; nothing when it is refused (the caller closes it).
  std::optional<std::uint64_t> admit(int fd);
  // The request of `id` has been read whole: from now on it is never evicted. False when it was evicted
  // already (the request is then dropped, unanswered, as its socket is shut down).
  bool complete(std::uint64_t id);
  // The answer of `id` has been sent: it only waits for its peer's close now, the first to make room.
  void answered(std::uint64_t id);
  // Removes `id`; only after this may its descriptor be closed.
  void remove(std::uint64_t id);

  // Connections registered now, and how many were evicted or refused so far.
  std::size_t open() const;
  std::uint64_t evicted() const;
  std::uint64_t refused() const;

 private:
  enum class Phase { reading, complete, answered };
  struct Entry {
    int fd;
    Phase phase = Phase::reading;
    bool evicted = false;
  };
  const std::size_t cap_;
  mutable std::mutex mu_;
  std::map<std::uint64_t, Entry> open_;  // by id, which grows with the order of acceptance
  std::uint64_t next_ = 1;
  std::size_t live_ = 0;  // entries not evicted: what the cap counts
  std::uint64_t evicted_ = 0;
  std::uint64_t refused_ = 0;
};

}  // namespace norvane::explain
