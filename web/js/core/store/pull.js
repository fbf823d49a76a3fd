// Applying pulled changes, on either backend, without marking them for push. A change never replaces a
// local change that still waits for its push and is newer (the statements or the checks below decide it);
// such a change is skipped and counts as applied. A pulled entry that clashes by name with another live
// local entry is settled by the rule of store/clash.js.
//
// applyRemoteAll applies a run of changes in order and answers how many from the front were applied (it
// stops at the first failure), as applying them one by one would, but in few commands: the database
// backend sends them in batches of PULL_BATCH (one transaction each; a batch that fails is applied again
// change by change, which settles name clashes and finds the failing change), and the browser backend
// reads and writes the stored entries once for the whole run.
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

export const PULL_BATCH = 500;

const catOf = (t) => t.categoryId || 'term';

/** Applies one pulled change; true when applied or skipped by rule, false on failure. */
export async function applyRemote(change) {
  if (!isObj(change)) return true;
  return S.backend === 'sqlite' ? applySqlite(change) : applyLocalAll([change]) === 1;
}

/** Applies pulled changes in order; answers how many from the front were applied or skipped by rule. */
export async function applyRemoteAll(changes) {
  const list = Array.isArray(changes) ? changes : [];
  return S.backend === 'sqlite' ? applySqliteAll(list) : applyLocalAll(list);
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

// The statements of one change (none when there is nothing to write), and the entries it touches.
function statementsOf(change, stmts, notes) {
  if (!isObj(change)) return;
  const { tbl, id } = change;
  const seq = change.server_seq || 0;
  const up = change.updated_at || isoNow();
  if (tbl === 'terms') {
    if (change.deleted_at) {
      stmts.push([PULL_TERM_DELETE, [change.deleted_at, up, seq, id, up]]);
      notes.push([id, 'del']);
    } else if (isObj(change.data)) {
      stmts.push([PULL_TERM, [...termParams({ ...change.data, id }, up), seq]]);
      notes.push([id, 'up']);
    }
  } else if (tbl === 'kv') {
    if (change.data == null || !SYNC_KV.includes(id)) return;
    stmts.push([PULL_KV, [id, typeof change.data === 'string' ? change.data : jsonOf(change.data), up, seq]]);
  } else if (tbl === 'categories') {
    if (change.deleted_at) stmts.push([PULL_CATEGORY_DELETE, [change.deleted_at, up, seq, id, up]]);
    else if (isObj(change.data)) {
      const sort = Number.isFinite(change.data.sort) ? change.data.sort : 0;
      stmts.push([PULL_CATEGORY, [id, jsonOf(change.data), sort, up, seq]]);
    }
  }
}

// A change skipped by the statements' own rule is noted as applied too; the guard then keeps the local
// version, which is what the reload reads anyway.
async function applySqliteAll(changes) {
  let done = 0;
  for (let i = 0; i < changes.length; i += PULL_BATCH) {
    const chunk = changes.slice(i, i + PULL_BATCH);
    const stmts = [];
    const notes = [];
    for (const c of chunk) statementsOf(c, stmts, notes);
    try {
      if (stmts.length) await batch(stmts);
      for (const [id, kind] of notes) guardNote(id, kind);
      done += chunk.length;
    } catch {
      for (const c of chunk) {
        if (!(await applyRemote(c))) return done;
        done += 1;
      }
    }
  }
  return done;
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

// The stored entries as a working set for a run of pulled changes: slots in stored order, entries added by
// the run in front (the latest first), and lookups by id and by name within a category.
const nameKey = (t) => catOf(t) + '\u0000' + t.term;

function openEntries() {
  const list = lsParse(KEYS.terms, []);
  const slots = (Array.isArray(list) ? list : []).map((t) => ({ t }));
  const byId = new Map();
  const byName = new Map();
  for (const slot of slots) {
    if (!hasId(slot.t) || byId.has(slot.t.id)) continue;
    byId.set(slot.t.id, slot);
    if (!byName.has(nameKey(slot.t))) byName.set(nameKey(slot.t), slot);
  }
  return { slots, front: [], byId, byName, changed: false };
}

function place(w, slot, entry) {
  if (slot.t && hasId(slot.t) && w.byName.get(nameKey(slot.t)) === slot) w.byName.delete(nameKey(slot.t));
  slot.t = entry;
  if (entry && !w.byName.has(nameKey(entry))) w.byName.set(nameKey(entry), slot);
}

// Applies one entry change to the working set; tombstone, queue and guard work is collected in `after`,
// to be done once the entries are stored.
function applyEntry(w, change, after) {
  const { id } = change;
  if (!change.deleted_at && !isObj(change.data)) return;
  const up = change.updated_at || isoNow();
  const slot = w.byId.get(id);
  const localTime = slot && slot.t ? slot.t.updatedAt : after.tomb(id);
  if (after.queued(id) && localTime && String(localTime) > String(up)) return;
  if (change.deleted_at) {
    if (!(slot && slot.t) && !S.baseline.has(id)) {
      after.tombs.set(id, up);
      return;
    }
    after.notes.push([id, 'del']);
    if (slot && slot.t) place(w, slot, null);
    after.tombs.set(id, up);
    w.changed = true;
    return;
  }
  const copy = { ...change.data, id };
  if (change.updated_at) copy.updatedAt = change.updated_at;
  const holder = w.byName.get(nameKey(copy));
  if (holder && holder !== slot && holder.t) {
    const cat = catOf(copy);
    const taken = new Set();
    for (const x of [...w.front, ...w.slots]) if (x !== slot && isObj(x.t) && catOf(x.t) === cat) taken.add(x.t.term);
    const renamed = freeName(copy.term, taken);
    const now = isoNow();
    if (keepsName(copy, holder.t)) {
      after.notes.push([holder.t.id, 'up']);
      after.queue.push(holder.t.id);
      place(w, holder, { ...holder.t, term: renamed, updatedAt: now });
    } else {
      copy.term = renamed;
      copy.updatedAt = now;
      after.queue.push(id);
    }
  }
  after.notes.push([id, 'up']);
  if (slot) place(w, slot, copy);
  else {
    const fresh = { t: null };
    place(w, fresh, copy);
    w.front.push(fresh);
    w.byId.set(id, fresh);
  }
  after.tombs.set(id, null);
  w.changed = true;
}

function applyKv(change) {
  const { id } = change;
  if (change.data == null || !SYNC_KV.includes(id)) return;
  const up = change.updated_at || isoNow();
  const q = queue();
  // A pending local write wins unless the pulled change is at least as new; a queued key of an earlier
  // version has no time and keeps waiting for its push.
  if (q.k.includes(id) && !(q.kt[id] && String(q.kt[id]) <= String(up))) return;
  lsWrite(id, typeof change.data === 'string' ? change.data : jsonOf(change.data));
  q.k = q.k.filter((k) => k !== id);
  q.kt[id] = up;
  saveQueue();
}

function applyLocalAll(changes) {
  const q = queue();
  const tb = tombs();
  const queuedIds = new Set(q.t);
  const after = {
    tombs: new Map(), // id -> time, or null to drop
    queue: [],
    notes: [],
    queued: (id) => queuedIds.has(id),
    tomb: (id) => (after.tombs.has(id) ? after.tombs.get(id) : tb[id]),
  };
  let w = null;
  let firstEntry = -1;
  let done = 0;
  let current = null;
  try {
    for (const change of changes) {
      current = change;
      if (isObj(change) && change.tbl === 'terms') {
        if (!w) w = openEntries();
        if (firstEntry < 0) firstEntry = done;
        applyEntry(w, change, after);
      } else if (isObj(change) && change.tbl === 'kv') {
        applyKv(change);
      }
      done += 1;
    }
    current = null;
    if (w && w.changed) {
      const stored = [...w.front.slice().reverse(), ...w.slots].filter((x) => x.t != null).map((x) => x.t);
      lsWrite(KEYS.terms, jsonOf(stored));
      for (const [id, kind] of after.notes) guardNote(id, kind);
      // The pulled versions are what is stored now, so they are not queued; an entry renamed by a clash is.
      S.baseline = buildBaseline(stored, S.baseline);
    }
  } catch (e) {
    const c = isObj(current) ? current : { tbl: 'terms', id: '' };
    warn('[sync] applyRemote(ls) 失败', c.tbl, c.id, errorText(e));
    // The entries are stored at the end, all at once: after a failure none of the run's entry changes
    // is stored, so the count stops before the first of them.
    return firstEntry >= 0 ? Math.min(firstEntry, done) : done;
  }
  for (const [id, at] of after.tombs) {
    if (at === null) delete tb[id];
    else tb[id] = at;
  }
  for (const id of after.queue) enqueue(q.t, id);
  if (after.tombs.size) saveTombs();
  if (after.queue.length) saveQueue();
  return done;
}
