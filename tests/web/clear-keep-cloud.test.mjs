// Clearing that keeps the cloud copy, under node on the browser-storage backend against the relay
// stand-in: with a sync code the entries are dropped on this device only (no deletion is pushed, a
// deletion still waiting for its push still goes), and the next pass pulls everything back from the start,
// even when a pass was under way while the list was cleared. Without a code, or without keepCloud, the
// clear deletes as always.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { freshModules, TestStorage } from '../lib/store-kit.mjs';
import { startStandin } from '../fixtures/standin.mjs';

const CODE = 'KMNPQRSTUVWXYZ23456789AB';
// The page modules find their storage on `window`, as in a page.
if (!globalThis.window) globalThis.window = globalThis;

let s;
before(async () => { s = await startStandin(); });
after(async () => { await s.close(); });

async function openPage({ token = CODE } = {}) {
  s.reset();
  globalThis.localStorage = new TestStorage(token ? { glossary_sync_v1: JSON.stringify({ token, lastSeq: 0 }) } : {});
  const [st, store, sync, app] = await freshModules('js/core/state.js', 'js/core/store.js', 'js/core/sync.js', 'js/app.js');
  await store.initStore();
  st.loadAll();
  st.state.config.relayUrl = s.relayBase('main');
  st.saveConfig();
  const asked = [];
  app.useInterface({ toast: () => {}, confirm: async (o) => { asked.push(o.title); return true; } });
  const add = (term) => {
    const e = st.addTerm({ term, categoryId: 'term', fields: { 定义: term } });
    st.saveTerms();
    return e;
  };
  const pass = async () => {
    const r = await sync.runSync(st.state.config);
    if (r.ok && (r.pushed || r.pulled)) st.loadAll();
    return r;
  };
  return { st, store, sync, app, add, pass, asked, S: store.Store };
}
after(() => { delete globalThis.localStorage; });

const pushedOps = () => s.log({ route: 'sync' }).flatMap((e) => e.json.ops);

test('with a code, clearing drops the entries here only and the next pass brings them back', async () => {
  const p = await openPage();
  const a = p.add('Alpha');
  const b = p.add('Beta');
  const gone = p.add('Gone');
  const first = await p.pass();
  assert.equal(first.pushed, 3, JSON.stringify(first));
  p.st.removeTerm(gone.id);
  p.st.saveTerms(); // a deletion waiting for its push when the list is cleared
  const edited = p.add('Local only'); // an entry never pushed
  assert.ok(p.S.get('glossary_dirty_v1').t.includes(edited.id));

  const before = s.log({ route: 'sync' }).length;
  assert.equal(await p.app.clearAll({ keepCloud: true }), true);
  assert.deepEqual(p.st.state.terms, []);
  assert.deepEqual(p.S.get('glossary_terms_v1'), []);
  assert.deepEqual(p.S.get('glossary_dirty_v1').t, [gone.id], 'only the earlier deletion stays queued');
  assert.deepEqual(Object.keys(p.S.get('glossary_tombs_v1')), [gone.id]);
  assert.equal(p.sync.getSyncState().lastSeq, 0);

  const r = await p.pass();
  assert.equal(r.ok, true, JSON.stringify(r));
  const ops = s.log({ route: 'sync' }).slice(before).flatMap((e) => e.json.ops);
  assert.deepEqual(ops.map((o) => [o.id, o.deleted_at !== null]), [[gone.id, true]], 'no deletion of the cleared entries');
  assert.deepEqual(p.st.state.terms.map((e) => e.term).sort(), ['Alpha', 'Beta']);
  assert.deepEqual(p.st.state.terms.map((e) => e.id).sort(), [a.id, b.id].sort());
  assert.deepEqual(s.syncRows(CODE).filter((row) => !row.deleted_at).map((row) => row.data.term).sort(), ['Alpha', 'Beta']);
  // nothing of the pulled entries waits for a push: the next pass sends nothing
  assert.equal((await p.pass()).pushed, 0);
});

test('a pass under way while the list is cleared does not keep its cursor', async () => {
  const p = await openPage();
  p.add('Alpha');
  await p.pass();
  assert.ok(p.sync.getSyncState().lastSeq > 0);
  let release;
  s.script([{ hold: new Promise((r) => { release = r; }) }], 'sync');
  const inFlight = p.sync.runSync(p.st.state.config);
  await s.waitFor((e) => e.route === 'sync' && e.chunks > 0 && s.log({ route: 'sync' }).length === 2);
  await p.app.clearAll({ keepCloud: true });
  release();
  await inFlight;
  assert.equal(p.sync.getSyncState().lastSeq, 0, 'set back again when that pass ended');
  p.st.loadAll();
  const r = await p.pass();
  assert.equal(r.ok, true);
  assert.deepEqual(p.st.state.terms.map((e) => e.term), ['Alpha']);
});

test('without a code, or without keepCloud, clearing deletes everywhere as before', async () => {
  for (const [token, keepCloud] of [[null, true], [CODE, false]]) {
    const p = await openPage({ token });
    const e = p.add('Alpha');
    if (token) await p.pass();
    assert.equal(await p.app.clearAll({ keepCloud }), true);
    assert.ok(p.S.get('glossary_dirty_v1').t.includes(e.id), 'the deletion is queued for the cloud');
    assert.ok(p.S.get('glossary_tombs_v1')[e.id]);
    if (token) {
      await p.pass();
      assert.ok(pushedOps().some((o) => o.id === e.id && o.deleted_at), 'and pushed');
      assert.deepEqual(p.st.state.terms, []);
    }
  }
});
