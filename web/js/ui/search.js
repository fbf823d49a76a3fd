// Search over the library: the ordered hits of a keyword, the result view of the content pane with
// snippets and highlighted matches, generating an entry from a keyword that has none, and closing or
// focusing the search field.
import { state, saveUi, searchableText, categoryOf } from '../core/state.js';
import { catLabel } from '../core/categories.js';
import { t } from '../core/i18n.js';
import { render, select, generateFromText } from '../app.js';
import { isObj } from '../core/util.js';
import { el, button, addIcon } from './dom.js';

const FIRST_RESULTS = 16;
const MORE_RESULTS = 40;
const zhCollator = new Intl.Collator('zh');
// The order `searchTerms` gives (pinned first, then newest change), used between equal names.
const timeCollator = new Intl.Collator();
const when = (e) => String(e.updatedAt || e.createdAt || '');

// Chinese collation ranks of entry names, kept across searches: the names are sorted once and names seen
// later are inserted. Names that collate as equal share a rank.
const ranks = { names: [], known: new Set(), rank: new Map() };

function rankNames(names) {
  const missing = [];
  for (const n of names) {
    if (ranks.known.has(n)) continue;
    ranks.known.add(n);
    missing.push(n);
  }
  if (!missing.length) return;
  if (missing.length > 64) {
    ranks.names = ranks.names.concat(missing).sort(zhCollator.compare);
  } else {
    for (const n of missing) {
      let lo = 0;
      let hi = ranks.names.length;
      while (lo < hi) {
        const mid = (lo + hi) >>> 1;
        if (zhCollator.compare(ranks.names[mid], n) <= 0) lo = mid + 1;
        else hi = mid;
      }
      ranks.names.splice(lo, 0, n);
    }
  }
  const rank = new Map();
  let r = 0;
  ranks.names.forEach((n, i) => {
    if (i > 0 && zhCollator.compare(ranks.names[i - 1], n) !== 0) r += 1;
    rank.set(n, r);
  });
  ranks.rank = rank;
}

// The whole library in result order (name, then the order of `searchTerms`), kept while the library is
// unchanged: the same entries array holding the same entries with the same names, pins and change times.
// A search then only filters it, and a keyword that extends the previous one filters the previous hits.
// When a few entries changed, were added or removed, only those rows are taken out and put back in place
// (each keeps its compact text); a changed order of the kept entries, or many changes, sort again.
// A row also notes the last search that tested it (`tested`) and the last one it matched (`hit`): after a
// few entries changed, a search for the same keyword (or one extending it) tests only the rows that the
// previous search did not test, and of those it did, only its hits (all of them hits again for the same
// keyword), since a kept row's text is unchanged.
let library = null; // { terms, stamps, order: [row], rowOf: Map entry -> row }
let lastSearch = null; // { library, rowOf, lower, hits, seq }
let searches = 0;

// Changes beyond this share of the library (and this many) sort the whole library again.
const RESORT_SHARE = 8;
const RESORT_MIN = 64;

// Per entry: the entry, and what its place and its searchable text depend on.
const STAMP = 7;
function stampsOf(terms) {
  const out = new Array(terms.length * STAMP);
  let k = 0;
  for (const e of terms) {
    out[k++] = e;
    out[k++] = e && e.term;
    out[k++] = e && !!e.pinned;
    out[k++] = e && e.updatedAt;
    out[k++] = e && e.createdAt;
    out[k++] = e && e.fields;
    out[k++] = e && e.versions;
  }
  return out;
}

function sameStamps(terms, s) {
  if (s.length !== terms.length * STAMP) return false;
  let k = 0;
  for (const e of terms) {
    if (s[k++] !== e) return false;
    if (!e) {
      k += STAMP - 1;
      continue;
    }
    if (s[k++] !== e.term || s[k++] !== !!e.pinned || s[k++] !== e.updatedAt || s[k++] !== e.createdAt ||
        s[k++] !== e.fields || s[k++] !== e.versions) return false;
  }
  return true;
}

// A row of the order: the entry at index i, and what its place and its text were made from.
function rowOf(e, i) {
  const raw = String(e.term ?? '');
  return {
    e, i, raw, name: raw.toLowerCase(), c: null, mark: null, next: 0, tested: 0, hit: 0, pack: undefined, slot: 0,
    term: e.term, pinned: !!e.pinned, updatedAt: e.updatedAt, createdAt: e.createdAt, fields: e.fields, versions: e.versions,
  };
}

