/*
 * Answers the local service's HTTP requests with JSON. route_request notes the activity time,
 * checks the token, then picks a handler by method and path. Lookups read the term database
 * through a pooled lease; explain tries that database first for terms and otherwise hands the
 * request to the page through ask_webview, as save does. Open shows the window and sends the page
 * an event. The handlers share the application handle, pool, pending replies and timing through
 * ExplainState.
 */
#include "explain/handlers.h"

#include <sodium.h>
#include <unistd.h>

#include "common/json.h"
#include "common/wire.h"
#include "common/utf8.h"
#include "explain/lookup.h"

namespace norvane::explain {

namespace {

using nlohmann::json;

using vesko::wire::kContextLimit;
using vesko::wire::kTextLimit;
constexpr int kBodyDepth = 64;

const char* const kEventExplain = "vesko-explain";
const char* const kEventSave = "vesko-save";
const char* const kEventOpen = "vesko-open-term";

HttpReply reply(std::uint16_t status, json body) {
  HttpReply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

HttpReply bad_json() { return reply(400, error_body("bad_request", "body 不是合法 JSON")); }

// A member of a body object; null when the body is not an object or lacks it.
const json* member(const json& body, const char* key) {
  if (!body.is_object()) return nullptr;
  const auto it = body.find(key);
  // The pointer refers into `body`, so it is valid only while that object lives unchanged.
  return it == body.end() ? nullptr : &*it;
}

// A missing member and one that is not a string both give an empty string, so callers need only
// test for empty.
std::string string_member(const json& body, const char* key) {
  const json* v = member(body, key);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

json opt_text(const std::optional<std::string>& s) { return s ? json(*s) : json(nullptr); }

// The ideographic comma and full stop, and the fullwidth forms of ! , : ; and ?. ASCII punctuation
// does not count.
bool is_passage_mark(char32_t c) {
  return c == 0x3001 || c == 0x3002 || c == 0xFF01 || c == 0xFF0C || c == 0xFF1A || c == 0xFF1B || c == 0xFF1F;
}

// A hit of find_term; a miss and a failure of the lookup both count as no hit.
std::optional<json> lookup_hit(const DbPool::Lease& db, const std::string& text) {
  auto hit = find_term(db, text);
  return hit ? std::move(*hit) : std::nullopt;
}

}  // namespace

bool token_equal(const std::string& a, const std::string& b) {
  // sodium_memcmp reads the same number of bytes from both sides, so the sizes must match first.
  // Two empty tokens do not match either, so a request without the header is refused whatever the
  // expected token is.
  if (a.size() != b.size() || a.empty()) return false;
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Only the exact string "en" selects English; "EN", another type or a missing member gives "zh".
std::string request_lang(const json& body) {
  const json* v = member(body, "lang");
  return v && v->is_string() && v->get_ref<const std::string&>() == "en" ? "en" : "zh";
}

// Counts code points and white-space-separated words in one pass. With a character in the CJK
// range, 30 code points are a term and 31 a passage. Without one, five words within 60 code points
// are a term, while six words or 61 code points make a passage.
std::string auto_mode(const std::string& raw) {
  const std::string text = vesko::utf8::trim(raw);
  if (text.empty()) return "term";
  std::size_t n = 0, words = 0;
  bool cjk = false, in_word = false;
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = vesko::utf8::decode_at(text, i);
    ++n;
    // One such mark settles the answer, however short the text.
    if (is_passage_mark(c)) return "passage";
    if (c >= 0x4E00 && c <= 0x9FFF) cjk = true;
    if (vesko::utf8::is_white_space(c)) {
      in_word = false;
    } else if (!in_word) {
      in_word = true;
      ++words;
    }
  }
  // Word count is ignored here, since text written without spaces would count as a single word.
  if (cjk) return n >= 31 ? "passage" : "term";
  return words >= 6 || n >= 61 ? "passage" : "term";
}

HttpReply health_reply(const ExplainState& st) {
  std::int64_t terms = 0;
  // When the lease or the count fails, `terms` stays 0 and the reply is still 200 with ok true.
  if (const auto db = st.db->take()) {
    const auto n = sqlite::count_live_terms(db->get());
    if (n) terms = *n;
  }
  json j = json::object();
  j["app"] = vesko::wire::kAppName;
  j["at"] = unix_seconds_text();
  j["ok"] = true;
  j["pid"] = static_cast<std::uint32_t>(::getpid());
  j["protocol"] = vesko::wire::kProtocol;
  j["terms"] = terms;
  j["version"] = st.version;
  return reply(200, std::move(j));
}

HttpReply handle_lookup(DbPool& pool, const std::string& body_text) {
  const auto body = vesko::jsonx::parse(body_text, kBodyDepth);
  if (!body) return bad_json();
  const std::string text = vesko::utf8::trim(string_member(*body, "text"));
  if (text.empty()) return reply(400, error_body("bad_request", "text 为空"));
  const std::string lang = request_lang(*body);
  const auto db = pool.take();
  // Without the database there is nothing else to ask, so this is an error here, whereas
  // handle_explain goes on without it.
  if (!db) return reply(503, error_body("db", "打不开词库：" + db.error()));
  const auto hit = lookup_hit(*db, text);
  json j = json::object();
  j["ok"] = true;
  j["source"] = "local";
  // A miss is a normal answer: status 200 and ok true, with `hit` telling the difference.
  if (!hit) {
    j["cached"] = false;
    j["hit"] = false;
    return reply(200, std::move(j));
  }
  // `hit` is const, so operator[] inserts nothing: the object from find_term must hold every key
  // read here.
  const Resolved r = resolve_fields((*hit)["fields"], (*hit)["versions"], lang);
  j["cached"] = true;
  j["hit"] = true;
  // An absent text is sent as null, so the key is present in every hit.
  j["definition"] = opt_text(r.definition);
  j["plain"] = opt_text(r.plain);
  j["example"] = opt_text(r.example);
  j["id"] = (*hit)["id"];
  j["term"] = (*hit)["term"];
  return reply(200, std::move(j));
}

HttpReply handle_explain(const ExplainState& st, const std::string& body_text) {
  const auto body = vesko::jsonx::parse(body_text, kBodyDepth);
  if (!body) return bad_json();
  const std::string text = vesko::utf8::trim(string_member(*body, "text"));
  if (text.empty()) return reply(400, error_body("bad_request", "text 为空"));
  const std::string cut = vesko::utf8::cut_code_points(text, kTextLimit);
  // Compares byte sizes: a smaller result means that the cut removed something.
  const bool truncated = cut.size() < text.size();
  const std::string lang = request_lang(*body);

  std::string mode;
  const json* m = member(*body, "mode");
  // An unknown or missing mode is no error; auto_mode then judges the cut text, the same text that
  // is looked up or sent on.
  if (m && m->is_string() && (*m == "term" || *m == "passage")) mode = m->get<std::string>();
  else mode = auto_mode(cut);

  bool allow_cloud = true;
  // Only a JSON boolean changes the default; the string "false" leaves it true.
  if (const json* a = member(*body, "allowCloud"); a && a->is_boolean()) allow_cloud = a->get<bool>();

  const std::string context =
      vesko::utf8::cut_code_points(vesko::utf8::lossy(string_member(*body, "context")), kContextLimit);

  // Passages skip the database. For a term, a failed lease or a miss falls through to the steps
  // below, and the lease goes out of scope before ask_webview can wait for the page.
  if (mode == "term") {
    if (const auto db = st.db->take()) {
      if (const auto hit = lookup_hit(*db, cut)) {
        const Resolved r = resolve_fields((*hit)["fields"], (*hit)["versions"], lang);
        json j = json::object();
        j["cached"] = true;
        j["definition"] = opt_text(r.definition);
        j["example"] = opt_text(r.example);
        j["id"] = (*hit)["id"];
        j["ok"] = true;
        j["plain"] = opt_text(r.plain);
        j["source"] = "local";
        j["term"] = (*hit)["term"];
        j["truncated"] = truncated;
        return reply(200, std::move(j));
      }
    }
  }

  // Passages get here without any lookup, so with allowCloud false they receive this reply too.
  // `ok` stays true, and `kind` says why the texts are null.
  if (!allow_cloud) {
    json j = json::object();
    j["cached"] = false;
    j["definition"] = nullptr;
    j["example"] = nullptr;
    j["kind"] = "cloud_disabled";
    j["message"] = "已关闭联网生成，只查本地词库";
    j["ok"] = true;
    j["plain"] = nullptr;
    j["source"] = "none";
    j["term"] = cut;
    j["truncated"] = truncated;
    return reply(200, std::move(j));
  }

  json req = json::object();
  req["context"] = context;
  req["lang"] = lang;
  req["mode"] = mode;
  req["text"] = cut;
  req["truncated"] = truncated;
  // The status is 200 whatever ask_webview returns, so the caller must read the outcome from the
  // body.
  return reply(200, ask_webview(*st.app, *st.pending, kEventExplain, std::move(req), st.timing.reply_wait));
}

HttpReply handle_save(const ExplainState& st, const std::string& body_text) {
  auto body = vesko::jsonx::parse(body_text, kBodyDepth);
  if (!body) return bad_json();
  // Trimming serves only this test; the page receives the whole body as it was parsed.
  if (vesko::utf8::trim(string_member(*body, "term")).empty())
    return reply(400, error_body("bad_request", "term 为空"));
  return reply(200, ask_webview(*st.app, *st.pending, kEventSave, std::move(*body), st.timing.reply_wait));
}

HttpReply handle_open(const ExplainState& st, const std::string& body_text) {
  const auto parsed = vesko::jsonx::parse(body_text, kBodyDepth);
  // A body that does not parse counts as an empty object, so the window is still shown, unlike the
  // other POST handlers, which answer 400.
  const json body = parsed ? *parsed : json::object();
  const std::string term_id = string_member(body, "termId");

  if (st.app->has_webview()) st.activity->window_shown = true;
  st.app->show_window();

  json j = json::object();
  j["focused"] = true;
  j["ok"] = true;
  HttpReply r = reply(200, std::move(j));
  if (!term_id.empty()) {
    r.body["termId"] = term_id;
    json payload = json::object();
    payload["termId"] = term_id;
    // At once when the page listens: the event goes out before the answer. A page still loading gets it
    // once it listens, within the hand-off's wait, after the answer and the connection's close.
    if (st.app->wait_for_listener(kEventOpen, AppHandle::Clock::now())) {
      // A deadline of now turns the wait above into a check, so the answer is not held up.
      st.app->emit(kEventOpen, payload);
    } else {
      auto app = st.app;
      const auto wait = st.timing.reply_wait;
      // Runs after this function has returned, so it captures copies and not `st`. If the page
      // does not listen within the wait, the event is dropped.
      r.after = [app, wait, payload]() {
        if (app->wait_for_listener(kEventOpen, AppHandle::Clock::now() + wait)) app->emit(kEventOpen, payload);
      };
    }
  }
  return r;
}

HttpReply route_request(const ExplainState& st, const HttpRequest& req) {
  // Stored before the token check, so a request answered with 401 also counts as activity. Relaxed
  // order is enough for a lone timestamp.
  st.activity->last_ms.store(st.clock->unix_ms(), std::memory_order_relaxed);

  const auto tok = req.headers.find(vesko::wire::kTokenHeaderLower);
  // Both branches yield a temporary string, which the const reference keeps alive until the
  // function ends.
  const std::string& given = tok == req.headers.end() ? std::string() : tok->second;
  // Checked before the path, so a wrong token gets 401 even for an unknown path.
  if (!token_equal(given, st.token))
    return reply(401, error_body("auth", "token 不对（Vesko 重启过？重新读 explain.json）"));

  // Without a '?' find returns npos and substr keeps the whole path.
  const std::string path = req.path.substr(0, req.path.find('?'));
  if (req.method == "GET") {
    if (path == vesko::wire::kHealthPath) return health_reply(st);
    return reply(404, error_body("bad_request", "没有这个接口"));
  }
  if (req.method == "POST") {
    if (path == vesko::wire::kLookupPath) return handle_lookup(*st.db, req.body);
    if (path == vesko::wire::kExplainPath) return handle_explain(st, req.body);
    if (path == vesko::wire::kSavePath) return handle_save(st, req.body);
    if (path == vesko::wire::kOpenPath) return handle_open(st, req.body);
    return reply(404, error_body("bad_request", "没有这个接口"));
  }
  // Reached only for other methods; a GET on a POST path gets 404 above.
  return reply(405, error_body("bad_request", "只支持 GET/POST"));
}

}  // namespace norvane::explain
