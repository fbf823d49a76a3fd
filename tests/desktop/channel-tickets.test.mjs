// Large command results in the real norvane page (WebKitGTK) under Xvfb: they reach the page as the body
// of a one-time norvane://localhost/ request made inside the channel script, with the same JSON as a
// small result; an unknown or used ticket is refused, a sandboxed frame (another origin) cannot take one,
// and a reload frees the tickets nobody claimed. A large array crosses in parts read side by side, and a
// library that large is loaded at start from the rows the program read ahead and lent to the page.
import test from 'node:test';
import assert from 'node:assert/strict';
import { startXvfb } from '../lib/xvfb.mjs';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import { makeSandbox } from '../lib/norvane.mjs';
import { startWebDriver } from '../lib/webdriver.mjs';
import { startHarness } from '../lib/dispatch.mjs';

let xvfb;
test.before(async () => { xvfb = await startXvfb(); });
test.after(async () => { await xvfb?.stop(); });

const TICKET = /\/__channel\/result\/[0-9a-f]{32}$/;

// Every fetch of a result ticket is recorded; with `hold`, it waits until window.__release() is called.
function watchFetch(hold) {
  window.__seen = [];
  const real = window.__realFetch || (window.__realFetch = window.fetch);
  window.fetch = (url, opts) => {
    if (!String(url).includes('/__channel/result/')) return real(url, opts);
    window.__seen.push(String(url));
    if (!hold) return real(url, opts);
    return new Promise((resolve) => { window.__release = () => resolve(real(url, opts)); });
  };
  return true;
}

const tryFetch = (url) => (window.__realFetch || fetch)(url).then((r) => (r.ok ? 'answered' : `status ${r.status}`), () => 'refused');

const storeReady = () => !!window.__NORVANE__ && import('./js/core/store.js').then((m) => m.storeReady());

// `fn(s)` in a session of the real page on the sandbox `sb` (a fresh one unless given), once its store is
// ready; the sandbox is removed afterwards.
async function inReadyPage(fn, { sb = makeSandbox(), timeout = 15000 } = {}) {
  const wd = await startWebDriver({ sandbox: sb, display: xvfb.display });
  try {
    const s = await wd.newSession();
    await s.waitFor(storeReady, { timeout });
    await fn(s);
    await s.close();
  } finally {
    await wd.stop();
    sb.cleanup();
  }
}

test('large results cross through a one-time ticket; unknown, used, foreign and reloaded tickets are refused', async () => {
  await inReadyPage(async (s) => {
    const big = 'é"\\\n' + '词'.repeat(100000) + 'x'.repeat(100000);
    await s.execute(() => {
      window.__q = (text) => window.__NORVANE__.invoke('db_query', { sql: 'SELECT ? AS v, 2 AS n', params: [text] });
      return true;
    });

    // Small and large answers are the same JSON; only the large one was fetched, once.
    await s.execute(watchFetch, false);
    const cases = [['small', 'abc', 0], ['large', big, 1]];
    for (const [name, text, fetched] of cases) {
      const got = await s.execute((t) => window.__q(t).then((rows) => ({ rows, seen: window.__seen.splice(0) })), text);
      assert.deepEqual(got.rows, [{ v: text, n: 2 }], name);
      assert.equal(got.seen.length, fetched, name);
      if (fetched) {
        assert.match(got.seen[0], TICKET);
        assert.equal(await s.execute(tryFetch, got.seen[0]), 'refused', 'a used ticket');
      }
    }
    assert.equal(await s.execute(tryFetch, 'norvane://localhost/__channel/result/' + '0'.repeat(32)), 'refused', 'an unknown ticket');
    assert.equal(await s.execute(tryFetch, 'norvane://localhost/__channel/result/'), 'refused', 'no ticket');

    // A sandboxed frame has an origin of its own: it cannot take a ticket, which stays the page's.
    await s.execute(watchFetch, true);
    await s.execute((t) => { window.__big = window.__q(t); return true; }, big);
    const held = await s.waitFor(() => window.__seen[0]);
    await s.execute(() => new Promise((resolve) => {
      const f = document.createElement('iframe');
      f.id = 'foreign';
      f.setAttribute('sandbox', 'allow-scripts');
      f.onload = () => resolve(true);
      f.src = 'norvane://localhost/index.html';
      document.body.appendChild(f);
    }));
    await s.frame(0);
    assert.equal(await s.execute(() => String(window.origin)), 'null');
    assert.equal(await s.execute(tryFetch, held), 'refused', 'from another origin');
    await s.parentFrame();
    const rows = await s.execute(() => { window.__release(); return window.__big; });
    assert.deepEqual(rows, [{ v: big, n: 2 }]);

    // A ticket nobody claimed is freed when the page reloads.
    await s.execute(watchFetch, true);
    await s.execute((t) => { window.__q(t); return true; }, big);
    const unclaimed = await s.waitFor(() => window.__seen[0]);
    await s.execute(() => { setTimeout(() => location.reload(), 0); return true; });
    await s.waitFor(() => !window.__seen && !!window.__NORVANE__ && import('./js/core/store.js').then((m) => m.storeReady()));
    assert.equal(await s.execute(tryFetch, unclaimed), 'refused', 'after a reload');
  });
});