const rowCurrent = (r, e) => r.term === e.term && r.pinned === !!e.pinned && r.updatedAt === e.updatedAt &&
  r.createdAt === e.createdAt && r.fields === e.fields && r.versions === e.versions;

function compareRows(a, b) {
  return zhCollator.compare(a.raw, b.raw) || (a.pinned !== b.pinned ? (a.pinned ? -1 : 1) : 0) ||
    timeCollator.compare(when(b.e), when(a.e)) || a.i - b.i;
}

function sortedLibrary(terms) {
  const rows = [];
  for (let i = 0; i < terms.length; i++) {
    const e = terms[i];
    if (e) rows.push(rowOf(e, i));
  }
  rankNames(rows.map((r) => r.raw));
  for (const r of rows) r.rank = ranks.rank.get(r.raw);
  rows.sort((a, b) => {
    if (a.rank !== b.rank) return a.rank - b.rank;
    if (a.pinned !== b.pinned) return a.pinned ? -1 : 1;
    return timeCollator.compare(when(b.e), when(a.e)) || a.i - b.i;
  });
  const index = new Map();
  for (const r of rows) index.set(r.e, r);
  return { terms, stamps: stampsOf(terms), order: rows, rowOf: index };
}

// The order of `terms` made from `lib` by moving only the rows of changed entries; null when the whole
// library must be sorted again.
function updatedLibrary(lib, terms) {
  const pass = {};
  const changed = [];
  let last = -1;
  for (let i = 0; i < terms.length; i++) {
    const e = terms[i];
    if (!e) continue;
    const r = lib.rowOf.get(e);
    if (r && r.mark === pass) return null; // the same entry twice
    if (r && rowCurrent(r, e)) {
      if (r.i < last) return null; // the kept entries changed their order
      last = r.i;
      r.mark = pass;
      r.next = i;
      continue;
    }
    changed.push(i);
    if (changed.length > Math.max(RESORT_MIN, terms.length / RESORT_SHARE)) return null;
  }
  const order = [];
  for (const r of lib.order) {
    if (r.mark === pass) {
      r.i = r.next;
      order.push(r);
    } else if (lib.rowOf.get(r.e) === r) {
      lib.rowOf.delete(r.e);
    }
  }
  for (const i of changed) {
    const r = rowOf(terms[i], i);
    r.c = compactText(r.e);
    let lo = 0;
    let hi = order.length;
    while (lo < hi) {
      const mid = (lo + hi) >>> 1;
      if (compareRows(order[mid], r) <= 0) lo = mid + 1;
      else hi = mid;
    }
    order.splice(lo, 0, r);
    lib.rowOf.set(r.e, r);
  }
  return { terms, stamps: stampsOf(terms), order, rowOf: lib.rowOf };
}

function libraryOrder() {
  const terms = state.terms;
  if (library && library.terms === terms && sameStamps(terms, library.stamps)) return library;
  library = (library && updatedLibrary(library, terms)) || sortedLibrary(terms);
  return library;
}

// Idle slices of the preparation: a slice ends when the browser wants the time back.
const SLICE_MS = 8;
const idle = (fn) => (typeof requestIdleCallback === 'function'
  ? requestIdleCallback(fn, { timeout: 1000 })
  : setTimeout(() => { const end = Date.now() + SLICE_MS; fn({ timeRemaining: () => end - Date.now() }); }, 0));
let preparing = false;

/**
 * Builds the search order, every entry's compact text and the packs in idle time, so that the first
 * keystroke only filters. Later changes are taken in per changed entry when the next search runs, and
 * packed again in idle time once enough rows are left out of the packs. `schedule` runs a slice when the
 * page is idle (tests pass their own); answers a promise that resolves once everything is built.
 */
