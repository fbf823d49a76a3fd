// The page's only way to keep data: a synchronous interface over one of two backends.
//
// - "sqlite": the desktop program's database, reached through the command channel. Everything is read
//   into an in-memory cache before anything reads; every write changes the cache at once and is written
//   through in the background (entries as one batch of the rows whose signature changed).
// - "ls": the browser's local storage (the phone face, a plain browser, or the desktop page when the
//   database cannot be used), read and written directly; an in-memory map when local storage is unusable.
//
// Both keep the push queue of the cloud sync: the `dirty` columns, or two small stored structures.
import { hasChannel, invoke, errorText } from './bridge.js';

export const KEYS = Object.freeze({
  terms: 'glossary_terms_v1',
  config: 'glossary_config_v1',
  ui: 'glossary_ui_v1',
  categories: 'glossary_categories_v1',
  job: 'glossary_job_v1',
  secret: 'glossary_secret_v1',
  snapshot: 'glossary_snapshot_v1',
  articles: 'glossary_articles_v1',
  artFolders: 'glossary_art_folders_v1',
  sync: 'glossary_sync_v1',
});

/** The only key-value rows that the sync pass pushes (and accepts). */
export const SYNC_KV = Object.freeze([KEYS.articles, KEYS.artFolders]);

const DIRTY_KEY = 'glossary_dirty_v1';
const TOMBS_KEY = 'glossary_tombs_v1';
const KEY_VALUES = new Set(Object.values(KEYS));
// Prefix of a value kept protected by protect_secret; a value without it is a plain row of an older version.
const PROTECTED_MARK = 'nvsec1:';

// ---------------------------------------------------------------------------------------------------------
// SQL of the page's rows

const TERM_COLUMNS = ['id', 'term', 'category_id', 'lang', 'fields', 'versions', 'version_meta', 'tags', 'pinned',
  'created_at', 'updated_at', 'last_viewed_at', 'view_count', 'generation_ms', 'usage', 'error'];
const TERM_PLACEHOLDERS = TERM_COLUMNS.map(() => '?').join(',');
const TERM_UPDATES = TERM_COLUMNS.filter((c) => c !== 'id' && c !== 'created_at').map((c) => `${c}=excluded.${c}`).join(',');

export const UPSERT_TERM =
  `INSERT INTO terms (${TERM_COLUMNS.join(',')},deleted_at,dirty) VALUES (${TERM_PLACEHOLDERS},NULL,1) ` +
  `ON CONFLICT(id) DO UPDATE SET ${TERM_UPDATES},deleted_at=NULL,dirty=1`;
const SOFT_DELETE_TERM = 'UPDATE terms SET deleted_at=?, dirty=1 WHERE id=?';
const SELECT_LIVE_TERMS = 'SELECT * FROM terms WHERE deleted_at IS NULL';

const UPSERT_CATEGORY =
  'INSERT INTO categories (id,data,sort,updated_at,deleted_at,dirty) VALUES (?,?,?,?,NULL,1) ' +
  'ON CONFLICT(id) DO UPDATE SET data=excluded.data, sort=excluded.sort, updated_at=excluded.updated_at, deleted_at=NULL, dirty=1';
const SOFT_DELETE_CATEGORY = 'UPDATE categories SET deleted_at=?, dirty=1 WHERE id=?';
const SELECT_LIVE_CATEGORIES = 'SELECT * FROM categories WHERE deleted_at IS NULL ORDER BY sort';

export const UPSERT_KV =
  'INSERT INTO kv (key,value,updated_at,dirty) VALUES (?,?,?,1) ' +
  'ON CONFLICT(key) DO UPDATE SET value=excluded.value, updated_at=excluded.updated_at, dirty=1';
const DELETE_KV = 'DELETE FROM kv WHERE key=?';
const SET_META = 'INSERT OR REPLACE INTO meta(key,value) VALUES (?,?)';

// A pulled change never replaces a row that carries a newer change of this device still waiting for its
// push; the statements decide that themselves, so nothing can slip in between a check and the write.
const NEWER_LOCAL = (t, incoming) => `(${t}.dirty=1 AND IFNULL(${t}.updated_at,'') > IFNULL(${incoming},''))`;
const PULL_TERM =
  `INSERT INTO terms (${TERM_COLUMNS.join(',')},deleted_at,dirty,server_seq) VALUES (${TERM_PLACEHOLDERS},NULL,0,?) ` +
  `ON CONFLICT(id) DO UPDATE SET ${TERM_UPDATES},deleted_at=NULL,dirty=0,server_seq=excluded.server_seq ` +
  `WHERE NOT ${NEWER_LOCAL('terms', 'excluded.updated_at')}`;
const PULL_TERM_DELETE =
  `UPDATE terms SET deleted_at=?, updated_at=?, dirty=0, server_seq=? WHERE id=? AND NOT ${NEWER_LOCAL('terms', '?')}`;
const PULL_KV =
  'INSERT INTO kv (key,value,updated_at,dirty,server_seq) VALUES (?,?,?,0,?) ' +
  'ON CONFLICT(key) DO UPDATE SET value=excluded.value, updated_at=excluded.updated_at, dirty=0, server_seq=excluded.server_seq ' +
  `WHERE NOT ${NEWER_LOCAL('kv', 'excluded.updated_at')}`;
const PULL_CATEGORY_DELETE =
  `UPDATE categories SET deleted_at=?, updated_at=?, dirty=0, server_seq=? WHERE id=? AND NOT ${NEWER_LOCAL('categories', '?')}`;
