// The sync client against the loopback relay stand-in, on the database backend through norvane's real
// dispatcher and a real SQLite file (and on the browser backend's in-memory storage where the backends
// differ): codes, the pass and its answers, the cursor rule, checks of pulled changes, failover with its
// time limits on an injected clock, one pass at a time, name clashes, a new code carrying everything.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { makeSandbox, sql } from '../lib/norvane.mjs';
import { startHarness, installChannel } from '../lib/dispatch.mjs';
import { freshModules, trackInflight, TestStorage } from '../lib/store-kit.mjs';
import { manualClock } from '../lib/manual-clock.mjs';
import { startStandin, deadBase } from '../fixtures/standin.mjs';

const CODE = 'ABCDEFGHJKMNPQRSTUVWXYZ2';
const T = (s) => new Date(Date.UTC(2024, 4, 1) + s * 1000).toISOString();

let s;
before(async () => { s = await startStandin(); });
after(async () => { await s.close(); });

const origLog = console.log;
const origWarn = console.warn;
const opened = new Set();

async function withPage(body, { backend = 'sqlite', local } = {}) {
  const sb = makeSandbox();
  s.reset();
  if (local) globalThis.localStorage = local;
  try {
    await body(await openPage(sb, backend), sb);
  } finally {
    for (const p of [...opened]) await p.close();
    console.log = origLog;
    console.warn = origWarn;
    delete globalThis.localStorage;
    sb.cleanup();
  }
}

// One page: fresh page modules on the sandbox's database (or on the browser backend), the store loaded.
async function openPage(sb, backend) {
  let h = null;
  let tr = null;
  if (backend === 'sqlite') {
    h = await startHarness(sb);
    tr = trackInflight(h);
    installChannel(h);
  } else if (globalThis.window) {
    delete globalThis.window.__NORVANE__;
  }
  const [st, store, sync] = await freshModules('js/core/state.js', 'js/core/store.js', 'js/core/sync.js');
  const logs = [];
  console.log = (...a) => logs.push(a.join(' '));
  console.warn = (...a) => logs.push(a.join(' '));
  await store.initStore();
  st.loadAll();
  st.state.config.relayUrl = s.relayBase('main');
  st.saveConfig();
  const page = {
    h, st, sync, logs, sb,
    S: store.Store,
    K: store.KEYS,
    settle: () => (tr ? tr.settle() : Promise.resolve()),
    q: (text, params = []) => h.invoke('db_query', { sql: text, params }),
    config: (extra = {}) => ({ ...st.state.config, ...extra }),
    // one pass as the tick makes it: state reloaded after a pass that moved anything
    async pass(extra, options) {
      const r = await sync.runSync(page.config(extra), options);
      if (r.ok && (r.pushed || r.pulled)) st.loadAll();
      await page.settle();
      return r;
    },
    async close() {
      if (!opened.delete(page)) return;
      if (tr) await Promise.race([tr.settle(), new Promise((r) => setTimeout(r, 3000))]);
      console.log = origLog;
      console.warn = origWarn;
      if (h) await h.stop();
    },
  };
  opened.add(page);
  return page;
}

// Another device pushing straight to the relay under `token`.
async function pushAs(token, ops, since = 0, base = s.relayBase('main')) {
  const r = await fetch(base + '/sync', { method: 'POST', headers: { 'Content-Type': 'application/json', 'X-Sync-Token': token }, body: JSON.stringify({ since, ops }) });
  return r.json();
}
const entryOp = (id, term, at, fields = { 定义: term }) => ({
  tbl: 'terms', id, updated_at: at, deleted_at: null,
  data: { id, term, categoryId: 'term', lang: 'zh', fields, versions: { zh: fields }, versionMeta: {}, tags: [], pinned: false, createdAt: at, updatedAt: at },
});
const syncCalls = () => s.log({ route: 'sync' });