export function prepareSearch(schedule = idle) {
  if (preparing) return preparing;
  preparing = new Promise((resolve) => {
    let k = 0;
    let lib = null;
    let packing = null;
    const slice = (deadline) => {
      if (!lib || lib !== library) {
        lib = libraryOrder();
        k = 0;
        packing = null;
      }
      while (k < lib.order.length && deadline.timeRemaining() > 1) {
        const r = lib.order[k++];
        if (!r.c) r.c = compactText(r.e);
      }
      if (k === lib.order.length) {
        if (!packing) packing = startPacking(lib);
        while (!packing.done && deadline.timeRemaining() > 1) packing.step();
      }
      if (k < lib.order.length || !packing.done || lib !== libraryOrder()) schedule(slice);
      else {
        preparing = false;
        resolve();
      }
    };
    schedule(slice);
  });
  return preparing;
}

// ---- packs ----
//
// A pack holds the compact texts of up to PACK_ROWS rows joined by NUL into one string, and their seams
// likewise, with the offset where each row's part starts. A search that tests many rows scans each pack
// string once from match to match instead of reading every row's own string, which lies elsewhere in
// memory: over a large library that takes about a third of the time. A keyword tested this way holds no NUL (those
// go to the full searchable text), so no match runs across a join, and a match at an offset is a match of
// the row whose part holds it. A packed row's texts never change: a kept row keeps its compact text, and
// a changed entry gets a new row, which is tested on its own until it is packed. Packs belong to the rows
// of one sorted library (its rowOf); a row taken out of the library leaves its pack holding a dead row,
// and the next packing drops every pack holding one and packs its live rows again.
const PACK_ROWS = 256;
// A search that tests more than this share of the library (one in SCAN_SHARE rows) scans the packs.
const SCAN_SHARE = 4;
let packs = { rowOf: null, list: [], rows: 0 };

// The parts joined by NUL, and the offset where each part starts (one more: the end, past a last NUL).
function joined(parts) {
  const starts = new Int32Array(parts.length + 1);
  let at = 0;
  parts.forEach((p, i) => {
    starts[i] = at;
    at += p.length + 1;
  });
  starts[parts.length] = at;
  const text = parts.join('\u0000');
  // The engine may keep a join as pieces until it is first read: read it here, in idle time.
  text.includes('\u0001');
  return { text, starts };
}

// A pack of `rows`. Each row's compact text and seams become their parts of the pack, which the engine
// keeps as views of the pack strings rather than copies: the library's texts are held once.
function makePack(rows) {
  const pack = {
    rows,
    texts: joined(rows.map((r) => r.c.text)),
    seams: joined(rows.map((r) => r.c.seams)),
    names: joined(rows.map((r) => r.name)),
  };
  const part = (j, i) => j.text.slice(j.starts[i], j.starts[i + 1] - 1);
  rows.forEach((r, i) => {
    r.pack = pack;
    r.slot = i;
    r.c.text = part(pack.texts, i);
    if (r.c.seams !== '') r.c.seams = part(pack.seams, i);
  });
  return pack;
}

// The packing of `lib`, a step at a time: first the packs holding rows no longer in the library are
// dropped, then the rows left out of every pack are packed, PACK_ROWS at a time.
function startPacking(lib) {
  if (packs.rowOf !== lib.rowOf) packs = { rowOf: lib.rowOf, list: [], rows: 0 };
  const kept = [];
  for (const p of packs.list) {
    if (p.rows.every((r) => lib.rowOf.get(r.e) === r)) kept.push(p);
    else for (const r of p.rows) if (r.pack === p) r.pack = undefined;
  }
  packs.list = kept;
  packs.rows = kept.reduce((n, p) => n + p.rows.length, 0);
  let k = 0;
  const job = {
    done: false,
    step() {
      const rows = [];
      while (k < lib.order.length && rows.length < PACK_ROWS) {
        const r = lib.order[k++];
        if (r.pack === undefined && r.c) rows.push(r);
      }
      if (rows.length) {
        packs.list.push(makePack(rows));
        packs.rows += rows.length;
      }
      if (k >= lib.order.length) job.done = true;
    },
  };
  return job;
}

// Marks with `seq` (as `hit`) every packed row whose texts hold `lower`: the joined texts from match to
// match, then the seams of the rows not marked yet.
function scanPacks(lower, seq) {
  for (const p of packs.list) {
    scanJoined(p.texts, p.rows, lower, seq);
    if (p.seams.text.length >= lower.length) scanJoined(p.seams, p.rows, lower, seq);
  }
}

