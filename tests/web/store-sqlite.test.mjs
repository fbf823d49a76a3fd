// The page store's database backend against norvane's real dispatcher and a real SQLite file.
// One file over 600 lines: every case drives the same page store over one dispatcher harness and a
// sandboxed database file, with the shared page set-up, call log and statement filters above; split, each
// part would repeat that set-up.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { makeSandbox, sql, holdWriteLock } from '../lib/norvane.mjs';
import { startHarness, installChannel } from '../lib/dispatch.mjs';
import { freshModules, trackInflight, TestStorage } from '../lib/store-kit.mjs';
import { SELECT_LIVE_TERMS } from '../../web/js/core/store/sql.js';

const openPages = new Set();
const origLog = console.log;
const origWarn = console.warn;

// Runs a test body with its own sandbox; every page it opened is closed afterwards, whatever happened.
async function withSandbox(body) {
  const sb = makeSandbox();
  try {
    await body(sb);
  } finally {
    for (const p of [...openPages]) await p.close();
    console.log = origLog;
    console.warn = origWarn;
    delete globalThis.localStorage;
    sb.cleanup();
  }
}

// One page start on the sandbox's database: fresh page modules, the store loaded.
async function openPage(sb, { local } = {}) {
  const h = await startHarness(sb);
  const tr = trackInflight(h);
  installChannel(h);
  if (local) globalThis.localStorage = local;
  else delete globalThis.localStorage;
  const [st, store] = await freshModules('js/core/state.js', 'js/core/store.js');
  const logs = [];
  console.log = (...a) => logs.push(a.join(' '));
  console.warn = (...a) => logs.push(a.join(' '));
  const init = await store.initStore();
  st.loadAll();
  const page = {
    h, tr, st, store, init, logs,
    S: store.Store,
    KEYS: store.KEYS,
    settle: () => tr.settle(),
    mark() { return h.calls.length; },
    callsSince(n) { return h.calls.slice(n); },
    q: (sql, params = []) => h.invoke('db_query', { sql, params }),
    x: (sql, params = []) => h.invoke('db_exec', { sql, params }),
    async close() {
      if (!openPages.delete(page)) return;
      await Promise.race([tr.settle(), new Promise((r) => setTimeout(r, 3000))]);
      console.log = origLog;
      console.warn = origWarn;
      await h.stop();
    },
  };
  openPages.add(page);
  return page;
}

const termStmts = (calls) => calls.filter((c) => c.cmd === 'db_batch').flatMap((c) => c.args.stmts);
const upserts = (calls) => termStmts(calls).filter(([sql]) => sql.startsWith('INSERT INTO terms'));
const softDeletes = (calls) => termStmts(calls).filter(([sql]) => sql === 'UPDATE terms SET deleted_at=?, dirty=1 WHERE id=?');

test('load, write-through of only the changed rows, soft deletion, next start', () => withSandbox(async (sb) => {
  let p = await openPage(sb);
  assert.equal(p.init.backend, 'sqlite');
  const { st } = p;
  st.addTerm({ term: 'alpha', fields: { 定义: 'a' } });
  st.addTerm({ term: 'beta', fields: { 定义: 'b' } });
  st.addTerm({ term: 'gamma', fields: { 定义: 'c' } });
  let m = p.mark();
  st.saveTerms();
  await p.settle();
  assert.equal(upserts(p.callsSince(m)).length, 3);

  // each case: a change, then how many upserts and soft deletions the save sends
  const cases = [
    ['nothing changed', () => {}, 0, 0],
    ['one entry edited', () => st.updateTerm(st.state.terms[1].id, { fields: { 定义: 'b2' } }), 1, 0],
    ['added at the front of the same array', () => st.addTerm({ term: 'delta', fields: { 定义: 'd' } }), 1, 0],
    ['only a language version added', () => st.setTermVersion(st.state.terms[0].id, 'en', { Definition: 'd' }, { origin: 'translated' }), 1, 0],
    ['only view statistics', () => st.touchTerm(st.state.terms[2].id), 0, 0],
    ['one entry removed', () => st.removeTerm(st.state.terms.find((t) => t.term === 'alpha').id), 0, 1],
  ];
  for (const [name, change, ups, dels] of cases) {
    change();
    m = p.mark();
    st.saveTerms();
    await p.settle();
    const sent = p.callsSince(m);
    assert.equal(upserts(sent).length, ups, name);
    assert.equal(softDeletes(sent).length, dels, name);
    if (ups + dels === 0) assert.deepEqual(sent, [], name + ': no command at all');
  }
  const rows = await p.q('SELECT term, deleted_at, dirty, versions FROM terms ORDER BY term');
  assert.deepEqual(rows.map((r) => [r.term, r.deleted_at !== null, r.dirty]), [
    ['alpha', true, 1], ['beta', false, 1], ['delta', false, 1], ['gamma', false, 1],
  ]);
  assert.deepEqual(JSON.parse(rows.find((r) => r.term === 'delta').versions), { zh: { 定义: 'd' }, en: { Definition: 'd' } });
  await p.close();

  p = await openPage(sb);
  assert.deepEqual(p.st.state.terms.map((t) => t.term).sort(), ['beta', 'delta', 'gamma']);
  assert.ok(p.logs.includes('[store] SQLite 就绪，装载 3 条词条'), p.logs.join('\n'));
  m = p.mark();
  p.st.saveTerms();
  await p.settle();
  assert.deepEqual(p.callsSince(m), [], 'a save right after a load sends nothing');
  // The idle saves after a start: nothing sent for the library as loaded; an entry changed in place
  // before them is written once, whatever the number of saves.
  const turns = [];
  const schedule = (fn) => turns.push(setTimeout(fn, 0));
  m = p.mark();
  await p.st.idleSaves(3, schedule);
  assert.deepEqual(p.callsSince(m), [], 'idle saves of the library as loaded');
  p.st.state.terms.find((t) => t.term === 'gamma').fields.定义 = 'c2';
  m = p.mark();
  await p.st.idleSaves(3, schedule);
  assert.deepEqual(upserts(p.callsSince(m)).map(([, params]) => [params[1], JSON.parse(params[4])]), [['gamma', { 定义: 'c2' }]]);
  assert.equal(turns.length, 6);
  await p.close();
}));

