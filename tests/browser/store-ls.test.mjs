// The page store's browser-storage backend in chromium: push queue and tombstones, the own key, pulled
// changes, the stale-array guard, the storage estimate, refused writes and the change notice between tabs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startSuite, recordStorageEvents, storageSeen } from '../lib/page-suite.mjs';

// A blank page that loads the store and the state from the page folder, outside the desktop program.
const PAGE = `<!doctype html><meta charset="utf-8"><title>store</title>
<script type="module">
import * as store from '/js/core/store.js';
import * as state from '/js/core/state.js';
window.T = { store, state, S: store.Store, K: store.KEYS };
window.ready = store.initStore().then(() => { state.loadAll(); return store.storeBackend(); });
</script>`;

const suite = await startSuite({ pages: { '/store-test.html': PAGE } });

async function open(context) {
  const page = context ? await context.newPage() : (await suite.newPage()).page;
  await page.goto(suite.url('store-test.html'));
  await page.waitForFunction(() => window.ready);
  assert.equal(await page.evaluate(() => window.ready), 'ls');
  return page;
}

test('push queue and tombstones; marking clean keeps what changed after collection', async () => {
  const page = await open();
  const r = await page.evaluate(async () => {
    const { state: st, S, K } = window.T;
    const q = () => JSON.parse(localStorage.getItem('glossary_dirty_v1'));
    const a = st.addTerm({ term: 'a', fields: { 定义: '1' } });
    const b = st.addTerm({ term: 'b', fields: { 定义: '2' } });
    const c = st.addTerm({ term: 'c', fields: { 定义: '3' } });
    st.saveTerms();
    S.set(K.articles, [{ id: 'art' }]);
    S.set(K.config, { language: 'en' });
    const afterAdd = q();
    st.removeTerm(b.id);
    st.saveTerms();
    const tombs = JSON.parse(localStorage.getItem('glossary_tombs_v1'));
    const rows = await S.dirtyRows();
    st.updateTerm(c.id, { fields: { 定义: '3b' } }); // changed while the pass is in flight
    st.saveTerms();
    await S.markSynced([...rows.terms.map((t) => ({ tbl: 'terms', id: t.id })), ...rows.kv.map((x) => ({ tbl: 'kv', key: x.key }))]);
    return {
      ids: { a: a.id, b: b.id, c: c.id }, afterAdd, tombs, rows, queue: q(),
      tombsAfter: JSON.parse(localStorage.getItem('glossary_tombs_v1')),
    };
  });
  assert.deepEqual(r.afterAdd.t.sort(), Object.values(r.ids).sort());
  assert.deepEqual(r.afterAdd.k, ['glossary_articles_v1'], 'only synced keys are queued');
  assert.ok(r.tombs[r.ids.b]);
  const del = r.rows.terms.find((t) => t.id === r.ids.b);
  assert.deepEqual(del, { id: r.ids.b, deletedAt: r.tombs[r.ids.b], updatedAt: r.tombs[r.ids.b] });
  assert.equal(r.rows.terms.find((t) => t.id === r.ids.a).term, 'a');
  assert.deepEqual(r.rows.kv.map((x) => [x.key, x.value]), [['glossary_articles_v1', '[{"id":"art"}]']]);
  assert.deepEqual(r.rows.categories, []);
  assert.deepEqual(r.queue.t, [r.ids.c]);
  assert.deepEqual(r.queue.k, []);
  assert.deepEqual(Object.keys(r.queue.kt), ['glossary_articles_v1'], 'the write time of the synced key is kept');
  assert.deepEqual(r.tombsAfter, {});
  await page.context().close();
});

test('own key, storage estimate, a refused write', async () => {
  const page = await open();
  const r = await page.evaluate(() => {
    const { S, K } = window.T;
    S.saveSecret('sk-1', 'persist');
    const persisted = [localStorage.getItem(K.secret), S.loadSecret('persist')];
    S.saveSecret('sk-2', 'session');
    const session = [localStorage.getItem(K.secret), sessionStorage.getItem(K.secret), S.loadSecret('session'), S.loadSecret('persist')];
    S.saveSecret('', 'persist');
    const cleared = [localStorage.getItem(K.secret), sessionStorage.getItem(K.secret)];
    localStorage.clear();
    localStorage.setItem('ab', 'cd');
    const usage = S.usageBytes();
    const lines = [];
    const warn = console.warn;
    console.warn = (...a) => lines.push(a.join(' '));
    const refused = S.set(K.articles, ['x'.repeat(12 * 1024 * 1024)]);
    console.warn = warn;
    return { persisted, session, cleared, usage, refused, lines, articles: S.get(K.articles, 'none') };
  });
  assert.deepEqual(r.persisted, ['sk-1', 'sk-1']);
  assert.deepEqual(r.session, [null, 'sk-2', 'sk-2', '']);
  assert.deepEqual(r.cleared, [null, null]);
  assert.equal(r.usage, 8);
  assert.equal(r.refused, false);
  assert.ok(r.lines.some((l) => l.startsWith('store.set failed glossary_articles_v1')));
  assert.equal(r.articles, 'none', 'nothing half-written');
  await page.context().close();
});