// One joined string of a pack, searched from each row not marked yet.
function scanJoined({ text, starts }, rows, lower, seq) {
  let r = 0;
  while (r < rows.length) {
    if (rows[r].hit === seq) {
      r += 1;
      continue;
    }
    const q = text.indexOf(lower, starts[r]);
    if (q < 0) return;
    while (starts[r + 1] <= q) r += 1;
    rows[r].hit = seq;
    r += 1;
  }
}

// Matching an entry against a keyword without reading its primary fields twice. The searchable text (name,
// primary fields, every version's fields, joined by spaces) nearly always holds the primary fields twice,
// once more as the version of the entry's own language. Each version whose values are exactly the
// primary fields is left out; the remaining runs of parts are joined by NUL, which no keyword holds, so
// nothing matches across a join that the full text does not have. What could match only across the edge
// of a left-out version is kept as a window of SEAM characters on each side of that edge. A keyword
// longer than a window (or holding a NUL) is matched against the full searchable text.
const SEAM = 64;
const compact = new WeakMap();
const valuesOf = (o) => (isObj(o) ? Object.values(o) : []);
// Each value as the join of the full text writes it (null and undefined as nothing).
const asText = (v) => (v === null || v === undefined ? '' : String(v));

function compactText(e) {
  const kept = compact.get(e);
  if (kept && kept.term === e.term && kept.fields === e.fields && kept.versions === e.versions && kept.updatedAt === e.updatedAt) return kept;
  const primary = valuesOf(e.fields).map(asText);
  const parts = [asText(e.term), ...primary];
  const dropped = []; // [first part index, part count] of each left-out version
  for (const v of valuesOf(e.versions)) {
    const vals = valuesOf(v).map(asText);
    const same = vals.length > 0 && vals.length === primary.length && vals.every((x, i) => x === primary[i]);
    if (same) dropped.push([parts.length, vals.length]);
    parts.push(...vals);
  }
  let text;
  let seams = '';
  if (!dropped.length) {
    text = parts.join(' ').toLowerCase();
  } else {
    // Start offset of every part in the full text.
    const starts = [];
    let at = 0;
    for (const p of parts) {
      starts.push(at);
      at += p.length + 1;
    }
    const full = parts.join(' ').toLowerCase();
    const runs = [];
    const windows = [];
    let from = 0;
    for (const [first, count] of dropped) {
      if (first > from) runs.push(parts.slice(from, first).join(' '));
      from = first + count;
      const begin = starts[first] - 1; // the space before the version
      const end = from < parts.length ? starts[from] - 1 : full.length; // the space after it
      windows.push(full.slice(Math.max(0, begin - SEAM), begin + 1 + SEAM));
      if (end < full.length) windows.push(full.slice(Math.max(0, end - SEAM), end + 1 + SEAM));
    }
    if (from < parts.length) runs.push(parts.slice(from).join(' '));
    text = runs.join('\u0000').toLowerCase();
    seams = windows.join('\u0000');
  }
  const c = { term: e.term, fields: e.fields, versions: e.versions, updatedAt: e.updatedAt, text, seams };
  compact.set(e, c);
  return c;
}

/** Whether the searchable text of a row's entry holds `lower` (a lower-cased keyword). */
function matches(row, lower, whole) {
  if (whole) return searchableText(row.e).includes(lower);
  const c = row.c || (row.c = compactText(row.e));
  return c.text.includes(lower) || (c.seams !== '' && c.seams.includes(lower));
}

/**
 * The entries matching `keyword` (the entries `searchTerms` finds), names starting with it first, each
 * part in Chinese collation order of the names; equal names in the order of `searchTerms` (pinned first,
 * then newest). Empty for a blank keyword.
 */
