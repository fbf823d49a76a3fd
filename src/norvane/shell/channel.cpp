/*
 * Connects the page's script to the program: a script for the page turns calls into JSON text and
 * reads the answers, and the functions after it build those answers and undo the script's
 * compaction of batches. A result either travels inside its reply, or is put into a form to be
 * held, whole or in parts, while the reply carries only tickets to fetch it by. The script picks
 * its way by the members it finds in a reply, so their names, the deflate flag and the order of
 * parts must agree on both sides. The functions keep no state between calls.
 */
#include "shell/channel.h"

#include <sys/random.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "common/json.h"
#include "core/deflate.h"
#include "core/json_parts.h"
#include "shell/message.h"
#include "shell/uploads.h"

// Two steps are needed because # takes its argument unexpanded: NORVANE_SPELLED expands the macro
// it is given, and the inner one then makes a string of the result. With one step the script would
// contain the macro's name instead of its value. The value lands in the script exactly as it is
// defined, so it has to be valid JavaScript as well as C++.
#define NORVANE_SPELLED_(x) #x
#define NORVANE_SPELLED(x) NORVANE_SPELLED_(x)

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
  const ticketUrl = (ticket) => 'norvane://localhost)JS" NORVANE_TICKET_PATH R"JS(' + encodeURIComponent(ticket);
  const fetchBody = (ticket) => fetch(ticketUrl(ticket), { cache: 'no-store' })
    .then((res) => {
      if (!res.ok) throw unfetched;
      return res.arrayBuffer();
    }, () => { throw unfetched; });
  // A body read: inflated whole when deflated, then decoded and parsed in one go (quicker than parsing
  // from the stream). It uses nothing of this script, so that the parts' workers run its very text.
  const readBody = (bytes, deflated) => new Response(deflated ? new Response(bytes).body.pipeThrough(new DecompressionStream('deflate-raw')) : bytes)
    .arrayBuffer().then((b) => JSON.parse(new TextDecoder().decode(b)));
  const fetchResult = (ticket, deflated) => fetchBody(ticket).then((bytes) => readBody(bytes, deflated).catch(() => { throw unfetched; }));
  // The parts of a large array are fetched here (a deflated body is small), then inflated and parsed side
  // by side, each in a worker of its own, and joined in order: a worker that fetched its part itself
  // would wait for this page's thread, which its requests pass through and which is busy while the page
  // starts. A part whose worker cannot run is read here; without workers every part is.
  const partSource = `const read = ${readBody};
  onmessage = (e) => read(e.data.bytes, e.data.deflated).then((value) => postMessage({ ok: true, value }), () => postMessage({ ok: false }));`;
  // A worker running `source`; each source is made an address once.
  const workerUrls = new Map();
  const startWorker = (source) => {
    if (!workerUrls.has(source)) workerUrls.set(source, URL.createObjectURL(new Blob([source], { type: 'text/javascript' })));
    return new Worker(workerUrls.get(source));
  };
  const readPart = (ticket, deflated) => {
    let w = null;
    try {
      w = startWorker(partSource);
    } catch (e) {
      w = null;
    }
    return fetchBody(ticket).then((bytes) => new Promise((resolve, reject) => {
      const here = () => resolve(readBody(bytes, deflated).catch(() => { throw unfetched; }));
      if (!w) {
        here();
        return;
      }
      w.onmessage = (e) => {
        w.terminate();
        const d = e.data;
        if (d && d.ok === true && Array.isArray(d.value)) resolve(d.value);
        else reject(unfetched);
      };
      // The worker could not start (it catches everything it does): the part is read here.
      w.onerror = () => {
        w.terminate();
        here();
      };
      w.postMessage({ bytes, deflated });
    }), (e) => {
      if (w) w.terminate();
      throw e;
    });
  };
  const fetchParts = (tickets, deflated) => {
    const read = typeof Worker === 'function' && z ? readPart : fetchResult;
    return Promise.all(tickets.map((t) => read(String(t), deflated))).then((parts) => {
      for (const p of parts) if (!Array.isArray(p)) throw unfetched;
      return [].concat(...parts);
    });
  };
  const answer = (text) => {
    const r = JSON.parse(text);
    if (!r.ok) throw r.error;
    if (typeof r.ticket === 'string') return fetchResult(r.ticket, r.deflate === true);
    if (Array.isArray(r.tickets)) return fetchParts(r.tickets, r.deflate === true);
    return r.value;
  };
  // A batch that repeats SQL texts (an upsert per entry) sends each text once, the statements pointing to
  // them by index, and its long parameter texts (an entry's sections) after the message's JSON text and a
  // NUL, one after another, where they are neither escaped here nor parsed there: in the JSON text each
  // such parameter is null and `holes` says where it goes and how many UTF-16 units it has. A text that
  // begins or ends with half of a surrogate pair stays inside (two halves would join across texts). Only a
  // plain call the program would accept is rewritten, so every other keeps its error; the caller's arrays
  // are never changed.
  const LONG = )JS" NORVANE_SPELLED(NORVANE_LONG_PARAM) R"JS(;
  const plain = (v) => v !== null && typeof v === 'object' && Object.getPrototypeOf(v) === Object.prototype &&
    typeof v.toJSON !== 'function';
  const plainArray = (v) => Array.isArray(v) && Object.getPrototypeOf(v) === Array.prototype && typeof v.toJSON !== 'function';
  const compactBatch = (args) => {
    if (!plain(args) || !plainArray(args.stmts)) return null;
    const list = args.stmts;
    const index = new Map();
    const sqls = [];
    const stmts = new Array(list.length);
    const holes = [];
    const longs = [];
    for (let i = 0; i < list.length; i++) {
      const s = list[i];
      if (!plainArray(s) || s.length !== 2 || typeof s[0] !== 'string') return null;
      let k = index.get(s[0]);
      if (k === undefined) {
        k = sqls.length;
        sqls.push(s[0]);
        index.set(s[0], k);
      }
      let params = s[1];
      if (plainArray(params)) {
        for (let j = 0; j < params.length; j++) {
          const v = params[j];
          if (typeof v !== 'string' || v.length < LONG) continue;
          const first = v.charCodeAt(0);
          const last = v.charCodeAt(v.length - 1);
          if ((first >= 0xdc00 && first <= 0xdfff) || (last >= 0xd800 && last <= 0xdbff)) continue;
          if (params === s[1]) params = params.slice();
          params[j] = null;
          holes.push([i, j, v.length]);
          longs.push(v);
        }
      }
      stmts[i] = [k, params];
    }
    if (sqls.length === list.length && !longs.length) return null;
    return { args: Object.assign({}, args, { stmts }), sqls, longs, holes };
  };
  // A message of UPLOAD_AT UTF-16 units or more crosses as an upload: posted whole, it would keep this
  // page busy while the engine copies it, and cross about as slowly again. It is cut into parts of about
  // equal length (never inside a surrogate pair, so that each part encodes as its slice of the whole
  // does), each encoded and posted by a worker of its own to a one-time address the program issued, and
  // then handed over by a short message naming that address. Messages made meanwhile wait until it has
  // been handed over, so that the program still receives every message in the order it was made. When a
  // part cannot be posted, the message is posted whole after all.
  const UPLOAD_AT = )JS" NORVANE_SPELLED(NORVANE_UPLOAD_AT) R"JS(;
  const UPLOAD_PART = )JS" NORVANE_SPELLED(NORVANE_UPLOAD_PART) R"JS(;
  const UPLOAD_PARTS = )JS" NORVANE_SPELLED(NORVANE_UPLOAD_PARTS) R"JS(;
  // A worker for each part: it encodes the part's text as soon as it has it, while the page cuts the next
  // one, and posts it once it knows the address; then it waits for the next upload. A Blob body must never
  // be posted there (the program's engine cannot read one back): the body is the text's bytes.
  const uploadSource = `let body = null;
  let url = null;
  onmessage = (e) => {
    const d = e.data;
    if (typeof d.text === 'string') body = new TextEncoder().encode(d.text);
    if (typeof d.url === 'string') url = d.url;
    if (body === null || url === null) return;
    const headers = { 'Content-Type': 'text/plain;charset=utf-8', ')JS" NORVANE_UPLOAD_BYTES_HEADER R"JS(': String(body.length) };
    fetch(url, { method: 'POST', body, cache: 'no-store', headers })
      .then((res) => postMessage(res.ok === true), () => postMessage(false));
    body = null;
    url = null;
  };`;
  // The workers are kept from one upload to the next: a worker started while this page's thread is busy
  // runs only once that thread is free (its script is loaded through it), so one started for an upload
  // would begin encoding only after the whole message had been cut. UPLOAD_PARTS of them are started
  // once the page has loaded; a worker whose part failed, or that was stopped midway, is let go, and a new
  // one started in its place when a part needs it.
  const idleWorkers = [];
  // An idle worker that fails (its script could not run, say) leaves the pool.
  const keepIdle = (w) => {
    w.onmessage = null;
    w.onerror = () => {
      const at = idleWorkers.indexOf(w);
      if (at >= 0) idleWorkers.splice(at, 1);
      w.terminate();
    };
    idleWorkers.push(w);
  };
  const warmWorkers = () => {
    if (typeof Worker !== 'function') return;
    try {
      while (idleWorkers.length < UPLOAD_PARTS) keepIdle(startWorker(uploadSource));
    } catch (e) {
      // none to be had now: each part starts its own
    }
  };
  addEventListener('load', () => setTimeout(warmWorkers, 0), { once: true });
  const startPart = () => {
    let w = null;
    let done = null;
    const sent = new Promise((resolve) => { done = resolve; });
    const stop = (ok) => {
      if (w && ok && idleWorkers.length < UPLOAD_PARTS) keepIdle(w);
      else if (w) w.terminate();
      w = null;
      done(ok);
    };
    try {
      w = idleWorkers.length ? idleWorkers.pop() : startWorker(uploadSource);
      w.onmessage = (e) => stop(e.data === true);
      w.onerror = () => stop(false);
    } catch (e) {
      stop(false);
    }
    const give = (m) => { if (w) w.postMessage(m); };
    return { text: (text) => give({ text }), send: (url) => { give({ url }); return sent; }, stop: () => stop(false) };
  };
  // The message made of `pieces` (`total` units in all) as `count` texts of about equal length, one after
  // another. No pair straddles two pieces (a batch's long texts never begin or end with half of one), so
  // only a cut inside a piece needs care.
  function* cutParts(pieces, total, count) {
    const share = Math.ceil(total / count);
    let made = 0;
    let run = [];
    let room = share;
    for (let p of pieces) {
      while (p.length > room && made < count - 1) {
        let at = room;
        const c = at > 0 ? p.charCodeAt(at - 1) : 0;
        if (c >= 0xd800 && c <= 0xdbff && (p.charCodeAt(at) & 0xfc00) === 0xdc00) at -= 1;
        run.push(p.slice(0, at));
        yield run.join('');
        made += 1;
        run = [];
        room = share;
        p = p.slice(at);
      }
      run.push(p);
      room -= p.length;
    }
    yield run.join('');
  }
  // The parts of a message: a batch's JSON text (the first piece, up to its NUL) is one of its own, made
  // and handed over first, so that the program reads it while the long texts are still on their way.
  const headApart = (pieces, count) => count > 1 && pieces.length > 1;
  function* partsOf(pieces, total, count) {
    if (!headApart(pieces, count)) {
      yield* cutParts(pieces, total, count);
      return;
    }
    yield pieces[0];
    yield* cutParts(pieces.slice(1), total - pieces[0].length, count - 1);
  }
  const unsent = 'the message could not be posted';
  const uploadAddress = (ticket) => 'norvane://localhost)JS" NORVANE_UPLOAD_PATH R"JS(' + encodeURIComponent(String(ticket)) + '/';
  // Asks for an upload and starts its workers; meanwhile cuts the message, handing each part over as it
  // is made; resolves with the ticket once every part has been posted. A batch's JSON text, the first
  // part, is posted as soon as the ticket is in, before the rest is cut: the program parses it while the
  // page cuts and the other parts travel, instead of after they have all arrived.
  const upload = async (pieces, total) => {
    const cores = Math.max(1, Math.floor(Number(navigator.hardwareConcurrency) || 1));
    const count = Math.max(1, Math.min(UPLOAD_PARTS, cores, Math.floor(total / UPLOAD_PART)));
    const asked = post({ t: 'upload', parts: count }).then(answer);
    asked.catch(() => {});
    const parts = [];
    for (let i = 0; i < count; i++) parts.push(startPart());
    try {
      const sent = [];
      let at = null;
      let made = 0;
      for (const text of partsOf(pieces, total, count)) {
        if (made === count) throw unsent;
        parts[made].text(text);
        if (made === 0 && headApart(pieces, count)) {
          at = uploadAddress(await asked);
          sent.push(parts[0].send(at + 0));
        }
        made += 1;
      }
      if (made !== count) throw unsent;
      const ticket = await asked;
      if (at === null) at = uploadAddress(ticket);
      for (let i = sent.length; i < count; i++) sent.push(parts[i].send(at + i));
      const posted = await Promise.all(sent);
      if (!posted.every((ok) => ok)) throw unsent;
      return ticket;
    } catch (e) {
      for (const part of parts) part.stop();
      throw e;
    }
  };
  let handing = null; // settles once the message crossing as an upload has been handed over
  const deliver = (pieces, total) => {
    if (handing) return handing.then(() => deliver(pieces, total));
    const whole = () => (pieces.length === 1 ? pieces[0] : pieces[0] + pieces.slice(1).join(''));
    if (total < UPLOAD_AT || typeof Worker !== 'function') return h.postMessage(whole());
    let reply;
    handing = upload(pieces, total)
      .then((ticket) => { reply = post({ t: 'uploaded', ticket }); }, () => { reply = h.postMessage(whole()); })
      .then(() => { handing = null; });
    return handing.then(() => reply);
  };
  // The page's first read of the entries, made ahead by the program while it started, is asked for at
  // once and its parts fetched and parsed while the page's modules load. Commands wait until that answer
  // is in (so they still reach the program in the order they were made); the page's own query of those
  // rows is then sent marked, and answered from them when the program confirms that nothing has been
  // committed since they were read. Any other query first lets them go, as the program does.
  // Commands wait at most this long for that answer; one that comes later is let go unread.
  const AHEAD_WAIT_MS = 10000;
  let lent = null;
  let gate = null;
  const lend = h.postMessage(JSON.stringify({ t: 'ahead', z })).then((text) => {
    const r = JSON.parse(text);
    if (r.ok !== true || typeof r.sql !== 'string' || gate === null) return;
    const result = Promise.resolve(text).then(answer);
    result.catch(() => {});
    lent = { sql: r.sql, result };
  }).catch(() => {});
  gate = Promise.race([lend, new Promise((resolve) => setTimeout(resolve, AHEAD_WAIT_MS))]).then(() => { gate = null; });
  const asksLent = (name, args) => lent !== null && name === 'db_query' && plain(args) && args.sql === lent.sql &&
    Array.isArray(args.params) && args.params.length === 0 && Object.keys(args).length === 2;
  const send = (cmd, args) => {
    let pieces;
    let total;
    let held = null;
    try {
      const name = String(cmd);
      if (name === 'db_query') {
        if (asksLent(name, args)) held = lent;
        lent = null;
      }
      const batch = name === 'db_batch' ? compactBatch(args) : null;
      const call = batch ? { t: 'invoke', cmd: name, args: batch.args, sqls: batch.sqls, z }
        : { t: 'invoke', cmd: name, args: args === undefined ? {} : args, z };
      if (held) call.ahead = 1;
      if (batch && batch.longs.length) call.holes = batch.holes;
      const head = JSON.stringify(call);
      if (batch && batch.longs.length) {
        pieces = [head + '\u0000'].concat(batch.longs);
        total = head.length + 1;
        for (const t of batch.longs) total += t.length;
      } else {
        pieces = [head];
        total = head.length;
      }
    } catch (e) {
      return Promise.reject(String((e && e.message) || e));
    }
    if (!held) return deliver(pieces, total).then(answer);
    return deliver(pieces, total).then((text) => {
      const r = JSON.parse(text);
      if (r.ok !== true || r.ahead !== true) return answer(text);
      // Still current: the lent rows are the answer (asked again should fetching them have failed).
      return held.result.catch(() => send(cmd, args));
    });
  };
  const listeners = new Map();
  const api = {
    invoke(cmd, args) {
      if (gate) return gate.then(() => send(cmd, args));
      return send(cmd, args);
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

// Undoes the sharing of SQL texts done by compactBatch in the script: each statement's leading
// index is replaced in place by the text it points to. With sqls ["A","B"], stmts
// [[0,p],[1,q],[0,r]] become [["A",p],["B",q],["A",r]]. Parameters are left as they are, including
// the nulls that stand where `holes` puts a long text. On false, statements before the bad one may
// already have been rewritten, so args must not be used after a refusal.
bool expand_batch_texts(nlohmann::json& args, const nlohmann::json& sqls) {
  if (!sqls.is_array() || !args.is_object()) return false;
  // The whole list is checked before any statement is touched, so that the loop below can copy an
  // entry without asking what type it has.
  for (const auto& s : sqls)
    if (!s.is_string()) return false;
  const auto stmts = args.find("stmts");
  if (stmts == args.end() || !stmts->is_array()) return false;
  for (auto& item : *stmts) {
    // The order of the tests matters: item[0] on an empty array would append a null to it, and on
    // a string or number it would throw. Negative and fractional indexes are refused. So is an
    // index stored as a signed integer, which is what nlohmann makes of a plain int literal;
    // parsed JSON text gives the unsigned kind for 0 and above.
    if (!item.is_array() || item.empty() || !item[0].is_number_unsigned()) return false;
    const auto k = item[0].get<std::uint64_t>();
    // Compared at 64 bits, before the cast to size_t, so that a huge index cannot wrap to a valid
    // one where size_t is narrower.
    if (k >= sqls.size()) return false;
    // A copy and not a move, since several statements may point to the same text.
    item[0] = sqls[static_cast<std::size_t>(k)];
  }
  return true;
}

// The reply that carries its result or its error itself; the script's `answer` returns `value` or
// throws `error`. value_text must already be JSON text: it is spliced in without being parsed or
// escaped, which spares a large result a second pass, but a malformed value makes the whole reply
// unreadable to the page. When ok is false value_text is ignored, and when it is true the error
// is.
std::string reply_text(bool ok, const std::string& value_text, const std::string& error) {
  if (ok) {
    std::string out;
    // The text around the value takes 20 bytes, 19 before it and the closing brace; the other 4
    // are for the null that replaces an empty value. The string is thus allocated once, at its
    // full size.
    out.reserve(value_text.size() + 24);
    out += "{\"ok\":true,\"value\":";
    // An empty text stands for a command without a result; left empty, the member would have no
    // value and JSON.parse would throw in the page.
    out += value_text.empty() ? std::string("null") : value_text;
    out += '}';
    return out;
  }
  // The error is plain text, unlike the value, so it goes through the JSON writer, which quotes it
  // and escapes quotes, backslashes and line breaks.
  return "{\"ok\":false,\"error\":" + vesko::jsonx::dump(nlohmann::json(error)) + "}";
}

// The reply for a result held in one piece: the script sees a string `ticket`, fetches the body
// and inflates it first when `deflate` is true. The flag must therefore be the one that came with
// the held bytes. The ticket is put in unescaped, which suits the hex digits of random_ticket(); a
// ticket with a quote or a backslash would break the JSON.
std::string ticket_reply(const std::string& ticket, bool deflated) {
  return "{\"ok\":true,\"ticket\":\"" + ticket + "\",\"deflate\":" + (deflated ? "true" : "false") + "}";
}

// The reply for an array held in parts, for example
// {"ok":true,"tickets":["a","b"],"deflate":true}. The page joins the parts in the order of the
// tickets, whichever arrives first, so the tickets must stand in the order of the parts. One flag
// covers them all, so parts in mixed forms cannot be described; held_parts() and held_runs() give
// every part of a result the same form. Tickets go in unescaped, as in ticket_reply().
std::string tickets_reply(const std::vector<std::string>& tickets, bool deflated) {
  std::string out = "{\"ok\":true,\"tickets\":[";
  for (std::size_t i = 0; i < tickets.size(); ++i) {
    if (i) out += ',';
    out += '"';
    out += tickets[i];
    out += '"';
  }
  out += "],\"deflate\":";
  out += deflated ? "true" : "false";
  out += '}';
  return out;
}

// Puts one result into the form in which it is held: deflated when the page can inflate and the
// compression works, otherwise the text itself. The flag beside the bytes records which of the two
// it is and has to reach the page with the ticket, since the bytes alone do not tell it.
// page_inflates corresponds to the `z` that the script sends with its messages.
HeldResult held_form(std::string text, bool page_inflates) {
  if (page_inflates) {
    std::string z = deflate_raw(text);
    // Even an empty input deflates to a few bytes, so an empty string can only mean that the
    // compression failed; the plain text is then still whole, because it was not moved from.
    if (!z.empty()) return HeldResult{std::move(z), true};
  }
  return HeldResult{std::move(text), false};
}

// Adds the SQL text to a finished reply by text alone, so that the reply is not parsed again:
// {"ok":true,"tickets":["a"]} for SELECT 1 becomes {"sql":"SELECT 1","ok":true,"tickets":["a"]}.
// The script compares `sql` with the page's own query and passes the same text on to `answer`. The
// answer must start with its opening brace and have at least one member: an empty object would
// leave a comma before the closing brace, and an empty string makes substr throw.
std::string lent_reply(const std::string& sql, const std::string& answer) {
  // answer is an object's text: the SQL text goes in as its first member
  return "{\"sql\":" + vesko::jsonx::dump(nlohmann::json(sql)) + "," + answer.substr(1);
}

// Splits the text of a JSON array into up to max_parts arrays that the page can fetch and parse
// side by side: [1,2,3,4] cut in two is held as [1,2] and [3,4], which the page joins again. A
// text that is not cut is held whole as the only entry, and then it need not be an array. Either
// all parts are deflated or none is, as tickets_reply() requires.
std::vector<HeldResult> held_parts(std::string text, bool page_inflates, std::size_t max_parts) {
  std::vector<HeldResult> out;
  // The cuts are views into text, so text must stay unmoved and unchanged for as long as they are
  // used. With max_parts 0 or 1 the text is not searched for cuts at all.
  const std::vector<std::string_view> cuts = max_parts > 1 ? json_array_cuts(text, max_parts, kPartBytes)
                                                           : std::vector<std::string_view>();
  if (cuts.empty()) {
    // Moving text away is possible only here, where no cut refers to it.
    out.push_back(held_form(std::move(text), page_inflates));
    return out;
  }
  // Compressed straight from the whole text; only when that cannot be done are the parts copied out.
  if (page_inflates) {
    std::vector<std::vector<std::string_view>> pieces;
    // A cut holds elements without the array's brackets, so each part gets its own pair. Only
    // views are collected: the brackets are literals that last for the whole run, and the elements
    // stay in text until the compressor has read them.
    for (const std::string_view c : cuts) pieces.push_back({"[", c, "]"});
    std::vector<std::string> z = deflate_raw_each(pieces);
    // An empty answer counts as failure for the whole set, so the function never returns some
    // parts deflated and others plain.
    if (!z.empty()) {
      for (auto& p : z) out.push_back(HeldResult{std::move(p), true});
      return out;
    }
  }
  // Reached when the page cannot inflate or the compression failed; the brackets are the same as
  // above, so the page parses the same arrays either way.
  for (const std::string_view c : cuts) out.push_back(HeldResult{"[" + std::string(c) + "]", false});
  return out;
}

// Does the work of held_parts() for an array that already comes as pieces: each run is the text of
// one or more elements, without brackets and without a comma at either end. Runs are joined into
// parts but never split, so a part can be no smaller than its largest run. An empty run would
// leave a stray comma or a gap that JSON does not allow. The runs are only viewed while the parts
// are put together, and the caller's strings remain unchanged.
std::vector<HeldResult> held_runs(const std::vector<std::string>& runs, bool page_inflates, std::size_t max_parts) {
  std::size_t total = 0;
  for (const auto& r : runs) total += r.size();
  // The part count is bounded by max_parts, by the number of runs, as no run is split, and by how
  // many times kPartBytes fits into the total, so that a small result is not scattered. The outer
  // max keeps one part when any of these is 0, as with no runs at all; the inner one keeps the
  // divisor from being 0.
  const std::size_t parts = std::max<std::size_t>(
      1, std::min({max_parts, runs.size(), total / std::max<std::size_t>(1, kPartBytes)}));
  // Each part: the runs up to the next even share of the bytes.
  std::vector<std::vector<std::string_view>> pieces;
  // Counts the bytes of the runs already placed; brackets and commas are left out, as they are in
  // total, so that the two can be compared.
  std::size_t sofar = 0;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    // A new part opens once the runs placed so far reach the next even share. Four runs of 40
    // bytes in 2 parts: the share is 160 * 1 / 2 = 80, reached before the third run, so the parts
    // hold two runs each. Large runs at the end can leave fewer parts than planned: with lengths
    // 10, 10, 100 and 3 parts the first share is 40, but only 20 bytes precede the last run, so
    // all three stay together. The size test comes first and leaves every remaining run to the
    // last part.
    if (pieces.empty() || (pieces.size() < parts && sofar >= total * pieces.size() / parts)) {
      // A part is closed only when the next one opens, because until then another run may still
      // join it; the last one is closed after the loop.
      if (!pieces.empty()) pieces.back().push_back("]");
      pieces.push_back({"["});
    } else {
      pieces.back().push_back(",");
    }
    // Each part that is opened receives a run at once, so none of them is an empty array unless
    // there are no runs.
    pieces.back().push_back(runs[i]);
    sofar += runs[i].size();
  }
  // Without runs the loop opens nothing; this makes the result one part with the text [], which
  // the page reads as an empty array instead of getting no ticket.
  if (pieces.empty()) pieces.push_back({"["});
  pieces.back().push_back("]");
  std::vector<HeldResult> out;
  if (page_inflates) {
    std::vector<std::string> z = deflate_raw_each(pieces);
    // As in held_parts(), an empty answer means that no part was compressed, and all of them go
    // out plain below.
    if (!z.empty()) {
      for (auto& p : z) out.push_back(HeldResult{std::move(p), true});
      return out;
    }
  }
  // Only on this path are the runs copied, each part being joined into one string of its own that
  // no longer depends on the caller's.
  for (const auto& p : pieces) {
    std::string text;
    for (const std::string_view v : p) text.append(v);
    out.push_back(HeldResult{std::move(text), false});
  }
  return out;
}

// A ticket of 128 random bits from the kernel, written as 32 lowercase hex digits. It cannot be
// derived from an earlier one, and a repeat is too unlikely to matter, so no list of used tickets
// is kept here. Hex digits need no escaping, neither in the JSON of the replies nor in the
// addresses the script builds from them.
std::string random_ticket() {
  unsigned char raw[16];
  std::size_t got = 0;
  // getrandom may deliver fewer bytes than asked for, or -1 when a signal interrupts it, so the
  // loop asks for the rest until all 16 are there. A result of -1 adds nothing to got and the call
  // is repeated; cast to size_t it would push the count far past the end. With flags 0 the call
  // waits until the kernel's generator has been seeded, which can only matter early after boot.
  while (got < sizeof raw) {
    const ssize_t n = getrandom(raw + got, sizeof raw - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  static const char* hex = "0123456789abcdef";
  std::string id;
  for (unsigned char c : raw) {
    // High half first, so each byte gives exactly two digits, with a leading zero where needed:
    // 0xa7 becomes "a7" and 0x05 becomes "05".
    id += hex[c >> 4];
    id += hex[c & 15];
  }
  return id;
}

}  // namespace norvane
