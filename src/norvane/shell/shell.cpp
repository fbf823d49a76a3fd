// The shell on GTK 3 and WebKitGTK (see shell.h): the window and its web view, the navigation policy,
// downloads and the shell's life (start, page reloads, the exit path). What the page reaches (the
// scheme's routes, the command channel's messages, the rows lent at start-up) is in page_channel.cpp;
// both define the signal handlers of Shell::Impl (shell_impl.h). The page-side script and the pure
// helpers live in channel.cpp and core/, the plumbing of the scheme's requests in scheme_io.cpp.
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

#include <utility>

#include "common/json.h"
#include "common/log.h"
#include "common/version.h"
#include "core/download_name.h"
#include "core/startup.h"
#include "shell/channel.h"
#include "shell/shell_impl.h"

namespace norvane {

namespace {

using shell_detail::kOriginSlash;
using shell_detail::on_app_origin;
using shell_detail::starts_with;

constexpr const char* kScheme = "norvane";
// A blob address carries the origin of the page that made it, so this prefix matches only blobs
// made on the application's origin.
constexpr const char* kBlobPrefix = "blob:norvane://localhost/";
// Has to equal the detail after "::" in the script-message signal that create_window connects; if
// the two differ, the page's messages reach no handler.
constexpr const char* kHandlerName = "norvane";

// The schemes that may be handed to the desktop. An address of another scheme, such as file:, is
// refused without being opened anywhere.
bool is_outside_link(const char* uri) {
  return starts_with(uri, "http://") || starts_with(uri, "https://") || starts_with(uri, "mailto:");
}

// Carries a std::function through GLib's gpointer: post_main allocates it, run_main_call runs it,
// free_main_call deletes it.
struct MainCall {
  std::function<void()> fn;
};

// Exceptions stop here because they must not unwind through GLib's C frames; a failed task is
// logged and the main loop goes on. G_SOURCE_REMOVE makes each posted call run once.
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

// Given to GLib as the source's destroy notify, so the call is freed when its source goes, whether
// or not it ran.
void free_main_call(gpointer data) { delete static_cast<MainCall*>(data); }

// Used when the options bring no open_external of their own. A failure is only logged, as the
// caller gets no result to act on.
void default_open_external(const std::string& uri) {
  GError* err = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &err)) {
    vesko::log_error(std::string("could not open an outside address: ") + (err ? err->message : "unknown error"));
    if (err) g_error_free(err);
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Signal handlers of the window and its view, with access to the shell's private members.

// Only the title bar's variant; GTK's own dark-theme setting (which feeds the page's
// prefers-color-scheme) is never touched.
void Shell::Impl::apply_theme(Shell* self) {
  if (!self->window_) return;
#ifdef GDK_WINDOWING_X11
  GdkWindow* gw = gtk_widget_get_window(self->window_);
  // Before the window is realized it has no GdkWindow: the choice then just stays in theme_, and
  // window_realized applies it later. On Wayland the check fails and nothing is set.
  if (gw && GDK_IS_X11_WINDOW(gw)) {
    std::string variant = self->theme_;
    // Null removes the window's variant hint, so an empty theme_ gives the title bar back to the
    // desktop's own choice.
    gdk_x11_window_set_theme_variant(gw, variant.empty() ? nullptr : variant.data());
  }
#endif
}

void Shell::Impl::window_realized(GtkWidget*, gpointer data) { apply_theme(static_cast<Shell*>(data)); }

// Returning TRUE means the decision was made here; FALSE leaves it to WebKit's default. Responses
// are settled in the first block, and what follows deals with navigations and new-window requests,
// whose decision object is of another type.
gboolean Shell::Impl::decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer data) {
  auto* self = static_cast<Shell*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* rd = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(rd));
    if (starts_with(uri, kBlobPrefix) && !webkit_response_policy_decision_is_mime_type_supported(rd)) {
      webkit_policy_decision_download(decision);
      return TRUE;
    }
    // Content the view cannot show is dropped instead of downloaded; only the page's own blobs,
    // handled just above, become files.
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
  // An application address loads only in the existing view. Asked for in a new window it falls
  // through to the ignore below, so no second window is ever made.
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
  // Reached for every navigation ignored above, including an outside link that was just handed to
  // the system, so the callback does not mean that nothing was opened.
  if (self->opts_.on_refused) self->opts_.on_refused(uri ? uri : "");
  return TRUE;
}