export function searchHits(keyword) {
  const kw = String(keyword ?? '').trim();
  if (!kw) return [];
  const lower = kw.toLowerCase();
  const lib = libraryOrder();
  const whole = lower.length > SEAM + 1 || lower.includes('\u0000');
  const last = lastSearch && lower.includes(lastSearch.lower) ? lastSearch : null;
  const seq = ++searches;
  const hits = [];
  const test = (row) => {
    row.tested = seq;
    if (!matches(row, lower, whole)) return;
    row.hit = seq;
    hits.push(row);
  };
  const packed = packs.rowOf === lib.rowOf && packs.rows > 0;
  const tests = last && last.library === lib ? last.hits.length : lib.order.length;
  const head = [];
  const rest = [];
  if (packed && !whole && tests > lib.order.length / SCAN_SHARE) {
    // The packs are scanned; the rows outside them (changed since they were packed) are tested. Whether
    // a packed row's name starts with the keyword is read from its pack's names, which hold no NUL.
    scanPacks(lower, seq);
    let live = 0;
    for (const row of lib.order) {
      const p = row.pack;
      if (p === undefined) {
        test(row);
        if (row.hit === seq) (row.name.startsWith(lower) ? head : rest).push(row.e);
        continue;
      }
      live += 1;
      row.tested = seq;
      if (row.hit !== seq) continue;
      hits.push(row);
      (p.names.text.startsWith(lower, p.names.starts[row.slot]) ? head : rest).push(row.e);
    }
    if (packs.rows - live + (lib.order.length - live) >= PACK_ROWS) prepareSearch();
  } else {
    if (last && last.library === lib) {
      for (const row of last.hits) test(row);
    } else if (last && last.rowOf === lib.rowOf) {
      const again = lower === last.lower;
      for (const row of lib.order) {
        if (row.tested === last.seq) {
          if (row.hit !== last.seq) continue;
          if (again) {
            row.tested = seq;
            row.hit = seq;
            hits.push(row);
            continue;
          }
        }
        test(row);
      }
    } else {
      for (const row of lib.order) test(row);
    }
    for (const row of hits) (row.name.startsWith(lower) ? head : rest).push(row.e);
    if (!packed && lib.order.length >= PACK_ROWS) prepareSearch();
  }
  lastSearch = { library: lib, rowOf: lib.rowOf, lower, hits, seq };
  return head.concat(rest);
}

function searchField() {
  return typeof document !== 'undefined' ? document.getElementById('search') : null;
}

/** Empties the search field and shows it as empty (no clear button, no filled mark). */
export function resetSearchField() {
  const field = searchField();
  if (!field) return;
  field.value = '';
  const clear = document.getElementById('search-clear');
  if (clear) clear.hidden = true;
  const wrap = field.closest('.combo-search');
  if (wrap) wrap.classList.remove('has-value');
}

/** Ends the search: empty keyword and field, interface state saved, everything redrawn. */
export function closeSearch() {
  state.ui.keyword = '';
  resetSearchField();
  saveUi();
  render();
}

/**
 * Generates an entry from a search keyword: the search ends, the composer's category is kept (the first
 * category when none is set), everything is redrawn and the job starts.
 */
export function runGenerateFromSearch(keyword) {
  const kw = String(keyword ?? '').trim();
  if (!kw) return;
  resetSearchField();
  state.ui.keyword = '';
  if (!state.ui.composerCategory) state.ui.composerCategory = state.categories[0]?.id ?? null;
  render();
  generateFromText(kw);
}

/** Puts the focus into the search field with its text selected. */
export function focusSearch() {
  const field = searchField();
  if (!field) return;
  field.focus();
  field.select();
}

const collapse = (s) => s.replace(/\s+/g, ' ').trim();

/** The snippet of an entry's primary fields around the keyword (the start of a field when none holds it). */
export function snippetOf(entry, keyword) {
  const kw = String(keyword ?? '').trim().toLowerCase();
  const fields = entry && entry.fields && typeof entry.fields === 'object' ? entry.fields : {};
  const texts = Object.values(fields).filter((v) => typeof v === 'string' && v.trim() !== '');
  if (kw) {
    for (const text of texts) {
      const p = text.toLowerCase().indexOf(kw);
      if (p < 0) continue;
      const start = Math.max(0, p - 28);
      return (start > 0 ? '…' : '') + collapse(text.slice(start, p + kw.length + 60)) + '…';
    }
  }
  return texts.length ? collapse(texts[0]).slice(0, 90) : '';
}

