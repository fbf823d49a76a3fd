// Runs norvane's real dispatcher and database commands without GTK, for page tests under node: one JSON
// request per input line {"id", "cmd", "args"}, one answer per output line {"id", "ok", "value"|"error"}.
// The set-up step runs first (APPDATA etc. from the environment pick the folder), as in the program.
#include <unistd.h>

#include <cerrno>
#include <vector>

#include <condition_variable>
#include <deque>
#include <functional>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "common/json.h"
#include "common/log.h"
#include "core/dispatcher.h"
#include "store/commands.h"
#include "setup.h"
#include "store/db.h"
#include "support/fake_app.h"

namespace {

std::mutex g_mu;
std::condition_variable g_cv;
std::deque<std::function<void()>> g_tasks;
bool g_eof = false;
norvane::Dispatcher* g_dispatcher = nullptr;  // used on the main thread only

void post(std::function<void()> fn) {
  {
    std::lock_guard<std::mutex> l(g_mu);
    g_tasks.push_back(std::move(fn));
  }
  g_cv.notify_one();
}

void answer(const nlohmann::json& id, bool ok, const std::string& value_text, const std::string& error) {
  std::string out = "{\"id\":" + vesko::jsonx::dump(id) + ",\"ok\":" + (ok ? "true" : "false");
  if (ok) out += ",\"value\":" + (value_text.empty() ? std::string("null") : value_text);
  else out += ",\"error\":" + vesko::jsonx::dump(nlohmann::json(error));
  out += "}\n";
  std::cout.write(out.data(), static_cast<std::streamsize>(out.size()));
  std::cout.flush();
}

}  // namespace

int main() {
  vesko::process_hygiene();
  // A handle with no page: main-thread calls go to the loop below.
  native_test::FakeApp app(post);
  app.webview = false;
  norvane::store::DbState db;
  norvane::Dispatcher dispatcher([](std::function<void()> fn) { post(std::move(fn)); });
  g_dispatcher = &dispatcher;
  norvane::store::register_store_commands(dispatcher, db);
  // Log lines ("[vesko] ...") share standard output; answers are the lines that begin with "{".
  if (const auto done = norvane::app_setup(app, db, nullptr); !done) {
    std::cerr << "setup failed: " << done.error() << std::endl;
    return 101;
  }
  std::cout << "{\"ready\":true}" << std::endl;

  std::thread reader([] {
    // Requests can be tens of MB on one line: read large blocks and cut them at the line ends.
    std::string pending;
    std::vector<char> block(1 << 20);
    const auto handle = [](std::string line) {
      post([line = std::move(line)] {
        auto msg = vesko::jsonx::parse(line, 256);
        if (!msg || !msg->is_object()) return;
        const nlohmann::json id = msg->value("id", nlohmann::json());
        const std::string cmd = msg->value("cmd", std::string());
        nlohmann::json args = msg->contains("args") ? std::move((*msg)["args"]) : nlohmann::json::object();
        // The shared dispatcher is only ever called on this (main) thread.
        g_dispatcher->invoke_handler_text(cmd, std::move(args), [id](bool ok, const std::string& v, const std::string& e) {
          answer(id, ok, v, e);
        });
      });
    };
    for (;;) {
      const ssize_t n = ::read(0, block.data(), block.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      std::size_t start = 0;
      for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
        if (block[i] != '\n') continue;
        pending.append(block.data() + start, i - start);
        handle(std::move(pending));
        pending.clear();
        start = i + 1;
      }
      pending.append(block.data() + start, static_cast<std::size_t>(n) - start);
    }
    if (!pending.empty()) handle(std::move(pending));
    std::lock_guard<std::mutex> l(g_mu);
    g_eof = true;
    g_cv.notify_one();
  });

  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> l(g_mu);
      g_cv.wait(l, [] { return !g_tasks.empty() || g_eof; });
      if (g_tasks.empty()) break;
      task = std::move(g_tasks.front());
      g_tasks.pop_front();
    }
    task();
  }
  dispatcher.drain();
  reader.join();
  return 0;
}
