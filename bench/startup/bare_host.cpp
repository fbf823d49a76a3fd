// A bare WebKitGTK host: one hidden window, the embedded page under norvane://localhost/, and a channel
// stub that answers every database call at once (db_info with no entries, empty query results). It does
// no database or other work of its own, so its time to the page's probe is the floor for norvane's.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>
#include <string>

// Declared by hand because it has C linkage. main calls it before the page loads, since
// g_resources_lookup_data in on_scheme finds only resources that are already registered.
extern "C" void norvane_web_register_resource(void);

// The page's end of the channel. postMessage returns a promise that settles with the JSON text
// on_message replies with, and answer unwraps it: {"ok":true,"value":[]} gives the page []. listen
// and the window calls resolve at once without reaching native code.
static const char* kScript = R"JS((() => {
  const h = window.webkit.messageHandlers.norvane;
  const answer = (t) => { const r = JSON.parse(t); if (r.ok) return r.value; throw r.error; };
  window.__NORVANE__ = Object.freeze({
    invoke: (cmd, args) => h.postMessage(JSON.stringify({ t: 'invoke', cmd, args })).then(answer),
    listen: () => Promise.resolve(() => {}),
    window: { setTitle: () => Promise.resolve(null), setTheme: () => Promise.resolve(null) },
  });
})();)JS";

static void on_scheme(WebKitURISchemeRequest* req, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(req);
  if (path.empty() || path == "/") path = "/index.html";
  // A query is no part of a resource name: "/app.js?v=2" is looked up as "/app.js".
  const auto q = path.find('?');
  if (q != std::string::npos) path.resize(q);
  // The path keeps its leading slash, which joins it to the prefix. A path with no resource of its
  // own gets the index page instead.
  GBytes* b = g_resources_lookup_data(("/com/norvane/desktop/web" + path).c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (!b) b = g_resources_lookup_data("/com/norvane/desktop/web/index.html", G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  const char* type = "application/octet-stream";
  // The length test comes first because the unsigned subtraction would wrap for a path shorter
  // than the suffix.
  auto ends = [&](const char* e) { return path.size() >= strlen(e) && path.compare(path.size() - strlen(e), strlen(e), e) == 0; };
  if (ends(".html")) type = "text/html";
  else if (ends(".js")) type = "text/javascript";
  else if (ends(".css")) type = "text/css";
  else if (ends(".json")) type = "application/json";
  else if (ends(".png")) type = "image/png";
  else if (ends(".svg")) type = "image/svg+xml";
  else if (ends(".woff2")) type = "font/woff2";
  GInputStream* in = g_memory_input_stream_new_from_bytes(b);
  WebKitURISchemeResponse* r = webkit_uri_scheme_response_new(in, g_bytes_get_size(b));
  webkit_uri_scheme_response_set_content_type(r, type);
  webkit_uri_scheme_request_finish_with_response(req, r);
  // The request and its response hold references of their own, so those taken here can go although
  // the body may still be streaming.
  g_object_unref(r);
  g_object_unref(in);
  g_bytes_unref(b);
}

// Picks the reply by searching the message text instead of parsing it. That works because
// JSON.stringify puts no spaces around colons and escapes quotes inside string arguments, so text
// in an argument cannot pass for the command. A command not named here gets null.
static gboolean on_message(WebKitUserContentManager*, JSCValue* v, WebKitScriptMessageReply* reply, gpointer) {
  char* s = jsc_value_to_string(v);
  std::string m = s ? s : "";
  g_free(s);
  const char* value = "null";
  if (m.find("\"cmd\":\"db_info\"") != std::string::npos) value = "{\"terms\":0}";
  else if (m.find("\"cmd\":\"db_query\"") != std::string::npos) value = "[]";
  else if (m.find("\"cmd\":\"db_exec\"") != std::string::npos || m.find("\"cmd\":\"db_batch\"") != std::string::npos) value = "0";
  // value is already JSON text, so it goes in unquoted: db_query gives {"ok":true,"value":[]}.
  const std::string out = std::string("{\"ok\":true,\"value\":") + value + "}";
  JSCValue* r = jsc_value_new_string(jsc_value_get_context(v), out.c_str());
  webkit_script_message_reply_return_value(reply, r);
  g_object_unref(r);
  // TRUE tells WebKit that the reply has been dealt with here.
  return TRUE;
}

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) return 101;
  norvane_web_register_resource();
  const char* home = g_get_user_cache_dir();
  // Data and cache share one folder of this host's own, which stays between runs, so a later run
  // can start with what an earlier one stored.
  gchar* dir = g_build_filename(home, "bare-webkit-host", nullptr);
  WebKitWebsiteDataManager* dm = webkit_website_data_manager_new("base-data-directory", dir, "base-cache-directory", dir, nullptr);
  WebKitWebContext* ctx = webkit_web_context_new_with_website_data_manager(dm);
  // The scheme belongs to this context, so the view below must be created with the same ctx and
  // load only after this call.
  webkit_web_context_register_uri_scheme(ctx, "norvane", on_scheme, nullptr, nullptr);
  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(ctx);
  webkit_security_manager_register_uri_scheme_as_secure(sm, "norvane");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, "norvane");
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  // The name after "::" must match the registered handler name and the messageHandlers property
  // used in kScript. The signal is connected before the handler is registered, so no message can
  // arrive unheard.
  g_signal_connect(ucm, "script-message-with-reply-received::norvane", G_CALLBACK(on_message), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "norvane", nullptr);
  // Injected at document start, so window.__NORVANE__ exists before the page's own scripts run.
  WebKitUserScript* us = webkit_user_script_new(kScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, us);
  WebKitSettings* st = webkit_settings_new();
  webkit_settings_set_enable_write_console_messages_to_stdout(st, TRUE);
  // The window is never shown, so WebKit treats the page as hidden and may slow its timers, which
  // would distort the measured time. The feature is looked up by identifier; where WebKit has none
  // of that name, nothing changes.
  WebKitFeatureList* fl = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(fl); ++i) {
    WebKitFeature* f = webkit_feature_list_get(fl, i);
    if (!g_strcmp0(webkit_feature_get_identifier(f), "HiddenPageDOMTimerThrottling")) webkit_settings_set_feature_enabled(st, f, FALSE);
  }
  webkit_feature_list_unref(fl);
  // The context and content manager can be set only at construction, hence g_object_new with
  // properties.
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", ucm, "settings", st, nullptr));
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(win), 1180, 780);
  gtk_container_add(GTK_CONTAINER(win), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "norvane://localhost/index.html");
  // Nothing here quits the loop, so the process runs until it is ended from outside.
  gtk_main();
  return 0;
}