const PULL_CATEGORY =
  'INSERT INTO categories (id,data,sort,updated_at,dirty,server_seq) VALUES (?,?,?,?,0,?) ' +
  'ON CONFLICT(id) DO UPDATE SET data=excluded.data, sort=excluded.sort, updated_at=excluded.updated_at, deleted_at=NULL, ' +
  `dirty=0, server_seq=excluded.server_seq WHERE NOT ${NEWER_LOCAL('categories', 'excluded.updated_at')}`;

// Marking clean compares every pushed column with what dirtyRows read, inside the statement.
const TERM_PUSHED = [...TERM_COLUMNS.slice(1), 'deleted_at'];
const MARK_TERM = `UPDATE terms SET dirty=0 WHERE id=? AND ${TERM_PUSHED.map((c) => `${c} IS ?`).join(' AND ')}`;
const MARK_CATEGORY = 'UPDATE categories SET dirty=0 WHERE id=? AND data IS ? AND sort IS ? AND updated_at IS ? AND deleted_at IS ?';
const MARK_KV = 'UPDATE kv SET dirty=0 WHERE key=? AND value IS ? AND updated_at IS ?';

// ---------------------------------------------------------------------------------------------------------
// Module state

let backend = 'ls';
let ready = false;
let initPromise = null;

const cache = new Map(); // sqlite: storage key -> parsed value
const sizes = new Map(); // sqlite: storage key -> length of the value's JSON text (for usageBytes)
let baseline = new Map(); // entry id -> signature of the version on disk (sqlite) or last stored (ls)
let entryLengths = new Map(); // sqlite: entry id -> length of its JSON text when its signature last changed
let catBaseline = new Set(); // sqlite: category ids on disk

let lsQueue = null; // ls: {t: [entry ids], k: [storage keys]}
let lsTombs = null; // ls: entry id -> ISO time of deletion

// What dirtyRows handed out, per row: the content a pass may push. Only the earliest collection of a row
// that no markSynced has consumed is kept, so that an overlapping pass cannot clear a newer change.
const collected = { terms: new Map(), categories: new Map(), kv: new Map() };

// The stale-array guard: from the first applied pulled change until the first read of the entries after a
// reload, a save of an entries array from before the pass neither deletes nor reverts what the pass applied.
// applied: entry id -> {kind: 'up'|'del', pre: signature before the pass or null when the entry was new}.
let guard = null;

const isoNow = () => new Date().toISOString();
const log = (...a) => console.log(...a);
const warn = (...a) => console.warn(...a);
const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

// ---------------------------------------------------------------------------------------------------------
// Browser storage, with an in-memory map when it cannot be used at all

class MemoryStorage {
  constructor() { this.m = new Map(); }
  get length() { return this.m.size; }
  key(i) { return [...this.m.keys()][i] ?? null; }
  getItem(k) { return this.m.has(String(k)) ? this.m.get(String(k)) : null; }
  setItem(k, v) { this.m.set(String(k), String(v)); }
  removeItem(k) { this.m.delete(String(k)); }
  clear() { this.m.clear(); }
}

function usableStorage(name) {
  try {
    const s = typeof window !== 'undefined' ? window[name] : undefined;
    if (!s) return null;
    s.getItem('glossary_probe_v1');
    return s;
  } catch {
    return null;
  }
}

let localStore = null;
let sessionStore = null;
function local() {
  if (!localStore) localStore = usableStorage('localStorage') || new MemoryStorage();
  return localStore;
}
function session() {
  if (!sessionStore) sessionStore = usableStorage('sessionStorage') || new MemoryStorage();
  return sessionStore;
}

function lsText(key) {
  try {
    return local().getItem(key);
  } catch {
    return null;
  }
}
function lsParse(key, fallback = null) {
  const text = lsText(key);
  if (text == null) return fallback;
  try {
    return JSON.parse(text);
  } catch {
    return fallback;
  }
}
function lsWrite(key, text) {
  local().setItem(key, text);
}
function lsRemove(key) {
  try {
    local().removeItem(key);
  } catch {
    // nothing stored, nothing to remove
  }
}

// ---------------------------------------------------------------------------------------------------------
// Entries: signature, rows, parameters

const jsonOf = (v) => JSON.stringify(v);

// The signature (the fields whose change makes an entry worth writing) and, on the database backend, the
// length of the entry's JSON text, computed from the same pieces.
function measure(t, withLength) {
  const f = t.fields != null ? jsonOf(t.fields) : null;
  const g = t.tags != null ? jsonOf(t.tags) : null;
  const v = t.versions != null ? jsonOf(t.versions) : null;
  const m = t.versionMeta != null ? jsonOf(t.versionMeta) : null;
  const sig = [t.updatedAt, t.term, t.categoryId || '', t.pinned ? 1 : 0, f ?? '{}', g ?? '[]', v ?? '{}', m ?? '{}'].join('|');
  if (!withLength) return { sig, len: 0 };
  let len = 2;
  let n = 0;
  for (const k of Object.keys(t)) {
    let s;
    if (k === 'fields' && f !== null) s = f;
    else if (k === 'tags' && g !== null) s = g;
    else if (k === 'versions' && v !== null) s = v;
    else if (k === 'versionMeta' && m !== null) s = m;
    else s = jsonOf(t[k]);
    if (s === undefined) continue;
    len += jsonOf(k).length + 1 + s.length;
    n += 1;
  }
  if (n > 1) len += n - 1;
  return { sig, len };
}

function parseColumn(text, fallback, ok) {
  if (text == null) return fallback;
  try {
    const v = JSON.parse(text);
    return ok(v) ? v : fallback;
  } catch {
    return fallback;
  }
}