test('a library with varied content survives a restart unchanged; one edit sends exactly one upsert', () => withSandbox(async (sb) => {
  let p = await openPage(sb);
  const tricky = ['引号 "q" \\ 反斜杠', 'emoji 🚀 and \u2028 separator', 'tab\tand\nnewline', '<b>&amp;</b>', ''];
  for (let i = 0; i < 1000; i++) {
    const t = p.st.addTerm({ term: `entry ${i}`, categoryId: ['term', 'acronym', 'concept'][i % 3], fields: { 定义: tricky[i % 5] + i, 通俗解释: '解释'.repeat(i % 40) } });
    p.st.setTermVersion(t.id, 'en', { Definition: 'def ' + i }, { usage: { total_tokens: i, cost: 0.1 * i }, ms: 1234.5, origin: 'translated' });
    t.tags = i % 7 ? [] : ['x', 'y'];
    t.pinned = i % 11 === 0;
    t.usage = i % 2 ? { prompt_tokens: 1, completion_tokens: 2, total_tokens: 3 } : null;
    t.generationMs = i % 3 ? 1500 : null;
  }
  p.st.saveTerms();
  await p.close();

  p = await openPage(sb);
  assert.equal(p.st.state.terms.length, 1000);
  let m = p.mark();
  p.st.saveTerms();
  await p.settle();
  assert.deepEqual(p.callsSince(m), [], 'the loaded library has the signatures it was written with');
  const target = p.st.state.terms[517];
  p.st.updateTerm(target.id, { fields: { ...target.fields, 定义: 'edited' } });
  m = p.mark();
  p.st.saveTerms();
  await p.settle();
  const sent = p.callsSince(m);
  assert.equal(sent.length, 1);
  assert.deepEqual(upserts(sent).map(([, params]) => params[0]), [target.id]);
}));

test('delete-then-re-add of one name in one save, duplicate ids, entries without id', () => withSandbox(async (sb) => {
  const p = await openPage(sb);
  const { st } = p;
  const old = st.addTerm({ term: 'X', categoryId: 'term', fields: { 定义: 'old' } });
  st.saveTerms();
  await p.settle();
  st.removeTerm(old.id);
  const fresh = st.addTerm({ term: 'X', categoryId: 'term', fields: { 定义: 'new' } });
  const dup = { ...fresh, fields: { 定义: 'duplicate' } };
  st.state.terms.push(dup, { term: 'no id' });
  const m = p.mark();
  st.saveTerms();
  await p.settle();
  const batches = p.callsSince(m).filter((c) => c.cmd === 'db_batch');
  assert.equal(batches.length, 1);
  assert.match(batches[0].args.stmts[0][0], /^UPDATE terms SET deleted_at/, 'deletions go first');
  assert.equal(upserts(batches).length, 1, 'the duplicate id is written once');
  const rows = await p.q('SELECT id, deleted_at, fields FROM terms');
  assert.equal(rows.length, 2);
  assert.ok(rows.find((r) => r.id === old.id).deleted_at);
  const live = rows.find((r) => r.id === fresh.id);
  assert.equal(live.deleted_at, null);
  assert.deepEqual(JSON.parse(live.fields), { 定义: 'new' });
  assert.ok(p.logs.some((l) => l.includes('词条 id 重复')));
  await p.close();
}));

