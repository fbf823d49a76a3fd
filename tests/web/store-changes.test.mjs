// Which entries a save writes, on both backends, against the plain rule: an entry is written when the text
// "updatedAt|term|categoryId|pinned|JSON(fields)|JSON(tags)|JSON(versions)|JSON(versionMeta)" differs from
// the one of its stored version. Random libraries take random edits (in place and by replacement, every
// compared part, key order, the values JSON writes alike, parts that do not count) and every save must
// pick exactly the rows the plain rule picks: the database backend's upserts and soft deletions, the
// browser backend's push queue as the sync pass collects it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { makeSandbox } from '../lib/norvane.mjs';
import { startHarness, installChannel } from '../lib/dispatch.mjs';
import { freshModules, trackInflight, TestStorage } from '../lib/store-kit.mjs';

const plainRule = (t) => [
  t.updatedAt, t.term, t.categoryId || '', t.pinned ? 1 : 0,
  (t.fields != null ? JSON.stringify(t.fields) : null) ?? '{}',
  (t.tags != null ? JSON.stringify(t.tags) : null) ?? '[]',
  (t.versions != null ? JSON.stringify(t.versions) : null) ?? '{}',
  (t.versionMeta != null ? JSON.stringify(t.versionMeta) : null) ?? '{}',
].join('|');

function rng(seed) {
  let s = seed >>> 0;
  return () => ((s = (Math.imul(s, 1103515245) + 12345) >>> 0) / 4294967296);
}

function library(r, n) {
  const pick = (a) => a[Math.floor(r() * a.length)];
  const words = ['缓存', '索引', 'cache', 'index', 'a|b', '"q"', '\\', '\n', ''];
  const mk = (i) => {
    const zh = { 定义: pick(words) + i, 案例: pick(words) };
    return {
      id: `id-${i}`, term: `term-${i}`, categoryId: pick(['term', 'concept', '']), lang: 'zh',
      fields: zh, versions: { zh: { ...zh }, en: { Definition: pick(words) } },
      versionMeta: r() < 0.5 ? { en: { origin: 'translated', ms: 900 } } : {}, tags: r() < 0.3 ? ['x', 'y'] : [],
      pinned: r() < 0.2, updatedAt: `2024-01-01T00:00:${String(i % 60).padStart(2, '0')}.000Z`,
      viewCount: 1, lastViewedAt: null, usage: null, error: null,
    };
  };
  return { mk, list: Array.from({ length: n }, (_, i) => mk(i)) };
}

// Values that JSON writes alike or apart, for members of the compared parts.
const ODD = [undefined, null, NaN, Infinity, 0, -0, 1, '1', true, 'true', [], {}, [undefined], [null], new Date(0),
  () => 1, { toJSON: () => 'x' }, 'x', Object('s'), Object(2), ['a', 1], Array(2), { a: 'x', b: [1] },
  Object.assign(Object.create(null), { a: 'x' }), Object.assign(['a'], { toJSON: () => 'y' }), hiddenToJSON({ a: 'x' })];

// `o` with a toJSON that for-in does not meet (JSON.stringify still calls it).
function hiddenToJSON(o) {
  return Object.defineProperty(o, 'toJSON', { value: () => 'hidden', enumerable: false, configurable: true, writable: true });
}

// Undone right after the next save: members put on Object.prototype for that save only.
const afterSave = [];

// Members that a for-in sees alike (the same own enumerable members, or none) while JSON writes them
// apart: the first of a pair is saved, a later pick puts the second in its place.
const TWINS = [
  [() => ({}), () => Object(2)],
  [() => ({}), () => new Date(0)],
  [() => ['a'], () => hiddenToJSON(['a'])],
  [() => ({ a: 'x' }), () => hiddenToJSON({ a: 'x' })],
];
const twinOf = new WeakMap(); // first of a pair -> its pair

// A copy of plain objects and arrays that keeps every other value as it is.
const deep = (v) => (Array.isArray(v) ? v.map(deep)
  : v && Object.getPrototypeOf(v) === Object.prototype ? Object.fromEntries(Object.entries(v).map(([k, x]) => [k, deep(x)])) : v);