// Rows as the sqlite3 program reads them, independent of the program's own JSON writer.
const sqliteRows = (db, query) => JSON.parse(execFileSync('sqlite3', ['-json', db, query], { encoding: 'utf8', maxBuffer: 1 << 28 }) || '[]');

test('a library too large for one part: loaded at start from the rows read ahead, and large arrays cross in parts', async () => {
  const sb = makeSandbox();
  // About 8 MB of entries, with texts that a cut between elements could trip on.
  const h = await startHarness(sb);
  try {
    const odd = ['a,b', '"],["', '\\', '}{', '词条，定义', '\u2028', '__proto__'];
    const stmts = [];
    for (let i = 0; i < 2500; i++) {
      const fields = { 定义: `${odd[i % odd.length]} 第${i}条` + '一句话。'.repeat(60), [odd[(i + 3) % odd.length]]: 'x'.repeat(i % 50) };
      stmts.push(['INSERT INTO terms (id, term, category_id, lang, fields, versions, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)',
        [`id-${String(i).padStart(5, '0')}`, `term ${i}`, 'term', 'zh', JSON.stringify(fields), JSON.stringify({ zh: fields }), 't', 't']]);
    }
    await h.invoke('db_batch', { stmts });
    await h.invoke('db_exec', { sql: "INSERT INTO meta(key, value) VALUES ('migrated_from_ls', 't')", params: [] });
  } finally {
    await h.stop();
  }
  assert.ok(fs.statSync(sb.dbPath).size > 4 << 20);
  await inReadyPage(async (s) => {
    // The library the page loaded is the database's.
    const want = sqliteRows(sb.dbPath, 'SELECT id, term, fields FROM terms WHERE deleted_at IS NULL ORDER BY id');
    const loaded = await s.execute(() => import('./js/core/state.js').then(({ state }) => state.terms
      .map((t) => ({ id: t.id, term: t.term, fields: JSON.stringify(t.fields) })).sort((a, b) => (a.id < b.id ? -1 : 1))));
    assert.equal(loaded.length, want.length);
    // The first index where the two lists of rows differ (members compared whatever their order), or -1.
    const differs = (a, b) => a.findIndex((x, i) => {
      try {
        assert.deepStrictEqual(x, b[i]);
        return false;
      } catch {
        return true;
      }
    });
    const wantLoaded = want.map((r) => ({ ...r, fields: JSON.stringify(JSON.parse(r.fields)) }));
    const at = differs(loaded, wantLoaded);
    assert.equal(at, -1, at < 0 ? "" : JSON.stringify([loaded[at], wantLoaded[at]]).slice(0, 2000));

    // A large array of rows comes in parts, each fetched once and read in a worker of its own; the
    // joined answer is the database's rows in order.
    await s.execute(watchFetch, false);
    await s.execute(() => {
      const Real = window.Worker;
      window.__read = 0;
      window.Worker = function (url) {
        const w = new Real(url);
        const post = w.postMessage.bind(w);
        w.postMessage = (m) => { if (m && m.bytes instanceof ArrayBuffer) window.__read += 1; post(m); };
        return w;
      };
      return true;
    });
    const rows = await s.execute(() => window.__NORVANE__.invoke('db_query', { sql: 'SELECT id, term, fields FROM terms ORDER BY id', params: [] }));
    const direct = sqliteRows(sb.dbPath, 'SELECT id, term, fields FROM terms ORDER BY id');
    assert.equal(rows.length, direct.length);
    assert.equal(differs(rows, direct), -1);
    const parts = await s.execute(() => window.__seen);
    assert.ok(parts.length >= 2, `parts: ${parts.length}`);
    assert.equal(await s.execute(() => window.__read), parts.length);
    // Without workers the parts are read by the page itself.
    const here = await s.execute(() => {
      window.Worker = function () { throw new Error('no workers here'); };
      return window.__NORVANE__.invoke('db_query', { sql: 'SELECT id, term, fields FROM terms ORDER BY id', params: [] });
    });
    assert.equal(here.length, direct.length);
    assert.equal(differs(here, direct), -1);
    for (const url of parts) {
      assert.match(url, TICKET);
      assert.equal(await s.execute(tryFetch, url), 'refused', 'a used part ticket');
    }
  }, { sb, timeout: 60000 });
});