// Names the file a download is written to. TRUE tells WebKit the destination was dealt with, also
// when the download was cancelled.
gboolean Shell::Impl::decide_destination(WebKitDownload* dl, gchar* suggested, gpointer) {
  WebKitURIRequest* req = webkit_download_get_request(dl);
  const char* uri = req ? webkit_uri_request_get_uri(req) : nullptr;
  // Downloads are checked again here, since the signal comes from the web context and not only
  // from decisions made in decide_policy: whatever is not a blob of the application's origin is
  // cancelled.
  if (!starts_with(uri, kBlobPrefix)) {
    webkit_download_cancel(dl);
    return TRUE;
  }
  // GLib gives null when no download folder is configured; the home directory is used then.
  const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  std::string folder = dir ? dir : g_get_home_dir();
  const std::string name = clean_download_name(suggested ? suggested : "");
  std::string stem = name, ext;
  const auto dot = name.rfind('.');
  // Splits at the last dot, so "report.tar.gz" gives "report.tar" and ".gz". A name whose only dot
  // comes first, such as ".profile", stays whole, and the number is then added at its end.
  if (dot != std::string::npos && dot > 0) {
    stem = name.substr(0, dot);
    ext = name.substr(dot);
  }
  std::string path = folder + "/" + name;
  // With "rows.csv" taken it tries "rows (1).csv", "rows (2).csv" and so on up to 999. If all are
  // taken the last path tried is kept, and the download then fails because overwriting is off.
  for (int i = 1; i < 1000 && g_file_test(path.c_str(), G_FILE_TEST_EXISTS); ++i)
    path = folder + "/" + stem + " (" + std::to_string(i) + ")" + ext;
  // Also covers a file that appears between the existence test above and the start of writing: it
  // is not replaced.
  webkit_download_set_allow_overwrite(dl, FALSE);
  webkit_download_set_destination(dl, path.c_str());
  return TRUE;
}

void Shell::Impl::download_started(WebKitWebContext*, WebKitDownload* dl, gpointer data) {
  g_signal_connect(dl, "decide-destination", G_CALLBACK(decide_destination), data);
}

void Shell::Impl::load_changed(WebKitWebView*, WebKitLoadEvent ev, gpointer data) {
  auto* self = static_cast<Shell*>(data);
  // Commit is the point where a new document replaces the old one, so the old page's state goes
  // here. It happens for the first load too, which means the generation has already moved on once
  // when the first page runs.
  if (ev == WEBKIT_LOAD_COMMITTED) {
    self->reset_page_state();
    self->web_alive_ = true;
  } else if (ev == WEBKIT_LOAD_FINISHED) {
    // WebKit reports a load as finished also after an error, so this callback says that loading
    // ended, not that it succeeded.
    if (self->opts_.on_page_loaded) self->opts_.on_page_loaded();
  }
}

void Shell::Impl::web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                         gpointer data) {
  auto* self = static_cast<Shell*>(data);
  // Cleared first so that emit refuses events until the reloaded page commits and load_changed
  // sets it again.
  self->web_alive_ = false;
  // Done at once rather than left to the reload's commit, so that queued calls of the dead page
  // are not started meanwhile. The commit raises the generation again, which does no harm as
  // generations are only compared for equality.
  self->reset_page_state();
  vesko::log_error(std::string("the page's web process ended (") +
                   (reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "memory limit") + "); reloading");
  if (!self->exiting_) webkit_web_view_reload(view);
}

gboolean Shell::Impl::delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<Shell*>(data)->request_exit();
  return TRUE;  // the exit path destroys the window
}

// GLib runs this from the main loop, not in signal context, so request_exit may lock and allocate.
// The source is kept because removing it would restore the default action, and a second SIGTERM
// during the exit would then kill the process.
gboolean Shell::Impl::unix_signal(gpointer data) {
  static_cast<Shell*>(data)->request_exit();
  return G_SOURCE_CONTINUE;
}

gboolean Shell::Impl::ready(gpointer data) {
  static_cast<Shell*>(data)->on_ready();
  return G_SOURCE_REMOVE;
}

// Hands the automation session the one existing view instead of making another. WebKit accepts it
// because create_window built it with "is-controlled-by-automation", and the window is shown first
// even in service mode.
WebKitWebView* Shell::Impl::automation_view(WebKitAutomationSession*, gpointer data) {
  auto* self = static_cast<Shell*>(data);
  if (self->window_) gtk_widget_show_all(self->window_);
  return self->view_;
}

void Shell::Impl::automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "norvane");
  const vesko::Version& v = vesko::build_version();
  webkit_application_info_set_version(info, static_cast<guint64>(v.major), static_cast<guint64>(v.minor),
                                      static_cast<guint64>(v.patch));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(automation_view), data);
}

