// Cross-links between entries: the name matcher, linking rendered text to the entries it mentions, and
// the per-entry reference lists of the exports, all by one rule.
//
// Matching rule: longer names win, names of equal length keep the entries' order, single-character names
// never match, and a name made only of printable ASCII matches only between word boundaries (no ASCII
// letter, digit or "_" right before or after it); other names match anywhere.
//
// Large libraries: the names are indexed once per library state (the entries array and every entry's id
// and name, checked on every use) by their first two UTF-16 units, longest first. Excluding one entry is
// done while matching, by skipping its names, which gives exactly the matches of a matcher built without
// it. Views reuse the index across redraws, and `collectRefs` uses one index for all its matchers. The
// desktop page builds the index in idle time after start (`prepareLinks`), so the first entry opened only
// looks names up.

const ASCII_NAME = /^[\x20-\x7e]*$/;
const SKIP_TAGS = new Set(['A', 'CODE', 'PRE', 'H1', 'H2', 'H3', 'H4', 'H5', 'H6', 'BUTTON', 'TEXTAREA']);
const SHOW_TEXT = 4; // NodeFilter.SHOW_TEXT

const isWordUnit = (c) =>
  (c >= 48 && c <= 57) || (c >= 65 && c <= 90) || (c >= 97 && c <= 122) || c === 95;

const pairKey = (text, i) => text.charCodeAt(i) * 65536 + text.charCodeAt(i + 1);

/** The name index of a list of entries (no exclusion). */
function buildIndex(entries) {
  const names = [];
  for (const e of entries) {
    if (!e || e.term == null || e.term === '') continue;
    const term = String(e.term).trim();
    if (term.length < 2) continue;
    names.push({ id: e.id, term, len: term.length, ascii: ASCII_NAME.test(term) });
  }
  // Array sort is stable: names of equal length keep the entries' order.
  names.sort((a, b) => b.len - a.len);
  const buckets = new Map();
  for (const n of names) {
    const k = pairKey(n.term, 0);
    const list = buckets.get(k);
    if (list) list.push(n);
    else buckets.set(k, [n]);
  }
  return { buckets, size: names.length };
}

// The index of an entries array with what it was built from, so that a rename, an added or a removed
// entry (an array changed in place) is noticed.
const indexes = new WeakMap();

function indexFor(entries) {
  const list = Array.isArray(entries) ? entries : [];
  const kept = indexes.get(list);
  if (kept && kept.items.length === list.length) {
    let same = true;
    for (let i = 0; i < list.length; i++) {
      const e = list[i];
      if (e !== kept.items[i] || (e && (e.id !== kept.ids[i] || e.term !== kept.terms[i]))) {
        same = false;
        break;
      }
    }
    if (same) return kept.index;
  }
  const index = buildIndex(list);
  indexes.set(list, {
    index,
    items: list.slice(),
    ids: list.map((e) => (e ? e.id : undefined)),
    terms: list.map((e) => (e ? e.term : undefined)),
  });
  return index;
}

function matchWith(index, excluded, text) {
  const s = String(text ?? '');
  const out = [];
  const n = s.length;
  let i = 0;
  while (i < n - 1) {
    const list = index.buckets.get(pairKey(s, i));
    let hit = null;
    if (list) {
      for (const name of list) {
        if (name.id === excluded || name.len > n - i || !s.startsWith(name.term, i)) continue;
        if (name.ascii) {
          if (i > 0 && isWordUnit(s.charCodeAt(i - 1))) continue;
          const after = i + name.len;
          if (after < n && isWordUnit(s.charCodeAt(after))) continue;
        }
        hit = name;
        break;
      }
    }
    if (hit) {
      out.push({ start: i, end: i + hit.len, id: hit.id, term: hit.term });
      i += hit.len;
    } else {
      i += 1;
    }
  }
  return out;
}

/** Builds the name index of `entries` ahead of the first view that links text (kept as buildMatcher keeps it). */
export function prepareLinks(entries) {
  indexFor(entries);
}

/**
 * The name index that links text for `entries`: the same object for as long as no entry's id or name
 * changed, so a view can tell whether its links would come out otherwise.
 */
export function linkIndex(entries) {
  return indexFor(entries);
}

/**
 * A match function over the names of `entries`, without the entry whose id is `excludeId`: text → the
 * matches in text order, not overlapping ({start, end, id, term}).
 * @param {Array<{id: string, term: string}>} entries
 * @param {string} [excludeId]
 */
export function buildMatcher(entries, excludeId) {
  return matcherOf(indexFor(entries), excludeId);
}

/** buildMatcher over a name index that linkIndex answered (no second look at the entries). */
export function matcherOf(index, excludeId) {
  if (index.size === 0) return () => [];
  return (text) => matchWith(index, excludeId, text);
}

function skipped(node, root) {
  for (let p = node.parentNode; p && p !== root; p = p.parentNode) {
    if (p.nodeType === 1 && SKIP_TAGS.has(p.nodeName.toUpperCase())) return true;
  }
  return false;
}

