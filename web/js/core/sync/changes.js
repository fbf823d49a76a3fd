// Pulled changes are outside input: each one is checked before the store sees it. A change that fails a
// check is skipped (it counts as applied and does not hold the cursor); its reason is logged, never its
// content. A valid change reaches the store in a clean copy: times in one canonical form, an entry stored
// under the change's id (never its data's), a category record of the category shape.
import { SYNC_KV } from '../store.js';
import { isObj } from '../util.js';

const TABLES = new Set(['terms', 'kv', 'categories']);
const ISO_TIME = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}(:\d{2}(\.\d{1,9})?)?(Z|[+-]\d{2}:\d{2})$/;
const CATEGORY_TEXTS = ['zh', 'en', 'icon', 'promptZh', 'promptEn'];

/** An ISO time in the page's own form (UTC with milliseconds), or null when `v` is none. */
export function isoTime(v) {
  if (typeof v !== 'string' || !ISO_TIME.test(v)) return null;
  const ms = Date.parse(v);
  return Number.isFinite(ms) ? new Date(ms).toISOString() : null;
}

/** The change's `server_seq` when it is a safe non-negative integer, else null (it does not move the cursor). */
export function seqOf(change) {
  const s = isObj(change) ? change.server_seq : undefined;
  return Number.isSafeInteger(s) && s >= 0 ? s : null;
}

function isCategory(d) {
  if (!isObj(d)) return false;
  if (CATEGORY_TEXTS.some((k) => d[k] !== undefined && typeof d[k] !== 'string')) return false;
  if (d.custom !== undefined && typeof d.custom !== 'boolean') return false;
  return d.sort === undefined || Number.isFinite(d.sort);
}

function isListText(v) {
  if (Array.isArray(v)) return true;
  if (typeof v !== 'string') return false;
  try {
    return Array.isArray(JSON.parse(v));
  } catch {
    return false;
  }
}

/**
 * {change, seq} for a change the store may apply, or {reason, seq} for one to skip. `seq` is the
 * change's number when it may move the cursor, else null.
 */
export function checkChange(raw) {
  const seq = seqOf(raw);
  if (!isObj(raw)) return { reason: 'not an object', seq };
  const { tbl, id } = raw;
  if (!TABLES.has(tbl)) return { reason: 'unknown table', seq };
  if (typeof id !== 'string' || id === '') return { reason: 'no id', seq };
  const change = { tbl, id, data: raw.data ?? null, server_seq: seq ?? 0 };
  const up = isoTime(raw.updated_at);
  if (up) change.updated_at = up;
  if (raw.deleted_at != null) {
    const del = isoTime(raw.deleted_at);
    if (!del) return { reason: 'deletion without a time', seq };
    change.deleted_at = del;
    change.data = null;
    return { change, seq };
  }
  if (change.data === null) return { change, seq }; // nothing to apply; the store answers true
  if (tbl === 'terms') {
    const d = change.data;
    if (!isObj(d) || typeof d.term !== 'string' || d.term.trim() === '') return { reason: 'entry without a name', seq };
    // The members only a database row carries stay behind: they describe that device's row, not the entry.
    const { dirty, serverSeq, deletedAt, ...entry } = d;
    change.data = { ...entry, id };
    const at = up || isoTime(d.updatedAt);
    if (at) change.data.updatedAt = at;
    else delete change.data.updatedAt;
  } else if (tbl === 'categories') {
    if (!isCategory(change.data)) return { reason: 'not a category', seq };
    change.data = { ...change.data, id };
  } else {
    if (!SYNC_KV.includes(id)) return { reason: 'key not synced', seq };
    if (!isListText(change.data)) return { reason: 'value is not a list', seq };
  }
  return { change, seq };
}
