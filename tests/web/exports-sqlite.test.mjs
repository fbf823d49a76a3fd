// Backup, import and restore on the database backend, against norvane's real dispatcher and real SQLite
// files: a library of 1,000 entries survives a backup and an import into an empty dictionary entry by
// entry; clearing, generating an entry of the same name through the stand-in and restoring never trips
// the unique index; a refused database write is reported and undone; an entry deleted here comes back
// as its newest change.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { resolveObjectURL } from 'node:buffer';
import { makeSandbox, sql } from '../lib/norvane.mjs';
import { startHarness, installChannel } from '../lib/dispatch.mjs';
import { freshModules, trackInflight } from '../lib/store-kit.mjs';
import { startStandin } from '../fixtures/standin.mjs';

const clicks = [];
globalThis.document = {
  createElement: () => ({ style: {}, click() { clicks.push({ name: this.download, href: this.href }); }, remove() {} }),
  body: { appendChild() {} },
  getElementById: () => null,
};
const downloaded = () => resolveObjectURL(clicks.at(-1).href).text();

const sandboxes = [];
const pages = new Set();
const standin = await startStandin();
test.after(async () => {
  for (const p of [...pages]) await p.close();
  await standin.close();
  for (const sb of sandboxes) sb.cleanup();
});

function sandbox() {
  const sb = makeSandbox();
  sandboxes.push(sb);
  return sb;
}

// One page start on a sandbox's database: fresh page modules, the store loaded, `state` loaded, the
// controller's interface handed in (toasts recorded, confirmations answered yes).
async function openPage(sb) {
  const h = await startHarness(sb);
  const tr = trackInflight(h);
  installChannel(h);
  const [st, store, app] = await freshModules('js/core/state.js', 'js/core/store.js', 'js/app.js');
  const logs = [];
  const log = console.log;
  const warn = console.warn;
  console.log = (...a) => logs.push(a.join(' '));
  console.warn = (...a) => logs.push(a.join(' '));
  await store.initStore();
  console.log = log;
  console.warn = warn;
  st.loadAll();
  const toasts = [];
  app.useInterface({ toast: (m) => toasts.push(m), confirm: async () => true });
  const page = {
    st, store, app, toasts, logs, db: sb.dbPath,
    settle: () => tr.settle(),
    async close() {
      if (!pages.delete(page)) return;
      await Promise.race([tr.settle(), new Promise((r) => setTimeout(r, 3000))]);
      await h.stop();
    },
  };
  pages.add(page);
  return page;
}

const file = (text) => new File([text], 'backup.json', { type: 'application/json' });
const T = (i) => new Date(Date.UTC(2024, 0, 1) + i * 60000).toISOString();

function libraryOf(n) {
  const out = [];
  for (let i = 0; i < n; i++) {
    const zh = { 定义: `词条${i} 的定义，参见 词条${(i + 1) % n}。`, 案例: `例子 ${i}` };
    const en = { Definition: `Entry ${i} in English.` };
    out.push({
      id: `id-${i}`, term: `词条${i}`, categoryId: i % 3 ? 'term' : 'concept', lang: 'zh', fields: zh, versions: { zh, en },
      versionMeta: { en: { usage: { total_tokens: i }, ms: 10 + i, at: T(i), origin: 'translated' } },
      tags: i % 2 ? ['a', `t${i}`] : [], pinned: i % 7 === 0, createdAt: T(i), updatedAt: T(i + 1), lastViewedAt: i % 5 ? T(i + 2) : null,
      viewCount: i % 4, generationMs: 1000 + i, usage: { prompt_tokens: i, completion_tokens: 2 * i, total_tokens: 3 * i }, error: null,
    });
  }
  return out;
}

const byId = (list) => [...list].sort((a, b) => (a.id < b.id ? -1 : 1));

test('1,000 entries: a backup imported into an empty dictionary is the same library, entry by entry', async () => {
  const sbA = sandbox();
  let a = await openPage(sbA);
  a.st.state.terms = libraryOf(1000);
  a.st.saveTerms();
  await a.settle();
  await a.close();
  a = await openPage(sbA);
  const original = a.st.state.terms;
  assert.equal(original.length, 1000);
  a.app.exportJSON();
  const backup = await downloaded();
  assert.equal(JSON.parse(backup).filter((e) => e.refs).length, 1000, 'every entry mentions the next one');
  await a.close();

  const sbB = sandbox();
  let b = await openPage(sbB);
  assert.deepEqual(await b.app.importJSONFile(file(backup)), { ok: true, added: 1000, skipped: 0 });
  assert.equal(b.toasts.at(-1), '导入成功 1000 条');
  assert.equal(sql(b.db, 'SELECT count(*) FROM terms WHERE deleted_at IS NULL'), '1000');
  await b.close();
  b = await openPage(sbB);
  const imported = b.st.state.terms;
  assert.equal(imported.length, 1000);
  const [x, y] = [byId(original), byId(imported)];
  for (let i = 0; i < x.length; i++) assert.deepEqual(y[i], x[i], x[i].id);

  assert.deepEqual(await b.app.importJSONFile(file(backup)), { ok: true, added: 0, skipped: 0 });
  assert.equal(b.toasts.at(-1), '导入成功 0 条');
  await b.close();
});

