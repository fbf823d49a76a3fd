// One device of the sync simulation, in a worker thread of its own (so that each device has its own page
// modules and its own command channel): the page's state, store and sync client on a real database
// through the dispatcher harness, or on the browser backend's in-memory storage. Driven by messages from
// sync-device.mjs: {id, op, args} in, {id, ok, value | error} out.
import { parentPort, workerData } from 'node:worker_threads';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { startHarness, installChannel } from './dispatch.mjs';
import { manualClock } from './manual-clock.mjs';

const { backend, env, webDir } = workerData;
const load = (f) => import(pathToFileURL(path.join(webDir, f)).href);

let h = null;
if (backend === 'sqlite') {
  h = await startHarness({ env: () => env });
  installChannel(h);
}
const st = await load('js/core/state.js');
const store = await load('js/core/store.js');
const sync = await load('js/core/sync.js');
const logs = [];
console.log = (...a) => logs.push(a.join(' '));
console.warn = (...a) => logs.push(a.join(' '));
await store.initStore();
st.loadAll();
const clock = manualClock();
const { Store, KEYS } = store;

// Every harness call in flight, so that "written" means the database has answered.
let open = 0;
if (h) {
  const orig = h.invoke.bind(h);
  h.invoke = (cmd, args) => {
    open += 1;
    const p = orig(cmd, args);
    p.then(() => { open -= 1; }, () => { open -= 1; });
    return p;
  };
}
async function settle() {
  const turn = () => new Promise((r) => setImmediate(r));
  for (;;) {
    await turn();
    if (open === 0) { await turn(); if (open === 0) return; }
    await new Promise((r) => setTimeout(r, 1));
  }
}

const byName = (term) => {
  const e = st.state.terms.find((t) => t.term === term);
  if (!e) throw new Error('no entry ' + term);
  return e;
};
const saved = async () => { st.saveTerms(); await settle(); };

const ops = {
  async create(term, fields) {
    const e = st.addTerm({ term, fields });
    await saved();
    return e.id;
  },
  async edit(term, fields) {
    st.updateTerm(byName(term).id, { fields });
    await saved();
  },
  async remove(term) {
    st.removeTerm(byName(term).id);
    await saved();
  },
  async setArticles(list) {
    Store.set(KEYS.articles, list);
    await settle();
  },
  async code(token) {
    sync.patchSync({ token, lastSeq: 0, lastError: null });
    await settle();
  },
  newCode: () => sync.generateSyncToken(),
  // The manual backup of the entries as they are now, and putting it back (the export and import module).
  async snapshot() {
    Store.set(KEYS.snapshot, { label: 'manual', at: new Date().toISOString(), data: JSON.stringify(st.state.terms) });
    await settle();
  },
  async restore() {
    const ok = await (await load('js/app/exports.js')).restoreSnapshot();
    await settle();
    return ok;
  },
  // One pass as the page's tick makes it: `state` reloaded after a pass that moved anything.
  async sync(config, { manual } = {}) {
    const r = await sync.runSync(config, manual ? { clock } : {});
    if (r.ok && (r.pushed || r.pulled)) st.loadAll();
    await settle();
    return r;
  },
  advance(ms) { clock.advance(ms); },
  timersSet: () => clock.set,
  syncState: () => sync.getSyncState(),
  // What the user sees: the live entries, by id.
  live() {
    st.loadAll();
    return st.state.terms
      .map((t) => ({ id: t.id, term: t.term, categoryId: t.categoryId, fields: t.fields, versions: t.versions, tags: t.tags, pinned: t.pinned, updatedAt: t.updatedAt }))
      .sort((a, b) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
  },
  articles: () => Store.get(KEYS.articles, null),
  // How many entries wait for a push.
  async pending() {
    if (h) return (await h.invoke('db_query', { sql: 'SELECT COUNT(*) AS n FROM terms WHERE dirty=1', params: [] }))[0].n;
    const q = Store.get('glossary_dirty_v1', null);
    return q && Array.isArray(q.t) ? q.t.length : 0;
  },
  // Ids of every entry row, deleted ones included (the database keeps them; the browser backend does not).
  async allIds() {
    if (!h) return st.state.terms.map((t) => t.id).sort();
    return (await h.invoke('db_query', { sql: 'SELECT id FROM terms ORDER BY id', params: [] })).map((r) => r.id);
  },
  logs: () => logs.slice(),
  async stop() {
    await settle();
    if (h) await h.stop();
  },
};

parentPort.on('message', async ({ id, op, args }) => {
  try {
    const value = await ops[op](...args);
    parentPort.postMessage({ id, ok: true, value });
  } catch (e) {
    parentPort.postMessage({ id, ok: false, error: String((e && e.stack) || e) });
  }
});
parentPort.postMessage({ ready: true, backend: store.storeBackend() });