// ---------------------------------------------------------------------------------------------------------

Shell::Shell(ShellOptions opts) : opts_(std::move(opts)) {
  // Lets open_outside call the function unchecked; calling an empty std::function would throw.
  if (!opts_.open_external) opts_.open_external = default_open_external;
}

Shell::~Shell() {
  // loop_ is still null when run was never called or returned early for want of a display.
  if (loop_) g_main_loop_unref(loop_);
}

void Shell::open_outside(const std::string& uri) { opts_.open_external(uri); }

// Drops what belongs to the current page; called on a load's commit, when the web process ends,
// and at exit. Raising the generation is what disowns work in flight: a command that noted
// generation 3 finds 4 when it ends, and its reply is dropped.
void Shell::reset_page_state() {
  ++generation_;
  tickets_.clear();
  uploads_.clear();
  {
    std::lock_guard<std::mutex> l(listen_mu_);
    listeners_.clear();
  }
  // Waiters in wait_for_listener look again; with the list empty they go on waiting for the next
  // page to listen, until their deadline.
  listen_cv_.notify_all();
}

std::string Shell::theme_variant() const { return theme_; }

int Shell::run() {
  // Set before the loop runs, so that the dispatcher can bring work back to the main thread from
  // its first call on.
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
    // A service goes on without a window: on_ready skips create_window, and emit and
    // wait_for_listener return false at once.
    displayless_ = true;
  }
  loop_ = g_main_loop_new(nullptr, FALSE);
  g_unix_signal_add(SIGTERM, Impl::unix_signal, this);
  g_unix_signal_add(SIGINT, Impl::unix_signal, this);
  // Queued rather than called, so that on_ready runs inside the loop: g_main_loop_quit has no
  // effect on a loop that is not running yet, and a failed start would then hang.
  g_idle_add(Impl::ready, this);
  g_main_loop_run(loop_);

  // The exit event.
  for (auto& hook : exit_hooks_) {
    // Hooks run in the order they were added, while the window and view still exist. Each is
    // guarded on its own, so one that throws does not keep the later ones from running.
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
    // The view is the window's child and goes with it, so both pointers are cleared together; the
    // scheme's handlers and posted calls test them for null.
    window_ = nullptr;
    view_ = nullptr;
  }
  return exit_status_;
}

void Shell::on_ready() {
  // Comes first so that the rows read ahead can be prepared on their own thread while the window
  // and web process are created.
  Impl::start_lending(this);
  if (!displayless_ && !create_window()) {
    vesko::log_error(
        "Failed to setup app: error encountered during setup hook: no web view could be created (is "
        "WebKitGTK 4.1 installed?)");
    // The loop is left directly, as this already runs on the main thread. Setting exiting_ by hand
    // makes a later request_exit do nothing.
    exit_status_ = 101;
    exiting_ = true;
    g_main_loop_quit(loop_);
    return;
  }
  if (opts_.setup) {
    vesko::Result<void> done;  // (X11's headers define `Status` as a macro)
    try {
      // Runs after the window exists, and also without a display, so the set-up must not count on
      // a view being there.
      done = opts_.setup(*this);
    } catch (const std::exception& e) {  // a fault inside the set-up fails the start like an error
      done = vesko::fail(e.what());
    }
    if (!done) {
      vesko::log_error("Failed to setup app: error encountered during setup hook: " + done.error());
      exit_status_ = 101;
      exiting_ = true;
      // Hooks added by a set-up that then failed are dropped, or run would call them for work only
      // partly begun.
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
    // The cache goes inside the given folder, so "/tmp/a" holds the data and "/tmp/a/cache" the
    // cache; otherwise the two go under the user's separate data and cache directories.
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
  // Must precede the load at the end of this method, since the entry page itself is served by this
  // handler.
  webkit_web_context_register_uri_scheme(ctx, kScheme, Impl::scheme_request, this, nullptr);
  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(ctx);
  // Makes WebKit treat the page as a secure context, as it would an https page; the next call lets
  // CORS requests be made to the scheme.
  webkit_security_manager_register_uri_scheme_as_secure(sm, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, kScheme);
  g_signal_connect(ctx, "download-started", G_CALLBACK(Impl::download_started), this);
  if (opts_.automation) {
    webkit_web_context_set_automation_allowed(ctx, TRUE);
    g_signal_connect(ctx, "automation-started", G_CALLBACK(Impl::automation_started), this);
  }

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  // Connected before the handler is registered, the order WebKit asks for, so that no message can
  // arrive unheard.
  g_signal_connect(ucm, "script-message-with-reply-received::norvane", G_CALLBACK(Impl::script_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kHandlerName, nullptr);
  // Injected at document start, so the channel exists before the page's own scripts run, and in
  // the top frame only, so subframes do not get it.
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
    // Features are found by name because the list depends on the WebKit build; where this one is
    // absent the settings stay as they are.
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
      WebKitFeature* f = webkit_feature_list_get(features, i);
      if (g_strcmp0(webkit_feature_get_identifier(f), "HiddenPageDOMTimerThrottling") == 0)
        webkit_settings_set_feature_enabled(settings, f, FALSE);
    }
    webkit_feature_list_unref(features);
  }

  // The context, the content manager and the automation flag can be given only at construction,
  // hence one g_object_new instead of setters afterwards.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", ucm,
                                       "settings", settings, "is-controlled-by-automation",
                                       opts_.automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_object_unref(ucm);
  g_object_unref(ctx);  // the view holds it
  if (!view_) return false;
  // Connected before anything is loaded, so the very first navigation already passes decide_policy
  // and its commit reaches load_changed.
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
  // The container takes over the view's floating reference; from here on the window owns the view.
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "delete-event", G_CALLBACK(Impl::delete_event), this);
  g_signal_connect(window_, "realize", G_CALLBACK(Impl::window_realized), this);

  const std::string uri = std::string(kOriginSlash) + opts_.entry;
  webkit_web_view_load_uri(view_, uri.c_str());
  // Set before the page has committed, so has_webview is true from now on. An event emitted this
  // early may find no __norvane_emit in the page and is then lost.
  web_alive_ = true;
  // Only the view is marked visible while its window stays hidden; show_window can bring up both
  // later. Automation needs the window on screen and takes the other branch.
  if (opts_.service && !opts_.automation) {
    gtk_widget_show(GTK_WIDGET(view_));  // realised with the window if it is ever shown
  } else {
    gtk_widget_show_all(window_);
    gtk_window_present(GTK_WINDOW(window_));
  }
  return true;
}