// Whether the store keys `t` (elements it does not key are never written).
const keyed = (t) => t !== null && typeof t === 'object' && !Array.isArray(t) && t.id != null && t.id !== '';

// Elements of an entries array that the store does not key.
const UNKEYED = [null, 7, 'x', [1], { term: 'no id' }, { id: '', term: 'empty id' }];

// One random edit of `list` (in place, or the array or an entry replaced). Answers the array to save.
// `db`: no top-level part that JSON writes as nothing (the database needs a text for every part).
function edit(r, list, lib, db) {
  // The shapes the edits need (an odd part saved by the last step is made plain again first).
  for (const e of list) {
    if (!keyed(e)) continue;
    if (!e.versions || typeof e.versions !== 'object') e.versions = { zh: {} };
    if (!e.versions.zh || typeof e.versions.zh !== 'object') e.versions.zh = {};
    if (!e.versionMeta || typeof e.versionMeta !== 'object') e.versionMeta = {};
    if (!e.fields || typeof e.fields !== 'object' || typeof e.fields.toJSON === 'function') e.fields = { 定义: '' };
  }
  const pick = (a) => a[Math.floor(r() * a.length)];
  const at = list.flatMap((e, k) => (keyed(e) ? [k] : []));
  const i = at.length ? pick(at) : 0;
  const t = list[i];
  if (!keyed(t)) {
    list.push(lib.mk(1000 + Math.floor(r() * 1e6)));
    return list;
  }
  const reorder = (o) => Object.fromEntries(Object.entries(o).reverse());
  const ops = [
    () => { t.updatedAt = pick([t.updatedAt, '2025-01-01T00:00:00.000Z', null, undefined]); },
    () => { t.term = pick([t.term, t.term + '!', 'a|b' + t.id]); },
    () => { t.categoryId = pick(['term', 'concept', '', null, undefined, 0]); },
    () => { t.pinned = pick([true, false, 1, 0, 'yes', '', null]); },
    () => { t.fields.定义 = pick([t.fields.定义, t.fields.定义 + '.', ...ODD]); },
    () => { t.fields = pick([{ ...t.fields }, reorder(t.fields), { ...t.fields, odd: pick(ODD) }]); },
    () => { t.fields = pick(db ? [null, undefined, {}] : [null, undefined, {}, () => 1, { toJSON: () => undefined }]); },
    () => { t.versions.zh = pick([{ ...t.versions.zh }, reorder(t.versions.zh || {}), { ...t.versions.zh, extra: undefined }]); },
    () => { if (t.versions.en && typeof t.versions.en === 'object') t.versions.en.Definition = pick(ODD); },
    () => { t.versions.en = pick(ODD); }, // a language that is no object of members
    () => { t.versions.en = t.versions.en === 1 ? '1' : 1; }, // such a language changed to one written apart
    () => { t.versions = reorder(t.versions); },
    () => { t.versions.zh = hiddenToJSON({ ...t.versions.zh }); },
    () => { if (Array.isArray(t.tags)) hiddenToJSON(t.tags); },
    () => {
      const u = list[1 % list.length];
      if (!keyed(u)) return;
      const pair = twinOf.get(u.fields.twin);
      if (pair) {
        u.fields.twin = pair[1]();
        return;
      }
      const next = pick(TWINS);
      u.fields.twin = next[0]();
      twinOf.set(u.fields.twin, next);
    },
    () => { hiddenToJSON(t.fields); },
    () => {
      // The first entry's last member of fields moves to Object.prototype (same key and value) for one save.
      // Every other object of the entry owns that key, so each for-in over the entry meets it: first the
      // shape is made (and saved), a later pick moves the member.
      const u = list[0];
      if (!keyed(u)) return;
      const keys = Object.keys(u.fields);
      const k = keys[keys.length - 1];
      if (k === undefined || k === 'zh' || k in Object.prototype) return;
      const owns = (o, want) => Object.keys(o).join('|') === want;
      if (!(owns(u.versions, `zh|${k}`) && owns(u.versions.zh, k) && owns(u.versionMeta, k))) {
        u.versions = { zh: { [k]: 'z' }, [k]: 'v' };
        u.versionMeta = { [k]: 'm' };
        return;
      }
      Object.prototype[k] = u.fields[k];
      delete u.fields[k];
      afterSave.push(() => { delete Object.prototype[k]; });
    },
    () => { const [k, v] = Object.entries(t.versions.zh)[0] || ['k', 'v']; t.versions.zh = { [k + '2']: v }; }, // a renamed key
    // a renamed key in its place, the value kept: the last of fields, the first language of versions
    () => { const e = Object.entries(t.fields); if (e.length) e[e.length - 1][0] += '2'; t.fields = Object.fromEntries(e); },
    () => { const e = Object.entries(t.versions); if (e.length) e[0][0] += '2'; t.versions = Object.fromEntries(e); },
    () => { const e = Object.entries(t.versions.zh); if (e.length) e[e.length - 1][0] += '2'; t.versions.zh = Object.fromEntries(e); },
    () => { hiddenToJSON(pick([t.versions, t.versionMeta])); },
    () => { t.versionMeta.en = pick([{ origin: 'translated', ms: 900 }, { ms: 900, origin: 'translated' }, { origin: 'translated', ms: -0, at: new Date(5) }, undefined]); },
    () => { t.tags = pick([[...(t.tags || [])], ['y', 'x'], [undefined], [null], [NaN], [], null]); },
    () => { if (Array.isArray(t.tags)) t.tags.push(pick(ODD)); },
    () => { t.viewCount = (t.viewCount || 0) + 1; t.lastViewedAt = new Date().toISOString(); t.lang = pick(['zh', 'en']); },
    () => { t.usage = { total_tokens: Math.floor(r() * 100) }; t.generationMs = 5; t.error = pick([null, 'e']); },
    () => { list[i] = deep(t); },
    () => { list[i] = { ...t }; }, // a new object sharing the parts
    () => { if (list.length > 5) list.splice(i, 1); },
    () => { list.push(lib.mk(1000 + Math.floor(r() * 1e6))); },
    () => { list.reverse(); },
    () => { // a repeated id, anywhere (the name may differ, so that a copy written first clashes with no other)
      const copy = { ...t, term: pick([t.term, `${t.term}~${Math.floor(r() * 1e6)}`]) };
      list.splice(Math.floor(r() * (list.length + 1)), 0, copy);
    },
    () => { list.splice(Math.floor(r() * (list.length + 1)), 0, pick(UNKEYED)); },
    () => list.slice(),
  ];
  const out = pick(ops)();
  return Array.isArray(out) ? out : list;
}

