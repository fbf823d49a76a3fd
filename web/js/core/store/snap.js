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

// A copy is one flat list of tokens, the four object parts one after another. A value is written as
// itself when it is a string, a finite number, a boolean or null; an array as ARRAY, its length and its
// elements; an object as OBJECT, the number of members JSON keeps, and each such member's key and value.
// The markers are the module's own objects, so no live value is ever === a marker: a live member that is
// === its token is a string, number, boolean or null that JSON writes alike, the quick accept of the walk.
const ARRAY = Object.freeze({ token: 'array' });
const OBJECT = Object.freeze({ token: 'object' });

/**
 * The stored copy of an entry's compared parts. Besides the copy it carries two notes of the store's own:
 * `len`, the length of the entry's JSON text in that version (undefined when not measured), and `seen`,
 * the mark of the last walk over an entries array that met its id (see walkMark).
 */
export class Snap {
  constructor(t) {
    this.len = undefined;
    this.seen = 0;
    this.u = text(t.updatedAt);
    this.n = text(t.term);
    this.c = text(t.categoryId || '');
    this.p = t.pinned ? 1 : 0;
    const out = [];
    put(part(t.fields, NO_OBJECT), out);
    put(part(t.versions, NO_OBJECT), out);
    put(part(t.tags, NO_ARRAY), out);
    put(part(t.versionMeta, NO_OBJECT), out);
    this.k = out;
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

// Appends the tokens of a normalised value.
function put(n, out) {
  if (n === null || typeof n !== 'object') {
    out.push(n);
    return;
  }
  if (Array.isArray(n)) {
    out.push(ARRAY, n.length);
    for (let i = 0; i < n.length; i++) {
      const x = norm(n[i], i);
      put(x === OMIT ? null : x, out);
    }
    return;
  }
  out.push(OBJECT, 0);
  const at = out.length - 1;
  let count = 0;
  for (const k of Object.keys(n)) {
    const x = norm(n[k], k);
    if (x === OMIT) continue;
    out.push(k);
    put(x, out);
    count += 1;
  }
  out[at] = count;
}

// Whether the normalised live value `n` serialises as the tokens of `c` from `i` do: the index after
// them, or -1.
function walk(n, c, i) {
  if (n === null || typeof n !== 'object') return n === c[i] ? i + 1 : -1;
  if (Array.isArray(n)) return c[i] === ARRAY ? walkArray(n, c, i + 1) : -1;
  return c[i] === OBJECT ? walkMembers(n, c, i + 1) : -1;
}

function walkArray(n, c, i) {
  const len = n.length;
  if (c[i] !== len) return -1;
  i += 1;
  for (let k = 0; k < len; k++) {
    const v = n[k];
    if (v === c[i]) {
      i += 1;
      continue;
    }
    const x = norm(v, k);
    i = walk(x === OMIT ? null : x, c, i);
    if (i < 0) return -1;
  }
  return i;
}

function walkMembers(n, c, i) {
  let left = c[i];
  i += 1;
  for (const k in n) {
    if (!hasOwn.call(n, k)) continue;
    const v = n[k];
    if (left > 0 && c[i] === k) {
      if (v === c[i + 1]) {
        i += 2;
        left -= 1;
        continue;
      }
    }
    const x = norm(v, k);
    if (x === OMIT) continue;
    if (left === 0 || c[i] !== k) return -1;
    i = walk(x, c, i + 1);
    if (i < 0) return -1;
    left -= 1;
  }
  return left === 0 ? i : -1;
}

// ---- the quick walk ----
//
// What nearly every entry is made of: plain objects (of Object.prototype) and plain arrays, neither with a
// toJSON, holding strings, numbers, booleans and null. Over those a walk needs no normalising: a member
// that is the very value of its token writes the same JSON, so the quick walk only compares each member's
// key and value with the tokens, and a member that matches costs nothing more. It answers the index after the
// tokens, -1 when the texts certainly differ, and UNSURE as soon as it meets anything else (another key, a
// member that is not its token's value and is no plain object or array, a toJSON); the full walk above
// then decides the whole entry. Its for-in meets only own keys: it runs only while Object.prototype has no
// enumerable member, and every object it enters has that prototype. Values are compared with Object.is:
// it tells the same value without reading the string it refers to (=== reads it to rule out NaN, which
// costs a cache miss per member of a large library), and what it tells apart from === (NaN, -0) is
// never a token, so such a member goes to the full walk.

const UNSURE = -2;
const protoOf = Object.getPrototypeOf;
const same = Object.is;

/** Whether Object.prototype has no enumerable member, which the quick walk needs. */
export function plainKeysOnly() {
  for (const k in OBJECT_PROTO) return false;
  return true;
}

// A plain object without toJSON: one whose JSON text is that of its own enumerable members.
const plainObject = (v) => typeof v === 'object' && v !== null && protoOf(v) === OBJECT_PROTO && typeof v.toJSON !== 'function';

// `v` (an object) against the tokens of `c` from `i`.
function quickValue(v, c, i) {
  const w = c[i];
  if (w === OBJECT) {
    if (!plainObject(v)) return UNSURE;
    return quickMembers(v, c, i + 1);
  }
  if (w === ARRAY) {
    if (protoOf(v) !== ARRAY_PROTO || !Array.isArray(v) || typeof v.toJSON === 'function') return UNSURE;
    return quickArray(v, c, i + 1);
  }
  return UNSURE;
}

// The members of a plain object; `c[i]` is their count. Nested plain objects are walked here too.
function quickMembers(n, c, i) {
  let left = c[i];
  i += 1;
  for (const k in n) {
    if (left === 0 || c[i] !== k) return UNSURE;
    const v = n[k];
    const w = c[i + 1];
    if (same(v, w)) {
      i += 2;
      left -= 1;
      continue;
    }
    if (typeof v !== 'object' || v === null) return UNSURE;
    const plain = w === OBJECT && plainObject(v);
    i = plain ? quickMembers(v, c, i + 2) : quickValue(v, c, i + 1);
    if (i < 0) return i;
    left -= 1;
  }
  return left === 0 ? i : -1;
}

// The elements of a plain array; `c[i]` is its length.
function quickArray(n, c, i) {
  const len = n.length;
  if (c[i] !== len) return -1;
  i += 1;
  for (let k = 0; k < len; k++) {
    const v = n[k];
    if (same(v, c[i])) {
      i += 1;
      continue;
    }
    if (typeof v !== 'object' || v === null) return UNSURE;
    i = quickValue(v, c, i);
    if (i < 0) return i;
  }
  return i;
}

// A top-level part: one that is absent or no object is left to the full walk.
const quickPart = (v, c, i) => (typeof v === 'object' && v !== null ? quickValue(v, c, i) : UNSURE);

// The four parts of an entry against all of its tokens `c`, in the shape nearly every entry has: fields an
// object of members, versions and versionMeta objects whose members (one per language) are objects of
// members, tags an array. The three levels of members are walked in loops of their own, in one function:
// the engine runs that quicker than the same walk by calls of quickMembers, each loop meeting the objects
// of one level only (a save of a library left unchanged took about a fifth less time at 10,000 entries
// and a quarter or more less at 50,000). A member that is not its token's very value goes to quickValue,
// as in quickMembers; a part of another shape answers UNSURE.
function quickEntry(t, c) {
  const f = t.fields;
  if (c[0] !== OBJECT || !plainObject(f)) return UNSURE;
  let left = c[1];
  let i = 2;
  for (const k in f) {
    if (left === 0 || c[i] !== k) return UNSURE;
    const v = f[k];
    if (same(v, c[i + 1])) {
      i += 2;
      left -= 1;
      continue;
    }
    if (typeof v !== 'object' || v === null) return UNSURE;
    i = quickValue(v, c, i + 1);
    if (i < 0) return i;
    left -= 1;
  }
  if (left !== 0) return -1;
  for (let part = 0; part < 2; part++) {
    const o = part === 0 ? t.versions : t.versionMeta;
    if (c[i] !== OBJECT || !plainObject(o)) return UNSURE;
    let langs = c[i + 1];
    i += 2;
    for (const lang in o) {
      if (langs === 0 || c[i] !== lang) return UNSURE;
      const m = o[lang];
      if (c[i + 1] !== OBJECT || !plainObject(m)) {
        // no object of members: taken as quickMembers takes a member
        if (same(m, c[i + 1])) {
          i += 2;
        } else {
          if (typeof m !== 'object' || m === null) return UNSURE;
          i = quickValue(m, c, i + 1);
          if (i < 0) return i;
        }
        langs -= 1;
        continue;
      }
      let members = c[i + 2];
      i += 3;
      for (const k in m) {
        if (members === 0 || c[i] !== k) return UNSURE;
        const v = m[k];
        if (same(v, c[i + 1])) {
          i += 2;
          members -= 1;
          continue;
        }
        if (typeof v !== 'object' || v === null) return UNSURE;
        i = quickValue(v, c, i + 1);
        if (i < 0) return i;
        members -= 1;
      }
      if (members !== 0) return -1;
      langs -= 1;
    }
    if (langs !== 0) return -1;
    if (part === 0) {
      i = quickPart(t.tags, c, i);
      if (i < 0) return i;
    }
  }
  return i;
}

let walks = 0;

/**
 * A new mark for one walk over an entries array: a walk sets the `seen` of each baseline snap whose id it
 * meets to its mark, which tells a repeated id and the ids it never met without a map of its own.
 */
export const walkMark = () => (walks += 1);

/** The snap of an entry as it is now. */
export const snapOf = (t) => new Snap(t);

/** Whether `t` holds the version `s` was taken of (false when there is no snap). */
export const matches = (t, s) => matchesIn(t, s, plainKeysOnly());

/**
 * matches, with the answer of plainKeysOnly() given as `quick`: for a caller that compares many entries
 * in one go (the walk of a save) and asks once for all of them.
 */
export function matchesIn(t, s, quick) {
  if (!(s instanceof Snap)) return false;
  const u = t.updatedAt;
  if (!same(u, s.u) && text(u) !== s.u) return false;
  const n = t.term;
  if (!same(n, s.n) && text(n) !== s.n) return false;
  if (text(t.categoryId || '') !== s.c || (t.pinned ? 1 : 0) !== s.p) return false;
  const c = s.k;
  if (quick) {
    const i = quickEntry(t, c);
    if (i !== UNSURE) return i === c.length;
  }
  let i = walk(part(t.fields, NO_OBJECT), c, 0);
  if (i >= 0) i = walk(part(t.versions, NO_OBJECT), c, i);
  if (i >= 0) i = walk(part(t.tags, NO_ARRAY), c, i);
  if (i >= 0) i = walk(part(t.versionMeta, NO_OBJECT), c, i);
  return i === c.length;
}

/** Whether two snaps were taken of the same version. */
export function sameSnap(a, b) {
  if (a === b) return true;
  if (!(a instanceof Snap) || !(b instanceof Snap)) return false;
  if (a.u !== b.u || a.n !== b.n || a.c !== b.c || a.p !== b.p || a.k.length !== b.k.length) return false;
  for (let i = 0; i < a.k.length; i++) if (a.k[i] !== b.k[i]) return false;
  return true;
}
