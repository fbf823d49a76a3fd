// The database backend: the desktop program's SQLite file through the database commands. Everything is
// read into the cache before anything reads; every write changes the cache at once and is written through
// in the background, never awaited by the caller, its failures logged.
import { invoke, errorText } from '../bridge.js';
import { isObj, isoNow } from '../util.js';
import { KEYS, PROTECTED_MARK } from './keys.js';
import {
  UPSERT_TERM, SOFT_DELETE_TERM, UPSERT_CATEGORY, SOFT_DELETE_CATEGORY, UPSERT_KV, DELETE_KV, SET_META,
  SELECT_LIVE_TERMS, SELECT_LIVE_CATEGORIES, SELECT_KV, SELECT_MIGRATED,
} from './sql.js';
import { S, noteEntryFailure, log, warn } from './state.js';
import {
  jsonOf, hasId, jsonLength, paramJsonLength, snapOf, matches, rowToTerm, termParams, EntryWalk,
} from './entries.js';
import { mergeStale, guardReloaded } from './guard.js';
import { inEntryLane, entryWriteWaiting, queueEntryWrite, queueKeyWrite, keyBusy, secretLane } from './lanes.js';
import { lsParse, lsText } from './local.js';

// ---- commands ----

export const query = (sql, params = []) => invoke('db_query', { sql, params });
export const exec = (sql, params = []) => invoke('db_exec', { sql, params });
export const batch = (stmts) => invoke('db_batch', { stmts });
export const execIgnore = (sql, params) => exec(sql, params).catch(() => 0);

// ---- the cache ----

export function cachePut(key, value) {
  S.cache.set(key, value);
  if (key === KEYS.terms) return; // measured by the entry write
  try {
    const s = value === undefined ? '' : jsonOf(value);
    S.sizes.set(key, s === undefined ? 0 : s.length);
  } catch {
    S.sizes.set(key, 0); // not serialisable: its write fails and is logged
  }
}

export function cacheDrop(key) {
  S.cache.delete(key);
  S.sizes.delete(key);
}

/** (key length + length of the value's JSON text) x 2 over the cache. */
export function sqliteUsageBytes() {
  let total = 0;
  for (const key of S.cache.keys()) {
    if (key === KEYS.terms && !S.sizes.has(key)) S.sizes.set(key, entriesLength(S.cache.get(key)));
    total += (key.length + (S.sizes.get(key) || 0)) * 2;
  }
  return total;
}

// The length of the entries array's JSON text; an entry's length is the one noted on its snap when there is one.
function entriesLength(list) {
  if (!Array.isArray(list)) {
    const s = jsonOf(list);
    return s === undefined ? 0 : s.length;
  }
  let len = 2;
  for (const t of list) {
    if (!hasId(t)) {
      const s = jsonOf(t);
      len += s === undefined ? 4 : s.length;
      continue;
    }
    const snap = S.baseline.get(t.id);
    len += snap !== undefined && snap.len !== undefined ? snap.len : jsonLength(t);
  }
  if (list.length > 1) len += list.length - 1;
  return len;
}

// ---- scheduling the write-through ----

/** Queues the write of the cached entries (see lanes). */
export const scheduleEntryWrite = () => queueEntryWrite(() => writeEntries(S.cache.get(KEYS.terms)));

/** Queues the write ('write': the cached value) or the removal ('remove') of a key-value row. */
export function scheduleKey(key, op) {
  return queueKeyWrite(key, op, (latest) => {
    if (latest === 'remove') return execIgnore(DELETE_KV, [key]);
    if (key === KEYS.categories) return writeCategories(S.cache.get(key));
    return writeKv(key, S.cache.get(key));
  });
}

// ---- entries ----

const perEntryFailure = (msg) => /constraint|mismatch|too big/i.test(msg);

async function recordWriteError(text) {
  try {
    await exec(SET_META, ['last_write_error', text]);
  } catch {
    // the failure has been logged already
  }
}