test('codes: alphabet, groups of four, normalizing a pasted code; only the cryptographic source', async () => {
  const [sync] = await freshModules('js/core/sync.js');
  const seen = new Set();
  for (let i = 0; i < 400; i++) {
    const c = sync.generateSyncToken();
    assert.match(c, /^[ABCDEFGHJKMNPQRSTUVWXYZ23456789]{24}$/);
    for (const ch of c) seen.add(ch);
  }
  assert.equal(seen.size, 31, 'every character of the alphabet turns up');
  const cases = [
    [CODE, 'ABCD EFGH JKMN PQRS TUVW XYZ2'],
    ['ABCDE', 'ABCD E'],
    ['ABCD', 'ABCD'],
    ['', ''],
    [null, ''],
  ];
  for (const [code, shown] of cases) assert.equal(sync.formatToken(code), shown, String(code));
  assert.equal(sync.normalizeToken(sync.formatToken(CODE).toLowerCase().replaceAll(' ', '-')), CODE);
  assert.equal(sync.normalizeToken(' ab\tcd-\nef '), 'ABCDEF');

  // byte mod 31 from crypto.getRandomValues; without it no code at all (never Math.random)
  const real = Object.getOwnPropertyDescriptor(globalThis, 'crypto');
  const random = Math.random;
  try {
    Object.defineProperty(globalThis, 'crypto', { configurable: true, value: { getRandomValues: (b) => { b.forEach((_, i) => { b[i] = 31 * i + (i % 31); }); return b; } } });
    assert.equal(sync.generateSyncToken(), Array.from({ length: 24 }, (_, i) => sync.TOKEN_ALPHABET[(31 * i + (i % 31)) % 256 % 31]).join(''));
    Math.random = () => { throw new Error('Math.random used'); };
    Object.defineProperty(globalThis, 'crypto', { configurable: true, value: {} });
    assert.throws(() => sync.generateSyncToken(), /cryptographic/);
  } finally {
    Object.defineProperty(globalThis, 'crypto', real);
    Math.random = random;
  }
});

test('no code: no request; no relay: nothing stored; a stored state reads with its defaults', () => withPage(async (p) => {
  const { sync, S, K, st } = p;
  st.addTerm({ term: 'alpha' });
  st.saveTerms();
  await p.settle();
  assert.deepEqual(await sync.runSync(p.config()), { ok: false, reason: 'no-token' });
  assert.equal(syncCalls().length, 0);
  assert.deepEqual(sync.getSyncState(), { token: '', lastSeq: 0, lastAt: null, lastError: null, lastPushed: 0, lastPulled: 0 });

  S.set(K.sync, { token: CODE, lastSeq: 'x', lastAt: '', lastError: null, lastPushed: -1, other: 1 });
  await p.settle();
  const before = await p.q('SELECT value, updated_at FROM kv WHERE key=?', [K.sync]);
  assert.deepEqual(await sync.runSync(p.config({ relayUrl: '', relayFallbacks: [] })), { ok: false, reason: 'no-relay' });
  await p.settle();
  assert.deepEqual(await p.q('SELECT value, updated_at FROM kv WHERE key=?', [K.sync]), before, 'nothing stored');
  assert.equal(syncCalls().length, 0);
  assert.deepEqual(sync.getSyncState(), { token: CODE, lastSeq: 0, lastAt: null, lastError: null, lastPushed: 0, lastPulled: 0 });
}));