test('a failing entry does not block the others; a locked file resends the whole batch', () => withSandbox(async (sb) => {
  const p = await openPage(sb);
  const { st } = p;
  const a = st.addTerm({ term: 'A', fields: { 定义: 'a' } });
  st.addTerm({ term: 'B', fields: { 定义: 'b' } });
  // a second live "A" of the same category, after the first, breaks the unique index
  const clash = st.migrateTerm({ term: 'A', fields: { 定义: 'c' } });
  st.state.terms.push(clash);
  st.saveTerms();
  await p.settle();
  let rows = await p.q('SELECT id, term FROM terms');
  assert.equal(rows.length, 2, 'the good entries are written');
  assert.ok(!rows.some((r) => r.id === clash.id));
  let err = await p.q("SELECT value FROM meta WHERE key='last_write_error'");
  assert.match(err[0].value, /UNIQUE constraint failed/);

  // a later change of another entry still reaches the file; the clash is tried again
  st.updateTerm(a.id, { fields: { 定义: 'a2' } });
  st.saveTerms();
  await p.settle();
  rows = await p.q('SELECT fields FROM terms WHERE id=?', [a.id]);
  assert.deepEqual(JSON.parse(rows[0].fields), { 定义: 'a2' });

  // once the clash is resolved, the entry is written
  clash.term = 'C';
  clash.updatedAt = new Date().toISOString();
  st.saveTerms();
  await p.settle();
  assert.equal((await p.q('SELECT COUNT(*) AS n FROM terms WHERE deleted_at IS NULL'))[0].n, 3);

  // the sqlite3 program holds the write lock: no entry-by-entry retry, the whole batch goes again later
  const lock = await holdWriteLock(sb.dbPath);
  st.updateTerm(a.id, { fields: { 定义: 'a3' } });
  let m = p.mark();
  const logged = p.logs.length;
  st.saveTerms();
  // the batch waits out the busy timeout and fails; then the lock goes, so recording the error succeeds
  while (!p.logs.slice(logged).some((l) => l.startsWith('[store] 词条写失败'))) await new Promise((r) => setTimeout(r, 20));
  await lock.release();
  await p.settle();
  let sent = p.callsSince(m);
  assert.equal(sent.filter((c) => c.cmd === 'db_batch').length, 1);
  assert.equal(sent.filter((c) => c.cmd === 'db_exec' && c.args.sql.startsWith('INSERT INTO terms')).length, 0);
  err = await p.q("SELECT value FROM meta WHERE key='last_write_error'");
  assert.match(err[0].value, /locked/);
  m = p.mark();
  st.saveTerms();
  await p.settle();
  sent = p.callsSince(m);
  assert.equal(upserts(sent).length, 1, 'the unchanged array sends the pending upsert again');
  rows = await p.q('SELECT fields FROM terms WHERE id=?', [a.id]);
  assert.deepEqual(JSON.parse(rows[0].fields), { 定义: 'a3' });
  await p.close();
}));

function fileText(sb) {
  return ['', '-wal', '-shm'].map((s) => (fs.existsSync(sb.dbPath + s) ? fs.readFileSync(sb.dbPath + s).toString('latin1') : '')).join('\n');
}

test('the own key and the sync code are kept protected; plain rows of older versions are rewritten', () => withSandbox(async (sb) => {
  const KEY = 'sk-own-key-7f3a91c2';
  const CODE = 'ABCDEFGHJKMNPQRSTUVWXYZ2';
  let p = await openPage(sb);
  p.S.saveSecret(KEY, 'persist');
  assert.equal(p.S.loadSecret('persist'), KEY, 'answered at once from the cache');
  p.S.set(p.KEYS.sync, { token: CODE, lastSeq: 7 });
  await p.settle();
  const rows = await p.q('SELECT key, value FROM kv ORDER BY key');
  const secretRow = rows.find((r) => r.key === p.KEYS.secret);
  const syncRow = rows.find((r) => r.key === p.KEYS.sync);
  assert.ok(secretRow && !secretRow.value.includes(KEY));
  assert.ok(syncRow && !syncRow.value.includes(CODE));
  assert.equal(JSON.parse(syncRow.value).lastSeq, 7);
  const raw = fileText(sb);
  assert.ok(!raw.includes(KEY) && !raw.includes(CODE), 'neither appears anywhere in the database files');
  assert.ok(!p.logs.some((l) => l.includes(KEY) || l.includes(CODE)));
  await p.close();

  p = await openPage(sb);
  assert.equal(p.S.loadSecret('persist'), KEY);
  assert.equal(p.S.loadSecret('other'), '');
  assert.equal(p.S.get(p.KEYS.sync).token, CODE);
  // clearing right after a save: the earlier save still in flight cannot bring the key back
  p.S.saveSecret('sk-short-lived', 'persist');
  p.S.saveSecret('', 'persist');
  await p.settle();
  assert.deepEqual(await p.q('SELECT key FROM kv WHERE key=?', [p.KEYS.secret]), []);
  assert.equal(p.S.loadSecret('persist'), '');
  // the legacy per-session mode keeps the key for the tab only, never in the database
  p.S.saveSecret('sk-tab-only', 'session');
  await p.settle();
  assert.equal(p.S.loadSecret('session'), 'sk-tab-only');
  assert.equal(p.S.loadSecret('persist'), '');
  assert.deepEqual(await p.q('SELECT key FROM kv WHERE key=?', [p.KEYS.secret]), []);
  // a key the database refuses is reported as not kept, so the dialog does not say it was saved
  sql(sb.dbPath, `CREATE TRIGGER refuse_key BEFORE INSERT ON kv WHEN NEW.key='${p.KEYS.secret}' BEGIN SELECT RAISE(ABORT, 'disk refused'); END;`);
  assert.equal(await p.S.saveSecret('sk-refused', 'persist'), false);
  sql(sb.dbPath, 'DROP TRIGGER refuse_key;');
  assert.equal(await p.S.saveSecret('', 'persist'), true);
  // rows written by an earlier version in the clear, an unreadable protected code, a row that is not JSON
  await p.x('INSERT INTO kv(key,value,updated_at,dirty) VALUES (?,?,?,0)', [p.KEYS.secret, 'sk-legacy-plain', '2020-01-01T00:00:00.000Z']);
  await p.x('UPDATE kv SET value=? WHERE key=?', [JSON.stringify({ token: 'LEGACYPLAINCODE234567', lastSeq: 3 }), p.KEYS.sync]);
  await p.x('INSERT INTO kv(key,value,updated_at,dirty) VALUES (?,?,?,0)', [p.KEYS.ui, '{not json', '2020-01-01T00:00:00.000Z']);
  await p.close();

  p = await openPage(sb);
  assert.equal(p.S.loadSecret('persist'), 'sk-legacy-plain');
  assert.equal(p.S.get(p.KEYS.sync).token, 'LEGACYPLAINCODE234567');
  assert.equal(p.S.get(p.KEYS.ui, 'fallback'), null, 'a row that is not JSON reads as null');
  await p.settle();
  const after = await p.q('SELECT key, value FROM kv WHERE key IN (?,?)', [p.KEYS.secret, p.KEYS.sync]);
  for (const r of after) {
    assert.ok(!r.value.includes('sk-legacy-plain') && !r.value.includes('LEGACYPLAINCODE234567'), r.key + ' rewritten protected');
  }
  await p.x('UPDATE kv SET value=? WHERE key=?', [JSON.stringify({ token: 'nvsec1:bm90LWEtc2VhbGVkLWJveA==', lastSeq: 4 }), p.KEYS.sync]);
  await p.close();

  p = await openPage(sb);
  assert.equal(p.S.get(p.KEYS.sync).token, '', 'a code that cannot be unprotected counts as none');
  assert.equal(p.S.get(p.KEYS.sync).lastSeq, 4);
  assert.ok(p.logs.some((l) => l.includes('同步码无法解开')));
  await p.close();
}));

