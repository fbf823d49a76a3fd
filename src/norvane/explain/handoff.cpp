/*
 * Hands a request to the page and blocks the calling thread until the page answers or the wait
 * runs out. ask_webview puts a ReplyChannel into the pending map under a fresh id, emits the event
 * with that id and waits; explain_reply, called meanwhile from another thread, takes the channel
 * out and sends the answer into it. Taking removes the entry, so an id is answered at most once,
 * and ask_webview leaves no entry behind when it returns.
 */
#include "explain/handoff.h"

#include "common/wire.h"
#include "core/dispatcher.h"
#include "explain/http.h"

namespace norvane::explain {

const char* const kNoPendingRequest = "no pending request";

void ReplyChannel::send(nlohmann::json value) {
  {
    std::lock_guard<std::mutex> l(mu_);
    // The first value wins; a second send changes nothing and wakes nobody.
    if (value_) return;
    value_ = std::move(value);
  }
  // The lock is released first, so a woken waiter does not block on it at once.
  cv_.notify_all();
}

std::optional<nlohmann::json> ReplyChannel::wait_until(AppHandle::Clock::time_point deadline) {
  std::unique_lock<std::mutex> l(mu_);
  // The predicate catches a value sent before the wait began and ignores spurious wake-ups. With a
  // deadline already past this is a plain check.
  cv_.wait_until(l, deadline, [&] { return value_.has_value(); });
  return value_;
}

PendingReplies& PendingReplies::process() {
  static PendingReplies* p = new PendingReplies();  // never destroyed: detached threads may outlive main
  return *p;
}

void PendingReplies::insert(std::uint64_t id, std::shared_ptr<ReplyChannel> ch) {
  std::lock_guard<std::mutex> l(mu_);
  map_[id] = std::move(ch);
}

std::shared_ptr<ReplyChannel> PendingReplies::take(std::uint64_t id) {
  std::lock_guard<std::mutex> l(mu_);
  const auto it = map_.find(id);
  if (it == map_.end()) return nullptr;
  auto ch = std::move(it->second);
  map_.erase(it);
  return ch;
}

bool PendingReplies::pending(std::uint64_t id) {
  std::lock_guard<std::mutex> l(mu_);
  return map_.count(id) != 0;
}

std::size_t PendingReplies::size() {
  std::lock_guard<std::mutex> l(mu_);
  return map_.size();
}

namespace {
nlohmann::json no_webview(const std::string& why) { return error_body("no_webview", "页面不可用：" + why); }
// The text names the product's wait, also where tests shorten it.
nlohmann::json timed_out() {
  return error_body("timeout", "Vesko 页面在 " + std::to_string(vesko::wire::kHandoffWaitSeconds) + " 秒内没有回应");
}
}  // namespace

nlohmann::json ask_webview(AppRef& app, PendingReplies& pending, const std::string& event, nlohmann::json payload,
                           std::chrono::milliseconds wait) {
  // One deadline covers both waits below: with a wait of 10 s, 4 s spent until the page listens
  // leave 6 s for its answer.
  const auto deadline = AppHandle::Clock::now() + wait;
  const std::uint64_t id = pending.next_id();
  auto ch = std::make_shared<ReplyChannel>();
  // This must come before the emit, or a quick answer would find no entry and be refused.
  pending.insert(id, ch);
  if (payload.is_object()) payload["reqId"] = id;

  // The page may still be loading (a fresh headless start): the event is emitted once it listens.
  if (!app.has_webview()) {
    pending.take(id);
    return no_webview("no web view");
  }
  if (!app.wait_for_listener(event, deadline)) {
    pending.take(id);
    // The listener wait only says that it failed; asking again tells a missing view from a
    // time-out.
    if (!app.has_webview()) return no_webview("no web view");
    return timed_out();
  }
  if (!app.emit(event, payload)) {
    pending.take(id);
    return no_webview("the event could not be sent");
  }
  auto value = ch->wait_until(deadline);
  if (value) {
    pending.take(id);  // normally already taken by explain_reply
    return std::move(*value);
  }
  // From here on a late answer finds no entry, and explain_reply returns false for it.
  pending.take(id);
  // explain_reply may have taken the entry and sent just as the wait ended.
  value = ch->wait_until(AppHandle::Clock::now());
  if (value) return std::move(*value);
  return timed_out();
}

bool explain_reply(PendingReplies& pending, std::uint64_t req_id, const nlohmann::json& payload) {
  // Lookup and removal happen under one lock, so of two answers to the same id only the first gets
  // the channel.
  auto ch = pending.take(req_id);
  if (!ch) return false;
  ch->send(payload);
  return true;
}

void register_explain_commands(Dispatcher& dispatcher, PendingReplies& pending) {
  dispatcher.add("explain_reply", [&pending](const Args& args) -> vesko::Result<ordered_json> {
    const std::uint64_t id = args.u64("reqId");
    const json& payload = args.any("payload");
    if (!explain_reply(pending, id, payload)) return vesko::fail(kNoPendingRequest);
    return ordered_json(nullptr);
  });
}

}  // namespace norvane::explain