test('first pass sends everything with since 0 and applies the echo without changing content', () => withPage(async (p) => {
  const { sync, S, K, st } = p;
  for (const term of ['alpha', 'beta', 'gamma']) st.addTerm({ term, fields: { 定义: term + ' 定义' } });
  st.saveTerms();
  const gone = st.addTerm({ term: 'gone' });
  st.saveTerms();
  await p.settle();
  st.removeTerm(gone.id);
  st.saveTerms();
  S.set(K.articles, [{ id: 'art-1', title: 'A' }]);
  S.set(K.config, { ...st.state.config, theme: 'dark' });
  st.state.categories.push({ id: 'custom_x', zh: 'X', en: 'X', icon: 'star', custom: true, promptZh: '', promptEn: '' });
  st.saveCategories();
  S.set(K.ui, st.state.ui);
  await p.settle();
  // a deletion's echo records its deletion time as its change time; live rows keep every column
  const content = async () => (await p.q('SELECT id, term, fields, versions, updated_at, deleted_at FROM terms ORDER BY id'))
    .map((r) => (r.deleted_at ? { id: r.id, deleted_at: r.deleted_at } : r));
  const contentBefore = await content();
  sync.patchSync({ token: CODE, lastSeq: 0, lastError: null });

  const r = await p.pass();
  assert.equal(r.ok, true, JSON.stringify(r));
  const req = syncCalls()[0];
  assert.equal(req.headers['x-sync-token'], CODE);
  assert.equal(req.headers['content-type'], 'application/json');
  assert.equal(req.json.since, 0);
  const ops = req.json.ops;
  assert.deepEqual(ops.map((o) => [o.tbl, o.id]).sort(), [...contentBefore.map((t) => ['terms', t.id]), ['kv', K.articles]].sort(),
    'every entry (the deleted one too) and the articles; no categories, configuration or interface state');
  for (const o of ops) assert.deepEqual(Object.keys(o), ['tbl', 'id', 'data', 'updated_at', 'deleted_at']);
  const del = ops.find((o) => o.id === gone.id);
  assert.equal(del.data, null);
  assert.ok(del.deleted_at);
  assert.equal(del.updated_at, del.deleted_at, 'a deletion carries its deletion time');
  const live = ops.find((o) => o.data && o.data.term === 'alpha');
  assert.equal(live.updated_at, live.data.updatedAt);
  assert.equal(typeof ops.find((o) => o.tbl === 'kv').data, 'string', 'a key-value row goes as its stored text');

  assert.equal(r.pushed, 5);
  assert.equal(r.pulled, 5);
  assert.equal(r.serverSeq, 5);
  const state = sync.getSyncState();
  assert.deepEqual([state.lastSeq, state.lastPushed, state.lastPulled, state.lastError], [5, 5, 5, null]);
  assert.ok(state.lastAt);
  assert.deepEqual(await content(), contentBefore, 'no content changed');
  const rows = await p.q('SELECT server_seq, dirty FROM terms');
  assert.ok(rows.every((x) => x.server_seq > 0 && x.dirty === 0), 'each row records its number and is clean');
  assert.equal((await p.q('SELECT dirty FROM kv WHERE key=?', [K.config]))[0].dirty, 1, 'the configuration keeps its mark');
  assert.equal((await p.q('SELECT dirty FROM categories WHERE id=?', ['custom_x']))[0].dirty, 1, 'categories keep theirs');
  assert.ok(!p.logs.some((l) => l.includes(CODE)), 'the code is never logged');
  assert.ok(!sql(p.sb.dbPath, 'SELECT value FROM kv WHERE key=\'glossary_sync_v1\'').includes(CODE), 'the code is stored protected');

  // the next pass asks from the cursor and has nothing to send
  const r2 = await p.pass();
  assert.deepEqual(r2, { ok: true, pushed: 0, pulled: 0, serverSeq: 5 });
  assert.equal(syncCalls()[1].json.since, 5);
  assert.deepEqual(syncCalls()[1].json.ops, []);
}));

test('a change that fails to apply stops the cursor at the larger of those before it', () => withPage(async (p) => {
  const { sync } = p;
  sync.patchSync({ token: CODE, lastSeq: 0, lastError: null });
  // three changes from another device; the database refuses the third
  await pushAs(CODE, [entryOp('one', 'one', T(1)), entryOp('two', 'two', T(2)), entryOp('bad', 'bad', T(3))]);
  sql(p.sb.dbPath, "CREATE TRIGGER refuse_bad BEFORE INSERT ON terms WHEN NEW.id='bad' BEGIN SELECT RAISE(ABORT, 'refused by test'); END;");
  let r = await p.pass();
  assert.deepEqual([r.ok, r.pushed, r.pulled], [true, 0, 2]);
  assert.equal(sync.getSyncState().lastSeq, 2);
  assert.equal(sync.getSyncState().lastPulled, 2);
  assert.ok(p.logs.some((l) => l.startsWith('[sync] applyRemote 失败 terms bad')));
  assert.deepEqual(p.st.state.terms.map((t) => t.term).sort(), ['one', 'two']);
  r = await p.pass();
  assert.equal(syncCalls().at(-1).json.since, 2, 'the next pass asks again from the same point');
  assert.equal(r.pulled, 0);
  sql(p.sb.dbPath, 'DROP TRIGGER refuse_bad;');
  r = await p.pass();
  assert.deepEqual([r.pulled, sync.getSyncState().lastSeq], [1, 3]);
  assert.deepEqual(p.st.state.terms.map((t) => t.term).sort(), ['bad', 'one', 'two']);
}));