function rowToTerm(r) {
  return {
    id: r.id,
    term: r.term,
    categoryId: r.category_id || 'term',
    lang: r.lang || 'zh',
    fields: parseColumn(r.fields, {}, isObj),
    versions: parseColumn(r.versions, {}, isObj),
    versionMeta: parseColumn(r.version_meta, {}, isObj),
    tags: parseColumn(r.tags, [], Array.isArray),
    pinned: !!r.pinned,
    createdAt: r.created_at ?? null,
    updatedAt: r.updated_at ?? null,
    lastViewedAt: r.last_viewed_at ?? null,
    viewCount: r.view_count ?? 0,
    generationMs: r.generation_ms ?? null,
    usage: parseColumn(r.usage, null, () => true),
    error: r.error ?? null,
    deletedAt: r.deleted_at ?? null,
    dirty: !!r.dirty,
    serverSeq: r.server_seq ?? 0,
  };
}

function termParams(t, now) {
  return [
    t.id,
    t.term,
    t.categoryId || 'term',
    t.lang || 'zh',
    jsonOf(t.fields || {}),
    jsonOf(t.versions || {}),
    jsonOf(t.versionMeta || {}),
    jsonOf(t.tags || []),
    t.pinned ? 1 : 0,
    t.createdAt || now,
    t.updatedAt || now,
    t.lastViewedAt || null,
    t.viewCount || 0,
    t.generationMs ?? null,
    t.usage != null ? jsonOf(t.usage) : null,
    t.error || null,
  ];
}

const hasId = (t) => isObj(t) && t.id != null && t.id !== '';

function buildBaseline(list) {
  const next = new Map();
  if (!Array.isArray(list)) return next;
  for (const t of list) if (hasId(t) && !next.has(t.id)) next.set(t.id, measure(t, false).sig);
  return next;
}

// ---------------------------------------------------------------------------------------------------------
// The stale-array guard

function guardNote(id, kind) {
  if (!guard) guard = { applied: new Map(), reloaded: false };
  guard.reloaded = false;
  const prev = guard.applied.get(id);
  const pre = prev ? prev.pre : baseline.has(id) ? baseline.get(id) : null;
  guard.applied.set(id, { kind, pre });
}

// `list` as it should be kept: elements that still hold the version from before the pass are replaced by
// the applied one from `current` (or dropped when the pass deleted them), and entries that the pass added
// and `list` never knew are put back. Answers `list` itself when nothing needed changing.
function mergeStale(list, current) {
  if (!guard || !Array.isArray(list)) return list;
  const byId = new Map();
  if (Array.isArray(current)) for (const t of current) if (hasId(t) && guard.applied.has(t.id)) byId.set(t.id, t);
  let changed = false;
  const out = [];
  const seen = new Set();
  for (const t of list) {
    const a = hasId(t) ? guard.applied.get(t.id) : null;
    if (hasId(t)) seen.add(t.id);
    if (!a || a.pre === null || measure(t, false).sig !== a.pre) {
      out.push(t);
      continue;
    }
    const now = byId.get(t.id);
    if (now && now !== t) {
      out.push(now);
      changed = true;
    } else if (!now && a.kind === 'del') {
      changed = true;
    } else {
      out.push(t);
    }
  }
  const added = [];
  for (const [id, a] of guard.applied) {
    if (a.kind !== 'up' || a.pre !== null || seen.has(id) || !byId.has(id)) continue;
    added.push(byId.get(id));
  }
  if (added.length) changed = true;
  return changed ? [...added, ...out] : list;
}

// ---------------------------------------------------------------------------------------------------------
// Write lanes: one lane serialises the entry writes with reloads; every other key has a lane of its own.
// A lane holds at most one waiting write, which always writes the newest cached value.

class Lane {
  constructor() {
    this.busy = false;
    this.jobs = [];
  }
  run(fn) {
    return new Promise((resolve) => {
      this.jobs.push({ fn, resolve });
      if (!this.busy) this.drain();
    });
  }
  async drain() {
    this.busy = true;
    while (this.jobs.length) {
      const { fn, resolve } = this.jobs.shift();
      try {
        resolve(await fn());
      } catch (e) {
        warn('[store] 后台写入异常', errorText(e));
        resolve(undefined);
      }
    }
    this.busy = false;
  }
}

const entryLane = new Lane();
let entryQueued = null; // {promise} of the entry write waiting in the entry lane
let entryLatest = { promise: Promise.resolve(0), error: null }; // the entry write that covers the last save
let entryFailures = 0; // failed entry writes so far
let entryFailure = null; // text of the last failed entry write
const keyLanes = new Map(); // storage key -> {lane, queued: {promise}|null, op}
const secretLane = new Lane();

function laneOf(key) {
  let l = keyLanes.get(key);
  if (!l) {
    l = { lane: new Lane(), queued: null, op: null };
    keyLanes.set(key, l);
  }
  return l;
}
const keyBusy = (key) => {
  const l = keyLanes.get(key);
  return !!l && (l.lane.busy || l.queued !== null);
};

// A lane may start the job at once, before `run` returns, so the waiting slot is an object that the job
// releases itself.
function scheduleEntryWrite() {
  if (entryQueued) return entryQueued.promise;
  const slot = { promise: null, error: null };
  entryQueued = slot;
  entryLatest = slot;
  slot.promise = entryLane.run(async () => {
    if (entryQueued === slot) entryQueued = null;
    const failures = entryFailures;
    const n = await writeEntries(cache.get(KEYS.terms));
    if (entryFailures !== failures) slot.error = entryFailure;
    return n;
  });
  return slot.promise;
}

function noteEntryFailure(text) {
  entryFailures += 1;
  entryFailure = text;
}

