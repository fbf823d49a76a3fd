/*
 * Fetches an https address into memory with libcurl, within limits on size, idle time and
 * redirects. http_get sets up one handle and runs it to the end on the calling thread; libcurl
 * calls on_header, on_body and on_progress meanwhile, and the three share a Transfer. A callback
 * that ends the transfer notes its reason in `stop` first, because libcurl's own result then just
 * says that a callback gave up. http_get reads that reason before the libcurl result. An answer
 * outside 200 to 299 is still a Response, with its status and reason but no body.
 */
#include "update/transfer.h"

#include <curl/curl.h>

#include <cstring>
#include <memory>

namespace norvane::update {

namespace {

constexpr long kMaxRedirects = 5;

using Clock = std::chrono::steady_clock;

enum class Stop { none, too_large, stalled, cancelled, status };

struct Transfer {
  const Request* req;
  Response resp;
  std::optional<std::uint64_t> content_length;
  std::optional<ProgressMeter> meter;
  bool body_started = false;
  Stop stop = Stop::none;
  std::uint64_t count = 0;
  curl_off_t last_dl = 0;
  Clock::time_point last_data = Clock::now();
  CURL* curl = nullptr;
};

bool ieq_prefix(std::string_view s, std::string_view p) {
  if (s.size() < p.size()) return false;
  for (std::size_t i = 0; i < p.size(); ++i) {
    char a = s[i], b = p[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

// Header lines of every response on the way (redirects included); the last response's count.
size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view line(data, size * n);
  if (ieq_prefix(line, "HTTP/")) {
    // A status line opens a new response, so the length announced by a redirect must not carry
    // over to the answer that follows.
    t->content_length.reset();
  } else if (ieq_prefix(line, "content-length:")) {
    t->content_length = parse_content_length(line.substr(std::strlen("content-length:")));
  }
  return size * n;
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * n;
  if (!t->body_started) {
    t->body_started = true;
    // By now the headers of the final answer are in, so its status is settled; bodies of followed
    // redirects are not passed to this callback.
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &t->resp.status);
    if (t->resp.status < 200 || t->resp.status > 299) {
      t->stop = Stop::status;
      return CURL_WRITEFUNC_ERROR;
    }
    t->meter.emplace(t->content_length);
    // An announced size within the limit is taken at its word, so the body is not copied as it grows.
    if (t->content_length && *t->content_length <= t->req->max_bytes)
      t->resp.body.reserve(static_cast<std::size_t>(*t->content_length));
  }
  // Written as a subtraction because count + len could wrap. With a limit of 100 and 90 bytes
  // held, a piece of 10 fits and one of 11 stops the transfer without being stored.
  if (len > t->req->max_bytes - t->count) {  // count never exceeds max_bytes
    t->stop = Stop::too_large;
    return CURL_WRITEFUNC_ERROR;
  }
  t->count += len;
  t->resp.body.append(data, len);
  if (t->req->on_chunk) t->req->on_chunk(t->meter->add(len));
  return len;
}

// libcurl calls this also while no data arrives, which is what lets a cancel or a stall take
// effect on a silent connection. A result other than 0 ends the transfer.
int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->req->cancelled && t->req->cancelled()) {
    t->stop = Stop::cancelled;
    return 1;
  }
  const auto now = Clock::now();
  // A change of the counter restarts the idle clock. While connecting it stays at 0, so the stall
  // limit runs during that time too.
  if (dlnow != t->last_dl) {
    t->last_dl = dlnow;
    t->last_data = now;
  } else if (now - t->last_data > t->req->stall_limit) {
    t->stop = Stop::stalled;
    return 1;
  }
  return 0;
}

std::string seconds_text(ms d) {
  const auto s = d.count() / 1000;
  if (d.count() % 1000 == 0) return std::to_string(s) + " s";
  return std::to_string(d.count()) + " ms";
}

}  // namespace