test('pulled changes are checked: bad ones are skipped, logged without content, and do not hold the cursor', () => withPage(async (p) => {
  const { sync, K } = p;
  sync.patchSync({ token: CODE, lastSeq: 0, lastError: null });
  const secret = 'CONTENT-THAT-MUST-NOT-BE-LOGGED';
  const good = entryOp('good', 'good', T(5)).data;
  // each case: a change, and whether it reaches the store
  const cases = [
    ['unknown table', { tbl: 'other', id: 'x', data: { secret }, server_seq: 1 }, false],
    ['id not a text', { tbl: 'terms', id: 7, data: { ...good, term: secret }, server_seq: 2 }, false],
    ['empty id', { tbl: 'terms', id: '', data: { ...good, term: secret }, server_seq: 3 }, false],
    ['entry without a text name', { tbl: 'terms', id: 'n1', data: { term: 42, fields: { x: secret } }, server_seq: 4 }, false],
    ['entry data not an object', { tbl: 'terms', id: 'n2', data: secret, server_seq: 5 }, false],
    ['deletion time not ISO', { tbl: 'terms', id: 'good', deleted_at: 'yesterday', server_seq: 6 }, false],
    ['key outside the synced two', { tbl: 'kv', id: K.config, data: JSON.stringify({ relayUrl: secret }), server_seq: 7 }, false],
    ['articles text not a list', { tbl: 'kv', id: K.articles, data: '{"not":"a list"}', server_seq: 8 }, false],
    ['category not of the category shape', { tbl: 'categories', id: 'c1', data: { zh: 5 }, server_seq: 9 }, false],
    ['not an object', secret, false],
    ['entry stored under the change id, seq not an integer', { tbl: 'terms', id: 'good', data: { ...good, id: 'other-id' }, updated_at: 'soon', server_seq: 10.5 }, true],
    ['articles list', { tbl: 'kv', id: K.articles, data: '[{"id":"a"}]', updated_at: T(6), server_seq: 11 }, true],
    ['a category', { tbl: 'categories', id: 'c2', data: { zh: '二', en: 'Two', custom: true }, updated_at: T(6), server_seq: 12 }, true],
    ['negative seq', { tbl: 'kv', id: K.artFolders, data: [{ id: 'f' }], updated_at: T(6), server_seq: -3 }, true],
  ];
  s.script([{ status: 200, body: { changes: cases.map((c) => c[1]), serverSeq: 12 } }], 'sync');
  const r = await p.pass();
  assert.deepEqual([r.ok, r.pulled], [true, cases.length], 'a skipped change counts as applied');
  assert.equal(sync.getSyncState().lastSeq, 12, 'valid numbers move the cursor past the skipped changes');
  const skipped = p.logs.filter((l) => l.startsWith('[sync] 跳过无效的变更'));
  assert.equal(skipped.length, cases.filter((c) => !c[2]).length);
  assert.ok(!p.logs.some((l) => l.includes(secret)), 'no content in the log');
  const rows = await p.q('SELECT id FROM terms');
  assert.deepEqual(rows.map((x) => x.id), ['good'], 'the entry is stored under the change id only');
  const row = (await p.q('SELECT updated_at FROM terms WHERE id=?', ['good']))[0];
  assert.equal(row.updated_at, T(5), 'a change time that is not ISO counts as missing');
  assert.deepEqual(p.S.get(K.articles), [{ id: 'a' }]);
  assert.deepEqual(p.S.get(K.artFolders), [{ id: 'f' }]);
  assert.equal(JSON.parse((await p.q('SELECT data FROM categories WHERE id=?', ['c2']))[0].data).id, 'c2');
  assert.equal((await p.q('SELECT COUNT(*) AS n FROM categories WHERE id=?', ['c1']))[0].n, 0);
  assert.equal((await p.q('SELECT dirty FROM kv WHERE key=?', [K.config]))[0].dirty, 1, 'the configuration was not touched');
}));