// What the plain rule writes when `list` is saved over the stored signatures.
function expected(list, stored) {
  const next = new Map();
  const up = new Set();
  for (const t of list) {
    if (!keyed(t) || next.has(t.id)) continue;
    const sig = plainRule(t);
    next.set(t.id, sig);
    if (stored.get(t.id) !== sig) up.add(t.id);
  }
  const del = new Set([...stored.keys()].filter((id) => !next.has(id)));
  return { next, up, del };
}

const sorted = (s) => [...s].sort();
const SEEDS = [1, 2, 3];
const STEPS = 70;

async function quietly(body) {
  const log = console.log;
  const warn = console.warn;
  console.log = () => {};
  console.warn = () => {};
  try { return await body(); } finally { console.log = log; console.warn = warn; }
}

test('database backend: every save upserts and deletes exactly the rows the plain rule picks', async () => {
  for (const seed of SEEDS) {
    const sb = makeSandbox();
    const h = await startHarness(sb);
    try {
      const tr = trackInflight(h);
      installChannel(h);
      const [store] = await freshModules('js/core/store.js');
      await quietly(() => store.initStore());
      const r = rng(seed);
      const lib = library(r, 30);
      let list = lib.list;
      let stored = new Map();
      for (let step = 0; step < STEPS; step++) {
        const want = expected(list, stored);
        const mark = h.calls.length;
        store.Store.set(store.KEYS.terms, list);
        for (const undo of afterSave.splice(0)) undo();
        await tr.settle();
        const stmts = h.calls.slice(mark).flatMap((c) => (c.cmd === 'db_batch' ? c.args.stmts : []));
        const up = stmts.filter(([q]) => q.startsWith('INSERT INTO terms')).map(([, p]) => p[0]);
        const del = stmts.filter(([q]) => q.startsWith('UPDATE terms SET deleted_at')).map(([, p]) => p[1]);
        assert.deepEqual(sorted(up), sorted(want.up), `seed ${seed} step ${step}: upserts`);
        assert.deepEqual(sorted(del), sorted(want.del), `seed ${seed} step ${step}: deletions`);
        stored = want.next;
        if (step === STEPS / 2) {
          // A reload: the baseline now comes from the rows read back.
          await quietly(() => store.Store.reload());
          list = store.Store.get(store.KEYS.terms);
          stored = new Map(list.map((t) => [t.id, plainRule(t)]));
          continue;
        }
        const edits = 1 + Math.floor(r() * 3);
        for (let k = 0; k < edits; k++) list = edit(r, list, lib, true);
      }
    } finally {
      await h.stop();
      delete globalThis.window.__NORVANE__;
      sb.cleanup();
    }
  }
});

