// What the page reaches of the shell: the routes of the norvane:// scheme (the page files, large results
// under one-time tickets, the parts of long messages) and the command channel's messages, with the rows
// read ahead at start-up that the page is lent. Invariants, kept by every handler here:
// - Only the application's own page in this view is answered: a ticket or an upload part asked by another
//   origin or view is refused, and a message is answered only while the view is on the app origin.
// - Whatever belongs to a page generation (tickets, uploads, replies still on their way, queued calls)
//   goes when the page reloads; nothing is answered to a page that has since reloaded.
// - A result of kTicketThreshold bytes or more never crosses as one string argument: it is held under
//   tickets for the page to fetch (hold_for_page).
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "common/json.h"
#include "core/json_parts.h"
#include "core/page_files.h"
#include "shell/message.h"
#include "shell/scheme_io.h"
#include "shell/shell_impl.h"
#include "shell/uploads.h"

namespace norvane {

using shell_detail::kOrigin;
using shell_detail::on_app_origin;
using shell_detail::starts_with;

namespace {

void return_reply(WebKitScriptMessageReply* reply, JSCContext* ctx, const std::string& text) {
  JSCValue* v = jsc_value_new_string(ctx, text.c_str());
  webkit_script_message_reply_return_value(reply, v);
  g_object_unref(v);
}

}  // namespace

void Shell::Impl::scheme_request(WebKitURISchemeRequest* req, gpointer data) {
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
const char* Shell::Impl::not_from_app_page(Shell* self, WebKitURISchemeRequest* req, const char* method) {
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
void Shell::Impl::take_upload(Shell* self, WebKitURISchemeRequest* req, const char* rest) {
  if (const char* why = not_from_app_page(self, req, "POST")) {
    finish_error(req, G_IO_ERROR_PERMISSION_DENIED, why);
    return;
  }
  auto part = upload_part_of(rest ? rest : "");
  if (!part || !self->uploads_.awaits(part->first, part->second)) {
    finish_error(req, G_IO_ERROR_NOT_FOUND, "unknown or used upload part");
    return;
  }
  SoupMessageHeaders* in = webkit_uri_scheme_request_get_http_headers(req);
  const std::size_t expected = upload_bytes_hint(in ? soup_message_headers_get_one(in, kUploadBytesHeader) : nullptr);
  g_object_ref(req);
  const std::uint64_t gen = self->generation_.load();
  read_request_body(req, self->uploads_.max_bytes(), expected,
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
void Shell::Impl::serve_ticket(Shell* self, WebKitURISchemeRequest* req, const char* ticket) {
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

gboolean Shell::Impl::script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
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
                 {raw_data ? std::string_view(raw_data, raw_size) : std::string_view()}, nullptr);
  if (raw) g_bytes_unref(raw);
  return TRUE;
}

// One message of the channel, read from its bytes: posted whole, or handed over as `upload` (its parts
// are `bytes`), which only a command may be.
void Shell::Impl::handle_message(Shell* self, WebKitScriptMessageReply* reply, JSCContext* ctx,
                                 const std::vector<std::string_view>& bytes, TakenUpload* upload) {
  // A batch's long texts stay in `bytes` (the message's own, or an upload's parts), which outlive this
  // call and so a main-thread command.
  const bool uploaded = upload != nullptr;
  LongParams longs;
  auto msg = upload && upload->parsed ? read_message_parsed(bytes, &longs, std::move(upload->head))
                                      : read_message(bytes, &longs);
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
    auto taken = ticket.is_string() ? self->uploads_.take(ticket.get<std::string>())
                                    : vesko::Result<TakenUpload>(vesko::fail("bad message"));
    if (!taken) {
      answer_now(false, nullptr, taken.error());
      return;
    }
    msg.reset();
    const std::vector<std::string_view> pieces(taken->parts.begin(), taken->parts.end());
    handle_message(self, reply, ctx, pieces, &*taken);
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
              return_reply(reply, ctx, hold_for_page(self, held_parts(std::move(v), inflates, parts_at_most())));
            } else {
              return_reply(reply, ctx, reply_text(ok, v, err));
            }
          }
          webkit_script_message_reply_unref(reply);
          g_object_unref(ctx);
        },
        // A queued asynchronous call of a page that has reloaded is not started at all.
        [self, gen] { return gen == self->generation_.load(); }, longs.at.empty() ? nullptr : &longs);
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
void Shell::Impl::start_lending(Shell* self) {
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
      self->post_main([self, prepared]() { lending_ready(self, std::move(*prepared)); });
    };
    try {
      std::thread(std::move(work)).detach();
    } catch (...) {
      work();  // no thread to spare: prepared here
    }
  });
}

void Shell::Impl::lending_ready(Shell* self, Shell::Lending prepared) {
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
void Shell::Impl::lend_to(Shell* self, WebKitScriptMessageReply* reply, JSCContext* ctx) {
  Shell::Lending& l = self->lending_;
  if (l.taken || !l.sql) {
    return_reply(reply, ctx, reply_text(false, {}, kNothingLent));
    return;
  }
  l.taken = true;
  return_reply(reply, ctx, lent_reply(*l.sql, l.held.empty() ? reply_text(true, l.inline_text, {})
                                                              : hold_for_page(self, std::exchange(l.held, {}))));
  std::string().swap(l.inline_text);
}

// Answers the page's "ahead" message: with the rows read ahead when they are ready (else as soon as
// they are), or with kNothingLent when there are none, they went to a page already, or this page cannot
// inflate what they were made into.
void Shell::Impl::lend_read(Shell* self, WebKitScriptMessageReply* reply, JSCContext* ctx, bool inflates) {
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
std::size_t Shell::Impl::parts_at_most() {
  const unsigned hw = std::thread::hardware_concurrency();
  return std::min<std::size_t>(kMaxParts, hw == 0 ? 1 : hw);
}

// Whether the page that sent `msg` can inflate raw DEFLATE.
bool Shell::Impl::page_inflates(const nlohmann::json& msg) {
  const auto it = msg.find("z");
  return it != msg.end() && it->is_number_integer() && it->get<int>() == 1;
}

// Holds the parts of a large result (at least one) under tickets of this page generation; answers the
// reply that names them.
std::string Shell::Impl::hold_for_page(Shell* self, std::vector<HeldResult> held) {
  const bool deflated = held.front().deflated;
  if (held.size() == 1) return ticket_reply(self->tickets_.hold(std::move(held.front())), deflated);
  std::vector<std::string> tickets;
  for (auto& h : held) tickets.push_back(self->tickets_.hold(std::move(h)));
  return tickets_reply(tickets, deflated);
}

}  // namespace norvane