test('pulled changes: rules, a newer unpushed local change wins, only synced keys are accepted', () => withSandbox(async (sb) => {
  const p = await openPage(sb);
  const { st, S, KEYS } = p;
  const local = st.addTerm({ term: 'local', fields: { 定义: 'mine' } });
  st.saveTerms();
  st.saveConfig();
  await p.settle();
  const T = (s) => new Date(Date.parse(local.updatedAt) + s * 1000).toISOString();
  const entry = (extra) => ({ ...local, ...extra });
  const cases = [
    ['deletion of an unknown id', { tbl: 'terms', id: 'nope', deleted_at: T(1), updated_at: T(1), server_seq: 1 }, true],
    ['terms change with neither data nor deletion', { tbl: 'terms', id: local.id, server_seq: 2 }, true],
    ['kv change without data', { tbl: 'kv', id: KEYS.articles, data: null, server_seq: 3 }, true],
    ['kv change for the configuration', { tbl: 'kv', id: KEYS.config, data: '{"keyMode":"persist"}', updated_at: T(9), server_seq: 4 }, true],
    ['older change of a dirty entry', { tbl: 'terms', id: local.id, data: entry({ fields: { 定义: 'old remote' }, updatedAt: T(-5) }), updated_at: T(-5), server_seq: 5 }, true],
    ['unknown table', { tbl: 'other', id: 'x', data: {}, server_seq: 6 }, true],
  ];
  for (const [name, change, answer] of cases) assert.equal(await S.applyRemote(change), answer, name);
  let row = (await p.q('SELECT fields, dirty, server_seq FROM terms WHERE id=?', [local.id]))[0];
  assert.deepEqual([JSON.parse(row.fields), row.dirty, row.server_seq], [{ 定义: 'mine' }, 1, 0], 'local change kept');
  assert.equal(JSON.parse((await p.q('SELECT value FROM kv WHERE key=?', [KEYS.config]))[0].value).keyMode, 'proxy');
  assert.equal((await p.q('SELECT COUNT(*) AS n FROM terms'))[0].n, 1);

  assert.equal(await S.applyRemote({ tbl: 'terms', id: local.id, data: entry({ fields: { 定义: 'newer remote' }, updatedAt: T(5) }), updated_at: T(5), server_seq: 8 }), true);
  row = (await p.q('SELECT fields, dirty, server_seq FROM terms WHERE id=?', [local.id]))[0];
  assert.deepEqual([JSON.parse(row.fields), row.dirty, row.server_seq], [{ 定义: 'newer remote' }, 0, 8]);
  assert.equal(await S.applyRemote({ tbl: 'kv', id: KEYS.articles, data: [{ id: 'a1' }], updated_at: T(1), server_seq: 9 }), true);
  assert.equal((await p.q('SELECT value, dirty FROM kv WHERE key=?', [KEYS.articles]))[0].value, '[{"id":"a1"}]');
  assert.equal(S.get(KEYS.articles), null, 'the cache changes with the reload, not before');
  await S.reload();
  assert.deepEqual(S.get(KEYS.articles), [{ id: 'a1' }]);
  assert.equal(S.get(KEYS.terms)[0].fields['定义'], 'newer remote');
  assert.equal(await S.applyRemote({ tbl: 'categories', id: 'mine', data: { id: 'mine', zh: '我的' }, updated_at: T(1), server_seq: 10 }), true);
  assert.equal((await p.q('SELECT dirty FROM categories WHERE id=?', ['mine']))[0].dirty, 0);

  // a pulled entry that clashes with another, newer live entry of the same name is kept under a new name,
  // marked for push; a change the database refuses answers false
  const other = { id: 'remote-id', term: 'local', categoryId: 'term', fields: {}, updatedAt: T(1) };
  assert.equal(await S.applyRemote({ tbl: 'terms', id: other.id, data: other, updated_at: T(1), server_seq: 11 }), true);
  const both = await p.q('SELECT id, term, dirty, server_seq FROM terms WHERE deleted_at IS NULL ORDER BY id');
  assert.deepEqual(both.map((r) => [r.id, r.term, r.dirty, r.server_seq]), [[local.id, 'local', 0, 8], ['remote-id', 'local (2)', 1, 11]]);
  sql(sb.dbPath, "CREATE TRIGGER refuse BEFORE INSERT ON terms WHEN NEW.id='refused' BEGIN SELECT RAISE(ABORT, 'no'); END;");
  assert.equal(await S.applyRemote({ tbl: 'terms', id: 'refused', data: { id: 'refused', term: 'refused' }, updated_at: T(1), server_seq: 12 }), false);
  assert.ok(p.logs.some((l) => l.startsWith('[sync] applyRemote 失败 terms refused')));
  await p.close();
}));

