// The application handle of the native tests and tools: the shell as the native parts see it, without
// GTK. Events are recorded (and handed to `on_emit`), listeners are registered by the test, the deadlines
// of listener waits are kept, window calls and exit requests are counted, exit hooks are kept for the test
// to run, and main-thread calls run at once or go to the `poster` a tool gives it.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/app.h"

namespace native_test {

class FakeApp : public norvane::AppHandle {
 public:
  FakeApp() = default;
  // A handle whose main-thread calls go to `poster`.
  explicit FakeApp(std::function<void(std::function<void()>)> poster) : poster_(std::move(poster)) {}

  std::atomic<bool> webview{true};
  std::atomic<bool> emit_ok{true};
  std::atomic<int> shown{0};
  std::atomic<int> hidden{0};
  std::atomic<int> exits{0};
  std::function<void(const std::string&, const nlohmann::json&)> on_emit;

  bool emit(const std::string& event, const nlohmann::json& payload) override {
    if (!emit_ok) return false;
    {
      std::lock_guard<std::mutex> l(mu_);
      events_.push_back({event, payload});
    }
    cv_.notify_all();
    if (on_emit) on_emit(event, payload);
    return true;
  }
  bool has_webview() const override { return webview; }
  bool wait_for_listener(const std::string& event, Clock::time_point deadline) override {
    std::unique_lock<std::mutex> l(mu_);
    deadlines_.push_back(deadline);
    cv_.notify_all();
    cv_.wait_until(l, deadline, [&] { return !webview || listeners_.count(event) != 0; });
    return webview && listeners_.count(event) != 0;
  }
  void show_window() override { ++shown; }
  void hide_window() override { ++hidden; }
  void request_exit() override {
    ++exits;
    cv_.notify_all();
  }
  void add_exit_hook(std::function<void()> hook) override {
    std::lock_guard<std::mutex> l(mu_);
    hooks_.push_back(std::move(hook));
  }
  void post_main(std::function<void()> fn) override {
    if (poster_) poster_(std::move(fn));
    else fn();
  }

  void listen(const std::string& event) {
    {
      std::lock_guard<std::mutex> l(mu_);
      listeners_.insert(event);
    }
    cv_.notify_all();
  }
  // Wakes the waits for a listener (after `webview` changed).
  void wake() { cv_.notify_all(); }
  void run_exit_hooks() {
    std::vector<std::function<void()>> hooks;
    {
      std::lock_guard<std::mutex> l(mu_);
      hooks.swap(hooks_);
    }
    for (auto& h : hooks) h();
  }
  std::vector<std::pair<std::string, nlohmann::json>> events() {
    std::lock_guard<std::mutex> l(mu_);
    return events_;
  }
  // The deadline of every wait for a listener so far, in order.
  std::vector<Clock::time_point> deadlines() {
    std::lock_guard<std::mutex> l(mu_);
    return deadlines_;
  }
  // Waits until `n` events were emitted. `within` only bounds a test that would otherwise hang.
  bool wait_events(std::size_t n, std::chrono::milliseconds within = std::chrono::seconds(30)) {
    std::unique_lock<std::mutex> l(mu_);
    return cv_.wait_for(l, within, [&] { return events_.size() >= n; });
  }
  // Waits until `n` waits for a listener have begun.
  bool wait_waiters(std::size_t n, std::chrono::milliseconds within = std::chrono::seconds(30)) {
    std::unique_lock<std::mutex> l(mu_);
    return cv_.wait_for(l, within, [&] { return deadlines_.size() >= n; });
  }

 private:
  std::function<void(std::function<void()>)> poster_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::set<std::string> listeners_;
  std::vector<std::pair<std::string, nlohmann::json>> events_;
  std::vector<Clock::time_point> deadlines_;
  std::vector<std::function<void()>> hooks_;
};

}  // namespace native_test