test('failover: network failure, error answers and time limits move on; all failing keeps marks and cursor', () => withPage(async (p) => {
  const { sync, st } = p;
  st.addTerm({ term: 'alpha' });
  st.saveTerms();
  sync.patchSync({ token: CODE, lastSeq: 0, lastError: null });
  await p.settle();
  const dead = await deadBase();
  const cfg = (...bases) => ({ relayUrl: bases[0], relayFallbacks: bases.slice(1) });
  const dirtyCount = async () => (await p.q('SELECT COUNT(*) AS n FROM terms WHERE dirty=1'))[0].n;

  // every candidate fails: the last failure is stored and answered; nothing else changes
  s.script([{ status: 503, body: { error: { message: 'relay busy, code ' + CODE } }, base: 'a' }, { status: 500, body: 'oops', base: 'b' }], 'sync');
  let r = await p.pass(cfg(dead, s.relayBase('a'), s.relayBase('b')));
  assert.deepEqual(r, { ok: false, reason: 'failed', error: 'HTTP 500' });
  assert.deepEqual(syncCalls().map((c) => c.name), ['a', 'b']);
  assert.equal(sync.getSyncState().lastError, 'HTTP 500');
  assert.equal(sync.getSyncState().lastSeq, 0);
  assert.equal(await dirtyCount(), 1);

  // an error message that names the code is kept without it
  s.script([{ status: 503, body: { error: { message: 'relay busy, code ' + CODE } } }], 'sync');
  r = await p.pass(cfg(s.relayBase('a')));
  assert.equal(r.error, 'relay busy, code ••••');
  assert.ok(!JSON.stringify(sync.getSyncState()).includes('busy, code ' + CODE));

  // the first candidate fails, the second is used
  r = await p.pass(cfg(dead, s.relayBase('b')));
  assert.equal(r.ok, true);
  assert.equal(syncCalls().at(-1).name, 'b');
  assert.equal(sync.getSyncState().lastError, null);
  assert.equal(await dirtyCount(), 0);

  // a success status with a body that is not JSON ends the pass: no further candidate, marks and cursor stay
  st.addTerm({ term: 'beta' });
  st.saveTerms();
  await p.settle();
  const seq = sync.getSyncState().lastSeq;
  const before = syncCalls().length;
  s.script([{ status: 200, body: '<html>maintenance</html>', contentType: 'text/html', base: 'a' }], 'sync');
  r = await p.pass(cfg(s.relayBase('a'), s.relayBase('b')));
  assert.deepEqual(r, { ok: false, reason: 'failed', error: 'HTTP 200: not JSON' });
  assert.equal(syncCalls().length, before + 1, 'the second candidate is not tried');
  assert.equal(sync.getSyncState().lastError, 'HTTP 200: not JSON');
  assert.equal(sync.getSyncState().lastSeq, seq);
  assert.equal(await dirtyCount(), 1);
}));