test('stale-array guard: a save of the entries from before a sync pass undoes nothing the pass applied', () => withSandbox(async (sb) => {
  const p = await openPage(sb);
  const { st, S } = p;
  const a = st.addTerm({ term: 'A', fields: { 定义: 'a' } });
  const b = st.addTerm({ term: 'B', fields: { 定义: 'b' } });
  const keep = st.addTerm({ term: 'K', fields: { 定义: 'k' } });
  st.saveTerms();
  await p.settle();
  const later = new Date(Date.now() + 60000).toISOString();
  await S.markSynced((await S.dirtyRows()).terms.map((t) => ({ tbl: 'terms', id: t.id })));

  const stale = st.state.terms; // what the page holds during the pass
  assert.equal(await S.applyRemote({ tbl: 'terms', id: 'C', data: { id: 'C', term: 'C', categoryId: 'term', fields: { 定义: 'c' }, updatedAt: later }, updated_at: later, server_seq: 1 }), true);
  assert.equal(await S.applyRemote({ tbl: 'terms', id: a.id, data: { ...a, fields: { 定义: 'a remote' }, updatedAt: later }, updated_at: later, server_seq: 2 }), true);
  assert.equal(await S.applyRemote({ tbl: 'terms', id: b.id, deleted_at: later, updated_at: later, server_seq: 3 }), true);
  await S.reload();
  // a local edit made meanwhile on the stale array is still written
  stale.find((t) => t.id === keep.id).fields = { 定义: 'k edited' };
  stale.find((t) => t.id === keep.id).updatedAt = later;
  const m = p.mark();
  st.saveTerms(); // state.terms is still the array from before the pass
  await p.settle();
  assert.equal(softDeletes(p.callsSince(m)).length, 0);
  assert.equal(upserts(p.callsSince(m)).length, 1);
  const rows = await p.q('SELECT id, fields, deleted_at FROM terms ORDER BY id');
  const byId = Object.fromEntries(rows.map((r) => [r.id, r]));
  assert.equal(byId.C.deleted_at, null, 'the pulled entry stays');
  assert.deepEqual(JSON.parse(byId[a.id].fields), { 定义: 'a remote' }, 'the pulled version stays');
  assert.ok(byId[b.id].deleted_at, 'the pulled deletion stays');
  assert.deepEqual(JSON.parse(byId[keep.id].fields), { 定义: 'k edited' });

  st.loadAll(); // the first read of the entries after the reload ends the guard
  const names = st.state.terms.map((t) => t.term).sort();
  assert.deepEqual(names, ['A', 'C', 'K']);
  assert.deepEqual(st.findById(a.id).fields, { 定义: 'a remote' });
  st.removeTerm('C');
  st.saveTerms();
  await p.settle();
  assert.ok((await p.q('SELECT deleted_at FROM terms WHERE id=?', ['C']))[0].deleted_at, 'after the guard a removal is written');
  await p.close();
}));

