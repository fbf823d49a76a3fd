// The shell on GTK 3 and WebKitGTK (see shell.h). One piece on purpose: the signal handlers in Shell::Impl
// reach into the shell's private state and share its main-thread rules (page generation, listeners,
// the exit path), which would be spread over files if split; the page-side script and the pure helpers
// live in channel.cpp and core/, the plumbing of the scheme's requests in scheme_io.cpp.
#include "shell/shell.h"

#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include <algorithm>
#include <thread>
#include <utility>

#include "common/json.h"
#include "common/log.h"
#include "common/utf8.h"
#include "common/version.h"
#include "core/download_name.h"
#include "core/json_parts.h"
#include "core/page_files.h"
#include "shell/channel.h"
#include "shell/scheme_io.h"
#include "core/startup.h"

namespace norvane {

namespace {

constexpr const char* kScheme = "norvane";
constexpr const char* kOrigin = "norvane://localhost";
constexpr const char* kOriginSlash = "norvane://localhost/";
constexpr const char* kBlobPrefix = "blob:norvane://localhost/";
constexpr const char* kHandlerName = "norvane";

bool starts_with(const char* s, const char* prefix) {
  return s && std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

bool on_app_origin(const char* uri) {
  if (!uri) return false;
  return std::strcmp(uri, kOrigin) == 0 || starts_with(uri, kOriginSlash);
}

bool is_outside_link(const char* uri) {
  return starts_with(uri, "http://") || starts_with(uri, "https://") || starts_with(uri, "mailto:");
}

void return_reply(WebKitScriptMessageReply* reply, JSCContext* ctx, const std::string& text) {
  JSCValue* v = jsc_value_new_string(ctx, text.c_str());
  webkit_script_message_reply_return_value(reply, v);
  g_object_unref(v);
}

struct MainCall {
  std::function<void()> fn;
};

gboolean run_main_call(gpointer data) {
  auto* call = static_cast<MainCall*>(data);
  try {
    call->fn();
  } catch (const std::exception& e) {
    vesko::log_error(std::string("main-thread task failed: ") + e.what());
  } catch (...) {
    vesko::log_error("main-thread task failed");
  }
  return G_SOURCE_REMOVE;
}

void free_main_call(gpointer data) { delete static_cast<MainCall*>(data); }

void default_open_external(const std::string& uri) {
  GError* err = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &err)) {
    vesko::log_error(std::string("could not open an outside address: ") + (err ? err->message : "unknown error"));
    if (err) g_error_free(err);
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Signal handlers, with access to the shell's private members.
struct Shell::Impl {
  static void scheme_request(WebKitURISchemeRequest* req, gpointer data) {
    auto* self = static_cast<Shell*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(req);
    const char* path = webkit_uri_scheme_request_get_path(req);
    auto fail = [&](const char* why) { finish_error(req, G_IO_ERROR_NOT_FOUND, why); };
    if (!on_app_origin(uri)) {
      fail("unknown host");
      return;
    }
    if (starts_with(path, kTicketPath)) {
      serve_ticket(self, req, path + std::strlen(kTicketPath));
      return;
    }
    if (starts_with(path, kUploadPath)) {
      take_upload(self, req, path + std::strlen(kUploadPath));
      return;
    }
    const std::string prefix = self->opts_.resource_prefix;
    auto exists = [&](const std::string& name) {
      return g_resources_get_info((prefix + "/" + name).c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr, nullptr,
                                  nullptr) != FALSE;
    };
    const auto name = resolve_page_file(path ? path : "/", exists);
    if (!name) {
      fail("not found");
      return;
    }
    GBytes* bytes = g_resources_lookup_data((prefix + "/" + *name).c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    if (!bytes) {
      fail("not found");
      return;
    }
    finish_with_bytes(req, bytes, content_type_for(*name).c_str());
  }

  // Why a request of the channel's own routes is refused (nothing when it is not): it must come from the
  // application's own page in this view, with no other origin, by `method`.
  static const char* not_from_app_page(Shell* self, WebKitURISchemeRequest* req, const char* method) {
    if (!self->view_ || webkit_uri_scheme_request_get_web_view(req) != self->view_ ||
        !on_app_origin(webkit_web_view_get_uri(self->view_)))
      return "refused: not the application's page";
    SoupMessageHeaders* in = webkit_uri_scheme_request_get_http_headers(req);
    const char* origin = in ? soup_message_headers_get_one(in, "Origin") : nullptr;
    if (origin && std::strcmp(origin, kOrigin) != 0) return "refused: another origin";
    const char* used = webkit_uri_scheme_request_get_http_method(req);
    if (std::strcmp(used ? used : "GET", method) != 0)
      return std::strcmp(method, "GET") == 0 ? "refused: not a GET" : "refused: not a POST";
    return nullptr;
  }

  // A part of a long message (uploads.h): its body is read without blocking the main loop and kept under
  // its ticket, unless the page has reloaded meanwhile. The request is answered once the part is kept.
  static void take_upload(Shell* self, WebKitURISchemeRequest* req, const char* rest) {
    if (const char* why = not_from_app_page(self, req, "POST")) {
      finish_error(req, G_IO_ERROR_PERMISSION_DENIED, why);
      return;
    }
    auto part = upload_part_of(rest ? rest : "");
    if (!part || !self->uploads_.awaits(part->first, part->second)) {
      finish_error(req, G_IO_ERROR_NOT_FOUND, "unknown or used upload part");
      return;
    }
    g_object_ref(req);
    const std::uint64_t gen = self->generation_.load();
    read_request_body(req, self->uploads_.max_bytes(),
                      [self, req, gen, part = std::move(*part)](vesko::Result<std::string> body) mutable {
                        std::string why;
                        if (!body) why = body.error();
                        else if (gen != self->generation_.load()) why = "refused: the page has reloaded";
                        else if (auto kept = self->uploads_.put(part.first, part.second, std::move(*body)); !kept)
                          why = kept.error();
                        if (why.empty()) finish_with_bytes(req, g_bytes_new(nullptr, 0), "text/plain");
                        else finish_error(req, G_IO_ERROR_FAILED, why.c_str());
                        g_object_unref(req);
                      });
  }

  // A large command result, once, to the application's own page in this view; never to another origin
  // (a sandboxed frame, say), never a second time, never after a reload.
  static void serve_ticket(Shell* self, WebKitURISchemeRequest* req, const char* ticket) {
    if (const char* why = not_from_app_page(self, req, "GET")) {
      finish_error(req, G_IO_ERROR_PERMISSION_DENIED, why);
      return;
    }
    auto held = self->tickets_.take(ticket ? ticket : "");
    if (!held) {
      finish_error(req, G_IO_ERROR_NOT_FOUND, "unknown or used result ticket");
      return;
    }
    const char* type = held->deflated ? "application/octet-stream" : "application/json; charset=utf-8";
    auto* body = new std::string(std::move(held->body));
    finish_with_bytes(req,
                      g_bytes_new_with_free_func(body->data(), body->size(),
                                                 [](gpointer p) { delete static_cast<std::string*>(p); }, body),
                      type);
  }

  static gboolean script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                 gpointer data) {
    auto* self = static_cast<Shell*>(data);
    // Script messages do not say which frame sent them; the navigation policy keeps every frame on the
    // app origin, and the channel answers only while the view itself is there.
    if (!self->view_ || !on_app_origin(webkit_web_view_get_uri(self->view_))) {
      webkit_script_message_reply_return_error_message(reply, "refused: not the application's page");
      return TRUE;
    }
    if (!jsc_value_is_string(value)) {
      webkit_script_message_reply_return_error_message(reply, "bad message");
      return TRUE;
    }
    // Read where JavaScriptCore wrote it: a page's write can be tens of MB. As bytes, since a batch's
    // long texts follow its JSON text after a NUL (read_message).
    GBytes* raw = jsc_value_to_string_as_bytes(value);
    gsize raw_size = 0;
    const auto* raw_data = raw ? static_cast<const char*>(g_bytes_get_data(raw, &raw_size)) : nullptr;
    handle_message(self, reply, jsc_value_get_context(value),
                   {raw_data ? std::string_view(raw_data, raw_size) : std::string_view()}, false);
    if (raw) g_bytes_unref(raw);
    return TRUE;
  }

  // One message of the channel, read from its bytes: posted whole, or handed over as an upload
  // (`uploaded`), which only a command may be.
  static void handle_message(Shell* self, WebKitScriptMessageReply* reply, JSCContext* ctx,
                             const std::vector<std::string_view>& bytes, bool uploaded) {
    auto msg = read_message(bytes);
    if (!msg || !msg->is_object() || !(*msg)["t"].is_string() || (uploaded && (*msg)["t"] != "invoke")) {
      webkit_script_message_reply_return_error_message(reply, "bad message");
      return;
    }
    const std::string t = (*msg)["t"].get<std::string>();

    auto answer_now = [&](bool ok, const nlohmann::json& v, const std::string& err) {
      return_reply(reply, ctx, reply_text(ok, ok ? vesko::jsonx::dump(v) : std::string(), err));
    };

    if (t == "upload") {
      const nlohmann::json& parts = (*msg)["parts"];
      auto ticket = parts.is_number_unsigned() ? self->uploads_.open(parts.get<std::size_t>())
                                               : vesko::Result<std::string>(vesko::fail("bad message"));
      if (ticket) answer_now(true, *ticket, {});
      else answer_now(false, nullptr, ticket.error());
      return;
    }
    if (t == "uploaded") {
      const nlohmann::json& ticket = (*msg)["ticket"];
      auto parts = ticket.is_string() ? self->uploads_.take(ticket.get<std::string>())
                                      : vesko::Result<std::vector<std::string>>(vesko::fail("bad message"));
      if (!parts) {
        answer_now(false, nullptr, parts.error());
        return;
      }
      msg.reset();
      const std::vector<std::string_view> pieces(parts->begin(), parts->end());
      handle_message(self, reply, ctx, pieces, true);
      return;
    }
    if (t == "ahead") {
      lend_read(self, reply, ctx, page_inflates(*msg));
      return;
    }
    if (t == "invoke") {
      const nlohmann::json& cmd = (*msg)["cmd"];
      if (!cmd.is_string() || !self->opts_.dispatcher) {
        answer_now(false, nullptr, "bad message");
        return;
      }
      nlohmann::json args = msg->contains("args") ? std::move((*msg)["args"]) : nlohmann::json::object();
      // The page's query of rows lent to it: answered from them when they are still its answer.
      if (msg->contains("ahead") && cmd == "db_query" && self->opts_.claim_lent_read && args.is_object()) {
        const auto sql = args.find("sql");
        const auto params = args.find("params");
        if (sql != args.end() && sql->is_string() && params != args.end() &&
            self->opts_.claim_lent_read(sql->get<std::string>(), *params)) {
          return_reply(reply, ctx, kLentStillCurrent);
          return;
        }
      }
      if (msg->contains("sqls") && !expand_batch_texts(args, (*msg)["sqls"])) {
        answer_now(false, nullptr, "bad message");
        return;
      }
      webkit_script_message_reply_ref(reply);
      g_object_ref(ctx);
      const std::uint64_t gen = self->generation_.load();
      const bool inflates = page_inflates(*msg);
      self->opts_.dispatcher->invoke_handler_text(
          cmd.get<std::string>(), std::move(args),
          [self, reply, ctx, gen, inflates](bool ok, std::string v, const std::string& err) {
            // A reply for a page that has since reloaded is dropped. A large result is held for the page
            // to fetch rather than passed as one giant string argument.
            if (gen == self->generation_.load()) {
              if (ok && v.size() >= kTicketThreshold) {
                std::vector<HeldResult> held = held_parts(std::move(v), inflates, parts_at_most());
                const bool deflated = held.front().deflated;
                if (held.size() == 1) {
                  return_reply(reply, ctx, ticket_reply(self->tickets_.hold(std::move(held.front())), deflated));
                } else {
                  std::vector<std::string> tickets;
                  for (auto& h : held) tickets.push_back(self->tickets_.hold(std::move(h)));
                  return_reply(reply, ctx, tickets_reply(tickets, deflated));
                }
              } else {
                return_reply(reply, ctx, reply_text(ok, v, err));
              }
            }
            webkit_script_message_reply_unref(reply);
            g_object_unref(ctx);
          },
          // A queued asynchronous call of a page that has reloaded is not started at all.
          [self, gen] { return gen == self->generation_.load(); });
      return;
    }
    if (t == "listen" || t == "unlisten") {
      const nlohmann::json& ev = (*msg)["event"];
      if (!ev.is_string()) {
        answer_now(false, nullptr, "bad message");
        return;
      }
      {
        std::lock_guard<std::mutex> l(self->listen_mu_);
        int& n = self->listeners_[ev.get<std::string>()];
        n = t == "listen" ? n + 1 : (n > 0 ? n - 1 : 0);
      }
      self->listen_cv_.notify_all();
      answer_now(true, nullptr, {});
      return;
    }
    if (t == "window") {
      const std::string op = (*msg)["op"].is_string() ? (*msg)["op"].get<std::string>() : "";
      const nlohmann::json& v = (*msg)["value"];
      if (op == "setTitle" && v.is_string() && self->window_) {
        gtk_window_set_title(GTK_WINDOW(self->window_), v.get<std::string>().c_str());
        answer_now(true, nullptr, {});
      } else if (op == "setTheme") {
        const std::string th = v.is_string() ? v.get<std::string>() : "";
        self->theme_ = (th == "dark" || th == "light") ? th : "";
        apply_theme(self);
        answer_now(true, nullptr, {});
      } else {
        answer_now(false, nullptr, "unknown window operation");
      }
      return;
    }
    answer_now(false, nullptr, "bad message");
    return;
  }

  // Makes the rows read ahead ready for the page: once the read has ended they are cut into parts and
  // compressed (the page's engine inflates) on a thread of their own, while GTK and the web process
  // start, so that the page's "ahead" message is answered at once.
  static void start_lending(Shell* self) {
    if (!self->opts_.lend_read_ahead || self->lending_.started) return;
    self->lending_.started = true;
    self->opts_.lend_read_ahead([self](std::optional<LentRead> lent) {
      auto prepared = std::make_shared<Shell::Lending>();
      auto work = [self, prepared, lent = std::move(lent)]() mutable {
        if (lent) {
          std::size_t size = 0;
          for (const auto& r : lent->runs) size += r.size();
          if (size >= kTicketThreshold) prepared->held = held_runs(lent->runs, true, parts_at_most());
          else prepared->inline_text = join_json_runs(lent->runs);
          prepared->sql = std::move(lent->sql);
          lent->runs.clear();
        }
        auto* call = new MainCall{[self, prepared]() { lending_ready(self, std::move(*prepared)); }};
        g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_main_call, call, free_main_call);
      };
      try {
        std::thread(std::move(work)).detach();
      } catch (...) {
        work();  // no thread to spare: prepared here
      }
    });
  }

  static void lending_ready(Shell* self, Shell::Lending prepared) {
    Shell::Lending& l = self->lending_;
    l.ready = true;
    l.sql = std::move(prepared.sql);
    l.held = std::move(prepared.held);
    l.inline_text = std::move(prepared.inline_text);
    for (const auto& a : std::exchange(l.waiting, {})) {
      // A page that has since reloaded is not answered.
      if (a.gen == self->generation_.load()) lend_to(self, a.reply, a.ctx);
      webkit_script_message_reply_unref(a.reply);
      g_object_unref(a.ctx);
    }
  }

  // The rows, to the first page that asks, under tickets of its generation; nothing to any other.
  static void lend_to(Shell* self, WebKitScriptMessageReply* reply, JSCContext* ctx) {
    Shell::Lending& l = self->lending_;
    if (l.taken || !l.sql) {
      return_reply(reply, ctx, reply_text(false, {}, kNothingLent));
      return;
    }
    l.taken = true;
    if (l.held.empty()) {
      return_reply(reply, ctx, lent_reply(*l.sql, reply_text(true, l.inline_text, {})));
    } else {
      const bool deflated = l.held.front().deflated;
      std::vector<std::string> tickets;
      for (auto& h : l.held) tickets.push_back(self->tickets_.hold(std::move(h)));
      return_reply(reply, ctx, lent_reply(*l.sql, tickets.size() == 1 ? ticket_reply(tickets.front(), deflated)
                                                                     : tickets_reply(tickets, deflated)));
    }
    l.held.clear();
    std::string().swap(l.inline_text);
  }

  // Answers the page's "ahead" message: with the rows read ahead when they are ready (else as soon as
  // they are), or with kNothingLent when there are none, they went to a page already, or this page cannot
  // inflate what they were made into.
  static void lend_read(Shell* self, WebKitScriptMessageReply* reply, JSCContext* ctx, bool inflates) {
    start_lending(self);
    Shell::Lending& l = self->lending_;
    if (!self->opts_.lend_read_ahead || l.taken || !inflates) {
      return_reply(reply, ctx, reply_text(false, {}, kNothingLent));
      return;
    }
    if (l.ready) {
      lend_to(self, reply, ctx);
      return;
    }
    webkit_script_message_reply_ref(reply);
    g_object_ref(ctx);
    l.waiting.push_back({reply, ctx, self->generation_.load()});
  }

  // How many parts a large array may cross in: kMaxParts, and no more than there are cores.
  static std::size_t parts_at_most() {
    const unsigned hw = std::thread::hardware_concurrency();
    return std::min<std::size_t>(kMaxParts, hw == 0 ? 1 : hw);
  }

  // Whether the page that sent `msg` can inflate raw DEFLATE.
  static bool page_inflates(const nlohmann::json& msg) {
    const auto it = msg.find("z");
    return it != msg.end() && it->is_number_integer() && it->get<int>() == 1;
  }

  // Only the title bar's variant; GTK's own dark-theme setting (which feeds the page's
  // prefers-color-scheme) is never touched.
  static void apply_theme(Shell* self) {
    if (!self->window_) return;
#ifdef GDK_WINDOWING_X11
    GdkWindow* gw = gtk_widget_get_window(self->window_);
    if (gw && GDK_IS_X11_WINDOW(gw)) {
      std::string variant = self->theme_;
      gdk_x11_window_set_theme_variant(gw, variant.empty() ? nullptr : variant.data());
    }
#endif
  }

  static void window_realized(GtkWidget*, gpointer data) { apply_theme(static_cast<Shell*>(data)); }

  static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                gpointer data) {
    auto* self = static_cast<Shell*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      auto* rd = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(rd));
      if (starts_with(uri, kBlobPrefix) && !webkit_response_policy_decision_is_mime_type_supported(rd)) {
        webkit_policy_decision_download(decision);
        return TRUE;
      }
      if (!webkit_response_policy_decision_is_mime_type_supported(rd)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;  // default: use
    }
    auto* nd = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nd);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
    if (!new_window && on_app_origin(uri)) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    if (starts_with(uri, kBlobPrefix)) {
      // The page's exports: a same-origin blob address becomes a download into the download folder.
      webkit_policy_decision_download(decision);
      return TRUE;
    }
    webkit_policy_decision_ignore(decision);
    // Outside links go to the system's handler: a new-window request, or a navigation the user caused
    // (a frame that loads an outside address by itself opens nothing).
    if (is_outside_link(uri) && (new_window || webkit_navigation_action_is_user_gesture(action)))
      self->open_outside(uri);
    if (self->opts_.on_refused) self->opts_.on_refused(uri ? uri : "");
    return TRUE;
  }

  static gboolean decide_destination(WebKitDownload* dl, gchar* suggested, gpointer) {
    WebKitURIRequest* req = webkit_download_get_request(dl);
    const char* uri = req ? webkit_uri_request_get_uri(req) : nullptr;
    if (!starts_with(uri, kBlobPrefix)) {
      webkit_download_cancel(dl);
      return TRUE;
    }
    const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    std::string folder = dir ? dir : g_get_home_dir();
    const std::string name = clean_download_name(suggested ? suggested : "");
    std::string stem = name, ext;
    const auto dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) {
      stem = name.substr(0, dot);
      ext = name.substr(dot);
    }
    std::string path = folder + "/" + name;
    for (int i = 1; i < 1000 && g_file_test(path.c_str(), G_FILE_TEST_EXISTS); ++i)
      path = folder + "/" + stem + " (" + std::to_string(i) + ")" + ext;
    webkit_download_set_allow_overwrite(dl, FALSE);
    webkit_download_set_destination(dl, path.c_str());
    return TRUE;
  }

  static void download_started(WebKitWebContext*, WebKitDownload* dl, gpointer data) {
    g_signal_connect(dl, "decide-destination", G_CALLBACK(decide_destination), data);
  }

  static void load_changed(WebKitWebView*, WebKitLoadEvent ev, gpointer data) {
    auto* self = static_cast<Shell*>(data);
    if (ev == WEBKIT_LOAD_COMMITTED) {
      self->reset_page_state();
      self->web_alive_ = true;
    } else if (ev == WEBKIT_LOAD_FINISHED) {
      if (self->opts_.on_page_loaded) self->opts_.on_page_loaded();
    }
  }

  static void web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                     gpointer data) {
    auto* self = static_cast<Shell*>(data);
    self->web_alive_ = false;
    self->reset_page_state();
    vesko::log_error(std::string("the page's web process ended (") +
                     (reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "memory limit") + "); reloading");
    if (!self->exiting_) webkit_web_view_reload(view);
  }

  static gboolean delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<Shell*>(data)->request_exit();
    return TRUE;  // the exit path destroys the window
  }

  static gboolean unix_signal(gpointer data) {
    static_cast<Shell*>(data)->request_exit();
    return G_SOURCE_CONTINUE;
  }

  static gboolean ready(gpointer data) {
    static_cast<Shell*>(data)->on_ready();
    return G_SOURCE_REMOVE;
  }

  static WebKitWebView* automation_view(WebKitAutomationSession*, gpointer data) {
    auto* self = static_cast<Shell*>(data);
    if (self->window_) gtk_widget_show_all(self->window_);
    return self->view_;
  }

  static void automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "norvane");
    const vesko::Version& v = vesko::build_version();
    webkit_application_info_set_version(info, static_cast<guint64>(v.major), static_cast<guint64>(v.minor),
                                        static_cast<guint64>(v.patch));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(automation_view), data);
  }
};

