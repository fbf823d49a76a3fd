#include "shell/scheme_io.h"

#include <algorithm>
#include <new>
#include <utility>

namespace norvane {

namespace {

// One body being read (read_request_body); it deletes itself once `done` has been called. The stream is
// read by a thread of GIO's pool, in the way GIO's own asynchronous reads run a stream's blocking read,
// so that the main loop goes on meanwhile: the next parts of an upload arrive and are read side by side
// instead of waiting while this one is copied. Only that thread touches the stream until it is done;
// `done` runs on the main thread.
class BodyRead {
 public:
  using Done = std::function<void(vesko::Result<std::string>)>;
  static void start(WebKitURISchemeRequest* req, std::size_t max, std::size_t expected, Done done) {
    GInputStream* body = webkit_uri_scheme_request_get_http_body(req);
    if (!body) {
      done(std::string());
      return;
    }
    auto* r = new BodyRead(body, max, expected, std::move(done));
    GTask* task = g_task_new(nullptr, nullptr, finished, r);
    g_task_set_task_data(task, r, nullptr);
    g_task_run_in_thread(task, run);
    g_object_unref(task);
  }

 private:
  BodyRead(GInputStream* body, std::size_t max, std::size_t expected, Done done)
      : body_(body), max_(max), expected_(std::min(expected, max)), done_(std::move(done)) {}
  ~BodyRead() { g_object_unref(body_); }

  // On the pool's thread: the whole body into data_, or why not into why_.
  static void run(GTask* task, gpointer, gpointer data, GCancellable*) {
    auto* r = static_cast<BodyRead*>(data);
    r->read_all();
    g_task_return_boolean(task, TRUE);
  }
  void read_all() {
    try {
      data_.reserve(expected_);
    } catch (const std::bad_alloc&) {
      // Not that much to be had at once: the body grows as it is read, up to `max`.
    }
    char buf[64 * 1024];
    for (;;) {
      GError* err = nullptr;
      const gssize n = g_input_stream_read(body_, buf, sizeof buf, nullptr, &err);
      if (n < 0) {
        why_ = err ? err->message : "the body could not be read";
        if (err) g_error_free(err);
        return;
      }
      if (n == 0) return;
      if (static_cast<std::size_t>(n) > max_ - data_.size()) {
        why_ = "the message is too long";
        return;
      }
      try {
        data_.append(buf, static_cast<std::size_t>(n));
      } catch (const std::bad_alloc&) {
        why_ = "the message is too long";
        return;
      }
    }
  }
  // On the main thread, once run has returned.
  static void finished(GObject*, GAsyncResult* res, gpointer data) {
    auto* r = static_cast<BodyRead*>(data);
    (void)g_task_propagate_boolean(G_TASK(res), nullptr);
    Done done = std::move(r->done_);
    vesko::Result<std::string> got = r->why_.empty() ? vesko::Result<std::string>(std::move(r->data_))
                                                     : vesko::Result<std::string>(vesko::fail(r->why_));
    delete r;
    done(std::move(got));
  }

  GInputStream* body_;
  std::size_t max_;
  std::size_t expected_;
  Done done_;
  std::string data_;
  std::string why_;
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
