// What the native parts need from the running application, without GTK: emitting events to the page,
// the main window, the main thread and the exit event. The shell implements it; tests use fakes.
#pragma once
#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

namespace norvane {

class AppHandle {
 public:
  using Clock = std::chrono::steady_clock;
  virtual ~AppHandle() = default;

  // Sends a named event with a JSON payload to the page. May be called from any thread. Returns false
  // when there is no web view to emit to (no display, or the web process is gone).
  virtual bool emit(const std::string& event, const nlohmann::json& payload) = 0;

  // True while there is a web view whose page could answer.
  virtual bool has_webview() const = 0;

  // Waits until the page has registered a listener for `event`, or until `deadline`. Returns whether a
  // listener exists. Returns false at once when there is no web view. Any thread but the main one.
  virtual bool wait_for_listener(const std::string& event, Clock::time_point deadline) = 0;

  // Shows, unminimizes and focuses the main window. Any thread.
  virtual void show_window() = 0;
  // Hides the main window. Any thread.
  virtual void hide_window() = 0;

  // Ends the event loop through the normal exit path (the exit hooks run). Any thread.
  virtual void request_exit() = 0;
  // Registers a hook for the exit event; hooks run on the main thread after the loop has ended.
  virtual void add_exit_hook(std::function<void()> hook) = 0;

  // Runs `fn` on the main thread. Any thread.
  virtual void post_main(std::function<void()> fn) = 0;
};

}  // namespace norvane
