// The application handle as the service's threads hold it. The service's threads are detached and may
// outlive the event loop; at the exit event `detach` waits for the calls in progress and makes every later
// call a no-op, so no thread touches the shell after it is gone.
#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "core/app.h"

namespace norvane::explain {

class AppRef {
 public:
  explicit AppRef(AppHandle& app) : app_(&app) {}

  bool emit(const std::string& event, const nlohmann::json& payload) {
    return call(false, [&](AppHandle& a) { return a.emit(event, payload); });
  }
  bool has_webview() {
    return call(false, [&](AppHandle& a) { return a.has_webview(); });
  }
  bool wait_for_listener(const std::string& event, AppHandle::Clock::time_point deadline) {
    return call(false, [&](AppHandle& a) { return a.wait_for_listener(event, deadline); });
  }
  void show_window() {
    call(false, [&](AppHandle& a) { a.show_window(); return true; });
  }
  void request_exit() {
    call(false, [&](AppHandle& a) { a.request_exit(); return true; });
  }

  // False once detach() has begun: the application is ending.
  bool attached() {
    std::lock_guard<std::mutex> l(mu_);
    return !gone_;
  }

  // Ends the use of the handle: waits up to `bound` for calls in progress, then refuses every call.
  void detach(std::chrono::milliseconds bound = std::chrono::milliseconds(2000)) {
    std::unique_lock<std::mutex> l(mu_);
    gone_ = true;
    idle_.wait_for(l, bound, [&] { return inflight_ == 0; });
  }

 private:
  template <typename F>
  bool call(bool fallback, F&& f) {
    {
      std::lock_guard<std::mutex> l(mu_);
      if (gone_) return fallback;
      ++inflight_;
    }
    bool r = fallback;
    try {
      r = f(*app_);
    } catch (...) {
      r = fallback;
    }
    {
      std::lock_guard<std::mutex> l(mu_);
      --inflight_;
    }
    idle_.notify_all();
    return r;
  }

  AppHandle* app_;
  std::mutex mu_;
  std::condition_variable idle_;
  int inflight_ = 0;
  bool gone_ = false;
};

}  // namespace norvane::explain