test('long parameter texts of a batch cross beside its message: stored as sent, the arrays of the call untouched', async () => {
  await inReadyPage(async (s) => {
    const got = await s.execute(async () => {
      const long = (i) => `"${i}"\\` + '词条\u2028\n\t😀'.repeat(80) + '\u0000' + 'x'.repeat(i);
      // Texts that begin or end with half of a surrogate pair stay inside the message; like every lone
      // half, it is stored as U+FFFD either way.
      const odd = { 'long-37': '\ude00' + long(37), 'long-38': long(38) + '\ud83d' };
      const stored = { 'long-37': '\ufffd' + long(37), 'long-38': long(38) + '\ufffd' };
      const stmts = [];
      for (let i = 0; i < 40; i++) {
        const key = `long-${String(i).padStart(2, '0')}`;
        stmts.push(['INSERT INTO kv(key, value) VALUES (?, ?)', [key, odd[key] || (i % 3 ? long(i) : 'short')]]);
      }
      stmts.push(['UPDATE kv SET value = value || ? WHERE key = ?', [long(99), 'long-00']]);
      const copy = JSON.stringify(stmts);
      await window.__NORVANE__.invoke('db_batch', { stmts });
      const rows = await window.__NORVANE__.invoke('db_query', { sql: "SELECT key, value FROM kv WHERE key LIKE 'long-%' ORDER BY key", params: [] });
      const want = stmts.slice(0, 40).map(([, [key, value]]) => ({ key, value: key === 'long-00' ? value + long(99) : stored[key] || value }));
      return { same: JSON.stringify(rows) === JSON.stringify(want), untouched: JSON.stringify(stmts) === copy, n: rows.length };
    });
    assert.deepEqual(got, { same: true, untouched: true, n: 40 });
  });
});

// The raw channel, for the checks below: a message posted as the channel script posts one.
function rawPost(msg) {
  return window.webkit.messageHandlers.norvane.postMessage(JSON.stringify(msg)).then((t) => JSON.parse(t), (e) => ({ error: e.message }));
}

test('a long message crosses as an upload: stored as sent wherever the parts are cut, in order, by workers kept from one upload to the next, and whole when they fail', async () => {
  await inReadyPage(async (s) => {
    await s.execute(() => {
      // Every text a worker is given is recorded (the parts of an upload), and every worker started.
      const Real = window.Worker;
      const post = Real.prototype.postMessage;
      window.__texts = [];
      window.__started = 0;
      const recorded = function (m, ...rest) {
        if (m && typeof m.text === 'string') window.__texts.push(m.text.length);
        return post.call(this, m, ...rest);
      };
      const counted = function (url) {
        window.__started += 1;
        return new Real(url);
      };
      Real.prototype.postMessage = recorded;
      window.Worker = counted;
      window.__broken = () => {
        window.Worker = function () { throw new Error('no workers here'); };
        Real.prototype.postMessage = function () { throw new Error('no workers here'); };
      };
      window.__mended = () => {
        window.Worker = counted;
        Real.prototype.postMessage = recorded;
      };
      // About 2.4 million units: texts made of pairs (so that a cut in them falls inside a pair or
      // between two, by the length of what comes before), with NUL, quotes and line separators.
      window.__write = (key, extra) => {
        const long = (i) => `${i}"\\\u0000` + '😀'.repeat(30000) + '词条\u2028' + 'x'.repeat(i);
        window.__started = 0;
        const stmts = [['INSERT INTO kv(key, value) VALUES (?, ?)', [key, extra]]];
        for (let i = 0; i < 40; i++) stmts.push(['INSERT INTO kv(key, value) VALUES (?, ?)', [`${key}-${String(i).padStart(2, '0')}`, long(i)]]);
        const written = window.__NORVANE__.invoke('db_batch', { stmts });
        // Made right after the write, without waiting for it: it must see all of it.
        const counted = window.__NORVANE__.invoke('db_query', { sql: 'SELECT count(*) AS n FROM kv WHERE key LIKE ?', params: [`${key}%`] });
        return Promise.all([written, counted]).then(async ([, n]) => {
          // Workers started for the write itself (reading the rows back below starts its own).
          const started = window.__started;
          const rows = await window.__NORVANE__.invoke('db_query', { sql: "SELECT key, value FROM kv WHERE key LIKE ? || '-%' ORDER BY key", params: [key] });
          const want = stmts.slice(1).map(([, [k, value]]) => ({ key: k, value }));
          return { same: JSON.stringify(rows) === JSON.stringify(want), counted: n[0].n, parts: window.__texts.splice(0), started };
        });
      };
      return true;
    });
    const cores = await s.execute(() => navigator.hardwareConcurrency);
    // The same write with one unit more before the texts moves every cut by one.
    for (const [key, extra] of [['up-a', 'x'], ['up-b', 'xy']]) {
      const got = await s.execute((k, e) => window.__write(k, e), key, extra);
      assert.equal(got.same, true, key);
      assert.equal(got.counted, 41, key);
      assert.equal(got.parts.length, Math.min(6, cores, Math.floor(got.parts.reduce((a, b) => a + b, 0) / (1 << 19))), key);
      // The batch's JSON text is a part of its own, the first.
      assert.ok(got.parts[0] < 10000 && got.parts[0] * 10 < got.parts[1], key);
      // The workers of the first upload serve the second.
      if (key === 'up-b') assert.equal(got.started, 0, key);
    }
    // When no worker can take a part the message is posted whole; once they can again, uploads go on.
    const whole = await s.execute(() => {
      window.__broken();
      return window.__write('up-c', 'x');
    });
    assert.deepEqual(whole, { same: true, counted: 41, parts: [], started: 0 });
    const again = await s.execute(() => {
      window.__mended();
      return window.__write('up-d', 'x');
    });
    assert.equal(again.same, true);
    assert.ok(again.parts.length > 1);
  });
});

