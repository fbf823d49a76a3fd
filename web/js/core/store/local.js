// The browser-storage backend: the origin's local storage read and written directly (an in-memory map
// with the same operations when it cannot be used at all), with the push queue and the tombstones of the
// cloud sync kept as two small stored structures.
import { errorText } from '../bridge.js';
import { isObj, isoNow } from '../util.js';
import { KEYS, SYNC_KV, DIRTY_KEY, TOMBS_KEY } from './keys.js';
import { S, noteEntryFailure, warn } from './state.js';
import { jsonOf, hasId, snapOf, matches, buildBaseline, EntryWalk } from './entries.js';
import { guardOn, mergeStale } from './guard.js';

// ---- storage, with an in-memory map when it cannot be used at all ----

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
export function local() {
  if (!localStore) localStore = usableStorage('localStorage') || new MemoryStorage();
  return localStore;
}
export function session() {
  if (!sessionStore) sessionStore = usableStorage('sessionStorage') || new MemoryStorage();
  return sessionStore;
}

export function lsText(key) {
  try {
    return local().getItem(key);
  } catch {
    return null;
  }
}
export function lsParse(key, fallback = null) {
  const text = lsText(key);
  if (text == null) return fallback;
  try {
    return JSON.parse(text);
  } catch {
    return fallback;
  }
}
export function lsWrite(key, text) {
  local().setItem(key, text);
}
export function lsRemove(key) {
  try {
    local().removeItem(key);
  } catch {
    // nothing stored, nothing to remove
  }
}

// ---- push queue and tombstones, held in memory after their first read ----

// The queue is {t: [entry ids], k: [storage keys], kt: {storage key: ISO time}}: kt holds the time of the
// last local write of each synced key (kept after its push), which its push carries as updated_at and a
// pulled change of that key is compared with. Queues stored by earlier versions have no kt.
let lsQueue = null;
let lsTombs = null; // entry id -> ISO time of deletion

export function queue() {
  if (!lsQueue) {
    const q = lsParse(DIRTY_KEY, null);
    const kt = {};
    if (isObj(q) && isObj(q.kt)) for (const [k, v] of Object.entries(q.kt)) if (typeof v === 'string') kt[k] = v;
    lsQueue = {
      t: isObj(q) && Array.isArray(q.t) ? q.t.slice() : [],
      k: isObj(q) && Array.isArray(q.k) ? q.k.slice() : [],
      kt,
    };
  }
  return lsQueue;
}
export function tombs() {
  if (!lsTombs) {
    const t = lsParse(TOMBS_KEY, null);
    lsTombs = isObj(t) ? { ...t } : {};
  }
  return lsTombs;
}
export function saveQueue() {
  try {
    lsWrite(DIRTY_KEY, jsonOf(queue()));
  } catch (e) {
    warn('store.set failed', DIRTY_KEY, errorText(e));
  }
}
export function saveTombs() {
  try {
    lsWrite(TOMBS_KEY, jsonOf(tombs()));
  } catch (e) {
    warn('store.set failed', TOMBS_KEY, errorText(e));
  }
}
export function enqueue(list, item) {
  if (!list.includes(item)) list.push(item);
}

// Queues every entry that changed since its snap, and every vanished one with a tombstone. Like the
// database's entry write, the walk marks the snaps it meets instead of building a map (walkMark); the
// unchanged entries are passed over by EntryWalk.
function queueFromTerms(list) {
  const q = queue();
  const base = S.baseline;
  const entries = Array.isArray(list) ? list : [];
  const walk = new EntryWalk(base, entries);
  const mark = walk.mark;
  const changed = [];
  let fresh = null; // ids met that the baseline does not hold
  for (let p = walk.skipUnchanged(0); p < entries.length; p = walk.skipUnchanged(p + 1)) {
    const t = entries[p];
    if (!hasId(t)) {
      walk.place(p, undefined, undefined);
      continue;
    }
    const id = t.id;
    const old = walk.snapAt(t, p);
    if (old !== undefined) {
      if (old.seen === mark) {
        walk.place(p, undefined, undefined);
        continue;
      }
      old.seen = mark;
      walk.met += 1;
      if (matches(t, old)) {
        walk.place(p, id, old);
        continue;
      }
    } else {
      if (fresh === null) fresh = new Set();
      if (fresh.has(id)) {
        walk.place(p, undefined, undefined);
        continue;
      }
      fresh.add(id);
    }
    const snap = snapOf(t);
    walk.place(p, id, snap);
    changed.push([id, snap]);
    enqueue(q.t, id);
  }
  const gone = [];
  if (walk.met < base.size) for (const [id, s] of base) if (s.seen !== mark) gone.push(id);
  const now = isoNow();
  const tb = tombs();
  let tombed = false;
  for (const id of gone) {
    base.delete(id);
    enqueue(q.t, id);
    if (!tb[id]) {
      tb[id] = now;
      tombed = true;
    }
  }
  for (const [id, snap] of changed) base.set(id, snap);
  walk.settle();
  saveQueue();
  if (tombed) saveTombs();
}

// ---- the backend's halves of the Store ----

/** Chooses this backend (for the rest of the page's life) with the baseline of the stored entries. */
export function useBrowserBackend() {
  S.backend = 'ls';
  S.cache.clear();
  S.sizes.clear();
  S.catBaseline = new Set();
  S.baseline = buildBaseline(lsParse(KEYS.terms, null));
}

/** Stores `value` under `key`; false when the storage refused the write. */
export function lsSet(key, value) {
  const stored = key === KEYS.terms && guardOn() ? mergeStale(value, lsParse(KEYS.terms, null)) : value;
  try {
    lsWrite(key, jsonOf(stored));
  } catch (e) {
    warn('store.set failed', key, errorText(e));
    if (key === KEYS.terms) noteEntryFailure(errorText(e));
    return false;
  }
  if (key === KEYS.terms) queueFromTerms(stored);
  else if (SYNC_KV.includes(key)) {
    const q = queue();
    enqueue(q.k, key);
    q.kt[key] = isoNow();
    saveQueue();
  }
  return true;
}

/** (key length + value length) x 2 over every item of the origin's storage. */
export function lsUsageBytes() {
  let total = 0;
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

/**
 * Drops every stored entry from this device only: no push mark and no tombstone for any of them, so no
 * deletion reaches the cloud. Push marks of entries that were waiting for their push go too; deletions
 * still waiting for theirs (their tombstones) stay queued. The baseline becomes empty, so the next save of
 * an empty list queues nothing.
 */
export function lsForgetEntries() {
  try {
    lsWrite(KEYS.terms, '[]');
  } catch (e) {
    warn('store.set failed', KEYS.terms, errorText(e));
    return false;
  }
  const q = queue();
  const tb = tombs();
  q.t = q.t.filter((id) => !!tb[id]);
  saveQueue();
  S.baseline = new Map();
  return true;
}
