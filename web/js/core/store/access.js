// The Store's own operations, each dispatching on the backend that initStore chose: start, reads, writes,
// removal, the snapshot, the storage estimate, the change notice of other windows, reload.
import { hasChannel, errorText } from '../bridge.js';
import { isObj } from '../util.js';
import { KEYS, KEY_VALUES } from './keys.js';
import { S, log, warn } from './state.js';
import { hasId, snapOf, matches, sameSnap } from './entries.js';
import { guardOn, guardRead, guardReloaded, mergeStale } from './guard.js';
import { lastEntryWrite, atEntryWriteEnd } from './lanes.js';
import { useBrowserBackend, lsParse, lsRemove, lsSet, lsUsageBytes, lsForgetEntries } from './local.js';
import {
  startSqlite, reloadSqlite, scheduleEntryWrite, scheduleKey, cachePut, cacheDrop, sqliteUsageBytes,
} from './sqlite.js';
import { saveSecret } from './secret.js';

// ---- start ----

let initPromise = null;

/** Chooses the backend and loads everything; reads of the store are valid once it has finished. */
export function initStore() {
  if (!initPromise) initPromise = start();
  return initPromise;
}

async function start() {
  if (!hasChannel()) {
    useBrowserBackend();
    S.ready = true;
    return { backend: 'ls' };
  }
  try {
    const rewrites = await startSqlite();
    S.ready = true;
    const n = (S.cache.get(KEYS.terms) || []).length;
    log('[store] SQLite 就绪，装载 ' + n + ' 条词条');
    for (const task of rewrites) task();
    return { backend: 'sqlite', terms: n };
  } catch (e) {
    const msg = errorText(e);
    warn('[store] SQLite 不可用，回退 localStorage：' + msg);
    useBrowserBackend();
    S.ready = true;
    return { backend: 'ls', error: msg };
  }
}

/** "sqlite" or "ls". */
export function storeBackend() {
  return S.backend;
}

/** True once initStore has finished, either way. */
export function storeReady() {
  return S.ready;
}

// ---- reads and writes ----

export function get(key, fallback = null) {
  const value = S.backend === 'sqlite' ? (S.cache.has(key) ? S.cache.get(key) : fallback) : lsParse(key, fallback);
  if (key === KEYS.terms) guardRead();
  return value;
}

export function set(key, value) {
  if (key === KEYS.secret) {
    saveSecret(value, 'persist');
    return true;
  }
  if (S.backend !== 'sqlite') return lsSet(key, value);
  if (key === KEYS.terms) {
    S.cache.set(KEYS.terms, guardOn() ? mergeStale(value, S.cache.get(KEYS.terms)) : value);
    scheduleEntryWrite();
  } else {
    cachePut(key, value);
    scheduleKey(key, 'write');
  }
  return true;
}

export function remove(key) {
  if (key === KEYS.secret) {
    saveSecret('', 'none');
    return;
  }
  if (S.backend === 'sqlite') {
    cacheDrop(key);
    scheduleKey(key, 'remove');
    return;
  }
  lsRemove(key);
}

// ---- snapshot, estimate, notice, reload ----

export function snapshotInfo() {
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

/**
 * The snapshot's entries, parsed: an array, or null when there is no snapshot or its data is no JSON
 * array. Stores nothing: the caller migrates the list and saves the result once.
 */
export function restoreSnapshot() {
  const s = get(KEYS.snapshot, null);
  if (!isObj(s) || typeof s.data !== 'string') return null;
  let data;
  try {
    data = JSON.parse(s.data);
  } catch {
    return null;
  }
  return Array.isArray(data) ? data : null;
}

export function usageBytes() {
  return S.backend === 'sqlite' ? sqliteUsageBytes() : lsUsageBytes();
}

export function onExternalChange(callback) {
  if (typeof window === 'undefined' || typeof window.addEventListener !== 'function') return () => {};
  const handler = (e) => {
    if (e.key === null || e.key === undefined || KEY_VALUES.has(e.key)) callback(e.key ?? null);
  };
  window.addEventListener('storage', handler);
  return () => window.removeEventListener('storage', handler);
}

/**
 * Call right after saving the entries: waits for the write that carries that save and tells whether
 * `entry` reached storage as it is now (or in a later version): {ok: true}, or {ok: false, error} with the
 * failed write's text. `undo`, when given, is called when that write did not carry the entry, inside the
 * write's turn: before the next queued write takes its copy of the entries, so a change the caller then
 * reports as not saved is not written later with another one. It receives the cached entries array (on
 * browser storage: null).
 */
export async function entryWritten(entry, { undo } = {}) {
  const id = hasId(entry) ? entry.id : null;
  const snap = id === null ? null : snapOf(entry);
  const carried = () => {
    const stored = id === null ? undefined : S.baseline.get(id);
    return stored !== undefined && (sameSnap(stored, snap) || matches(entry, stored));
  };
  const slot = S.backend === 'sqlite' ? lastEntryWrite() : null;
  let ok;
  if (slot) {
    atEntryWriteEnd(slot, () => {
      ok = carried();
      if (!ok && undo) undo(S.cache.get(KEYS.terms));
    });
    await slot.promise;
  } else {
    ok = carried();
    if (!ok && undo) undo(null);
  }
  if (ok) return { ok: true };
  return { ok: false, error: (slot ? slot.error : S.entryFailure) || '词条没有写入' };
}

export async function reload() {
  if (S.backend !== 'sqlite') {
    guardReloaded();
    return;
  }
  await reloadSqlite();
}

/**
 * Drops every entry on this device without queuing its deletion (the cloud copy keeps them, and a pull
 * from the start brings them back). Browser storage only; answers false on the database, which keeps a
 * deletion as a row of its own and offers no such drop.
 */
export function forgetEntries() {
  if (S.backend === 'sqlite') return false;
  return lsForgetEntries();
}