// op: 'write' (the cached value) or 'remove'.
function scheduleKey(key, op) {
  const l = laneOf(key);
  l.op = op;
  if (l.queued) return l.queued.promise;
  const slot = { promise: null };
  l.queued = slot;
  slot.promise = l.lane.run(async () => {
    if (l.queued === slot) l.queued = null;
    if (l.op === 'remove') return execIgnore(DELETE_KV, [key]);
    if (key === KEYS.categories) return writeCategories(cache.get(key));
    return writeKv(key, cache.get(key));
  });
  return slot.promise;
}

// ---------------------------------------------------------------------------------------------------------
// Database backend

const query = (sql, params = []) => invoke('db_query', { sql, params });
const exec = (sql, params = []) => invoke('db_exec', { sql, params });
const batch = (stmts) => invoke('db_batch', { stmts });
const execIgnore = (sql, params) => exec(sql, params).catch(() => 0);

const perEntryFailure = (msg) => /constraint|mismatch|too big/i.test(msg);

async function recordWriteError(text) {
  try {
    await exec(SET_META, ['last_write_error', text]);
  } catch {
    // the failure has been logged already
  }
}

// Writes the entries array through: soft deletions of vanished entries first (so that deleting one "X" and
// adding another "X" in one save works), then an upsert of every entry whose signature changed.
async function writeEntries(list) {
  if (!Array.isArray(list)) {
    if (list != null) warn('[store] 词条不是数组，未写入');
    return 0;
  }
  const now = isoNow();
  const next = new Map();
  const lengths = new Map();
  const upserts = [];
  let arrayLen = 2;
  let counted = 0;
  for (const t of list) {
    counted += 1;
    if (!hasId(t)) {
      const s = jsonOf(t);
      arrayLen += s === undefined ? 4 : s.length;
      continue;
    }
    const sig = measure(t, false).sig;
    const same = baseline.get(t.id) === sig;
    // The estimate of an unchanged entry is the one of its last content change (view counts aside).
    const len = same && entryLengths.has(t.id) ? entryLengths.get(t.id) : measure(t, true).len;
    arrayLen += len;
    if (next.has(t.id)) {
      warn('[store] 词条 id 重复，只写第一条：' + t.id);
      continue;
    }
    next.set(t.id, sig);
    lengths.set(t.id, len);
    if (!same) upserts.push({ id: t.id, term: t.term, sig, stmt: [UPSERT_TERM, termParams(t, now)] });
  }
  if (counted > 1) arrayLen += counted - 1;
  sizes.set(KEYS.terms, arrayLen);
  entryLengths = lengths;

  const deletions = [];
  for (const id of baseline.keys()) if (!next.has(id)) deletions.push({ id, stmt: [SOFT_DELETE_TERM, [now, id]] });
  if (!deletions.length && !upserts.length) {
    baseline = next;
    return 0;
  }
  try {
    await batch([...deletions.map((d) => d.stmt), ...upserts.map((u) => u.stmt)]);
    baseline = next;
    return deletions.length + upserts.length;
  } catch (e) {
    const msg = errorText(e);
    warn('[store] 词条写失败', msg);
    noteEntryFailure(msg);
    await recordWriteError(msg);
    if (!perEntryFailure(msg)) return 0; // busy or I/O: the whole batch goes again with the next save
    return retryEntryByEntry(deletions, upserts);
  }
}

// One entry broke the batch: write each statement on its own and keep what succeeds, so that one bad entry
// never blocks every later save. A busy or I/O error stops the retry; the rest goes again next time.
async function retryEntryByEntry(deletions, upserts) {
  const kept = new Map(baseline);
  let written = 0;
  let lastError = null;
  try {
    for (const d of deletions) {
      await exec(d.stmt[0], d.stmt[1]);
      kept.delete(d.id);
      written += 1;
    }
    for (const u of upserts) {
      try {
        await exec(u.stmt[0], u.stmt[1]);
        kept.set(u.id, u.sig);
        written += 1;
      } catch (e) {
        const msg = errorText(e);
        if (!perEntryFailure(msg)) throw e;
        lastError = `${u.term}: ${msg}`;
        warn('[store] 词条写失败（单条）', lastError);
      }
    }
  } catch (e) {
    lastError = errorText(e);
    warn('[store] 词条写失败', lastError);
  }
  baseline = kept;
  if (lastError) {
    noteEntryFailure(lastError);
    await recordWriteError(lastError);
  }
  return written;
}

async function writeCategories(list) {
  if (!Array.isArray(list)) {
    if (list != null) warn('[store] 分类不是数组，未写入');
    return 0;
  }
  const now = isoNow();
  const ids = new Set();
  const stmts = [];
  for (const c of list) {
    if (!isObj(c) || c.id == null || c.id === '') continue;
    ids.add(c.id);
    stmts.push([UPSERT_CATEGORY, [c.id, jsonOf(c), Number.isFinite(c.sort) ? c.sort : 0, now]]);
  }
  for (const id of catBaseline) if (!ids.has(id)) stmts.push([SOFT_DELETE_CATEGORY, [now, id]]);
  try {
    await batch(stmts);
    catBaseline = ids;
    return stmts.length;
  } catch (e) {
    warn('[store] 分类写失败', errorText(e));
    return 0;
  }
}

async function protect(text) {
  return PROTECTED_MARK + (await invoke('protect_secret', { text }));
}

async function writeKv(key, value) {
  try {
    let stored = value;
    if (key === KEYS.sync && isObj(value) && typeof value.token === 'string' && value.token) {
      stored = { ...value, token: await protect(value.token) };
    }
    const text = stored === undefined ? null : jsonOf(stored);
    await exec(UPSERT_KV, [key, text, isoNow()]);
    return 1;
  } catch (e) {
    warn('[store] kv 写失败', key, errorText(e));
    return 0;
  }
}