test('time limits on an injected clock: no answer, a stalled body; a body that keeps coming is not cut', () => withPage(async (p) => {
  const { sync, st } = p;
  st.addTerm({ term: 'alpha' });
  st.saveTerms();
  sync.patchSync({ token: CODE, lastSeq: 0, lastError: null });
  await p.settle();
  const cfg = { relayUrl: s.relayBase('a'), relayFallbacks: [s.relayBase('b')] };

  // each case: the step both candidates answer with, the timers a candidate has set once it waits (the
  // answer's start; for a body, also one after the head and one after the first bytes), the error
  for (const [name, step, timersBefore, error] of [
    ['no answer', { hang: true, base: 'a' }, 1, 'no answer within 30 s'],
    ['stalled body', { stall: '{"changes":[', base: 'a' }, 3, 'the answer stalled for 30 s'],
  ]) {
    s.reset();
    s.script([step, { ...step, base: 'b' }], 'sync');
    const clock = manualClock();
    const pass = sync.runSync(cfg, { clock });
    await s.waitFor((e) => e.route === 'sync' && e.name === 'a');
    await clock.waitForTimers(timersBefore);
    const setByA = clock.set;
    clock.advance(sync.ANSWER_START_LIMIT_MS - 1);
    assert.equal(clock.pending().length, 1, name + ': the limit has not run out a millisecond before its time');
    clock.advance(1);
    assert.equal(clock.pending().length, 0, name + ': and then it has');
    await s.waitFor((e) => e.route === 'sync' && e.name === 'b');
    await clock.waitForTimers(setByA + timersBefore);
    clock.advance(sync.BODY_STALL_LIMIT_MS);
    const r = await pass;
    assert.deepEqual(r, { ok: false, reason: 'failed', error }, name);
    for (const base of ['a', 'b']) await s.waitFor((e) => e.route === 'sync' && e.name === base && e.aborted); // given up
  }

  // the answer's halves arrive 29 s apart twice over: longer than either limit in all, never a stall
  s.reset();
  let release;
  s.script([{ hold: new Promise((r) => { release = r; }) }], 'sync');
  const clock = manualClock();
  const pass = sync.runSync(cfg, { clock });
  await s.waitFor((e) => e.route === 'sync' && e.chunks === 1);
  await clock.waitForTimers(3); // the answer's start, then a stall timer for the head and the first bytes
  clock.advance(29000);
  const set = clock.set;
  release();
  await clock.waitForTimers(set + 1);
  clock.advance(29000);
  const r = await pass;
  assert.equal(r.ok, true, JSON.stringify(r));
  assert.equal(r.pulled, 1);
}));

test('one pass at a time: callers meanwhile share the one waiting pass', () => withPage(async (p) => {
  const { sync, st } = p;
  sync.patchSync({ token: CODE, lastSeq: 0, lastError: null });
  st.addTerm({ term: 'alpha' });
  st.saveTerms();
  await p.settle();
  let release;
  s.script([{ until: new Promise((r) => { release = r; }) }], 'sync');
  const first = sync.runSync(p.config());
  await s.waitFor((e) => e.route === 'sync');
  const second = sync.runSync(p.config());
  const third = sync.runSync(p.config());
  assert.equal(second, third, 'the same waiting pass');
  st.addTerm({ term: 'beta' }); // made while the first pass is in flight
  st.saveTerms();
  await p.settle();
  release();
  const [a, b, c] = await Promise.all([first, second, third]);
  assert.equal(syncCalls().length, 2, 'two passes, one after the other');
  assert.ok(syncCalls()[1].startedAt >= syncCalls()[0].endedAt);
  assert.equal(a.pushed, 1);
  assert.equal(b, c);
  assert.equal(b.pushed, 1, 'the waiting pass carries the entry saved meanwhile');
  assert.deepEqual(syncCalls()[1].json.ops.map((o) => o.data.term), ['beta']);
}));

