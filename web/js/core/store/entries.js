// Entries as the store sees them: the signature that decides whether an entry is worth writing, the
// mapping between a row of `terms` and an entry object, and the sixteen parameters of an entry write.
import { isObj } from '../util.js';

export const jsonOf = (v) => JSON.stringify(v);

/** An entry the store can key: an object with a non-empty id. */
export const hasId = (t) => isObj(t) && t.id != null && t.id !== '';

/**
 * The signature (the fields whose change makes an entry worth writing) and, on request, the length of the
 * entry's JSON text, computed from the same pieces.
 */
export function measure(t, withLength) {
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

export const signature = (t) => measure(t, false).sig;

function parseColumn(text, fallback, ok) {
  if (text == null) return fallback;
  try {
    const v = JSON.parse(text);
    return ok(v) ? v : fallback;
  } catch {
    return fallback;
  }
}

export function rowToTerm(r) {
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

/** The sixteen parameters of an entry write; `now` stands in for missing times. */
export function termParams(t, now) {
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

/** Entry id -> signature for every keyed element of `list` (the first of a repeated id). */
export function buildBaseline(list) {
  const next = new Map();
  if (!Array.isArray(list)) return next;
  for (const t of list) if (hasId(t) && !next.has(t.id)) next.set(t.id, signature(t));
  return next;
}

/** Entry id -> entry for every keyed element of `list` (the first of a repeated id). */
export function byIdOf(list) {
  const byId = new Map();
  if (Array.isArray(list)) for (const t of list) if (hasId(t) && !byId.has(t.id)) byId.set(t.id, t);
  return byId;
}
