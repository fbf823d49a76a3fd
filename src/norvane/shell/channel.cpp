#include "shell/channel.h"

#include <sys/random.h>

#include <nlohmann/json.hpp>

#include "common/json.h"
#include "core/deflate.h"

namespace norvane {

// Defines window.__NORVANE__ in the top frame before any page script runs. Messages go to the native side
// as JSON text; replies come back as JSON text {ok, value | error}. Events arrive through a private
// function that takes the payload as JSON text argument.
const char* const kChannelScript = R"JS((() => {
  'use strict';
  if (window.__NORVANE__) return;
  const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.norvane;
  if (!h) return;
  // Large results may come compressed when this engine can inflate them.
  const z = typeof DecompressionStream === 'function' ? 1 : 0;
  const post = (msg) => h.postMessage(JSON.stringify(msg));
  // A large result is held natively under a one-time ticket and fetched as a response body.
  const unfetched = 'the result of the command could not be fetched';
  const fetchResult = (ticket, deflated) => fetch('norvane://localhost)JS" NORVANE_TICKET_PATH R"JS(' + encodeURIComponent(ticket), { cache: 'no-store' })
    .then((res) => {
      if (!res.ok) throw unfetched;
      if (!deflated) return res.json();
      // Inflated whole, then decoded and parsed in one go: quicker than parsing from the stream.
      return new Response(res.body.pipeThrough(new DecompressionStream('deflate-raw'))).arrayBuffer()
        .then((bytes) => JSON.parse(new TextDecoder().decode(bytes)), () => { throw unfetched; });
    }, () => { throw unfetched; });
  const answer = (text) => {
    const r = JSON.parse(text);
    if (!r.ok) throw r.error;
    if (typeof r.ticket === 'string') return fetchResult(r.ticket, r.deflate === true);
    return r.value;
  };
  // A batch that repeats SQL texts (an upsert per entry) sends each text once, the statements pointing to
  // them by index; only a plain call the program would accept is rewritten, so every other keeps its error.
  const plain = (v) => v !== null && typeof v === 'object' && Object.getPrototypeOf(v) === Object.prototype &&
    typeof v.toJSON !== 'function';
  const compactBatch = (args) => {
    if (!plain(args) || !Array.isArray(args.stmts) || Object.getPrototypeOf(args.stmts) !== Array.prototype) return null;
    const list = args.stmts;
    const index = new Map();
    const sqls = [];
    const stmts = new Array(list.length);
    for (let i = 0; i < list.length; i++) {
      const s = list[i];
      if (!Array.isArray(s) || Object.getPrototypeOf(s) !== Array.prototype || s.length !== 2 || typeof s[0] !== 'string') return null;
      let k = index.get(s[0]);
      if (k === undefined) {
        k = sqls.length;
        sqls.push(s[0]);
        index.set(s[0], k);
      }
      stmts[i] = [k, s[1]];
    }
    if (sqls.length === list.length) return null;
    return { args: Object.assign({}, args, { stmts }), sqls };
  };
  const listeners = new Map();
  const api = {
    invoke(cmd, args) {
      let msg;
      try {
        const name = String(cmd);
        const batch = name === 'db_batch' ? compactBatch(args) : null;
        msg = batch ? JSON.stringify({ t: 'invoke', cmd: name, args: batch.args, sqls: batch.sqls, z })
          : JSON.stringify({ t: 'invoke', cmd: name, args: args === undefined ? {} : args, z });
      } catch (e) {
        return Promise.reject(String((e && e.message) || e));
      }
      return h.postMessage(msg).then(answer);
    },
    listen(event, handler) {
      const name = String(event);
      if (typeof handler !== 'function') return Promise.reject('listen: handler must be a function');
      let set = listeners.get(name);
      if (!set) { set = new Set(); listeners.set(name, set); }
      set.add(handler);
      const unlisten = () => {
        if (set.delete(handler)) post({ t: 'unlisten', event: name }).catch(() => {});
      };
      return post({ t: 'listen', event: name }).then(() => unlisten);
    },
    window: Object.freeze({
      setTitle(title) { return post({ t: 'window', op: 'setTitle', value: String(title) }).then(answer); },
      setTheme(theme) {
        return post({ t: 'window', op: 'setTheme', value: theme == null ? null : String(theme) }).then(answer);
      },
    }),
  };
  Object.defineProperty(window, '__NORVANE__', { value: Object.freeze(api) });
  Object.defineProperty(window, '__norvane_emit', {
    value: (name, text) => {
      const set = listeners.get(name);
      if (!set || set.size === 0) return false;
      let payload;
      try { payload = JSON.parse(text); } catch (e) { return false; }
      for (const fn of [...set]) {
        try { fn(payload, name); } catch (e) { console.error('[bridge] listener of ' + name + ' failed:', e); }
      }
      return true;
    },
  });
})();)JS";

bool expand_batch_texts(nlohmann::json& args, const nlohmann::json& sqls) {
  if (!sqls.is_array() || !args.is_object()) return false;
  for (const auto& s : sqls)
    if (!s.is_string()) return false;
  const auto stmts = args.find("stmts");
  if (stmts == args.end() || !stmts->is_array()) return false;
  for (auto& item : *stmts) {
    if (!item.is_array() || item.empty() || !item[0].is_number_unsigned()) return false;
    const auto k = item[0].get<std::uint64_t>();
    if (k >= sqls.size()) return false;
    item[0] = sqls[static_cast<std::size_t>(k)];
  }
  return true;
}

std::string reply_text(bool ok, const std::string& value_text, const std::string& error) {
  if (ok) {
    std::string out;
    out.reserve(value_text.size() + 24);
    out += "{\"ok\":true,\"value\":";
    out += value_text.empty() ? std::string("null") : value_text;
    out += '}';
    return out;
  }
  return "{\"ok\":false,\"error\":" + vesko::jsonx::dump(nlohmann::json(error)) + "}";
}

std::string ticket_reply(const std::string& ticket, bool deflated) {
  return "{\"ok\":true,\"ticket\":\"" + ticket + "\",\"deflate\":" + (deflated ? "true" : "false") + "}";
}

HeldResult held_form(std::string text, bool page_inflates) {
  if (page_inflates) {
    std::string z = deflate_raw(text);
    if (!z.empty()) return HeldResult{std::move(z), true};
  }
  return HeldResult{std::move(text), false};
}

std::string Tickets::hold(HeldResult result) {
  unsigned char raw[16];
  std::size_t got = 0;
  while (got < sizeof raw) {
    const ssize_t n = getrandom(raw + got, sizeof raw - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  static const char* hex = "0123456789abcdef";
  std::string id;
  for (unsigned char c : raw) {
    id += hex[c >> 4];
    id += hex[c & 15];
  }
  while (held_.size() >= kMaxTickets) {
    auto oldest = held_.begin();
    for (auto it = held_.begin(); it != held_.end(); ++it)
      if (it->second.first < oldest->second.first) oldest = it;
    held_.erase(oldest);
  }
  held_[id] = {++serial_, std::move(result)};
  return id;
}

std::optional<HeldResult> Tickets::take(const std::string& ticket) {
  const auto it = held_.find(ticket);
  if (it == held_.end()) return std::nullopt;
  HeldResult r = std::move(it->second.second);
  held_.erase(it);
  return r;
}

void Tickets::clear() { held_.clear(); }

}  // namespace norvane
