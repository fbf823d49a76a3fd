// The operations the sync pass uses: the rows waiting for a push, marking pushed rows clean, and applying
// one pulled change, on either backend.
import { errorText } from '../bridge.js';
import { isObj, isoNow } from '../util.js';
import { KEYS, SYNC_KV } from './keys.js';
import {
  SELECT_DIRTY_TERMS, SELECT_DIRTY_CATEGORIES, SELECT_DIRTY_KV, TERM_PUSHED, MARK_TERM, MARK_CATEGORY, MARK_KV,
  PULL_TERM, PULL_TERM_DELETE, PULL_KV, PULL_CATEGORY, PULL_CATEGORY_DELETE,
} from './sql.js';
import { S, warn } from './state.js';
import { jsonOf, hasId, signature, rowToTerm, termParams, buildBaseline, byIdOf } from './entries.js';
import { guardNote } from './guard.js';
import { query, exec, batch } from './sqlite.js';
import { lsParse, lsText, lsWrite, queue, tombs, saveQueue, saveTombs } from './local.js';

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
      remember(collected.terms, id, 'live:' + signature(t));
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
      const now = t ? 'live:' + signature(t) : tb[it.id] ? 'tomb:' + tb[it.id] : null;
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

/** Applies one pulled change without marking it for push; true when applied or skipped by rule, false on failure. */
export async function applyRemote(change) {
  if (!isObj(change)) return true;
  const { tbl, id } = change;
  const seq = change.server_seq || 0;
  const up = change.updated_at || isoNow();
  if (S.backend === 'sqlite') {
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
        if (at < 0 && !S.baseline.has(id)) {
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
      S.baseline = buildBaseline(arr);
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