function cachePut(key, value) {
  cache.set(key, value);
  if (key === KEYS.terms) return; // measured by the entry write
  try {
    const s = value === undefined ? '' : jsonOf(value);
    sizes.set(key, s === undefined ? 0 : s.length);
  } catch {
    sizes.set(key, 0); // not serialisable: its write fails and is logged
  }
}

function cacheDrop(key) {
  cache.delete(key);
  sizes.delete(key);
}

async function readTerms() {
  const rows = await query(SELECT_LIVE_TERMS);
  return rows.map(rowToTerm);
}

// Puts freshly read entries into the cache and the baseline. A save made while they were being read wins
// in the cache (it is written next), merged with what a sync pass applied.
function adoptTerms(list) {
  const next = new Map();
  const lengths = new Map();
  let arrayLen = 2;
  for (const t of list) {
    const { sig, len } = measure(t, true);
    next.set(t.id, sig);
    lengths.set(t.id, len);
    arrayLen += len;
  }
  if (list.length > 1) arrayLen += list.length - 1;
  baseline = next;
  entryLengths = lengths;
  if (entryQueued && cache.has(KEYS.terms)) {
    cache.set(KEYS.terms, mergeStale(cache.get(KEYS.terms), list));
  } else {
    cache.set(KEYS.terms, list);
    sizes.set(KEYS.terms, arrayLen);
  }
}

async function loadCategories() {
  const rows = await query(SELECT_LIVE_CATEGORIES);
  const list = [];
  const ids = new Set();
  for (const r of rows) {
    let data;
    try {
      data = JSON.parse(r.data);
    } catch {
      continue;
    }
    list.push(data);
    ids.add(r.id);
  }
  catBaseline = ids;
  if (!keyBusy(KEYS.categories)) cachePut(KEYS.categories, list);
}

async function unprotect(value, what) {
  try {
    return await invoke('unprotect_secret', { data: value.slice(PROTECTED_MARK.length) });
  } catch {
    warn(`[store] ${what}无法解开，按未设置处理`);
    return null;
  }
}

// Reads every key-value row into the cache. The own key and the sync code are kept protected on disk;
// plain rows of an earlier version are cached as they are and rewritten protected (the returned tasks).
async function loadKv() {
  const rows = await query('SELECT key, value FROM kv');
  const rewrites = [];
  for (const r of rows) {
    const key = r.key;
    if (key === KEYS.terms || key === KEYS.categories) continue;
    if (key === KEYS.secret) {
      if (secretLane.busy) continue;
      const v = r.value;
      if (typeof v !== 'string' || v === '') {
        cacheDrop(key);
      } else if (v.startsWith(PROTECTED_MARK)) {
        const plain = await unprotect(v, '已保存的密钥');
        if (secretLane.busy) continue; // saved again meanwhile
        if (plain) cachePut(key, plain);
        else cacheDrop(key);
      } else {
        cachePut(key, v);
        rewrites.push(() => rewriteSecret(v));
      }
      continue;
    }
    if (keyBusy(key)) continue; // a newer value is on its way to the row
    let value = null;
    try {
      value = r.value == null ? null : JSON.parse(r.value);
    } catch {
      value = null;
    }
    if (key === KEYS.sync && isObj(value) && typeof value.token === 'string' && value.token) {
      if (value.token.startsWith(PROTECTED_MARK)) {
        value.token = (await unprotect(value.token, '同步码')) || '';
        if (keyBusy(key)) continue; // saved again meanwhile
      } else {
        rewrites.push(() => scheduleKey(KEYS.sync, 'write'));
      }
    }
    cachePut(key, value);
  }
  return rewrites;
}

function rewriteSecret(plain) {
  return secretLane.run(async () => {
    if (cache.get(KEYS.secret) !== plain) return;
    try {
      const stored = await protect(plain);
      if (cache.get(KEYS.secret) !== plain) return;
      await exec(UPSERT_KV, [KEYS.secret, stored, isoNow()]);
    } catch (e) {
      warn('[store] kv 写失败', KEYS.secret, errorText(e));
    }
  });
}

async function moveFromLocalStorage() {
  const terms = lsParse(KEYS.terms, null);
  if (!Array.isArray(terms) || terms.length === 0) return;
  baseline = new Map();
  await entryLane.run(() => writeEntries(terms));
  for (const key of [KEYS.categories, KEYS.config, KEYS.ui]) {
    const text = lsText(key);
    if (text == null) continue;
    let value = null;
    try {
      value = JSON.parse(text);
    } catch {
      value = null;
    }
    cachePut(key, value);
    if (key === KEYS.categories) await writeCategories(value);
    else {
      try {
        await exec(UPSERT_KV, [key, text, isoNow()]);
      } catch (e) {
        warn('[store] kv 写失败', key, errorText(e));
      }
    }
  }
  log('[store] 已从 localStorage 迁移 ' + terms.length + ' 条词条到 SQLite（原件保留）');
}

async function initSqlite() {
  await invoke('db_info', {});
  backend = 'sqlite';
  adoptTerms(await readTerms());
  await loadCategories();
  const rewrites = await loadKv();
  const marker = await query("SELECT value FROM meta WHERE key='migrated_from_ls'");
  if (!marker.length) {
    await moveFromLocalStorage();
    await exec(SET_META, ['migrated_from_ls', isoNow()]);
    adoptTerms(await readTerms());
  }
  return rewrites;
}

function resetToBrowser() {
  backend = 'ls';
  cache.clear();
  sizes.clear();
  catBaseline = new Set();
  baseline = buildBaseline(lsParse(KEYS.terms, null));
}