for (const backend of ['sqlite', 'ls']) {
  test(`name clashes of pulled entries (${backend}): the later keeps the name, a tie goes to the smaller id, the next free name`, () => withPage(async (p) => {
    const { sync, st } = p;
    sync.patchSync({ token: CODE, lastSeq: 0, lastError: null });
    const mine = (term, at, id) => {
      const e = st.addTerm({ id, term, fields: { 定义: 'mine ' + term } });
      e.updatedAt = at;
      return e;
    };
    mine('Older', T(1), 'm-older');
    mine('Newer', T(9), 'm-newer');
    mine('Tie', T(5), 'm-tie');
    mine('Taken', T(1), 'm-taken');
    mine('Taken (2)', T(1), 'm-taken-2');
    st.saveTerms();
    await p.settle();
    await p.pass(); // pushed: from here on only the pulled entries and the settling renames move
    await pushAs(CODE, [
      entryOp('r-older', 'Older', T(5)), // newer than mine: it keeps the name
      entryOp('r-newer', 'Newer', T(5)), // older than mine: it is renamed
      entryOp('a-tie', 'Tie', T(5)), // same time, smaller id than mine: it keeps the name
      entryOp('r-taken', 'Taken', T(5)),
    ], 0);
    const r = await p.pass();
    assert.equal(r.ok, true);
    const names = Object.fromEntries(st.state.terms.map((t) => [t.id, t.term]));
    assert.deepEqual(names, {
      'r-older': 'Older', 'm-older': 'Older (2)',
      'm-newer': 'Newer', 'r-newer': 'Newer (2)',
      'a-tie': 'Tie', 'm-tie': 'Tie (2)',
      'r-taken': 'Taken', 'm-taken': 'Taken (3)', 'm-taken-2': 'Taken (2)',
    });
    const content = Object.fromEntries(st.state.terms.map((t) => [t.id, t.fields['定义']]));
    assert.deepEqual(content, {
      'r-older': 'Older', 'm-older': 'mine Older', 'm-newer': 'mine Newer', 'r-newer': 'Newer', 'a-tie': 'Tie',
      'm-tie': 'mine Tie', 'r-taken': 'Taken', 'm-taken': 'mine Taken', 'm-taken-2': 'mine Taken (2)',
    }, 'nothing of either entry is lost');
    assert.ok(sync.getSyncState().lastSeq >= 9, 'the cursor moved past every clash');
    // the renamed ones go out with the next pass, under fresh times
    const next = await p.pass();
    const sent = syncCalls().at(-1).json.ops.map((o) => [o.id, o.data.term]).sort();
    assert.deepEqual(sent, [['m-older', 'Older (2)'], ['m-taken', 'Taken (3)'], ['m-tie', 'Tie (2)'], ['r-newer', 'Newer (2)']]);
    assert.equal(next.pushed, 4);
    for (const o of syncCalls().at(-1).json.ops) assert.ok(o.updated_at > T(9), 'a rename is a fresh change');
  }, { backend }));

  test(`a new code marks everything for push (${backend})`, () => withPage(async (p) => {
    const { sync, st, S, K } = p;
    for (const term of ['a', 'b', 'c']) st.addTerm({ term });
    st.saveTerms();
    S.set(K.articles, [{ id: 'art' }]);
    S.set(K.artFolders, [{ id: 'fold' }]);
    await p.settle();
    sync.patchSync({ token: CODE, lastSeq: 0, lastError: null });
    await p.pass();
    st.removeTerm(st.state.terms.find((t) => t.term === 'c').id);
    st.saveTerms();
    await p.settle();
    await p.pass(); // the deletion is pushed too: nothing is marked any more
    assert.deepEqual(syncCalls().at(-1).json.ops.map((o) => o.deleted_at !== null), [true]);
    assert.equal((await p.pass()).pushed, 0);

    const code2 = sync.generateSyncToken();
    assert.equal(sync.patchSync({ token: code2, lastSeq: 0, lastError: null }).token, code2);
    const r = await p.pass();
    const req = syncCalls().at(-1);
    assert.equal(req.headers['x-sync-token'], code2);
    assert.equal(req.json.since, 0);
    const sent = req.json.ops.map((o) => o.tbl + ':' + (o.data && o.data.term ? o.data.term : o.id)).sort();
    // live and deleted entries and both synced keys
    const deleted = req.json.ops.find((o) => o.deleted_at);
    assert.ok(deleted, 'the deleted entry goes too');
    const expected = ['kv:' + K.artFolders, 'kv:' + K.articles, 'terms:a', 'terms:b', 'terms:' + deleted.id].sort();
    assert.deepEqual(sent, expected);
    assert.equal(r.pushed, expected.length);
    // the same code again marks nothing
    sync.patchSync({ token: code2 });
    assert.equal((await p.pass()).pushed, 0);
  }, { backend }));
}