// True means the event was queued, not that the page received it. The payload is turned into text
// on the caller's thread, so it need not outlive the call.
bool Shell::emit(const std::string& event, const nlohmann::json& payload) {
  if (displayless_ || !web_alive_ || exiting_) return false;
  const std::string text = vesko::jsonx::dump(payload);
  post_main([this, event, text]() {
    // Checked again because the view or its web process may have gone between the queueing and
    // this run.
    if (!view_ || !web_alive_) return;
    GVariantDict dict;
    g_variant_dict_init(&dict, nullptr);
    // The name and payload travel as the script's arguments n and p instead of being spliced into
    // its source, so they need no escaping.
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

// Blocks the calling thread, so it must not be the main one: the page's "listen" messages are
// handled there and could not arrive meanwhile.
bool Shell::wait_for_listener(const std::string& event, Clock::time_point deadline) {
  std::unique_lock<std::mutex> l(listen_mu_);
  for (;;) {
    if (displayless_ || exiting_) return false;
    const auto it = listeners_.find(event);
    if (it != listeners_.end() && it->second > 0) return true;
    if (listen_cv_.wait_until(l, deadline) == std::cv_status::timeout) {
      // A last look after the timeout, since a listener may have registered just as the deadline
      // passed.
      const auto again = listeners_.find(event);
      return again != listeners_.end() && again->second > 0;
    }
  }
}

void Shell::show_window() {
  post_main([this]() {
    // Tested when the call runs rather than when it is posted, as there may be no window yet, or
    // never one without a display.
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
  // Only the first request goes on, so closing the window and a signal together quit once. The
  // flag takes effect immediately: emit refuses events even before the loop has stopped.
  if (exiting_.exchange(true)) return;
  listen_cv_.notify_all();
  post_main([this]() {
    if (loop_) g_main_loop_quit(loop_);
  });
}

void Shell::add_exit_hook(std::function<void()> hook) { exit_hooks_.push_back(std::move(hook)); }

// May be called from any thread, as GLib allows sources to be added from any; worker threads hand
// their results to the main loop this way.
void Shell::post_main(std::function<void()> fn) {
  // Always queued, also when called on the main thread, so a caller never re-enters itself.
  auto* call = new MainCall{std::move(fn)};
  // Default priority instead of idle priority puts these calls ahead of GTK's redraws. Calls of
  // equal priority run in the order they were posted, which keeps events in order.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_main_call, call, free_main_call);
}

}  // namespace norvane
