// The push side of the sync pass, on either backend: the rows waiting for a push, marking pushed rows
// clean, and marking everything for push when the device takes a new sync code. (Applying pulled changes
// is store/pull.js.)
import { errorText } from '../bridge.js';
import { isoNow } from '../util.js';
import { KEYS, SYNC_KV } from './keys.js';
import {
  SELECT_DIRTY_TERMS, SELECT_DIRTY_CATEGORIES, SELECT_DIRTY_KV, TERM_PUSHED, MARK_TERM, MARK_CATEGORY, MARK_KV,
  MARK_ALL_TERMS, MARK_ALL_KV,
} from './sql.js';
import { S, warn } from './state.js';
import { snapOf, matches, rowToTerm, byIdOf, hasId } from './entries.js';
import { query, batch } from './sqlite.js';
import { lsParse, lsText, queue, tombs, saveQueue, saveTombs, enqueue } from './local.js';

// A synced key whose last local write time is unknown (written before the times were kept) is pushed as
// written at the epoch, so that it never beats a newer copy in the cloud.
const UNKNOWN_TIME = '1970-01-01T00:00:00.000Z';

// What dirtyRows handed out, per row: the content a pass may push. Only the earliest collection of a row
// that no markSynced has consumed is kept, so that an overlapping pass cannot clear a newer change.
const collected = { terms: new Map(), categories: new Map(), kv: new Map() };

function remember(map, id, content) {
  if (!map.has(id)) map.set(id, content);
}

/** {terms, categories, kv}: everything waiting for a push. */
export async function dirtyRows() {
  const out = { terms: [], categories: [], kv: [] };
  if (S.backend === 'sqlite') {
    try {
      for (const r of await query(SELECT_DIRTY_TERMS)) {
        remember(collected.terms, r.id, TERM_PUSHED.map((c) => r[c] ?? null));
        out.terms.push(rowToTerm(r));
      }
      for (const r of await query(SELECT_DIRTY_CATEGORIES)) {
        remember(collected.categories, r.id, [r.data ?? null, r.sort ?? null, r.updated_at ?? null, r.deleted_at ?? null]);
        let data = null;
        try {
          data = JSON.parse(r.data);
        } catch {
          data = null;
        }
        out.categories.push({ id: r.id, data, sort: r.sort, updatedAt: r.updated_at, deletedAt: r.deleted_at });
      }
      for (const r of await query(SELECT_DIRTY_KV)) {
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
  const byId = byIdOf(lsParse(KEYS.terms, []));
  for (const id of q.t) {
    const t = byId.get(id);
    if (t) {
      remember(collected.terms, id, { live: snapOf(t) });
      out.terms.push(t);
    } else if (tb[id]) {
      remember(collected.terms, id, { tomb: tb[id] });
      out.terms.push({ id, deletedAt: tb[id], updatedAt: tb[id] });
    }
  }
  const now = isoNow();
  for (const key of q.k) {
    const value = lsText(key);
    remember(collected.kv, key, value);
    out.kv.push({ key, value, updatedAt: q.kt[key] || now });
  }
  return out;
}

/** Clears the push marks of pushed items ({tbl, id} or {tbl: 'kv', key}) that did not change since collected. */
export async function markSynced(items) {
  if (!Array.isArray(items) || !items.length) return;
  if (S.backend === 'sqlite') {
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
  const byId = byIdOf(lsParse(KEYS.terms, []));
  let tombsChanged = false;
  for (const it of items) {
    if (!it) continue;
    if (it.tbl === 'terms' && collected.terms.has(it.id)) {
      const was = collected.terms.get(it.id);
      collected.terms.delete(it.id);
      const t = byId.get(it.id);
      const unchanged = t ? !!was.live && matches(t, was.live) : !!tb[it.id] && !was.live && was.tomb === tb[it.id];
      if (!unchanged) continue;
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

/**
 * Marks every entry (live and deleted) and the synced key-value rows for push, so that a new sync code's
 * cloud copy receives the whole dictionary. What a pass in flight collected is forgotten, so that pass
 * cannot clear these marks. The browser backend marks the deletions it holds tombstones of (a deletion's
 * tombstone is dropped once its push is taken, and recorded again when the deletion comes back pulled).
 */
export async function markAllForPush() {
  collected.terms.clear();
  collected.categories.clear();
  collected.kv.clear();
  if (S.backend === 'sqlite') {
    try {
      await batch([[MARK_ALL_TERMS, []], [MARK_ALL_KV, [...SYNC_KV]]]);
    } catch (e) {
      warn('[sync] markAllForPush 失败', errorText(e));
    }
    return;
  }
  const q = queue();
  const list = lsParse(KEYS.terms, []);
  for (const t of Array.isArray(list) ? list : []) if (hasId(t)) enqueue(q.t, t.id);
  for (const id of Object.keys(tombs())) enqueue(q.t, id);
  for (const key of SYNC_KV) {
    if (lsText(key) == null || q.k.includes(key)) continue; // a queued key keeps what its write recorded
    enqueue(q.k, key);
    if (!q.kt[key]) q.kt[key] = UNKNOWN_TIME;
  }
  saveQueue();
}
