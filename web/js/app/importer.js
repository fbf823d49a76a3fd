// Turning an imported backup file, or the snapshot's entry list, into entries that can join the
// dictionary. An imported file is outside input: each record is checked on its own and either taken as
// a whole, copied into fresh objects, or skipped and counted; nothing of a bad record is kept.
//
// The rules both lists keep: no two entries share an identity (name plus category) or an id, and an
// entry that comes back under an id this device no longer holds live gets a new change time, so that
// the relay's last-writer rule keeps it instead of deleting it again at the next sync.
import { migrateTerm } from '../core/state.js';
import { termKey } from '../core/text.js';

/** Largest import file: bigger ones are refused before they are read. */
export const MAX_IMPORT_BYTES = 64 * 1024 * 1024;

/** A language code as a key of `versions` and `versionMeta`, and as `lang`. */
const LANG_CODE = /^[A-Za-z]{2,8}(-[A-Za-z0-9]{1,8})*$/;

const LEGACY_FIELDS = ['definition', 'simple_explain', 'example', 'scene'];

const plain = (v) => {
  if (v === null || typeof v !== 'object' || Array.isArray(v)) return false;
  const proto = Object.getPrototypeOf(v);
  return proto === Object.prototype || proto === null;
};
const absent = (v) => v === undefined || v === null;
const isText = (v) => typeof v === 'string';

/** Sets `key` as an own data member, whatever its name (an own "__proto__" stays data). */
function put(obj, key, value) {
  Object.defineProperty(obj, key, { value, enumerable: true, writable: true, configurable: true });
}

/** A fresh map of the text members of `v`; undefined when `v` is no plain object. */
function textMap(v) {
  if (!plain(v)) return undefined;
  const out = {};
  for (const k of Object.keys(v)) if (isText(v[k])) put(out, k, v[k]);
  return out;
}

/** A deep copy of a JSON value (own "__proto__" members stay data: JSON.parse makes them own members). */
const copyJson = (v) => JSON.parse(JSON.stringify(v));

/** A fresh map language -> value made by `each`, or undefined when a key or a value is refused. */
function langMap(v, each) {
  if (!plain(v)) return undefined;
  const out = {};
  for (const k of Object.keys(v)) {
    if (!LANG_CODE.test(k)) return undefined;
    if (absent(v[k])) continue;
    const item = each(v[k]);
    if (item === undefined) return undefined;
    put(out, k, item);
  }
  return out;
}

const count = (v) => typeof v === 'number' && Number.isFinite(v) && v >= 0;
const langCode = (v) => isText(v) && LANG_CODE.test(v);

/** The members the entry migration reads besides the name, the maps and the tags, each with its kind. */
const SCALARS = [
  [['categoryId', 'tab', 'createdAt', 'created_at', 'updatedAt', 'lastViewedAt', 'last_viewed_at', 'error', '_error'], isText],
  [['lang'], (v) => v === '' || langCode(v)],
  [['viewCount', 'view_count', 'generationMs', 'creation_duration_ms'], count],
];

/**
 * A checked, freshly built copy of one imported record, holding only what the entry migration reads; null
 * when the record is bad (not an object, no name, or a member of the wrong kind). An id that is not a
 * text is left out, so the record gets a new one.
 */
export function cleanRecord(raw) {
  if (!plain(raw) || !isText(raw.term) || raw.term.trim() === '') return null;
  const out = { term: raw.term };
  if (isText(raw.id) && raw.id !== '') out.id = raw.id;
  for (const [names, ok] of SCALARS) {
    for (const n of names) {
      if (absent(raw[n])) continue;
      if (!ok(raw[n])) return null;
      out[n] = raw[n];
    }
  }
  for (const n of ['usage', 'token_usage']) {
    if (absent(raw[n])) continue;
    if (!plain(raw[n])) return null;
    out[n] = copyJson(raw[n]);
  }
  if (!absent(raw.fields)) {
    const fields = textMap(raw.fields);
    if (fields === undefined) return null;
    out.fields = fields;
  }
  for (const n of LEGACY_FIELDS) if (isText(raw[n])) out[n] = raw[n];
  if (!absent(raw.versions)) {
    const versions = langMap(raw.versions, textMap);
    if (versions === undefined) return null;
    out.versions = versions;
  }
  if (!absent(raw.versionMeta)) {
    const meta = langMap(raw.versionMeta, (m) => (plain(m) ? copyJson(m) : undefined));
    if (meta === undefined) return null;
    out.versionMeta = meta;
  }
  if (!absent(raw.tags)) {
    if (!Array.isArray(raw.tags)) return null;
    out.tags = raw.tags.filter(isText);
  }
  out.pinned = !!raw.pinned;
  return out;
}

/**
 * Parses an import file's text: the array of its records. Throws an Error with the parser's message, or
 * "not an array" when the top level is something else.
 */
export function parseBackup(text) {
  const value = JSON.parse(String(text));
  if (!Array.isArray(value)) throw new Error('not an array');
  return value;
}

/**
 * The entries of `records` that join `existing`, in file order. A record is skipped when it is bad
 * (counted in `bad`) or when its identity is already present, earlier records of the same file included
 * (counted in `duplicates`). A record whose id is taken, repeated or not a text gets a new id; one whose
 * id this device holds as deleted (`deleted`) gets `updatedAt` = `now`.
 * @param {object[]} existing
 * @param {unknown[]} records
 * @param {{deleted: Set<string>, now: string, newId: () => string}} o
 */
export function mergeImport(existing, records, { deleted, now, newId }) {
  const keys = new Set(existing.map((e) => termKey(e.term, e.categoryId)));
  const ids = new Set(existing.map((e) => e.id));
  const added = [];
  let bad = 0;
  let duplicates = 0;
  for (const raw of records) {
    const clean = cleanRecord(raw);
    const entry = clean && migrateTerm(clean);
    if (!entry) {
      bad += 1;
      continue;
    }
    const key = termKey(entry.term, entry.categoryId);
    if (keys.has(key)) {
      duplicates += 1;
      continue;
    }
    if (ids.has(entry.id)) entry.id = newId();
    else if (deleted.has(entry.id)) entry.updatedAt = now;
    keys.add(key);
    ids.add(entry.id);
    added.push(entry);
  }
  return { added, bad, duplicates };
}

/**
 * The snapshot's list as the new entry list: each element through the entry migration (rejected ones
 * dropped), a repeated identity dropped, a repeated id replaced. An entry whose id is not live now, or
 * whose live version differs from the snapshot's (another change time), gets `updatedAt` = `now`: the
 * restore is the newest change of it, on this device and on every synced one.
 * @param {unknown[]} list
 * @param {object[]} live the entries as they are before the restore
 * @param {{now: string, newId: () => string}} o
 */
export function restoreList(list, live, { now, newId }) {
  const liveById = new Map(live.map((e) => [e.id, e]));
  const keys = new Set();
  const ids = new Set();
  const out = [];
  for (const raw of list) {
    const entry = migrateTerm(raw);
    if (!entry) continue;
    const key = termKey(entry.term, entry.categoryId);
    if (keys.has(key)) continue;
    if (ids.has(entry.id)) entry.id = newId();
    const was = liveById.get(entry.id);
    if (!was || was.updatedAt !== entry.updatedAt) entry.updatedAt = now;
    keys.add(key);
    ids.add(entry.id);
    out.push(entry);
  }
  return out;
}