test('marking clean keeps rows changed after they were collected', () => withSandbox(async (sb) => {
  const p = await openPage(sb);
  const { st, S, KEYS } = p;
  const one = st.addTerm({ term: 'one', fields: { 定义: '1' } });
  const two = st.addTerm({ term: 'two', fields: { 定义: '2' } });
  const gone = st.addTerm({ term: 'gone', fields: { 定义: 'g' } });
  st.saveTerms();
  S.set(KEYS.articles, [{ id: 'a' }]);
  S.set(KEYS.artFolders, [{ id: 'f' }]);
  await p.settle();
  st.removeTerm(gone.id);
  st.saveTerms();
  await p.settle();

  const rows = await S.dirtyRows();
  assert.deepEqual(rows.terms.map((t) => t.term).sort(), ['gone', 'one', 'two']);
  assert.ok(rows.terms.find((t) => t.id === gone.id).deletedAt);
  assert.deepEqual(rows.kv.map((r) => r.key).filter((k) => k.includes('art')).sort(), [KEYS.articles, KEYS.artFolders].sort());
  // changed while the pass is in flight: a content edit, and a rewrite of a key-value row
  st.updateTerm(two.id, { fields: { 定义: '2b' } });
  st.saveTerms();
  S.set(KEYS.articles, [{ id: 'a' }, { id: 'b' }]);
  await p.settle();
  await S.markSynced([
    ...rows.terms.map((t) => ({ tbl: 'terms', id: t.id })),
    { tbl: 'kv', key: KEYS.articles },
    { tbl: 'kv', id: KEYS.artFolders },
  ]);
  const dirty = await p.q('SELECT id FROM terms WHERE dirty=1');
  assert.deepEqual(dirty.map((r) => r.id), [two.id]);
  const kv = await p.q('SELECT key FROM kv WHERE dirty=1 AND key IN (?,?)', [KEYS.articles, KEYS.artFolders]);
  assert.deepEqual(kv.map((r) => r.key), [KEYS.articles]);
  assert.equal((await p.q('SELECT dirty FROM terms WHERE id=?', [one.id]))[0].dirty, 0);
  await p.close();
}));

test('one-time move from browser storage into the database', () => withSandbox(async (sb) => {
  const entries = ['x', 'y', 'z'].map((term, i) => ({ id: 'ls-' + i, term, categoryId: 'term', fields: { 定义: term }, updatedAt: '2024-01-01T00:00:00.000Z' }));
  const local = new TestStorage({
    glossary_terms_v1: JSON.stringify(entries),
    glossary_config_v1: JSON.stringify({ language: 'en' }),
  });
  let p = await openPage(sb, { local });
  assert.ok(p.logs.includes('[store] 已从 localStorage 迁移 3 条词条到 SQLite（原件保留）'), p.logs.join('\n'));
  assert.equal(p.st.state.terms.length, 3);
  assert.equal(p.st.state.config.language, 'en');
  assert.equal((await p.q("SELECT COUNT(*) AS n FROM meta WHERE key='migrated_from_ls'"))[0].n, 1);
  assert.equal(JSON.parse(local.getItem('glossary_terms_v1')).length, 3, 'the originals stay');
  await p.close();
  p = await openPage(sb, { local });
  assert.equal(upserts(p.h.calls).length, 0, 'a second start moves nothing');
  assert.ok(!p.logs.some((l) => l.includes('迁移')));
  await p.close();

}));

test('first start with no entries in browser storage only writes the marker', () => withSandbox(async (sb) => {
  const configOnly = new TestStorage({ glossary_config_v1: JSON.stringify({ language: 'en' }) });
  const p = await openPage(sb, { local: configOnly });
  assert.equal(p.st.state.config.language, 'zh', 'the configuration is not moved');
  assert.equal((await p.q("SELECT COUNT(*) AS n FROM meta WHERE key='migrated_from_ls'"))[0].n, 1);
  assert.deepEqual(await p.q('SELECT key FROM kv'), []);
  const reads = p.h.calls.filter((c) => c.cmd === 'db_query' && c.args.sql === SELECT_LIVE_TERMS);
  assert.equal(reads.length, 1, 'nothing was moved, so the entries are read once');
}));

