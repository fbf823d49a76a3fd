// The shell's signal handlers (Shell::Impl), shared by the two files that define them: shell.cpp (the
// window, its web view, the navigation policy, downloads and the shell's life) and page_channel.cpp (what
// the page reaches: the norvane:// scheme's routes and the command channel's messages). Private to the
// shell folder. Every handler runs on the main thread.
#pragma once
#include <webkit2/webkit2.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "shell/channel.h"
#include "shell/shell.h"

namespace norvane {

namespace shell_detail {

inline constexpr const char* kOrigin = "norvane://localhost";
inline constexpr const char* kOriginSlash = "norvane://localhost/";

inline bool starts_with(const char* s, const char* prefix) {
  return s && std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

// Whether `uri` is the application's own origin or an address under it.
inline bool on_app_origin(const char* uri) {
  if (!uri) return false;
  return std::strcmp(uri, kOrigin) == 0 || starts_with(uri, kOriginSlash);
}

}  // namespace shell_detail

struct Shell::Impl {
  // ---- page_channel.cpp ----
  static void scheme_request(WebKitURISchemeRequest* req, gpointer data);
  static gboolean script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                 gpointer data);
  static void start_lending(Shell* self);

  static const char* not_from_app_page(Shell* self, WebKitURISchemeRequest* req, const char* method);
  static void take_upload(Shell* self, WebKitURISchemeRequest* req, const char* rest);
  static void serve_ticket(Shell* self, WebKitURISchemeRequest* req, const char* ticket);
  static void handle_message(Shell* self, WebKitScriptMessageReply* reply, JSCContext* ctx,
                             const std::vector<std::string_view>& bytes, TakenUpload* upload);
  static void lending_ready(Shell* self, Shell::Lending prepared);
  static void lend_to(Shell* self, WebKitScriptMessageReply* reply, JSCContext* ctx);
  static void lend_read(Shell* self, WebKitScriptMessageReply* reply, JSCContext* ctx, bool inflates);
  static std::string hold_for_page(Shell* self, std::vector<HeldResult> held);
  static std::size_t parts_at_most();
  static bool page_inflates(const nlohmann::json& msg);

  // ---- shell.cpp ----
  static void apply_theme(Shell* self);
  static void window_realized(GtkWidget*, gpointer data);
  static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                gpointer data);
  static gboolean decide_destination(WebKitDownload* dl, gchar* suggested, gpointer);
  static void download_started(WebKitWebContext*, WebKitDownload* dl, gpointer data);
  static void load_changed(WebKitWebView*, WebKitLoadEvent ev, gpointer data);
  static void web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data);
  static gboolean delete_event(GtkWidget*, GdkEvent*, gpointer data);
  static gboolean unix_signal(gpointer data);
  static gboolean ready(gpointer data);
  static WebKitWebView* automation_view(WebKitAutomationSession*, gpointer data);
  static void automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data);
};

}  // namespace norvane