/** Chooses the backend and loads everything; reads of the store are valid once it has finished. */
export function initStore() {
  if (!initPromise) initPromise = start();
  return initPromise;
}

async function start() {
  if (!hasChannel()) {
    resetToBrowser();
    ready = true;
    return { backend: 'ls' };
  }
  try {
    const rewrites = await initSqlite();
    ready = true;
    const n = (cache.get(KEYS.terms) || []).length;
    log('[store] SQLite 就绪，装载 ' + n + ' 条词条');
    for (const task of rewrites) task();
    return { backend: 'sqlite', terms: n };
  } catch (e) {
    const msg = errorText(e);
    warn('[store] SQLite 不可用，回退 localStorage：' + msg);
    resetToBrowser();
    ready = true;
    return { backend: 'ls', error: msg };
  }
}

/** "sqlite" or "ls". */
export function storeBackend() {
  return backend;
}

/** True once initStore has finished, either way. */
export function storeReady() {
  return ready;
}

// ---------------------------------------------------------------------------------------------------------
// Browser backend: push queue and tombstones

function queue() {
  if (!lsQueue) {
    const q = lsParse(DIRTY_KEY, null);
    lsQueue = {
      t: isObj(q) && Array.isArray(q.t) ? q.t.slice() : [],
      k: isObj(q) && Array.isArray(q.k) ? q.k.slice() : [],
    };
  }
  return lsQueue;
}
function tombs() {
  if (!lsTombs) {
    const t = lsParse(TOMBS_KEY, null);
    lsTombs = isObj(t) ? { ...t } : {};
  }
  return lsTombs;
}
function saveQueue() {
  try {
    lsWrite(DIRTY_KEY, jsonOf(queue()));
  } catch (e) {
    warn('store.set failed', DIRTY_KEY, errorText(e));
  }
}
function saveTombs() {
  try {
    lsWrite(TOMBS_KEY, jsonOf(tombs()));
  } catch (e) {
    warn('store.set failed', TOMBS_KEY, errorText(e));
  }
}
function enqueue(list, item) {
  if (!list.includes(item)) list.push(item);
}

function queueFromTerms(list) {
  const q = queue();
  const next = new Map();
  let tombed = false;
  for (const t of Array.isArray(list) ? list : []) {
    if (!hasId(t) || next.has(t.id)) continue;
    const sig = measure(t, false).sig;
    next.set(t.id, sig);
    if (baseline.get(t.id) !== sig) enqueue(q.t, t.id);
  }
  const now = isoNow();
  const tb = tombs();
  for (const id of baseline.keys()) {
    if (next.has(id)) continue;
    enqueue(q.t, id);
    if (!tb[id]) {
      tb[id] = now;
      tombed = true;
    }
  }
  baseline = next;
  saveQueue();
  if (tombed) saveTombs();
}

// ---------------------------------------------------------------------------------------------------------
// The Store

function get(key, fallback = null) {
  if (backend === 'sqlite') {
    const value = cache.has(key) ? cache.get(key) : fallback;
    if (key === KEYS.terms && guard && guard.reloaded) guard = null;
    return value;
  }
  const value = lsParse(key, fallback);
  if (key === KEYS.terms && guard && guard.reloaded) guard = null;
  return value;
}

function set(key, value) {
  if (key === KEYS.secret) {
    saveSecret(value, 'persist');
    return true;
  }
  if (backend === 'sqlite') {
    if (key === KEYS.terms) {
      cache.set(KEYS.terms, guard ? mergeStale(value, cache.get(KEYS.terms)) : value);
      scheduleEntryWrite();
    } else {
      cachePut(key, value);
      scheduleKey(key, 'write');
    }
    return true;
  }
  const stored = key === KEYS.terms && guard ? mergeStale(value, lsParse(KEYS.terms, null)) : value;
  try {
    lsWrite(key, jsonOf(stored));
  } catch (e) {
    warn('store.set failed', key, errorText(e));
    if (key === KEYS.terms) noteEntryFailure(errorText(e));
    return false;
  }
  if (key === KEYS.terms) queueFromTerms(stored);
  else if (SYNC_KV.includes(key)) {
    enqueue(queue().k, key);
    saveQueue();
  }
  return true;
}

function remove(key) {
  if (key === KEYS.secret) {
    saveSecret('', 'none');
    return;
  }
  if (backend === 'sqlite') {
    cacheDrop(key);
    scheduleKey(key, 'remove');
    return;
  }
  lsRemove(key);
}

function snapshotInfo() {
  const s = get(KEYS.snapshot, null);
  if (!isObj(s)) return null;
  let count = 0;
  try {
    const data = JSON.parse(s.data);
    count = Array.isArray(data) ? data.length : 0;
  } catch {
    count = 0;
  }
  return { at: s.at, label: s.label, count };
}

function restoreSnapshot() {
  const s = get(KEYS.snapshot, null);
  if (!isObj(s)) return null;
  let data;
  try {
    data = JSON.parse(s.data);
  } catch {
    return null;
  }
  if (!Array.isArray(data)) return null;
  set(KEYS.terms, data);
  return data;
}

function usageBytes() {
  let total = 0;
  if (backend === 'sqlite') {
    for (const key of cache.keys()) {
      if (key === KEYS.terms && !sizes.has(key)) {
        const s = jsonOf(cache.get(key));
        sizes.set(key, s === undefined ? 0 : s.length);
      }
      total += (key.length + (sizes.get(key) || 0)) * 2;
    }
    return total;
  }
  const s = local();
  try {
    for (let i = 0; i < s.length; i++) {
      const k = s.key(i);
      if (k == null) continue;
      const v = s.getItem(k);
      total += (k.length + (v == null ? 0 : v.length)) * 2;
    }
  } catch {
    // an unreadable storage counts what was read
  }
  return total;
}

