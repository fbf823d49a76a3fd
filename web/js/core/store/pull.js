// Applying one pulled change, on either backend, without marking it for push. A change never replaces a
// local change that still waits for its push and is newer (the statements or the checks below decide it);
// such a change is skipped and counts as applied. A pulled entry that clashes by name with another live
// local entry is settled by the rule of store/clash.js.
import { errorText } from '../bridge.js';
import { isObj, isoNow } from '../util.js';
import { KEYS, SYNC_KV } from './keys.js';
import {
  PULL_TERM, PULL_TERM_RENAMED, PULL_TERM_DELETE, PULL_KV, PULL_CATEGORY, PULL_CATEGORY_DELETE,
  SELECT_NAME_HOLDER, SELECT_NAMES_FROM, RENAME_TERM,
} from './sql.js';
import { S, warn } from './state.js';
import { jsonOf, hasId, termParams, buildBaseline } from './entries.js';
import { guardNote } from './guard.js';
import { query, exec, batch } from './sqlite.js';
import { lsParse, lsWrite, queue, tombs, saveQueue, saveTombs, enqueue } from './local.js';
import { keepsName, freeName, renamedPrefix, isNameClash } from './clash.js';

const catOf = (t) => t.categoryId || 'term';

/** Applies one pulled change; true when applied or skipped by rule, false on failure. */
export async function applyRemote(change) {
  if (!isObj(change)) return true;
  return S.backend === 'sqlite' ? applySqlite(change) : applyLocal(change);
}

// ---- database backend ----

async function applySqlite(change) {
  const { tbl, id } = change;
  const seq = change.server_seq || 0;
  const up = change.updated_at || isoNow();
  try {
    if (tbl === 'terms') {
      if (change.deleted_at) {
        const n = await exec(PULL_TERM_DELETE, [change.deleted_at, up, seq, id, up]);
        if (n > 0) guardNote(id, 'del');
      } else if (isObj(change.data)) {
        const data = { ...change.data, id };
        try {
          const n = await exec(PULL_TERM, [...termParams(data, up), seq]);
          if (n > 0) guardNote(id, 'up');
        } catch (e) {
          if (!isNameClash(errorText(e))) throw e;
          await settleClashSqlite(data, up, seq);
        }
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

// The pulled entry `data` (its id the change's) clashes by name with another live entry. One batch renames
// the loser and stores the pulled entry, so the two never stand half-settled. Throws on failure.
async function settleClashSqlite(data, up, seq) {
  const name = data.term;
  const cat = catOf(data);
  const holder = (await query(SELECT_NAME_HOLDER, [name, cat, data.id]))[0];
  if (!holder) throw new Error('name clash without a holder');
  const prefix = renamedPrefix(name);
  const taken = new Set((await query(SELECT_NAMES_FROM, [cat, prefix.length, prefix])).map((r) => r.term));
  const renamed = freeName(name, taken);
  const now = isoNow();
  const pulledTime = data.updatedAt || up;
  if (keepsName({ id: data.id, updatedAt: pulledTime }, { id: holder.id, updatedAt: holder.updated_at })) {
    await batch([[RENAME_TERM, [renamed, now, holder.id]], [PULL_TERM, [...termParams(data, up), seq]]]);
    guardNote(holder.id, 'up');
  } else {
    await batch([[PULL_TERM_RENAMED, [...termParams({ ...data, term: renamed, updatedAt: now }, now), seq]]]);
  }
  guardNote(data.id, 'up');
}

// ---- browser backend ----

async function applyLocal(change) {
  const { tbl, id } = change;
  const up = change.updated_at || isoNow();
  try {
    if (tbl === 'terms') return applyLocalTerm(change, id, up);
    if (tbl === 'kv') {
      if (change.data == null || !SYNC_KV.includes(id)) return true;
      const q = queue();
      // A pending local write wins unless the pulled change is at least as new; a queued key of an
      // earlier version has no time and keeps waiting for its push.
      if (q.k.includes(id) && !(q.kt[id] && String(q.kt[id]) <= String(up))) return true;
      lsWrite(id, typeof change.data === 'string' ? change.data : jsonOf(change.data));
      q.k = q.k.filter((k) => k !== id);
      q.kt[id] = up;
      saveQueue();
      return true;
    }
    return true;
  } catch (e) {
    warn('[sync] applyRemote(ls) 失败', tbl, id, errorText(e));
    return false;
  }
}

function applyLocalTerm(change, id, up) {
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
    const copy = { ...change.data, id };
    if (change.updated_at) copy.updatedAt = change.updated_at;
    settleClashLocal(arr, at, copy, q);
    guardNote(id, 'up');
    if (at >= 0) arr[at] = copy;
    else arr.unshift(copy);
    delete tb[id];
  }
  lsWrite(KEYS.terms, jsonOf(arr));
  saveTombs();
  // The pulled version is what is stored now, so it is not queued; an entry renamed by a clash is.
  S.baseline = buildBaseline(arr);
  saveQueue();
  return true;
}

// Settles a name clash of the pulled entry `copy` (about to replace arr[at], or be added) in place.
function settleClashLocal(arr, at, copy, q) {
  const cat = catOf(copy);
  const h = arr.findIndex((t, i) => i !== at && hasId(t) && t.id !== copy.id && t.term === copy.term && catOf(t) === cat);
  if (h < 0) return;
  const holder = arr[h];
  const taken = new Set(arr.filter((t, i) => i !== at && isObj(t) && catOf(t) === cat).map((t) => t.term));
  const renamed = freeName(copy.term, taken);
  const now = isoNow();
  if (keepsName(copy, holder)) {
    guardNote(holder.id, 'up');
    arr[h] = { ...holder, term: renamed, updatedAt: now };
    enqueue(q.t, holder.id);
  } else {
    copy.term = renamed;
    copy.updatedAt = now;
    enqueue(q.t, copy.id);
  }
}