test('pulled changes and the stale-array guard on browser storage', async () => {
  const page = await open();
  const r = await page.evaluate(async () => {
    const { state: st, S, K } = window.T;
    const a = st.addTerm({ term: 'A', fields: { 定义: 'a' } });
    const b = st.addTerm({ term: 'B', fields: { 定义: 'b' } });
    const mine = st.addTerm({ term: 'M', fields: { 定义: 'm' } });
    st.saveTerms();
    const rows = await S.dirtyRows();
    await S.markSynced(rows.terms.map((t) => ({ tbl: 'terms', id: t.id })));
    st.updateTerm(mine.id, { fields: { 定义: 'm local' } });
    st.saveTerms();
    const later = new Date(Date.now() + 60000).toISOString();
    const past = '2000-01-01T00:00:00.000Z';
    const answers = [
      await S.applyRemote({ tbl: 'terms', id: 'C', data: { id: 'C', term: 'C', categoryId: 'term', fields: { 定义: 'c' } }, updated_at: later, server_seq: 1 }),
      await S.applyRemote({ tbl: 'terms', id: a.id, data: { ...a, fields: { 定义: 'a remote' } }, updated_at: later, server_seq: 2 }),
      await S.applyRemote({ tbl: 'terms', id: b.id, deleted_at: later, updated_at: later, server_seq: 3 }),
      await S.applyRemote({ tbl: 'terms', id: mine.id, data: { ...mine, fields: { 定义: 'm old remote' } }, updated_at: past, server_seq: 4 }),
      await S.applyRemote({ tbl: 'kv', id: K.articles, data: [{ id: 'pulled' }], updated_at: later, server_seq: 5 }),
      await S.applyRemote({ tbl: 'kv', id: K.config, data: '{"language":"en"}', updated_at: later, server_seq: 6 }),
      await S.applyRemote({ tbl: 'categories', id: 'x', data: { id: 'x' }, server_seq: 7 }),
    ];
    const queueAfterPull = JSON.parse(localStorage.getItem('glossary_dirty_v1'));
    await S.reload();
    st.saveTerms(); // state.terms is still the array from before the pass
    const stored = S.get(K.terms).map((t) => [t.id, t.fields['定义']]);
    st.loadAll();
    return {
      ids: { a: a.id, b: b.id, mine: mine.id }, answers, queueAfterPull, stored,
      queue: JSON.parse(localStorage.getItem('glossary_dirty_v1')),
      tombs: JSON.parse(localStorage.getItem('glossary_tombs_v1')),
      terms: st.state.terms.map((t) => t.term).sort(),
      articles: S.get(K.articles), config: S.get(K.config),
    };
  });
  assert.deepEqual(r.answers, [true, true, true, true, true, true, true]);
  assert.deepEqual(r.queueAfterPull.t, [r.ids.mine], 'pulled versions are not queued for push');
  const stored = Object.fromEntries(r.stored);
  assert.equal(stored.C, 'c');
  assert.equal(stored[r.ids.a], 'a remote');
  assert.equal(stored[r.ids.b], undefined, 'the pulled deletion is not undone');
  assert.equal(stored[r.ids.mine], 'm local', 'a newer unpushed local change wins');
  assert.deepEqual(r.queue.t, [r.ids.mine]);
  assert.equal(r.tombs.C, undefined);
  assert.deepEqual(r.terms, ['A', 'C', 'M']);
  assert.deepEqual(r.articles, [{ id: 'pulled' }]);
  assert.equal(r.config, null, 'a pulled row never writes the configuration');
  await page.context().close();
});

test('change notice between two tabs of the same origin', async () => {
  const first = await open();
  const second = await open(first.context());
  await first.evaluate(() => {
    window.seen = [];
    window.stop = window.T.S.onExternalChange((key) => window.seen.push(key));
  });
  // A change of a key of no interest, made last, arrives after every change before it.
  await recordStorageEvents(first);
  await second.evaluate(() => {
    window.T.S.set(window.T.K.config, { language: 'en' });
    localStorage.setItem('unrelated', '1');
    window.T.state.addTerm({ term: 'x' });
    window.T.state.saveTerms();
    localStorage.clear();
    localStorage.setItem('last-1', '1');
  });
  await storageSeen(first, 'last-1');
  assert.deepEqual(await first.evaluate(() => window.seen), ['glossary_config_v1', 'glossary_terms_v1', null]);
  await first.evaluate(() => window.stop());
  await second.evaluate(() => {
    window.T.S.set(window.T.K.ui, {});
    localStorage.setItem('last-2', '1');
  });
  await storageSeen(first, 'last-2');
  assert.ok((await first.evaluate(() => window.__storageKeys)).includes('glossary_ui_v1'), 'the change itself arrived');
  assert.equal((await first.evaluate(() => window.seen)).length, 3, 'no notice after unsubscribing');
  await first.context().close();
});