function onExternalChange(callback) {
  if (typeof window === 'undefined' || typeof window.addEventListener !== 'function') return () => {};
  const handler = (e) => {
    if (e.key === null || e.key === undefined || KEY_VALUES.has(e.key)) callback(e.key ?? null);
  };
  window.addEventListener('storage', handler);
  return () => window.removeEventListener('storage', handler);
}

// The own model key. Every save first removes every stored copy, so a cleared key or a mode that keeps none
// leaves nothing behind; database work of successive saves runs in order, so a cleared key cannot come back
// from an earlier save still in flight.
function saveSecret(key, mode) {
  const text = key == null ? '' : String(key);
  lsRemove(KEYS.secret);
  try {
    session().removeItem(KEYS.secret);
  } catch {
    // nothing to remove
  }
  if (text && mode === 'session') {
    try {
      session().setItem(KEYS.secret, text);
    } catch (e) {
      warn('store.set failed', KEYS.secret, errorText(e));
    }
  }
  if (backend === 'sqlite') {
    cacheDrop(KEYS.secret);
    const keep = text !== '' && mode === 'persist';
    if (keep) cachePut(KEYS.secret, text);
    return secretLane.run(async () => {
      await execIgnore(DELETE_KV, [KEYS.secret]);
      if (!keep || cache.get(KEYS.secret) !== text) return;
      try {
        const stored = await protect(text);
        if (cache.get(KEYS.secret) !== text) return;
        await exec(UPSERT_KV, [KEYS.secret, stored, isoNow()]);
      } catch (e) {
        warn('[store] kv 写失败', KEYS.secret, errorText(e));
      }
    });
  }
  if (!text || mode !== 'persist') return Promise.resolve();
  try {
    lsWrite(KEYS.secret, text);
  } catch (e) {
    warn('store.set failed', KEYS.secret, errorText(e));
  }
  return Promise.resolve();
}

function loadSecret(mode) {
  if (mode === 'persist') {
    if (backend === 'sqlite') return cache.get(KEYS.secret) || '';
    return lsText(KEYS.secret) || '';
  }
  if (mode === 'session') {
    try {
      return session().getItem(KEYS.secret) || '';
    } catch {
      return '';
    }
  }
  return '';
}

/**
 * Call right after saving the entries: waits for the write that carries that save and tells whether
 * `entry` reached storage as it is now (or in a later version): {ok: true}, or {ok: false, error} with the
 * failed write's text.
 */
async function entryWritten(entry) {
  const id = hasId(entry) ? entry.id : null;
  const sig = id === null ? null : measure(entry, false).sig;
  const slot = backend === 'sqlite' ? entryLatest : null;
  if (slot) await slot.promise;
  const stored = id === null ? undefined : baseline.get(id);
  if (stored !== undefined && (stored === sig || stored === measure(entry, false).sig)) return { ok: true };
  return { ok: false, error: (slot ? slot.error : entryFailure) || '词条没有写入' };
}

async function reload() {
  if (backend !== 'sqlite') {
    if (guard) guard.reloaded = true;
    return;
  }
  await entryLane.run(async () => {
    try {
      adoptTerms(await readTerms());
      const rewrites = await loadKv();
      await loadCategories();
      for (const task of rewrites) task();
    } catch (e) {
      warn('[store] reload 失败', errorText(e));
    }
    if (guard) guard.reloaded = true;
  });
}

// ---------------------------------------------------------------------------------------------------------
// Sync support

function remember(map, id, content) {
  if (!map.has(id)) map.set(id, content);
}

async function dirtyRows() {
  const out = { terms: [], categories: [], kv: [] };
  if (backend === 'sqlite') {
    try {
      for (const r of await query('SELECT * FROM terms WHERE dirty=1')) {
        remember(collected.terms, r.id, TERM_PUSHED.map((c) => r[c] ?? null));
        out.terms.push(rowToTerm(r));
      }
      for (const r of await query('SELECT id,data,sort,updated_at,deleted_at FROM categories WHERE dirty=1')) {
        remember(collected.categories, r.id, [r.data ?? null, r.sort ?? null, r.updated_at ?? null, r.deleted_at ?? null]);
        let data = null;
        try {
          data = JSON.parse(r.data);
        } catch {
          data = null;
        }
        out.categories.push({ id: r.id, data, sort: r.sort, updatedAt: r.updated_at, deletedAt: r.deleted_at });
      }
      for (const r of await query('SELECT key,value,updated_at FROM kv WHERE dirty=1')) {
        remember(collected.kv, r.key, [r.value ?? null, r.updated_at ?? null]);
        out.kv.push({ key: r.key, value: r.value, updatedAt: r.updated_at });
      }
    } catch (e) {
      warn('[sync] dirtyRows 失败', errorText(e));
    }
    return out;
  }
  const q = queue();
  const tb = tombs();
  const stored = lsParse(KEYS.terms, []);
  const byId = new Map();
  if (Array.isArray(stored)) for (const t of stored) if (hasId(t) && !byId.has(t.id)) byId.set(t.id, t);
  for (const id of q.t) {
    const t = byId.get(id);
    if (t) {
      remember(collected.terms, id, 'live:' + measure(t, false).sig);
      out.terms.push(t);
    } else if (tb[id]) {
      remember(collected.terms, id, 'tomb:' + tb[id]);
      out.terms.push({ id, deletedAt: tb[id], updatedAt: tb[id] });
    }
  }
  const now = isoNow();
  for (const key of q.k) {
    const value = lsText(key);
    remember(collected.kv, key, value);
    out.kv.push({ key, value, updatedAt: now });
  }
  return out;
}