/** Appends `text` to `parent`, every occurrence of the keyword (in any letter case) in a `mark`. */
export function appendHighlighted(parent, text, keyword) {
  const s = String(text ?? '');
  const kw = String(keyword ?? '').toLowerCase();
  if (!kw) {
    parent.appendChild(document.createTextNode(s));
    return parent;
  }
  const lower = s.toLowerCase();
  let at = 0;
  for (let p = lower.indexOf(kw); p >= 0; p = lower.indexOf(kw, p + kw.length)) {
    if (p > at) parent.appendChild(document.createTextNode(s.slice(at, p)));
    parent.appendChild(el('mark', '', s.slice(p, p + kw.length)));
    at = p + kw.length;
  }
  if (at < s.length) parent.appendChild(document.createTextNode(s.slice(at)));
  return parent;
}

function categoryName(id) {
  const en = String(document.documentElement.lang || '').toLowerCase().startsWith('en');
  return catLabel(categoryOf(id), en ? 'en' : 'zh');
}

/** The result view of the current keyword, for the content pane. */
export function buildSearchView() {
  const kw = String(state.ui.keyword ?? '').trim();
  const hits = searchHits(kw);
  const view = el('div', 'search-view');

  const head = el('div', 'sv-head');
  head.appendChild(el('div', 'eyebrow', t('searchResults')));
  head.appendChild(el('h1', 'sv-title', hits.length ? t('searchHitsN', { n: hits.length, kw }) : t('searchNoneTitle', { kw })));
  if (hits.length) head.appendChild(el('p', 'sv-sub', t('searchOpenHint')));
  view.appendChild(head);

  if (!hits.length) {
    const empty = el('div', 'sv-empty');
    empty.appendChild(addIcon(el('div', 'empty-ic'), 'search'));
    empty.appendChild(el('p', 'sv-none-sub', t('searchNoneSub')));
    empty.appendChild(el('p', 'sv-none-body', t('searchNoneBody')));
    const actions = el('div', 'sv-actions');
    const gen = addIcon(button('btn btn-primary'), 'shard');
    gen.appendChild(el('span', '', t('searchGen', { kw })));
    gen.addEventListener('click', () => {
      closeSearch();
      runGenerateFromSearch(kw);
    });
    const change = button('btn btn-line', t('searchChange'));
    change.addEventListener('click', () => focusSearch());
    actions.append(gen, change);
    empty.appendChild(actions);
    view.appendChild(empty);
    return view;
  }

  const list = el('div', 'sv-list');
  const item = (e) => {
    const node = button('sv-item');
    node.setAttribute('data-id', e.id);
    const top = el('div', 'sv-top');
    top.appendChild(appendHighlighted(el('span', 'sv-name'), e.term, kw));
    top.appendChild(el('span', 'sv-cat', categoryName(e.categoryId)));
    node.appendChild(top);
    node.appendChild(appendHighlighted(el('div', 'sv-snip'), snippetOf(e, kw), kw));
    node.addEventListener('click', () => {
      // Opening the entry ends the search (select empties the keyword) and redraws once.
      resetSearchField();
      select(e.id);
    });
    return node;
  };
  // The first results are drawn at once and the rest as the list is scrolled towards its end, so that
  // a keystroke matching thousands of entries draws no more than a screenful or two.
  let shown = Math.min(hits.length, FIRST_RESULTS);
  for (let i = 0; i < shown; i++) list.appendChild(item(hits[i]));
  if (shown < hits.length && typeof IntersectionObserver === 'function') {
    const more = el('div', 'sv-more');
    more.setAttribute('aria-hidden', 'true');
    list.appendChild(more);
    const io = new IntersectionObserver((seenEntries) => {
      if (!more.isConnected) {
        io.disconnect();
        return;
      }
      if (!seenEntries.some((x) => x.isIntersecting)) return;
      const frag = document.createDocumentFragment();
      const end = Math.min(hits.length, shown + MORE_RESULTS);
      for (; shown < end; shown++) frag.appendChild(item(hits[shown]));
      list.insertBefore(frag, more);
      if (shown >= hits.length) {
        io.disconnect();
        more.remove();
      } else {
        // Still in sight after the batch: observe again so that the next batch follows.
        io.unobserve(more);
        io.observe(more);
      }
    }, { rootMargin: '300px 0px' });
    io.observe(more);
  } else {
    for (; shown < hits.length; shown++) list.appendChild(item(hits[shown]));
  }
  view.appendChild(list);
  return view;
}