// Writes the entries array through: soft deletions of vanished entries first (so that deleting one "X" and
// adding another "X" in one save works), then an upsert of every entry that changed since its snap. An
// unchanged entry costs one comparison with its snap, found at its place in the last save (EntryWalk) or
// by a lookup; only changed ones are serialised. The walk builds no map of its own: it marks the snaps it
// meets (walkMark), so a repeated id and the vanished ids show without one, and a written batch changes
// the baseline only where it wrote. The unchanged entries are passed over by EntryWalk; the loop here
// takes each entry it stops at.
async function writeEntries(list) {
  if (!Array.isArray(list)) {
    if (list != null) warn('[store] 词条不是数组，未写入');
    return 0;
  }
  const now = isoNow();
  const base = S.baseline;
  const walk = new EntryWalk(base, list);
  const mark = walk.mark;
  const upserts = [];
  let fresh = null; // ids met that the baseline does not hold
  let arrayLen = 2;
  for (let p = walk.skipUnchanged(0); p < list.length; p = walk.skipUnchanged(p + 1)) {
    const t = list[p];
    if (!hasId(t)) {
      walk.place(p, undefined, undefined);
      const s = jsonOf(t);
      arrayLen += s === undefined ? 4 : s.length;
      continue;
    }
    const id = t.id;
    const old = walk.snapAt(t, p);
    if (old !== undefined) {
      if (old.seen === mark) {
        walk.place(p, undefined, undefined);
        warn('[store] 词条 id 重复，只写第一条：' + id);
        arrayLen += old.len !== undefined && matches(t, old) ? old.len : jsonLength(t);
        continue;
      }
      old.seen = mark;
      walk.met += 1;
      // The estimate of an unchanged entry is the one of its last content change (view counts aside).
      if (matches(t, old)) {
        walk.place(p, id, old);
        if (old.len === undefined) walk.lengthKnown = false;
        else arrayLen += old.len;
        continue;
      }
    } else {
      if (fresh === null) fresh = new Set();
      if (fresh.has(id)) {
        walk.place(p, undefined, undefined);
        warn('[store] 词条 id 重复，只写第一条：' + id);
        arrayLen += jsonLength(t);
        continue;
      }
      fresh.add(id);
    }
    const snap = snapOf(t);
    const params = termParams(t, now);
    snap.len = paramJsonLength(t, params);
    arrayLen += snap.len;
    walk.place(p, id, snap);
    upserts.push({ id, term: t.term, snap, stmt: [UPSERT_TERM, params] });
  }
  arrayLen += walk.len;
  if (list.length > 1) arrayLen += list.length - 1;
  if (walk.lengthKnown) S.sizes.set(KEYS.terms, arrayLen);
  else S.sizes.delete(KEYS.terms); // measured when asked

  const deletions = [];
  if (walk.met < base.size) {
    for (const [id, s] of base) if (s.seen !== mark) deletions.push({ id, stmt: [SOFT_DELETE_TERM, [now, id]] });
  }
  if (!deletions.length && !upserts.length) {
    walk.settle();
    return 0;
  }
  try {
    await batch([...deletions.map((d) => d.stmt), ...upserts.map((u) => u.stmt)]);
    for (const d of deletions) S.baseline.delete(d.id);
    for (const u of upserts) S.baseline.set(u.id, u.snap);
    if (S.baseline === base) walk.settle();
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
  const kept = new Map(S.baseline);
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
        kept.set(u.id, u.snap);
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
  S.baseline = kept;
  if (lastError) {
    noteEntryFailure(lastError);
    await recordWriteError(lastError);
  }
  return written;
}

// Reads the live entries, each with its snap and the length of its JSON text (from the lengths of its
// columns), taken while the entry is new and nobody else holds it (in the same pass, while its members
// are fresh in the cache).
async function readTerms() {
  const rows = await query(SELECT_LIVE_TERMS);
  const list = new Array(rows.length);
  const snaps = new Array(rows.length);
  for (let i = 0; i < rows.length; i++) {
    const known = {};
    const t = rowToTerm(rows[i], known);
    list[i] = t;
    const snap = snapOf(t);
    snap.len = jsonLength(t, known);
    snaps[i] = snap;
  }
  return { list, snaps };
}

// Puts freshly read entries into the cache and the baseline. A save made while they were being read wins
// in the cache (it is written next), merged with what a sync pass applied.
function adoptTerms({ list, snaps }) {
  const next = new Map();
  let arrayLen = 2;
  for (let i = 0; i < list.length; i++) {
    const snap = snaps[i];
    next.set(list[i].id, snap);
    arrayLen += snap.len;
  }
  if (list.length > 1) arrayLen += list.length - 1;
  S.baseline = next;
  if (entryWriteWaiting() && S.cache.has(KEYS.terms)) {
    S.cache.set(KEYS.terms, mergeStale(S.cache.get(KEYS.terms), list));
  } else {
    S.cache.set(KEYS.terms, list);
    S.sizes.set(KEYS.terms, arrayLen);
  }
}

// ---- categories ----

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
  for (const id of S.catBaseline) if (!ids.has(id)) stmts.push([SOFT_DELETE_CATEGORY, [now, id]]);
  try {
    await batch(stmts);
    S.catBaseline = ids;
    return stmts.length;
  } catch (e) {
    warn('[store] 分类写失败', errorText(e));
    return 0;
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
  S.catBaseline = ids;
  if (!keyBusy(KEYS.categories)) cachePut(KEYS.categories, list);
}

// ---- key-value rows, the own key and the sync code kept protected ----

export async function protect(text) {
  return PROTECTED_MARK + (await invoke('protect_secret', { text }));
}

async function unprotect(value, what) {
  try {
    return await invoke('unprotect_secret', { data: value.slice(PROTECTED_MARK.length) });
  } catch {
    warn(`[store] ${what}无法解开，按未设置处理`);
    return null;
  }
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

// Writes the own key in protected form, unless it changed meanwhile (a later save then speaks for it).
// True unless protecting or writing it failed.
async function writeSecret(plain) {
  if (S.cache.get(KEYS.secret) !== plain) return true;
  try {
    const stored = await protect(plain);
    if (S.cache.get(KEYS.secret) !== plain) return true;
    await exec(UPSERT_KV, [KEYS.secret, stored, isoNow()]);
    return true;
  } catch (e) {
    warn('[store] kv 写失败', KEYS.secret, errorText(e));
    return false;
  }
}

/**
 * Puts the own key into the cache (or drops it) and rewrites its row in the own key's lane: every stored
 * copy is removed first, so a cleared key cannot come back from an earlier save still in flight. Resolves
 * with false when the key was to be kept but could not be stored.
 */
export function storeSecret(text, keep) {
  cacheDrop(KEYS.secret);
  if (keep) cachePut(KEYS.secret, text);
  return secretLane.run(async () => {
    await execIgnore(DELETE_KV, [KEYS.secret]);
    return keep ? writeSecret(text) : true;
  });
}

// Reads every key-value row into the cache. The own key and the sync code are kept protected on disk;
// plain rows of an earlier version are cached as they are and rewritten protected (the returned tasks).
async function loadKv() {
  const rows = await query(SELECT_KV);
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
        rewrites.push(() => secretLane.run(() => writeSecret(v)));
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

// ---- start and reload ----

// Moves what browser storage holds into the database once; answers whether it moved anything (nothing
// when it holds no entries).
async function moveFromLocalStorage() {
  const terms = lsParse(KEYS.terms, null);
  if (!Array.isArray(terms) || terms.length === 0) return false;
  S.baseline = new Map();
  await inEntryLane(() => writeEntries(terms));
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
  return true;
}

/**
 * Probes the database and loads everything; throws when the database cannot be used. Answers the tasks
 * that rewrite plain rows of an earlier version, to run once the store is ready.
 */
export async function startSqlite() {
  await invoke('db_info', {});
  S.backend = 'sqlite';
  adoptTerms(await readTerms());
  await loadCategories();
  const rewrites = await loadKv();
  const marker = await query(SELECT_MIGRATED);
  if (!marker.length) {
    const moved = await moveFromLocalStorage();
    await exec(SET_META, ['migrated_from_ls', isoNow()]);
    // The entries read above are still the database's unless some were moved in.
    if (moved) adoptTerms(await readTerms());
  }
  return rewrites;
}

/** Re-reads the database into the cache, in the entry lane (after every entry write already queued). */
export function reloadSqlite() {
  return inEntryLane(async () => {
    try {
      adoptTerms(await readTerms());
      const rewrites = await loadKv();
      await loadCategories();
      for (const task of rewrites) task();
    } catch (e) {
      warn('[store] reload 失败', errorText(e));
    }
    guardReloaded();
  });
}