async function markSynced(items) {
  if (!Array.isArray(items) || !items.length) return;
  if (backend === 'sqlite') {
    const stmts = [];
    for (const it of items) {
      if (!it) continue;
      if (it.tbl === 'terms' && collected.terms.has(it.id)) {
        stmts.push([MARK_TERM, [it.id, ...collected.terms.get(it.id)]]);
        collected.terms.delete(it.id);
      } else if (it.tbl === 'categories' && collected.categories.has(it.id)) {
        stmts.push([MARK_CATEGORY, [it.id, ...collected.categories.get(it.id)]]);
        collected.categories.delete(it.id);
      } else if (it.tbl === 'kv') {
        const key = it.key ?? it.id;
        if (!collected.kv.has(key)) continue;
        stmts.push([MARK_KV, [key, ...collected.kv.get(key)]]);
        collected.kv.delete(key);
      }
    }
    if (!stmts.length) return;
    try {
      await batch(stmts);
    } catch (e) {
      warn('[sync] markSynced 失败', errorText(e));
    }
    return;
  }
  const q = queue();
  const tb = tombs();
  const stored = lsParse(KEYS.terms, []);
  const byId = new Map();
  if (Array.isArray(stored)) for (const t of stored) if (hasId(t) && !byId.has(t.id)) byId.set(t.id, t);
  let tombsChanged = false;
  for (const it of items) {
    if (!it) continue;
    if (it.tbl === 'terms' && collected.terms.has(it.id)) {
      const was = collected.terms.get(it.id);
      collected.terms.delete(it.id);
      const t = byId.get(it.id);
      const now = t ? 'live:' + measure(t, false).sig : tb[it.id] ? 'tomb:' + tb[it.id] : null;
      if (now !== was) continue;
      q.t = q.t.filter((x) => x !== it.id);
      if (tb[it.id]) {
        delete tb[it.id];
        tombsChanged = true;
      }
    } else if (it.tbl === 'kv') {
      const key = it.key ?? it.id;
      if (!collected.kv.has(key)) continue;
      const was = collected.kv.get(key);
      collected.kv.delete(key);
      if (lsText(key) !== was) continue;
      q.k = q.k.filter((x) => x !== key);
    }
  }
  saveQueue();
  if (tombsChanged) saveTombs();
}

async function applyRemote(change) {
  if (!isObj(change)) return true;
  const { tbl, id } = change;
  const seq = change.server_seq || 0;
  const up = change.updated_at || isoNow();
  if (backend === 'sqlite') {
    try {
      if (tbl === 'terms') {
        if (change.deleted_at) {
          const n = await exec(PULL_TERM_DELETE, [change.deleted_at, up, seq, id, up]);
          if (n > 0) guardNote(id, 'del');
        } else if (isObj(change.data)) {
          const data = { ...change.data, id };
          const n = await exec(PULL_TERM, [...termParams(data, up), seq]);
          if (n > 0) guardNote(id, 'up');
        }
        return true;
      }
      if (tbl === 'kv') {
        if (change.data == null || !SYNC_KV.includes(id)) return true;
        const text = typeof change.data === 'string' ? change.data : jsonOf(change.data);
        await exec(PULL_KV, [id, text, up, seq]);
        return true;
      }
      if (tbl === 'categories') {
        if (change.deleted_at) await exec(PULL_CATEGORY_DELETE, [change.deleted_at, up, seq, id, up]);
        else if (isObj(change.data)) {
          const sort = Number.isFinite(change.data.sort) ? change.data.sort : 0;
          await exec(PULL_CATEGORY, [id, jsonOf(change.data), sort, up, seq]);
        }
        return true;
      }
      return true;
    } catch (e) {
      warn('[sync] applyRemote 失败', tbl, id, errorText(e));
      return false;
    }
  }
  try {
    if (tbl === 'terms') {
      if (!change.deleted_at && !isObj(change.data)) return true;
      const list = lsParse(KEYS.terms, []);
      const arr = Array.isArray(list) ? list : [];
      const at = arr.findIndex((t) => hasId(t) && t.id === id);
      const q = queue();
      const tb = tombs();
      const localTime = at >= 0 ? arr[at].updatedAt : tb[id];
      if (q.t.includes(id) && localTime && String(localTime) > String(up)) return true;
      if (change.deleted_at) {
        if (at < 0 && !baseline.has(id)) {
          tb[id] = up;
          saveTombs();
          return true;
        }
        guardNote(id, 'del');
        if (at >= 0) arr.splice(at, 1);
        tb[id] = up;
      } else {
        guardNote(id, 'up');
        const copy = { ...change.data, id };
        if (change.updated_at) copy.updatedAt = change.updated_at;
        if (at >= 0) arr[at] = copy;
        else arr.unshift(copy);
        delete tb[id];
      }
      lsWrite(KEYS.terms, jsonOf(arr));
      saveTombs();
      baseline = buildBaseline(arr);
      return true;
    }
    if (tbl === 'kv') {
      if (change.data == null || !SYNC_KV.includes(id)) return true;
      if (queue().k.includes(id)) return true;
      lsWrite(id, typeof change.data === 'string' ? change.data : jsonOf(change.data));
      return true;
    }
    return true;
  } catch (e) {
    warn('[sync] applyRemote(ls) 失败', tbl, id, errorText(e));
    return false;
  }
}

export const Store = {
  get,
  set,
  remove,
  snapshotInfo,
  restoreSnapshot,
  usageBytes,
  onExternalChange,
  saveSecret,
  loadSecret,
  entryWritten,
  reload,
  dirtyRows,
  markSynced,
  applyRemote,
};
