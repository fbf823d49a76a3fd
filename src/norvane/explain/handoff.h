// Handing a request to the page: request ids, the map of pending replies, the wait for the page's
// answer, and the command `explain_reply` through which the page answers.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "explain/app_ref.h"

namespace norvane {
class Dispatcher;
}

namespace norvane::explain {

// One hand-off's reply channel: the page's answer, delivered once.
class ReplyChannel {
 public:
  void send(nlohmann::json value);
  // The value, or nothing when `deadline` passed first.
  std::optional<nlohmann::json> wait_until(AppHandle::Clock::time_point deadline);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<nlohmann::json> value_;
};

class PendingReplies {
 public:
  // The process's map, used by the service and by the command `explain_reply`.
  static PendingReplies& process();

  std::uint64_t next_id() { return next_.fetch_add(1); }
  void insert(std::uint64_t id, std::shared_ptr<ReplyChannel> ch);
  std::shared_ptr<ReplyChannel> take(std::uint64_t id);
  bool pending(std::uint64_t id);
  std::size_t size();

 private:
  std::atomic<std::uint64_t> next_{1};
  std::mutex mu_;
  std::map<std::uint64_t, std::shared_ptr<ReplyChannel>> map_;
};

extern const char* const kNoPendingRequest;  // "no pending request"

// Emits `event` with `payload` (its `reqId` set to a fresh id when it is an object) once the page listens
// for it, and waits until `wait` has passed in all for the answer. Returns the page's answer as it came,
// or the error object of kind "no_webview" or "timeout".
nlohmann::json ask_webview(AppRef& app, PendingReplies& pending, const std::string& event, nlohmann::json payload,
                           std::chrono::milliseconds wait);

// The body of `explain_reply`: delivers `payload` to the waiter of `req_id`. False when nothing waits
// under that id.
bool explain_reply(PendingReplies& pending, std::uint64_t req_id, const nlohmann::json& payload);

// Registers `explain_reply` (arguments `reqId`, `payload`; result null or the error "no pending request").
void register_explain_commands(Dispatcher& dispatcher, PendingReplies& pending = PendingReplies::process());

}  // namespace norvane::explain