test('browser backend: every save queues exactly the entries the plain rule picks', async () => {
  for (const seed of SEEDS) {
    globalThis.window = globalThis;
    delete globalThis.window.__NORVANE__;
    globalThis.localStorage = new TestStorage();
    try {
      const [store] = await freshModules('js/core/store.js');
      await quietly(() => store.initStore());
      assert.equal(store.storeBackend(), 'ls');
      const r = rng(100 + seed);
      const lib = library(r, 30);
      let list = lib.list;
      let stored = new Map();
      for (let step = 0; step < STEPS; step++) {
        const want = expected(list, stored);
        assert.equal(store.Store.set(store.KEYS.terms, list), true);
        for (const undo of afterSave.splice(0)) undo();
        const rows = await store.Store.dirtyRows();
        const live = rows.terms.filter((t) => !t.deletedAt).map((t) => t.id);
        const gone = rows.terms.filter((t) => t.deletedAt).map((t) => t.id);
        assert.deepEqual(sorted(live), sorted(want.up), `seed ${seed} step ${step}: queued entries`);
        assert.deepEqual(sorted(gone), sorted(want.del), `seed ${seed} step ${step}: queued deletions`);
        // The pass took everything: nothing stays queued, since nothing changed while it ran.
        await store.Store.markSynced(rows.terms.map((t) => ({ tbl: 'terms', id: t.id })));
        assert.deepEqual((await store.Store.dirtyRows()).terms, [], `seed ${seed} step ${step}: marked clean`);
        stored = want.next;
        const edits = 1 + Math.floor(r() * 3);
        for (let k = 0; k < edits; k++) list = edit(r, list, lib, false);
        // The stored array is what the next save is compared with, as in the page.
        if (step % 10 === 9) list = store.Store.get(store.KEYS.terms);
      }
    } finally {
      delete globalThis.localStorage;
    }
  }
});

test('an edit made while a pass was collecting keeps its push mark', async () => {
  globalThis.window = globalThis;
  delete globalThis.window.__NORVANE__;
  globalThis.localStorage = new TestStorage();
  try {
    const [store] = await freshModules('js/core/store.js');
    await quietly(() => store.initStore());
    const list = library(rng(9), 3).list;
    store.Store.set(store.KEYS.terms, list);
    const rows = await store.Store.dirtyRows();
    list[1].versions.zh.定义 += '!'; // in place, after the pass collected it
    store.Store.set(store.KEYS.terms, list);
    await store.Store.markSynced(rows.terms.map((t) => ({ tbl: 'terms', id: t.id })));
    assert.deepEqual((await store.Store.dirtyRows()).terms.map((t) => t.id), [list[1].id]);
  } finally {
    delete globalThis.localStorage;
  }
});
