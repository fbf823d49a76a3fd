// Entries as the store sees them: the snaps that decide whether an entry is worth writing (store/snap.js), the
// mapping between a row of `terms` and an entry object, and the sixteen parameters of an entry write.
import { isObj } from '../util.js';
import { snapOf, matches, matchesIn, plainKeysOnly, walkMark } from './snap.js';

const same = Object.is;

export { snapOf, matches, sameSnap } from './snap.js';

export const jsonOf = (v) => JSON.stringify(v);

/** An entry the store can key: an object with a non-empty id. */
export const hasId = (t) => isObj(t) && t.id != null && t.id !== '';

// Characters JSON.stringify writes as more than themselves: the quote, the backslash, control characters
// and surrogates (a lone one is escaped).
const NEEDS_ESCAPE = /["\\\u0000-\u001f\ud800-\udfff]/;

// The length of JSON.stringify(v), or undefined when it writes nothing; strings without characters to
// escape, numbers, booleans and null are measured without writing them.
function valueLength(v) {
  switch (typeof v) {
    case 'string':
      return NEEDS_ESCAPE.test(v) ? jsonOf(v).length : v.length + 2;
    case 'number':
      return Number.isFinite(v) ? String(v).length : 4;
    case 'boolean':
      return v ? 4 : 5;
    case 'object':
      if (v === null) return 4;
      break;
    default:
      break;
  }
  const s = jsonOf(v);
  return s === undefined ? undefined : s.length;
}

/**
 * The length of the entry's JSON text. `known` may give the lengths of members whose JSON text is known
 * already (the columns an entry was read from), which are then not serialised again.
 */
export function jsonLength(t, known) {
  let len = 2;
  let n = 0;
  for (const k of Object.keys(t)) {
    let size = known ? known[k] : undefined;
    if (size === undefined) {
      size = valueLength(t[k]);
      if (size === undefined) continue;
    }
    len += valueLength(k) + 1 + size;
    n += 1;
  }
  if (n > 1) len += n - 1;
  return len;
}

// A JSON column parsed; when `known` is given and the text is kept as it stands, its length is noted
// under `member` (the entry member's JSON text is then that text, as the store writes it).
function parseColumn(text, fallback, ok, known, member) {
  if (text == null) return fallback;
  try {
    const v = JSON.parse(text);
    if (!ok(v)) return fallback;
    if (known) known[member] = text.length;
    return v;
  } catch {
    return fallback;
  }
}

export function rowToTerm(r, known) {
  return {
    id: r.id,
    term: r.term,
    categoryId: r.category_id || 'term',
    lang: r.lang || 'zh',
    fields: parseColumn(r.fields, {}, isObj, known, 'fields'),
    versions: parseColumn(r.versions, {}, isObj, known, 'versions'),
    versionMeta: parseColumn(r.version_meta, {}, isObj, known, 'versionMeta'),
    tags: parseColumn(r.tags, [], Array.isArray, known, 'tags'),
    pinned: !!r.pinned,
    createdAt: r.created_at ?? null,
    updatedAt: r.updated_at ?? null,
    lastViewedAt: r.last_viewed_at ?? null,
    viewCount: r.view_count ?? 0,
    generationMs: r.generation_ms ?? null,
    usage: parseColumn(r.usage, null, () => true, known, 'usage'),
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

// Members whose JSON text is a write parameter, with the parameter's place (termParams): the text stands
// for the member's own when the member is truthy (else the parameter is the empty value's text).
const PARAM_TEXTS = [['fields', 4], ['versions', 5], ['versionMeta', 6], ['tags', 7], ['usage', 14]];

/** The length of the entry's JSON text, reusing the JSON texts of its write parameters `p`. */
export function paramJsonLength(t, p) {
  const known = {};
  for (const [member, at] of PARAM_TEXTS) if (t[member] && typeof p[at] === 'string') known[member] = p[at].length;
  return jsonLength(t, known);
}

// The place of each snap in the last walk over a baseline: for a baseline (the Map), the id met at each
// index of the entries array that walk went over and the snap the baseline holds for it once the walk's
// write has landed (undefined where the walk left it to a lookup: a repeated id, an element without id).
// A save of the same array again, the usual case, then finds each snap at its index, reading two arrays in
// order, instead of by a lookup that reads the id and a bucket of the Map for every entry. A place counts
// only while it is the baseline's own snap: the places of a baseline are settled when the walk's changes
// have reached it (at once when there were none), unsettled while they are on their way (and stay so when
// they fail), and a baseline whose size changed since they were settled has none; a baseline is changed
// in place only by the two walks themselves (the entry write and the browser queue), every other change
// replaces it whole.
const places = new WeakMap();

// A large library does not fit in the processor's caches, and a walk that compares one entry after another
// waits on memory at each object it enters: the entry, its fields, its versions and their languages, the
// notes of its versions. While one entry is compared, the walk already reads those objects of the entry
// WARM_AHEAD places further on, so that their loads are on their way from memory together rather than one
// after another. Reading them only reads: what the walk decides does not depend on it.
const WARM_AHEAD = 4;
// Enters `o` when it is an object: looking up a member that data objects inherit reads the object itself
// (looking up a key that no object holds gained nothing when measured). Answers a count so that the read
// is not left out.
const enter = (o) => (isObj(o) && o.constructor !== undefined ? 1 : 0);
function warm(t) {
  const v = t.versions;
  const m = t.versionMeta;
  let n = enter(t.fields);
  // the dictionary's two languages
  if (isObj(v)) n += enter(v.zh) + enter(v.en);
  if (isObj(m)) n += enter(m.zh) + enter(m.en);
  return n;
}

/**
 * One walk of a save over the entries array `list` against the baseline `base`, with a mark of its own
 * (walkMark). `skipUnchanged(p)` passes from index `p` over the entries that still hold their snaps'
 * versions: it marks those snaps, counts them (`met`) and adds up the JSON lengths noted on them (`len`;
 * `lengthKnown` turns false at one without). It stops at the first entry it cannot pass (no id, an id the
 * baseline does not hold or that was met already, a changed one) and answers its index, or the array's
 * length; that entry is the caller's, which finds its snap with `snapAt` and says with `place` what the
 * baseline will hold for it. Whether the quick walk may run (plainKeysOnly) is asked once a call. The
 * common case runs in a loop of its own, free of the code of the rare ones: an engine that has optimised
 * a loop leaves the optimised code at the first step it never saw run, and a save with one changed entry
 * would otherwise go on through the rest of the library that way.
 */
export class EntryWalk {
  constructor(base, list) {
    this.base = base;
    this.list = list;
    this.mark = walkMark();
    this.met = 0;
    this.len = 0;
    this.lengthKnown = true;
    this.warmed = 0; // the count of warm()'s reads, kept only so that they are not left out
    let at = places.get(base);
    if (at === undefined || !at.settled || at.size !== base.size) {
      at = { ids: new Array(list.length), snaps: new Array(list.length), settled: false, size: 0 };
      places.set(base, at);
    }
    at.settled = false;
    this.places = at;
  }

  /** The baseline's snap for the entry `t` at index `p` (undefined when it holds none). */
  snapAt(t, p) {
    const at = this.places;
    const snap = same(t.id, at.ids[p]) ? at.snaps[p] : undefined;
    return snap !== undefined ? snap : this.base.get(t.id);
  }

  /** What the baseline will hold for index `p` once this walk's write has landed: `snap` for `id`. */
  place(p, id, snap) {
    const at = this.places;
    if (!same(at.ids[p], id)) at.ids[p] = id;
    if (at.snaps[p] !== snap) at.snaps[p] = snap;
  }

  skipUnchanged(from) {
    const list = this.list;
    const base = this.base;
    const mark = this.mark;
    const ids = this.places.ids;
    const snaps = this.places.snaps;
    const quick = plainKeysOnly();
    let met = this.met;
    let len = this.len;
    let lengthKnown = this.lengthKnown;
    let warmed = this.warmed;
    let p = from;
    for (; p < list.length; p++) {
      if (p + WARM_AHEAD < list.length) {
        const ahead = list[p + WARM_AHEAD];
        if (isObj(ahead)) warmed += warm(ahead);
      }
      const t = list[p];
      if (!hasId(t)) break;
      const id = t.id;
      let old = same(id, ids[p]) ? snaps[p] : undefined;
      if (old === undefined) old = base.get(id);
      if (old === undefined || old.seen === mark || !matchesIn(t, old, quick)) break;
      old.seen = mark;
      met += 1;
      if (old.len === undefined) lengthKnown = false;
      else len += old.len;
      if (snaps[p] !== old || !same(ids[p], id)) {
        ids[p] = id;
        snaps[p] = old;
      }
    }
    this.met = met;
    this.len = len;
    this.lengthKnown = lengthKnown;
    this.warmed = warmed;
    return p;
  }

  /** The walk's changes have reached its baseline (or there were none): its places count from now on. */
  settle() {
    const at = this.places;
    const n = this.list.length;
    if (at.ids.length !== n) {
      at.ids.length = n;
      at.snaps.length = n;
    }
    at.size = this.base.size;
    at.settled = true;
  }
}

/**
 * Entry id -> snap for every keyed element of `list` (the first of a repeated id). Snaps of `prev` that
 * still match are kept rather than taken again.
 */
export function buildBaseline(list, prev) {
  const next = new Map();
  if (!Array.isArray(list)) return next;
  for (const t of list) {
    if (!hasId(t) || next.has(t.id)) continue;
    const old = prev ? prev.get(t.id) : undefined;
    next.set(t.id, old !== undefined && matches(t, old) ? old : snapOf(t));
  }
  return next;
}

/** Entry id -> entry for every keyed element of `list` (the first of a repeated id). */
export function byIdOf(list) {
  const byId = new Map();
  if (Array.isArray(list)) for (const t of list) if (hasId(t) && !byId.has(t.id)) byId.set(t.id, t);
  return byId;
}
