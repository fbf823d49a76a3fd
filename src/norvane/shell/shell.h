// The desktop shell on GTK 3 + WebKitGTK 4.1: the main window and its web view, the embedded page files
// under norvane://localhost/, the command channel and events, the navigation policy, the exit event.
// This is the only part of norvane that includes GTK or WebKit.
#pragma once
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "core/app.h"
#include "core/dispatcher.h"
#include "core/startup.h"
#include "shell/channel.h"
#include "shell/uploads.h"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _GtkWidget GtkWidget;
typedef struct _GMainLoop GMainLoop;
typedef struct _WebKitScriptMessageReply WebKitScriptMessageReply;
typedef struct _JSCContext JSCContext;

namespace norvane {

// Rows of a query lent to the page before it asks (ShellOptions::lend_read_ahead): the query's SQL text
// and its rows as runs, each the JSON texts of consecutive rows joined by commas.
struct LentRead {
  std::string sql;
  std::vector<std::string> runs;
};

struct ShellOptions {
  bool service = false;      // headless: the window is created and never shown
  bool automation = false;   // allow WebKit automation (WebKitWebDriver)
  bool page_console = false; // copy the page's console to standard output
  // GResource path under which the page files live ("<prefix>/index.html").
  std::string resource_prefix = "/com/norvane/desktop/web";
  std::string entry = BuiltinConfig::kEntryPage;
  Dispatcher* dispatcher = nullptr;
  // Runs once on the main thread when the loop is ready, after the window exists (or, without a display
  // in service mode, without one). A failure ends the start with status 101.
  std::function<vesko::Status(AppHandle&)> setup;
  // Opens an outside address (http, https, mailto) with the system's handler. Tests replace it.
  std::function<void(const std::string& uri)> open_external;
  // The page's first read of the entries, made ahead while the program started (store/read_ahead.h).
  // `lend_read_ahead` calls `done`, on any thread, with that read's SQL text and rows lent to the page,
  // or with nothing; `claim_lent_read` answers, for the page's query of that read, whether the
  // lent rows are still its answer. Without them nothing is lent.
  std::function<void(std::function<void(std::optional<LentRead>)> done)> lend_read_ahead;
  std::function<bool(const std::string& sql, const nlohmann::json& params)> claim_lent_read;
  // Called with the page generation each time a page finishes loading (tests).
  std::function<void()> on_page_loaded;
  // Called on the main thread with the address of every navigation the policy refused (tests).
  std::function<void(const std::string& uri)> on_refused;
};

class Shell final : public AppHandle {
 public:
  explicit Shell(ShellOptions opts);
  ~Shell() override;

  // Initialises GTK (or, in service mode without a display, a plain loop), runs the event loop and
  // returns the process exit status: 0 after a normal end, 101 when start-up fails.
  int run();

  // AppHandle
  bool emit(const std::string& event, const nlohmann::json& payload) override;
  bool has_webview() const override;
  bool wait_for_listener(const std::string& event, Clock::time_point deadline) override;
  void show_window() override;
  void hide_window() override;
  void request_exit() override;
  void add_exit_hook(std::function<void()> hook) override;
  void post_main(std::function<void()> fn) override;

  // For tests of the shell itself (main thread only).
  WebKitWebView* view() const { return view_; }
  GtkWidget* window() const { return window_; }
  bool displayless() const { return displayless_; }

  // The GDK theme variant last set through the page's window interface ("" = follow the system).
  std::string theme_variant() const;

  struct Impl;  // signal handlers

 private:
  bool create_window();
  void on_ready();
  void reset_page_state();
  void open_outside(const std::string& uri);


  ShellOptions opts_;
  GMainLoop* loop_ = nullptr;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  bool displayless_ = false;
  int exit_status_ = 0;
  std::atomic<bool> exiting_{false};
  std::atomic<bool> web_alive_{false};
  std::atomic<std::uint64_t> generation_{0};
  std::vector<std::function<void()>> exit_hooks_;
  std::string theme_;

  mutable std::mutex listen_mu_;
  std::condition_variable listen_cv_;
  std::map<std::string, int> listeners_;

  Tickets tickets_;  // large results of this page generation, main thread only
  // The rows read ahead, made ready for the page (cut and compressed) as soon as the read has ended, and
  // lent to the first page that asks: main thread only.
  struct Lending {
    bool started = false;
    bool ready = false;                      // prepared, or found to be nothing
    bool taken = false;                      // lent to a page already
    std::optional<std::string> sql;          // nothing: nothing to lend
    std::vector<HeldResult> held;            // empty while `sql`: the rows go inline
    std::string inline_text;
    struct Asked {
      WebKitScriptMessageReply* reply;
      JSCContext* ctx;
      std::uint64_t gen;
    };
    std::vector<Asked> waiting;              // pages that asked before the rows were ready
  };
  Lending lending_;
  Uploads uploads_;  // long messages of this page generation on their way in, main thread only
};

}  // namespace norvane
