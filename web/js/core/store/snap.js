// Whether an entry changed since it was last stored, without serialising it.
//
// An entry's compared parts are updatedAt, term, categoryId (or empty), pinned (1 or 0) and the JSON texts
// of fields ({} when absent), tags ([]), versions ({}) and versionMeta ({}); any other field alone never
// makes an entry worth writing. A snap is the store's own copy of those parts, taken when the entry was
// stored. Entries are changed in place, so a snap never shares an object with the entry; it shares only
// strings, which cannot change. Two entries compare equal exactly when their JSON texts would: members in
// key order, members whose value JSON drops (undefined, functions, symbols) left out, undefined in arrays
// and non-finite numbers as null, -0 as 0, toJSON and the wrappers of primitives applied. The scalar parts
// compare as the texts they join into.

const OMIT = Symbol('omit');
const NO_OBJECT = Object.freeze({});
const NO_ARRAY = Object.freeze([]);

/** An object's members as JSON keeps them: keys in order and their copied values. */
class Members {
  constructor(keys, vals) {
    this.keys = keys;
    this.vals = vals;
  }
}

/** The stored copy of an entry's compared parts. */
export class Snap {
  constructor(t) {
    this.u = text(t.updatedAt);
    this.n = text(t.term);
    this.c = text(t.categoryId || '');
    this.p = t.pinned ? 1 : 0;
    this.f = copy(part(t.fields, NO_OBJECT));
    this.g = copy(part(t.tags, NO_ARRAY));
    this.v = copy(part(t.versions, NO_OBJECT));
    this.m = copy(part(t.versionMeta, NO_OBJECT));
  }
}

const text = (x) => (x == null ? '' : typeof x === 'string' ? x : `${x}`);

const OBJECT_PROTO = Object.prototype;
const ARRAY_PROTO = Array.prototype;
const hasOwn = Object.prototype.hasOwnProperty;

// The value JSON serialises in place of `v` found under `key`: OMIT when it writes nothing there.
function norm(v, key) {
  if (typeof v === 'string') return v;
  if (v !== null && (typeof v === 'object' || typeof v === 'function' || typeof v === 'bigint') && typeof v.toJSON === 'function') {
    v = v.toJSON(typeof key === 'number' ? String(key) : key);
  }
  if (typeof v === 'object' && v !== null) {
    const proto = Object.getPrototypeOf(v);
    if (proto === OBJECT_PROTO || proto === ARRAY_PROTO) return v; // plain data, the common case
    if (v instanceof Number) v = Number(v);
    else if (v instanceof String) v = String(v);
    else if (v instanceof Boolean || (typeof BigInt === 'function' && v instanceof BigInt)) v = v.valueOf();
  }
  switch (typeof v) {
    case 'string':
    case 'boolean':
      return v;
    case 'number':
      return Number.isFinite(v) ? v + 0 : null;
    case 'bigint':
      throw new TypeError('Do not know how to serialize a BigInt');
    case 'object':
      return v;
    default:
      return OMIT;
  }
}

// A top-level part: absent, or written as nothing, counts as its empty value.
function part(v, empty) {
  if (v == null) return empty;
  const n = norm(v, '');
  return n === OMIT ? empty : n;
}

// Copies a normalised value.
function copy(n) {
  if (n === null || typeof n !== 'object') return n;
  if (Array.isArray(n)) {
    const out = new Array(n.length);
    for (let i = 0; i < n.length; i++) {
      const x = norm(n[i], i);
      out[i] = x === OMIT ? null : copy(x);
    }
    return out;
  }
  const keys = [];
  const vals = [];
  for (const k of Object.keys(n)) {
    const x = norm(n[k], k);
    if (x === OMIT) continue;
    keys.push(k);
    vals.push(copy(x));
  }
  return new Members(keys, vals);
}

// Whether the normalised live value `n` serialises as the copy `c` does.
function same(n, c) {
  if (n === null || typeof n !== 'object') return n === c;
  if (Array.isArray(n)) {
    if (!Array.isArray(c) || c.length !== n.length) return false;
    for (let i = 0; i < n.length; i++) {
      const v = n[i];
      if (typeof v === 'string') {
        if (v !== c[i]) return false;
        continue;
      }
      const x = norm(v, i);
      if (!same(x === OMIT ? null : x, c[i])) return false;
    }
    return true;
  }
  if (!(c instanceof Members)) return false;
  const { keys, vals } = c;
  let j = 0;
  for (const k in n) {
    if (!hasOwn.call(n, k)) continue;
    const v = n[k];
    if (typeof v === 'string') {
      if (keys[j] !== k || vals[j] !== v) return false;
      j += 1;
      continue;
    }
    const x = norm(v, k);
    if (x === OMIT) continue;
    if (j >= keys.length || keys[j] !== k || !same(x, vals[j])) return false;
    j += 1;
  }
  return j === keys.length;
}

/** The snap of an entry as it is now. */
export const snapOf = (t) => new Snap(t);

/** Whether `t` holds the version `s` was taken of (false when there is no snap). */
export function matches(t, s) {
  return (
    s instanceof Snap &&
    s.u === text(t.updatedAt) &&
    s.n === text(t.term) &&
    s.c === text(t.categoryId || '') &&
    s.p === (t.pinned ? 1 : 0) &&
    same(part(t.fields, NO_OBJECT), s.f) &&
    same(part(t.versions, NO_OBJECT), s.v) &&
    same(part(t.tags, NO_ARRAY), s.g) &&
    same(part(t.versionMeta, NO_OBJECT), s.m)
  );
}

function copiesEqual(a, b) {
  if (a === b) return true;
  if (a === null || b === null || typeof a !== 'object' || typeof b !== 'object') return false;
  if (Array.isArray(a)) {
    if (!Array.isArray(b) || a.length !== b.length) return false;
    for (let i = 0; i < a.length; i++) if (!copiesEqual(a[i], b[i])) return false;
    return true;
  }
  if (!(a instanceof Members) || !(b instanceof Members) || a.keys.length !== b.keys.length) return false;
  for (let i = 0; i < a.keys.length; i++) if (a.keys[i] !== b.keys[i] || !copiesEqual(a.vals[i], b.vals[i])) return false;
  return true;
}

/** Whether two snaps were taken of the same version. */
export function sameSnap(a, b) {
  if (a === b) return true;
  if (!(a instanceof Snap) || !(b instanceof Snap)) return false;
  return a.u === b.u && a.n === b.n && a.c === b.c && a.p === b.p &&
    copiesEqual(a.f, b.f) && copiesEqual(a.g, b.g) && copiesEqual(a.v, b.v) && copiesEqual(a.m, b.m);
}