test('categories, key-value rows, job removal, snapshot and the storage estimate', () => withSandbox(async (sb) => {
  let p = await openPage(sb);
  const { st, S, KEYS } = p;
  st.state.categories.push({ id: 'mine', zh: '我的', en: 'Mine', icon: 'star', custom: true, promptZh: 'p', promptEn: 'p' });
  let m = p.mark();
  st.saveCategories();
  await p.settle();
  let sent = p.callsSince(m);
  assert.equal(sent.length, 1);
  assert.equal(sent[0].cmd, 'db_batch');
  assert.equal(sent[0].args.stmts.length, st.state.categories.length, 'every category is rewritten');
  st.saveJob({ id: 'j', items: [] });
  st.saveUi();
  st.state.ui.selectedId = 'later';
  st.saveUi();
  st.saveUi();
  await p.settle();
  assert.equal(JSON.parse((await p.q('SELECT value FROM kv WHERE key=?', [KEYS.ui]))[0].value).selectedId, 'later');
  st.saveJob(null);
  await p.settle();
  assert.deepEqual(await p.q('SELECT key FROM kv WHERE key=?', [KEYS.job]), []);

  st.addTerm({ term: 'snap', fields: { 定义: 's' } });
  st.saveTerms();
  S.set(KEYS.snapshot, { label: 'manual', at: '2024-05-01T00:00:00.000Z', data: JSON.stringify(st.state.terms) });
  assert.deepEqual(S.snapshotInfo(), { at: '2024-05-01T00:00:00.000Z', label: 'manual', count: 1 });
  st.removeTerm(st.state.terms[0].id);
  st.saveTerms();
  // Reading the snapshot stores nothing; the caller's one save of the migrated list does.
  await p.settle();
  m = p.mark();
  const restored = S.restoreSnapshot();
  assert.equal(restored.length, 1);
  await p.settle();
  assert.deepEqual(p.callsSince(m), []);
  assert.equal((await p.q('SELECT COUNT(*) AS n FROM terms WHERE deleted_at IS NULL'))[0].n, 0);

  st.state.terms = restored.map(st.migrateTerm);
  st.saveTerms();
  await p.settle();
  assert.equal((await p.q('SELECT COUNT(*) AS n FROM terms WHERE deleted_at IS NULL'))[0].n, 1);
  const NONE = {};
  const expected = [...Object.values(KEYS)].reduce((sum, key) => {
    const v = S.get(key, NONE);
    if (v === NONE) return sum;
    return sum + (key.length + JSON.stringify(v).length) * 2;
  }, 0);
  assert.equal(S.usageBytes(), expected);

  // deleting a user category right after start does not bring it back at the next start
  await p.close();
  p = await openPage(sb);
  assert.ok(p.st.state.categories.some((c) => c.id === 'mine'));
  p.st.state.categories = p.st.state.categories.filter((c) => c.id !== 'mine');
  p.st.saveCategories();
  await p.close();
  p = await openPage(sb);
  assert.ok(!p.st.state.categories.some((c) => c.id === 'mine'));
  assert.equal(p.st.state.categories.length, 9);
  await p.close();
}));

// The estimate of the entries counts each entry as its JSON text, also when a member is empty, absent or of
// an odd type (the write reuses the texts of its parameters where they are the member's own).
test('the storage estimate counts written entries with empty, absent and odd members as their JSON', () => withSandbox(async (sb) => {
  const p = await openPage(sb);
  const base = { term: 'x', categoryId: 'term', lang: 'zh', updatedAt: '2024-01-01T00:00:00.000Z' };
  const list = [
    { fields: { 定义: '"引号"\n' }, versions: { zh: { 定义: 'a' } }, versionMeta: { zh: { ms: -0 } }, tags: ['t'], usage: { total_tokens: 3 } },
    { fields: null, versions: undefined, tags: null, usage: null },
    { fields: 0, versions: false, versionMeta: '', tags: 0, usage: 0 },
    { usage: 'text', tags: [undefined, NaN] },
    {},
    { name: 'q"\\\t😀é', lang: 'z"h', viewCount: -0, generationMs: 1e21, lastViewedAt: NaN, error: 'e\u0001' },
  ].map((extra, i) => ({ id: `e${i}`, ...base, term: extra.name ?? `x${i}`, ...extra }));
  p.S.set(p.KEYS.terms, list);
  await p.settle();
  assert.equal((await p.q('SELECT COUNT(*) AS n FROM terms WHERE deleted_at IS NULL'))[0].n, list.length);
  const NONE = {};
  const expected = (q) => [...Object.values(q.KEYS)].reduce((sum, key) => {
    const v = q.S.get(key, NONE);
    return v === NONE ? sum : sum + (key.length + JSON.stringify(v).length) * 2;
  }, 0);
  assert.equal(p.S.usageBytes(), expected(p));
  await p.close();
  // And as read back at the next start.
  const again = await openPage(sb);
  assert.equal(again.S.usageBytes(), expected(again));
  await again.close();
}));