// ---------------------------------------------------------------------------------------------------------

Shell::Shell(ShellOptions opts) : opts_(std::move(opts)) {
  if (!opts_.open_external) opts_.open_external = default_open_external;
}

Shell::~Shell() {
  if (loop_) g_main_loop_unref(loop_);
}

void Shell::open_outside(const std::string& uri) { opts_.open_external(uri); }

void Shell::reset_page_state() {
  ++generation_;
  tickets_.clear();
  uploads_.clear();
  {
    std::lock_guard<std::mutex> l(listen_mu_);
    listeners_.clear();
  }
  listen_cv_.notify_all();
}

std::string Shell::theme_variant() const { return theme_; }

int Shell::run() {
  if (opts_.dispatcher) opts_.dispatcher->set_poster([this](std::function<void()> fn) { post_main(std::move(fn)); });
  const bool have_display = gtk_init_check(nullptr, nullptr);
  std::setlocale(LC_NUMERIC, "C");  // GTK sets the locale from the environment; keep numbers in C form
  if (!have_display) {
    if (!opts_.service) {
      vesko::log_error(
          "cannot open a display: norvane needs a graphical session (set DISPLAY or WAYLAND_DISPLAY); "
          "`norvane --service` serves the local service without one");
      return 101;
    }
    displayless_ = true;
  }
  loop_ = g_main_loop_new(nullptr, FALSE);
  g_unix_signal_add(SIGTERM, Impl::unix_signal, this);
  g_unix_signal_add(SIGINT, Impl::unix_signal, this);
  g_idle_add(Impl::ready, this);
  g_main_loop_run(loop_);

  // The exit event.
  for (auto& hook : exit_hooks_) {
    try {
      hook();
    } catch (...) {
      vesko::log_error("an exit hook failed");
    }
  }
  exit_hooks_.clear();
  web_alive_ = false;
  reset_page_state();
  if (window_) {
    gtk_widget_destroy(window_);
    window_ = nullptr;
    view_ = nullptr;
  }
  return exit_status_;
}

