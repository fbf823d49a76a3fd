#include "shell/scheme_io.h"

#include <algorithm>
#include <new>
#include <utility>

namespace norvane {

namespace {

// One body being read (read_request_body); it deletes itself once `done` has been called.
class BodyRead {
 public:
  using Done = std::function<void(vesko::Result<std::string>)>;
  static void start(WebKitURISchemeRequest* req, std::size_t max, std::size_t expected, Done done) {
    GInputStream* body = webkit_uri_scheme_request_get_http_body(req);
    if (!body) {
      done(std::string());
      return;
    }
    auto* r = new BodyRead(body, max, std::move(done));
    try {
      r->data_.reserve(std::min(expected, max));
    } catch (const std::bad_alloc&) {
      // Not that much to be had at once: the body grows as it is read, up to `max`.
    }
    more(r);
  }

 private:
  static constexpr gsize kChunk = 1 << 20;
  BodyRead(GInputStream* body, std::size_t max, Done done) : body_(body), max_(max), done_(std::move(done)) {}
  ~BodyRead() { g_object_unref(body_); }

  static void more(BodyRead* r) {
    g_input_stream_read_bytes_async(r->body_, kChunk, G_PRIORITY_DEFAULT, nullptr, read, r);
  }
  static void read(GObject*, GAsyncResult* res, gpointer data) {
    auto* r = static_cast<BodyRead*>(data);
    GError* err = nullptr;
    GBytes* bytes = g_input_stream_read_bytes_finish(r->body_, res, &err);
    if (!bytes) {
      r->end(vesko::fail(err ? err->message : "the body could not be read"));
      if (err) g_error_free(err);
      return;
    }
    gsize n = 0;
    const auto* p = static_cast<const char*>(g_bytes_get_data(bytes, &n));
    const bool over = n > r->max_ - r->data_.size();
    if (n > 0 && !over) r->data_.append(p, n);
    g_bytes_unref(bytes);
    if (over) r->end(vesko::fail("the message is too long"));
    else if (n == 0) r->end(std::move(r->data_));
    else more(r);
  }
  void end(vesko::Result<std::string> got) {
    Done done = std::move(done_);
    delete this;
    done(std::move(got));
  }

  GInputStream* body_;
  std::size_t max_;
  Done done_;
  std::string data_;
};

}  // namespace

void finish_error(WebKitURISchemeRequest* req, GIOErrorEnum code, const char* why) {
  GError* e = g_error_new_literal(G_IO_ERROR, code, why);
  webkit_uri_scheme_request_finish_error(req, e);
  g_error_free(e);
}

void finish_with_bytes(WebKitURISchemeRequest* req, GBytes* bytes, const char* type) {
  GInputStream* in = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(in, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_content_type(resp, type);
  webkit_uri_scheme_response_set_status(resp, 200, "OK");
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(h, "Cache-Control", "no-store");
  soup_message_headers_append(h, "Content-Type", type);
  webkit_uri_scheme_response_set_http_headers(resp, h);
  webkit_uri_scheme_request_finish_with_response(req, resp);
  g_object_unref(resp);
  g_object_unref(in);
  g_bytes_unref(bytes);
}

void read_request_body(WebKitURISchemeRequest* req, std::size_t max, std::size_t expected,
                       std::function<void(vesko::Result<std::string>)> done) {
  BodyRead::start(req, max, expected, std::move(done));
}

}  // namespace norvane