test('clear, generate an entry of the same name, restore: the restore lands and so does every later save', async () => {
  const p = await openPage(sandbox());
  const { st, app } = p;
  Object.assign(st.state.config, { keyMode: 'proxy', relayUrl: standin.relayBase('restore'), relayFallbacks: [], deviceId: 'dev-restore' });
  st.addTerm({ term: '幂等性', categoryId: 'term', fields: { 定义: '做一次和做多次结果相同。' } });
  st.addTerm({ term: '背压', categoryId: 'concept', fields: { 定义: '下游慢时让上游放慢。' } });
  st.saveTerms();
  await p.settle();
  const snapshot = st.state.terms.map((e) => ({ ...e }));
  p.store.Store.set(p.store.KEYS.snapshot, { label: 'manual', at: new Date().toISOString(), data: JSON.stringify(st.state.terms) });

  assert.equal(await app.clearAll(), true);
  app.startJob(['幂等性'], 'term');
  await app.runner.idle();
  const made = st.state.terms.find((e) => e.term === '幂等性');
  assert.ok(made && made.id !== snapshot[1].id, 'a new entry of the same name');
  await p.settle();
  assert.equal(sql(p.db, "SELECT count(*) FROM terms WHERE term='幂等性' AND deleted_at IS NULL"), '1');

  assert.equal(await app.restoreSnapshot(), true);
  assert.deepEqual(st.state.terms.map((e) => [e.id, e.term]), snapshot.map((e) => [e.id, e.term]));
  assert.equal(sql(p.db, 'SELECT id, term FROM terms WHERE deleted_at IS NULL ORDER BY id'), byId(snapshot).map((e) => `${e.id}|${e.term}`).join('\n'));
  assert.equal(sql(p.db, `SELECT deleted_at IS NOT NULL FROM terms WHERE id='${made.id}'`), '1', 'the generated one is deleted');

  // Later saves land.
  st.updateTerm(snapshot[0].id, { fields: { 定义: '改过的定义。' } });
  st.saveTerms();
  const landed = await p.store.Store.entriesWritten(st.state.terms);
  assert.deepEqual(landed, { ok: true });
  assert.equal(sql(p.db, `SELECT json_extract(fields, '$.定义') FROM terms WHERE id='${snapshot[0].id}'`), '改过的定义。');
  assert.equal(sql(p.db, "SELECT count(*) FROM meta WHERE key='last_write_error'"), '0');
  await p.close();
});

test('a database that refuses the write: the import and the restore report it and change nothing', async () => {
  const p = await openPage(sandbox());
  const { st, app } = p;
  st.addTerm({ term: '甲', fields: { 定义: '一' } });
  st.saveTerms();
  await p.settle();
  p.store.Store.set(p.store.KEYS.snapshot, { label: 'manual', at: new Date().toISOString(), data: JSON.stringify([{ id: 'boom-1', term: 'Boom', fields: { 定义: 'x' } }]) });
  await p.settle(); // the snapshot's write holds the file's write lock until it lands
  sql(p.db, "CREATE TRIGGER refuse BEFORE INSERT ON terms WHEN NEW.term = 'Boom' BEGIN SELECT RAISE(ABORT, 'disk refused'); END");
  const before = st.state.terms.map((e) => e.id);

  const r = await app.importJSONFile(file(JSON.stringify([{ id: 'ok-1', term: 'Fine' }, { id: 'boom-2', term: 'Boom' }])));
  assert.equal(r.ok, false);
  assert.match(r.error, /disk refused/);
  assert.match(p.toasts.at(-1), /^导入失败：.*disk refused/);
  assert.deepEqual(st.state.terms.map((e) => e.id), before);

  await assert.rejects(app.restoreSnapshot(), /disk refused/);
  assert.deepEqual(st.state.terms.map((e) => e.id), before);
  await p.settle();
  assert.equal(sql(p.db, 'SELECT term FROM terms WHERE deleted_at IS NULL'), '甲');
  assert.equal(sql(p.db, "SELECT count(*) FROM terms WHERE term IN ('Fine', 'Boom') AND deleted_at IS NULL"), '0');

  // The confirmation's path reports it with the import failure toast.
  assert.equal(await app.confirmRestore(), false);
  assert.match(p.toasts.at(-1), /^导入失败：.*disk refused/);
  await p.close();
});

test('an entry deleted on this device comes back through an import with a new change time', async () => {
  const p = await openPage(sandbox());
  const { st, app } = p;
  st.state.terms = libraryOf(3);
  st.saveTerms();
  await p.settle();
  app.exportJSON();
  const backup = await downloaded();
  st.removeTerm('id-1');
  st.saveTerms();
  await p.settle();
  const started = new Date().toISOString();
  assert.deepEqual(await app.importJSONFile(file(backup)), { ok: true, added: 1, skipped: 0 });
  const row = sql(p.db, "SELECT deleted_at IS NULL, dirty, updated_at FROM terms WHERE id='id-1'").split('|');
  assert.deepEqual(row.slice(0, 2), ['1', '1']);
  assert.ok(row[2] >= started, row[2]);
  assert.equal(sql(p.db, "SELECT updated_at FROM terms WHERE id='id-0'"), T(1), 'a live entry is not touched');
  await p.close();
});