test('upload parts are taken once, only by POST, only for an issued ticket, and an upload is handed over once', async () => {
  await inReadyPage(async (s) => {
    await s.execute(`window.__raw = ${rawPost}; return true;`);
    const got = await s.execute(async () => {
      const part = (ticket, i, text, method = 'POST') => fetch(`norvane://localhost/__channel/message/${ticket}/${i}`,
        method === 'POST' ? { method, body: new TextEncoder().encode(text) } : { method })
        .then((r) => (r.ok ? 'taken' : `status ${r.status}`), () => 'refused');
      const out = {};
      const { value: ticket } = await window.__raw({ t: 'upload', parts: 2 });
      out.ticket = /^[0-9a-f]{32}$/.test(ticket);
      out.get = await part(ticket, 0, '', 'GET');
      out.unknown = await part('0'.repeat(32), 0, 'x');
      out.beyond = await part(ticket, 2, 'x');
      out.incomplete = (await window.__raw({ t: 'uploaded', ticket })).error;
      // A command in two parts, cut inside its JSON text.
      const { value: t2 } = await window.__raw({ t: 'upload', parts: 2 });
      out.first = await part(t2, 0, '{"t":"invoke","cmd":"db_query","args":{"sql":"SELECT \'词\' AS w",');
      out.again = await part(t2, 0, 'x');
      out.second = await part(t2, 1, '"params":[]},"z":0}');
      out.answer = await window.__raw({ t: 'uploaded', ticket: t2 });
      out.twice = (await window.__raw({ t: 'uploaded', ticket: t2 })).error;
      // Only a command travels this way.
      const { value: t3 } = await window.__raw({ t: 'upload', parts: 1 });
      await part(t3, 0, '{"t":"ahead","z":0}');
      out.notCommand = (await window.__raw({ t: 'uploaded', ticket: t3 })).error;
      out.noParts = (await window.__raw({ t: 'upload', parts: 7 })).error;
      return out;
    });
    assert.deepEqual(got, {
      ticket: true, get: 'refused', unknown: 'refused', beyond: 'refused', incomplete: 'the message did not arrive whole',
      first: 'taken', again: 'refused', second: 'taken', answer: { ok: true, value: [{ w: '词' }] }, twice: 'unknown upload',
      notCommand: 'bad message', noParts: 'an upload has 1 to 6 parts',
    });
    // A sandboxed frame has an origin of its own: it cannot post a part of the page's upload.
    const ticket = await s.execute(() => window.__raw({ t: 'upload', parts: 1 }).then((r) => r.value));
    await s.execute(() => new Promise((resolve) => {
      const f = document.createElement('iframe');
      f.setAttribute('sandbox', 'allow-scripts');
      f.onload = () => resolve(true);
      f.src = 'norvane://localhost/index.html';
      document.body.appendChild(f);
    }));
    await s.frame(0);
    const foreign = await s.execute((t) => fetch(`norvane://localhost/__channel/message/${t}/0`, { method: 'POST', body: new TextEncoder().encode('{}') })
      .then((r) => (r.ok ? 'taken' : `status ${r.status}`), () => 'refused'), ticket);
    assert.equal(foreign, 'refused');
    await s.parentFrame();
    assert.equal(await s.execute((t) => window.__raw({ t: 'uploaded', ticket: t }).then((r) => r.error), ticket), 'the message did not arrive whole');
  });
});