/**
 * Turns every match in the text under `root` into a cross-link (`a.term-link`), except inside links,
 * code, headings, buttons and text areas. Answers the number of links made.
 * @param {Element} root
 * @param {(text: string) => Array<{start: number, end: number, id: string, term: string}>} matcher
 * @param {Document} [doc]
 */
export function linkify(root, matcher, doc = typeof document !== 'undefined' ? document : null) {
  if (!root || typeof matcher !== 'function' || !doc) return 0;
  const nodes = [];
  const walker = doc.createTreeWalker(root, SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    if (/\S/.test(n.data) && !skipped(n, root)) nodes.push(n);
  }
  let made = 0;
  for (const node of nodes) {
    const text = node.data;
    const matches = matcher(text);
    if (!matches.length) continue;
    const frag = doc.createDocumentFragment();
    let at = 0;
    for (const m of matches) {
      if (m.start > at) frag.appendChild(doc.createTextNode(text.slice(at, m.start)));
      const a = doc.createElement('a');
      a.className = 'term-link';
      a.setAttribute('href', '#');
      a.setAttribute('data-term-id', String(m.id));
      a.title = m.term;
      a.textContent = text.slice(m.start, m.end);
      frag.appendChild(a);
      at = m.end;
      made += 1;
    }
    if (at < text.length) frag.appendChild(doc.createTextNode(text.slice(at)));
    node.parentNode.replaceChild(frag, node);
  }
  return made;
}

/**
 * Opens the entry of a clicked cross-link: one listener for the whole document (links are remade at every
 * redraw). Answers a function that removes the listener.
 * @param {Document} doc
 * @param {(id: string) => void} open
 */
export function listenForTermLinks(doc, open) {
  if (!doc || typeof doc.addEventListener !== 'function') return () => {};
  const onClick = (e) => {
    const target = e.target && e.target.nodeType === 1 ? e.target : e.target && e.target.parentElement;
    const link = target && typeof target.closest === 'function' ? target.closest('a.term-link') : null;
    if (!link) return;
    e.preventDefault();
    open(link.getAttribute('data-term-id'));
  };
  doc.addEventListener('click', onClick);
  return () => doc.removeEventListener('click', onClick);
}

const lengthPrefixed = (v) => {
  const s = v == null ? '' : String(v);
  return s.length + ':' + s;
};

let keptRefs = null; // { key, result }

/**
 * The entries each entry mentions in its primary fields, for the exports: entry id → references
 * ({id, term, count, fields, category?}), most mentioned first; entries that mention nobody have no key.
 * The result is kept while the entries' ids, change times and categories and the category labels stay
 * the same.
 * @param {object[]} entries
 * @param {(categoryId: string) => string} [labelOf]
 * @returns {Map<string, object[]>}
 */
export function collectRefs(entries, labelOf) {
  const list = (Array.isArray(entries) ? entries : []).filter((e) => e && e.id != null && e.id !== '' && e.term != null && e.term !== '');
  const withLabels = typeof labelOf === 'function';
  const labels = new Map();
  if (withLabels) for (const e of list) if (!labels.has(e.categoryId)) labels.set(e.categoryId, String(labelOf(e.categoryId) ?? ''));

  let key = withLabels ? 'L' : 'N';
  for (const e of list) key += lengthPrefixed(e.id) + lengthPrefixed(e.updatedAt) + lengthPrefixed(e.categoryId);
  for (const [id, l] of labels) key += '|' + lengthPrefixed(id) + lengthPrefixed(l);
  if (keptRefs && keptRefs.key === key) return keptRefs.result;

  const byId = new Map(list.map((e) => [e.id, e]));
  // The caller's own array when nothing was filtered out, so that the views' index is reused.
  const index = indexFor(list.length === entries.length ? entries : list);
  const result = new Map();
  const collator = new Intl.Collator();
  for (const e of list) {
    const found = new Map(); // id → { count, fields }
    const fields = e.fields && typeof e.fields === 'object' ? e.fields : {};
    for (const [heading, value] of Object.entries(fields)) {
      if (value == null) continue;
      for (const m of matchWith(index, e.id, typeof value === 'string' ? value : String(value))) {
        let f = found.get(m.id);
        if (!f) found.set(m.id, (f = { count: 0, fields: [] }));
        f.count += 1;
        if (!f.fields.includes(heading)) f.fields.push(heading);
      }
    }
    if (!found.size) continue;
    const refs = [];
    for (const [id, f] of found) {
      const target = byId.get(id);
      const ref = { id, term: String(target.term).trim(), count: f.count, fields: f.fields };
      if (withLabels) ref.category = labels.get(target.categoryId);
      refs.push(ref);
    }
    refs.sort((a, b) => b.count - a.count || collator.compare(a.term, b.term));
    result.set(e.id, refs);
  }
  keptRefs = { key, result };
  return result;
}