void Shell::on_ready() {
  Impl::start_lending(this);
  if (!displayless_ && !create_window()) {
    vesko::log_error(
        "Failed to setup app: error encountered during setup hook: no web view could be created (is "
        "WebKitGTK 4.1 installed?)");
    exit_status_ = 101;
    exiting_ = true;
    g_main_loop_quit(loop_);
    return;
  }
  if (opts_.setup) {
    vesko::Result<void> done;  // (X11's headers define `Status` as a macro)
    try {
      done = opts_.setup(*this);
    } catch (const std::exception& e) {  // a fault inside the set-up fails the start like an error
      done = vesko::fail(e.what());
    }
    if (!done) {
      vesko::log_error("Failed to setup app: error encountered during setup hook: " + done.error());
      exit_status_ = 101;
      exiting_ = true;
      exit_hooks_.clear();
      g_main_loop_quit(loop_);
      return;
    }
  }
}

bool Shell::create_window() {
  WebKitWebsiteDataManager* dm = nullptr;
  const char* folder = std::getenv("WEBVIEW2_USER_DATA_FOLDER");
  if (folder && *folder) {
    const std::string data = folder;
    const std::string cache = data + "/cache";
    g_mkdir_with_parents(data.c_str(), 0700);
    dm = webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(),
                                         nullptr);
  } else {
    gchar* data = g_build_filename(g_get_user_data_dir(), "norvane", "webview", nullptr);
    gchar* cache = g_build_filename(g_get_user_cache_dir(), "norvane", "webview", nullptr);
    dm = webkit_website_data_manager_new("base-data-directory", data, "base-cache-directory", cache, nullptr);
    g_free(data);
    g_free(cache);
  }
  WebKitWebContext* ctx = webkit_web_context_new_with_website_data_manager(dm);
  g_object_unref(dm);
  if (!ctx) return false;
  webkit_web_context_set_cache_model(ctx, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(ctx, kScheme, Impl::scheme_request, this, nullptr);
  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(ctx);
  webkit_security_manager_register_uri_scheme_as_secure(sm, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, kScheme);
  g_signal_connect(ctx, "download-started", G_CALLBACK(Impl::download_started), this);
  if (opts_.automation) {
    webkit_web_context_set_automation_allowed(ctx, TRUE);
    g_signal_connect(ctx, "automation-started", G_CALLBACK(Impl::automation_started), this);
  }

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  g_signal_connect(ucm, "script-message-with-reply-received::norvane", G_CALLBACK(Impl::script_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kHandlerName, nullptr);
  WebKitUserScript* script =
      webkit_user_script_new(kChannelScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  if (opts_.page_console) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  if (opts_.service) {
    // A never-shown page keeps its timers at their own pace.
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
      WebKitFeature* f = webkit_feature_list_get(features, i);
      if (g_strcmp0(webkit_feature_get_identifier(f), "HiddenPageDOMTimerThrottling") == 0)
        webkit_settings_set_feature_enabled(settings, f, FALSE);
    }
    webkit_feature_list_unref(features);
  }

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", ucm,
                                       "settings", settings, "is-controlled-by-automation",
                                       opts_.automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_object_unref(ucm);
  g_object_unref(ctx);  // the view holds it
  if (!view_) return false;
  g_signal_connect(view_, "decide-policy", G_CALLBACK(Impl::decide_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(Impl::load_changed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(Impl::web_process_terminated), this);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(window_, BuiltinConfig::kWindowLabel);
  gtk_window_set_title(GTK_WINDOW(window_), BuiltinConfig::kWindowTitle);
  gtk_window_set_default_size(GTK_WINDOW(window_), BuiltinConfig::kWidth, BuiltinConfig::kHeight);
  GdkGeometry geo{};
  geo.min_width = BuiltinConfig::kMinWidth;
  geo.min_height = BuiltinConfig::kMinHeight;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &geo, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(GTK_WINDOW(window_), TRUE);
  GBytes* icon = g_resources_lookup_data((opts_.resource_prefix + "/icons/128x128.png").c_str(),
                                         G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (icon) {
    GInputStream* in = g_memory_input_stream_new_from_bytes(icon);
    GdkPixbuf* pb = gdk_pixbuf_new_from_stream(in, nullptr, nullptr);
    if (pb) {
      gtk_window_set_icon(GTK_WINDOW(window_), pb);
      g_object_unref(pb);
    }
    g_object_unref(in);
    g_bytes_unref(icon);
  }
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "delete-event", G_CALLBACK(Impl::delete_event), this);
  g_signal_connect(window_, "realize", G_CALLBACK(Impl::window_realized), this);

  const std::string uri = std::string(kOriginSlash) + opts_.entry;
  webkit_web_view_load_uri(view_, uri.c_str());
  web_alive_ = true;
  if (opts_.service && !opts_.automation) {
    gtk_widget_show(GTK_WIDGET(view_));  // realised with the window if it is ever shown
  } else {
    gtk_widget_show_all(window_);
    gtk_window_present(GTK_WINDOW(window_));
  }
  return true;
}

bool Shell::emit(const std::string& event, const nlohmann::json& payload) {
  if (displayless_ || !web_alive_ || exiting_) return false;
  const std::string text = vesko::jsonx::dump(payload);
  post_main([this, event, text]() {
    if (!view_ || !web_alive_) return;
    GVariantDict dict;
    g_variant_dict_init(&dict, nullptr);
    g_variant_dict_insert(&dict, "n", "s", event.c_str());
    g_variant_dict_insert(&dict, "p", "s", text.c_str());
    GVariant* args = g_variant_dict_end(&dict);
    webkit_web_view_call_async_javascript_function(
        view_, "return window.__norvane_emit ? window.__norvane_emit(n, p) : false;", -1, args, nullptr,
        kOriginSlash, nullptr, nullptr, nullptr);
  });
  return true;
}

bool Shell::has_webview() const { return !displayless_ && web_alive_ && !exiting_; }

bool Shell::wait_for_listener(const std::string& event, Clock::time_point deadline) {
  std::unique_lock<std::mutex> l(listen_mu_);
  for (;;) {
    if (displayless_ || exiting_) return false;
    const auto it = listeners_.find(event);
    if (it != listeners_.end() && it->second > 0) return true;
    if (listen_cv_.wait_until(l, deadline) == std::cv_status::timeout) {
      const auto again = listeners_.find(event);
      return again != listeners_.end() && again->second > 0;
    }
  }
}

void Shell::show_window() {
  post_main([this]() {
    if (!window_) return;
    gtk_widget_show_all(window_);
    gtk_window_deiconify(GTK_WINDOW(window_));
    gtk_window_present(GTK_WINDOW(window_));
  });
}

void Shell::hide_window() {
  post_main([this]() {
    if (window_) gtk_widget_hide(window_);
  });
}

void Shell::request_exit() {
  if (exiting_.exchange(true)) return;
  listen_cv_.notify_all();
  post_main([this]() {
    if (loop_) g_main_loop_quit(loop_);
  });
}

void Shell::add_exit_hook(std::function<void()> hook) { exit_hooks_.push_back(std::move(hook)); }

void Shell::post_main(std::function<void()> fn) {
  // Always queued, also when called on the main thread, so a caller never re-enters itself.
  auto* call = new MainCall{std::move(fn)};
  g_idle_add_full(G_PRIORITY_DEFAULT, run_main_call, call, free_main_call);
}

}  // namespace norvane