test('browser storage: pushes carry real change times; a queue of an earlier version still reads', () => withPage(async (p) => {
  const { sync, st, S, K } = p;
  assert.equal(sync.getSyncState().lastSeq, 4);
  assert.equal(S.get(K.articles), null);
  // an earlier version queued the folders without a time; a pulled change does not replace that value
  assert.deepEqual(S.get('glossary_dirty_v1'), { t: [], k: [K.artFolders] });
  const e = st.addTerm({ term: 'gone' });
  st.saveTerms();
  S.set(K.articles, [{ id: 'art' }]);
  const wrote = S.get('glossary_dirty_v1').kt[K.articles];
  st.removeTerm(e.id);
  st.saveTerms();
  const tomb = S.get('glossary_tombs_v1')[e.id];
  while (Date.now() <= Date.parse(tomb)) await new Promise((r) => setImmediate(r));
  await pushAs(CODE, [{ tbl: 'kv', id: K.artFolders, data: '[{"id":"cloud"}]', updated_at: T(1), deleted_at: null }]);
  await p.pass();
  const ops = syncCalls().at(-1).json.ops;
  const byId = Object.fromEntries(ops.map((o) => [o.id, o]));
  assert.deepEqual([byId[e.id].updated_at, byId[e.id].deleted_at], [tomb, tomb]);
  assert.equal(byId[K.articles].updated_at, wrote, 'the write time, not the time of the push');
  assert.ok(byId[K.artFolders].updated_at > T(1), 'a queued key without a time goes with the time of its push');
  assert.equal(S.get(K.artFolders)[0].id, 'local', 'the earlier version\'s value was not replaced');
  // a pulled value newer than a pending local write replaces it (and the write leaves the queue); an
  // older one does not
  S.set(K.articles, [{ id: 'pending' }]);
  const future = new Date(Date.now() + 3600e3).toISOString();
  assert.equal(await S.applyRemote({ tbl: 'kv', id: K.articles, data: '[{"id":"older"}]', updated_at: T(2), server_seq: 20 }), true);
  assert.deepEqual(S.get(K.articles), [{ id: 'pending' }]);
  assert.equal(await S.applyRemote({ tbl: 'kv', id: K.articles, data: '[{"id":"newer"}]', updated_at: future, server_seq: 21 }), true);
  assert.deepEqual(S.get(K.articles), [{ id: 'newer' }]);
  const r = await p.pass();
  assert.deepEqual(syncCalls().at(-1).json.ops, [], 'the replaced local write is no longer queued');
  assert.equal(r.pushed, 0);
}, { backend: 'ls', local: new TestStorage({
  glossary_sync_v1: JSON.stringify({ token: CODE, lastSeq: 4 }),
  glossary_dirty_v1: JSON.stringify({ t: [], k: ['glossary_art_folders_v1'] }),
  glossary_art_folders_v1: '[{"id":"local"}]',
}) }));

test('a new code taken while a pass is in flight: that pass stores nothing, and everything goes under the new code', () => withPage(async (p) => {
  const { sync, st } = p;
  st.addTerm({ term: 'alpha' });
  st.addTerm({ term: 'beta' });
  st.saveTerms();
  sync.patchSync({ token: CODE, lastSeq: 0, lastError: null });
  await p.settle();
  let release;
  s.script([{ until: new Promise((r) => { release = r; }) }], 'sync');
  const pass = sync.runSync(p.config());
  await s.waitFor((e) => e.route === 'sync');
  const code2 = sync.generateSyncToken();
  sync.patchSync({ token: code2, lastSeq: 0, lastError: null });
  await p.settle();
  release();
  const r = await pass;
  assert.deepEqual([r.ok, r.pushed], [true, 2], 'the old code\'s pass went through');
  assert.deepEqual(sync.getSyncState(), { token: code2, lastSeq: 0, lastAt: null, lastError: null, lastPushed: 0, lastPulled: 0 });
  assert.equal((await p.q('SELECT COUNT(*) AS n FROM terms WHERE dirty=1'))[0].n, 2, 'the marks of the new code stay');
  const r2 = await p.pass();
  assert.equal(r2.pushed, 2);
  assert.equal(syncCalls().at(-1).headers['x-sync-token'], code2);
  assert.equal(syncCalls().at(-1).json.since, 0);
}));