std::optional<std::uint64_t> parse_content_length(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r' || v.back() == '\n')) v.remove_suffix(1);
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : v) {
    // Anything but digits makes the length unknown, so "12, 12" gives nothing, while " 1024\r\n"
    // gives 1024 after the trimming above.
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

Progress ProgressMeter::add(std::uint64_t chunk) {
  count_ += chunk;
  Progress p;
  p.downloaded = count_;
  p.total = total_;
  if (total_ && *total_ != 0) {
    // Capped so that a count beyond the total stays at 100: with a total of 200, 50 bytes give 25
    // percent and 250 bytes give 100.
    const std::uint64_t done = count_ < *total_ ? count_ : *total_;
    // done <= total, so done * 100 only overflows for totals beyond 2^64 / 100 bytes; divide first there.
    p.percent = done <= UINT64_MAX / 100 ? done * 100 / *total_ : done / (*total_ / 100);
  }
  return p;
}

// The phrases come from this table and not from the server, as HTTP/2 sends none. An unlisted
// status gives empty text, not null.
const char* reason_phrase(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 511: return "Network Authentication Required";
    default: return "";
  }
}

// Belongs at program start, before other threads run: curl_global_init is not thread-safe in every
// libcurl build.
void transfer_global_init() { curl_global_init(CURL_GLOBAL_DEFAULT); }

vesko::Result<Response> http_get(const Request& req) {
  if (!ieq_prefix(req.url, "https://")) return vesko::fail("not an https address: " + req.url);
  std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return vesko::fail("the download could not be set up");
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers(nullptr, curl_slist_free_all);
  // libcurl keeps the pointer and does not copy the list, so `headers` must own it until the
  // transfer is over.
  headers.reset(curl_slist_append(nullptr, ("Accept: " + req.accept).c_str()));

  Transfer t;
  t.req = &req;
  t.curl = curl.get();
  char errbuf[CURL_ERROR_SIZE] = {0};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  // Redirects need their own scheme limit, because the test of req.url above sees the first
  // address only.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_USERAGENT, req.user_agent.c_str());
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(req.connect_timeout.count()));
  // Turns away an announced size over the limit before the body comes; on_body counts the bytes
  // for answers that announce none.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(req.max_bytes));
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  // libcurl skips the progress callback unless this is 0, and the cancel and stall checks depend
  // on it.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  // A given CA file replaces the default certificates: clearing CAPATH keeps a default folder from
  // being used beside it.
  if (!req.ca_file.empty()) {
    curl_easy_setopt(c, CURLOPT_CAINFO, req.ca_file.c_str());
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
  }

  t.last_data = Clock::now();
  const CURLcode rc = curl_easy_perform(c);
  switch (t.stop) {
    case Stop::too_large: return vesko::fail(req.too_large);
    case Stop::stalled: return vesko::fail("the download stalled: no data for " + seconds_text(req.stall_limit));
    case Stop::cancelled: return vesko::fail("the download was cancelled");
    case Stop::status: break;
    case Stop::none: break;
  }
  // Stop::status makes libcurl report a write error, which here stands for a plain HTTP answer and
  // not for a failed transfer.
  if (rc != CURLE_OK && t.stop != Stop::status) {
    switch (rc) {
      case CURLE_FILESIZE_EXCEEDED: return vesko::fail(req.too_large);
      case CURLE_UNSUPPORTED_PROTOCOL: return vesko::fail("the update host redirected to an address that is not https");
      case CURLE_TOO_MANY_REDIRECTS: return vesko::fail("the update host redirected too many times");
      // The connect timeout is the one time limit set on this handle, so a timeout here means the
      // connection was not made.
      case CURLE_OPERATION_TIMEDOUT:
        return vesko::fail("could not connect to the update host within " + seconds_text(req.connect_timeout));
      default: break;
    }
    std::string text = curl_easy_strerror(rc);
    if (errbuf[0]) text += std::string(": ") + errbuf;
    return vesko::fail(text);
  }
  // An answer without a body does not reach on_body, so its status is read here.
  if (t.stop != Stop::status) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &t.resp.status);
  t.resp.reason = reason_phrase(t.resp.status);
  if (t.resp.status < 200 || t.resp.status > 299) t.resp.body.clear();
  return std::move(t.resp);
}

}  // namespace norvane::update