// The page's connection is confined to the dictionary: what a script injected into the page could send is
// refused with SQLite's own text, a batch that fails leaves nothing behind, the file still opens, and every
// statement the store itself sends still runs.
test('page SQL stays inside the dictionary', () => withSandbox(async (sb) => {
  const h = await startHarness(sb);
  const call = (cmd, args) => h.invoke(cmd, args).then((v) => ({ ok: v }), (e) => ({ err: String(e) }));
  const exec = (sql) => call('db_exec', { sql, params: [] });
  const query = (sql) => call('db_query', { sql, params: [] });
  const schemaOf = () => sql(sb.dbPath, 'SELECT type, name, tbl_name, sql FROM sqlite_schema ORDER BY name');
  const schema = schemaOf();
  const NA = 'not authorized';
  const fn = (name) => `not authorized to use function: ${name}`;
  const refused = [
    ['native memory: the tokenizer address read', query, "SELECT hex(fts3_tokenizer('simple')) AS p", fn('fts3_tokenizer')],
    ['native memory: a tokenizer registration', query, "SELECT fts3_tokenizer('simple', x'4141414141414141') AS p", fn('fts3_tokenizer')],
    ['a shared library', query, "SELECT load_extension('libm.so.6') AS x", fn('load_extension')],
    ['the schema made writable', exec, 'PRAGMA writable_schema=ON', NA],
    ['a schema update', exec, "UPDATE sqlite_schema SET sql='x' WHERE name='idx_terms_cat'", 'table sqlite_master may not be modified'],
    ['crash safety off', exec, 'PRAGMA journal_mode=OFF', NA],
    ['other readers locked out', exec, 'PRAGMA locking_mode=EXCLUSIVE', NA],
    ['a folder for temporary files', exec, "PRAGMA temp_store_directory='/tmp'", NA],
    ['a pragma read', query, 'PRAGMA table_info(terms)', NA],
    ['a trigger', exec, 'CREATE TRIGGER t AFTER INSERT ON kv BEGIN DELETE FROM terms; END', NA],
    ['a view', exec, 'CREATE VIEW v AS SELECT id FROM terms', NA],
    ['a table', exec, 'CREATE TABLE x(a)', NA],
    ['a temporary table', exec, 'CREATE TEMP TABLE x(a)', NA],
    ['a virtual table', exec, 'CREATE VIRTUAL TABLE t USING fts3(a, tokenize=simple)', NA],
    ['an index', exec, 'CREATE INDEX i ON terms(lang)', NA],
    ['a dropped table', exec, 'DROP TABLE kv', NA],
    ['a changed table', exec, 'ALTER TABLE terms ADD COLUMN z', NA],
    ['a copy of the file elsewhere', exec, "VACUUM INTO 'copy.db'", 'authorization denied'],
    ['another file', exec, "ATTACH DATABASE 'other.db' AS o", NA],
    ['a detach', exec, 'DETACH DATABASE main', NA],
    ['a table that is not the page\'s', query, 'SELECT * FROM pending_ops', 'access to pending_ops.id is prohibited'],
    ['a transaction begun', exec, 'BEGIN', NA],
    ['a write lock taken', exec, 'BEGIN IMMEDIATE', NA],
    ['a commit', exec, 'COMMIT', NA],
    ['a rollback', exec, 'ROLLBACK', NA],
    ['a savepoint', exec, 'SAVEPOINT s', NA],
    ['a release', exec, 'RELEASE s', NA],
  ];
  for (const [what, run, text, want] of refused) assert.deepEqual(await run(text), { err: want }, what);

  // A transaction statement inside a batch fails the batch, which leaves no row behind.
  const ins = (b) => ['INSERT INTO kv(key, value) VALUES (?, ?)', [`b${b}`, String(b)]];
  for (const stop of ['COMMIT', 'END', 'ROLLBACK', 'BEGIN', 'SAVEPOINT s', 'RELEASE s']) {
    assert.deepEqual(await call('db_batch', { stmts: [ins(1), [stop, []], ins(2)] }), { err: NA }, stop);
    assert.deepEqual(await query("SELECT key FROM kv WHERE key LIKE 'b%'"), { ok: [] }, stop);
  }
  // The connection is outside any transaction afterwards: a batch commits, and another connection sees it.
  assert.deepEqual(await call('db_batch', { stmts: [ins(3)] }), { ok: 1 });
  assert.equal(sql(sb.dbPath, "SELECT value FROM kv WHERE key='b3'"), '3');

  // Every statement the store sends runs, alone and in a batch.
  const texts = Object.entries(await import('../../web/js/core/store/sql.js')).filter(([, v]) => typeof v === 'string');
  assert.ok(texts.length >= 25, `${texts.length} statements`);
  for (const [name, text] of texts) {
    const params = Array.from(text.matchAll(/\?/g), (_, i) => (i % 3 === 2 ? 1 : `p${i}`));
    const select = /^\s*SELECT/i.test(text);
    const r = await call(select ? 'db_query' : 'db_exec', { sql: text, params });
    assert.ok('ok' in r, `${name}: ${r.err}`);
    if (!select) assert.equal(typeof (await call('db_batch', { stmts: [[text, params]] })).ok, 'number', name);
  }
  await h.stop();

  // The file opens again, its schema as it was.
  const again = await startHarness(sb);
  assert.equal(typeof (await again.invoke('db_info', {})).terms, 'number');
  await again.stop();
  assert.equal(sql(sb.dbPath, 'PRAGMA integrity_check'), 'ok');
  assert.equal(schemaOf(), schema);
}));

test('a failing probe falls back to browser storage', async () => {
  const calls = [];
  globalThis.window = globalThis;
  globalThis.window.__NORVANE__ = {
    invoke: (cmd) => { calls.push(cmd); return Promise.reject('poisoned lock: another task failed inside'); },
    listen: async () => () => {},
    window: { setTitle: async () => null, setTheme: async () => null },
  };
  const origWarn = console.warn;
  const lines = [];
  console.warn = (...a) => lines.push(a.join(' '));
  try {
    const [store] = await freshModules('js/core/store.js');
    const r = await store.initStore();
    assert.equal(r.backend, 'ls');
    assert.equal(store.storeBackend(), 'ls');
    assert.deepEqual(calls, ['db_info']);
    assert.ok(lines.some((l) => l.startsWith('[store] SQLite 不可用，回退 localStorage：poisoned lock')));
    assert.equal(store.Store.set(store.KEYS.ui, { a: 1 }), true);
    assert.deepEqual(store.Store.get(store.KEYS.ui), { a: 1 });
    assert.equal(await store.initStore(), r, 'a second call does nothing');
    assert.deepEqual(calls, ['db_info']);
  } finally {
    console.warn = origWarn;
    delete globalThis.window.__NORVANE__;
  }
});
