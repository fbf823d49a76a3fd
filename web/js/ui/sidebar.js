// The library's table of contents in the left column: one section per category with its entries grouped
// by time, one extra section per category id that this device does not know (so that no entry is ever
// hidden), the article library with its folders, and the storage meter. Drawn from the state at every
// redraw; it stays whole during a search. Entries are opened by a click and deleted through the context
// menu; articles are filed and deleted, folders created, renamed and deleted through their menus.
//
// Large libraries: a redraw costs what changed. Every redraw compares each entry with what it showed at
// the last drawing (one pass over the entries, nothing built), which tells whether the list itself
// changed (entries added, removed, replaced, reordered or moved to another category) or only what some
// entries show; the entries are sorted into sections again only in the first case. An element whose
// content is unchanged stays in the document as it is (rows are kept by entry and article id with a
// signature of what they show; section, group and folder frames are updated in place), so a redraw lays
// out only what changed. Rows of a closed section, time group or folder are built only when it is open;
// an open section keeps its time groups and rows while its entries show the same: a new selection only
// moves the "active" mark, an entry that shows something else at the same time gets a new row in its old
// place, and only a new change time sorts the section again.
//
// One piece because the entry sections, the article library and the storage meter share that one keyed,
// in-place redraw of the column (its signatures and frame updates); split, each part would have to know
// the others' bookkeeping.
import { state, saveUi, groupKey, GROUPS } from '../core/state.js';
import { Store, storeBackend } from '../core/store.js';
import { getLang } from '../core/i18n.js';
import { formatTime, byteSize, newestFirst } from '../core/util.js';
import {
  listArticles, listFolders, getArticle, addFolder, renameFolder, removeFolder, moveArticle, removeArticle, MAX_FOLDERS,
} from '../core/articles.js';
import { render, register, select, removeTerm, label } from '../app.js';
import { shellT } from './i18n.shell.js';
import { catIcon } from './icons.js';
import { openMenu, confirmDialog, promptDialog } from './overlay.js';
import { toast } from './toast.js';
import { el, button, addIcon } from './dom.js';
import { closeSearch } from './search.js';
import { loadWorkbench } from './workbench.js';

/** Storage the meter measures against, and the share above which it warns. */
export const STORAGE_LIMIT = 5 * 1024 * 1024;
const WARN_PERCENT = 70;
const IDEOGRAPHIC_SPACE = '\u3000';

const T = (key, vars) => shellT(key, vars);

// Flips one flag of a map in the interface state (a missing flag is false), saves and redraws.
function toggleFlag(field, key) {
  const map = { ...(state.ui[field] || {}) };
  if (map[key]) delete map[key];
  else map[key] = true;
  state.ui[field] = map;
  saveUi();
  render();
}

// ---- keyed elements ----

// Elements kept between redraws, by key: frames ({node, ...parts}) and article rows ({node, sig}); what a
// drawing did not use goes at its end. (Entry rows belong to their sections, below.)
const frames = new Map();
const rows = new Map();
let seen = new Set();

function frame(key, make) {
  seen.add(key);
  let f = frames.get(key);
  if (!f) {
    f = make();
    f.node.setAttribute('data-nav', key);
    if (f.head) f.head.setAttribute('data-nav', key + ':head');
    frames.set(key, f);
  }
  return f;
}

function row(key, sig, make) {
  seen.add(key);
  const kept = rows.get(key);
  if (kept && kept.sig === sig) return kept.node;
  const node = make();
  node.setAttribute('data-nav', key);
  rows.set(key, { sig, node });
  return node;
}

function sweep() {
  for (const map of [frames, rows]) for (const key of [...map.keys()]) if (!seen.has(key)) map.delete(key);
  seen = new Set();
}

const setText = (node, text) => {
  const s = String(text);
  if (node.textContent !== s) node.textContent = s;
};
const setClass = (node, cls) => {
  if (node.className !== cls) node.className = cls;
};
const setAttr = (node, name, value) => {
  if (node.getAttribute(name) !== value) node.setAttribute(name, value);
};

/** Makes `parent`'s children exactly `nodes`, in order, moving only what is out of place. */
function place(parent, nodes) {
  let cur = parent.firstChild;
  for (const n of nodes) {
    if (n === cur) {
      cur = cur.nextSibling;
      continue;
    }
    parent.insertBefore(n, cur);
  }
  while (cur) {
    const next = cur.nextSibling;
    parent.removeChild(cur);
    cur = next;
  }
}

// A frame of the tree: a block with a head button (caret, optional icon, name, count) and a body.
function treeFrame(cls, bodyCls, headCls, caretCls, iconName, nameCls, countCls, onToggle) {
  const node = el('div', cls);
  const head = button(headCls);
  addIcon(head, 'caret', caretCls);
  if (iconName) addIcon(head, iconName, 'cicon');
  const name = el('span', nameCls);
  const count = el('span', countCls);
  head.append(name, count);
  head.addEventListener('click', onToggle);
  const body = el('div', bodyCls);
  node.append(head, body);
  return { node, head, name, count, body };
}

function plainNode(key, make, text) {
  const f = frame(key, () => ({ node: make() }));
  if (text !== undefined) setText(f.node, text);
  return f.node;
}

// ---- entries ----

// The shown time and the time group of a change time depend only on the time and today's date (and the
// language), so they are kept per time for the day.
let times = { stamp: '', map: new Map() };

function timeInfo(iso) {
  let info = times.map.get(iso);
  if (!info) {
    info = { text: formatTime(iso, getLang()), group: groupKey(iso) };
    times.map.set(iso, info);
  }
  return info;
}

function startTimes() {
  const d = new Date();
  const stamp = d.getFullYear() + '-' + d.getMonth() + '-' + d.getDate() + ':' + getLang();
  if (times.stamp !== stamp) times = { stamp, map: new Map() };
}

function confirmRemoveTerm(id, term) {
  confirmDialog({
    title: T('deleteTitle', { term }),
    body: T('deleteBody'),
    confirmText: T('del'),
    cancelText: T('cancel'),
    danger: true,
  }).then((yes) => {
    if (!yes) return;
    removeTerm(id);
    toast(T('deleted'));
  });
}

// Texts of the rows, looked up once per drawing.
let rowTexts = null;
function startRowTexts() {
  rowTexts = { hint: T('termRightClickHint'), failed: ' · ' + T('failed'), views: new Map() };
}
function viewsText(n) {
  let s = rowTexts.views.get(n);
  if (s === undefined) rowTexts.views.set(n, (s = ' · ' + T('views', { n })));
  return s;
}

const rowClass = (active, failed) => 'item' + (active ? ' active' : '') + (failed ? ' badge-err' : '');

// An entry's row in an open section, kept by the section while the entry shows the same; a section drawn
// anew takes the rows of the one it replaces where they still fit.
function entryRow(memo, entry, active) {
  let meta = timeInfo(entry.updatedAt || entry.createdAt).text;
  if (entry.error) meta += rowTexts.failed;
  else if (Number(entry.viewCount) > 0) meta += viewsText(entry.viewCount);
  const hint = rowTexts.hint;
  const id = entry.id;
  const term = entry.term;
  const failed = !!entry.error;
  const sig = [term, meta, failed ? 1 : 0, hint].join('\u0001');
  let kept = memo.rows.get(id);
  if (!kept || kept.sig !== sig) {
    const before = memo.before && memo.before.get(id);
    if (before && before.sig === sig) {
      kept = before;
    } else {
      const node = button(rowClass(active, failed));
      node.setAttribute('data-id', id);
      node.setAttribute('data-nav', 'item:' + id);
      node.title = hint;
      node.append(el('span', 't', term), el('span', 'm', meta));
      node.addEventListener('click', () => select(id));
      node.addEventListener('contextmenu', (e) => {
        e.preventDefault();
        openMenu(null, [{ label: '🗑 ' + T('del'), danger: true, run: () => confirmRemoveTerm(id, term) }], { x: e.clientX, y: e.clientY });
      });
      kept = { sig, node };
    }
    memo.rows.set(id, kept);
  }
  setClass(kept.node, rowClass(active, failed));
  return kept.node;
}

// The open sections, by category id: { stamp, stamps, groups, places, groupsOf, nodes, placed, rows,
// before, active }. `stamps` is what each entry of the section showed (see sameSection), `groups` its
// entries by time group, `places` each entry's group and place ({g, i, k}: group, place in the group,
// place in the section), `groupsOf` the groups of each entry id, `nodes` the rows of the open groups,
// `placed` the rows each group body was last given, `rows` the kept rows by entry id (`before`: those
// of the section this one replaced, while it is drawn), `active` the entry that has the mark.
const sectionRows = new Map();
const NO_ROWS = Object.freeze([]);
const SECTION_FIELDS = 6;

function sectionStamps(entries) {
  const out = [];
  for (const e of entries) out.push(e, e.id, e.term, e.updatedAt || e.createdAt, e.viewCount, e.error);
  return out;
}

function sameSection(entries, stamps) {
  if (stamps.length !== entries.length * SECTION_FIELDS) return false;
  let k = 0;
  for (const e of entries) {
    if (stamps[k++] !== e || stamps[k++] !== e.id || stamps[k++] !== e.term || stamps[k++] !== (e.updatedAt || e.createdAt) ||
        stamps[k++] !== e.viewCount || stamps[k++] !== e.error) return false;
  }
  return true;
}

function sectionMemo(entries, before) {
  const order = new Map(entries.map((e, k) => [e, k]));
  const groups = { today: [], week: [], month: [], older: [] };
  const places = new Map();
  const groupsOf = new Map();
  for (const e of entries.slice().sort(newestFirst)) {
    const g = timeInfo(e.updatedAt || e.createdAt).group;
    places.set(e, { g, i: groups[g].length, k: order.get(e) });
    groups[g].push(e);
    const of = groupsOf.get(e.id);
    if (!of) groupsOf.set(e.id, [g]);
    else if (!of.includes(g)) of.push(g);
  }
  return {
    stamp: times.stamp, stamps: sectionStamps(entries), groups, places, groupsOf, nodes: {}, placed: {},
    rows: new Map(), before: before ? before.rows : null, active: null,
  };
}

// Entries of a kept section that show something else at the same change time (so in the same group and
// place): their stamps are brought up to date and an open group gets their new rows in the old rows'
// places. Answers false when an entry is not the section's, which the caller answers by drawing the
// section anew.
function restampRows(memo, changed, activeId) {
  for (const e of changed) {
    const p = memo.places.get(e);
    if (!p) return false;
    const at = p.k * SECTION_FIELDS;
    memo.stamps[at + 2] = e.term;
    memo.stamps[at + 3] = e.updatedAt || e.createdAt;
    memo.stamps[at + 4] = e.viewCount;
    memo.stamps[at + 5] = e.error;
    const nodes = memo.nodes[p.g];
    if (!nodes) continue;
    const old = nodes[p.i];
    const node = entryRow(memo, e, activeId != null && e.id === activeId);
    if (node === old) continue;
    nodes[p.i] = node;
    // The group body keeps its other rows where they are.
    const placed = memo.placed[p.g];
    if (placed && placed.nodes === nodes && old.parentNode === placed.body) placed.body.replaceChild(node, old);
    else delete memo.placed[p.g];
  }
  return true;
}

function categorySection(cat, entries, changes, holdsSelected) {
  const ui = state.ui;
  const open = !!(ui.expanded && ui.expanded[cat.id]);
  const selectedId = ui.selectedId;
  const workbench = ui.view === 'reader';
  const key = 'cat:' + cat.id;

  const f = frame(key, () => {
    const fr = treeFrame('cat', 'cat-body', 'cat-head', 'caret', catIcon(cat.id), 'name', 'count', () => toggleFlag('expanded', cat.id));
    fr.node.setAttribute('data-cat', cat.id);
    return fr;
  });
  setClass(f.node, 'cat' + (open ? ' open' : '') + (holdsSelected ? ' has-active' : ''));
  setAttr(f.head, 'aria-expanded', open ? 'true' : 'false');
  setText(f.name, cat.name);
  setText(f.count, entries.length);

  const parts = [];
  if (!open || !entries.length) sectionRows.delete(cat.id);
  if (open && !entries.length) {
    parts.push(plainNode(key + ':empty', () => el('div', 'hint'), T('catEmpty')));
  } else if (open) {
    const activeId = workbench ? null : selectedId;
    let memo = sectionRows.get(cat.id);
    const changed = changes && changes !== LIST_CHANGED ? changes.get(cat.id) : null;
    if (!memo || memo.stamp !== times.stamp || (changes === LIST_CHANGED && !sameSection(entries, memo.stamps)) ||
        (changed && (changed.retimed || !restampRows(memo, changed.entries, activeId)))) {
      memo = sectionMemo(entries, memo);
      sectionRows.set(cat.id, memo);
    } else if (memo.active !== activeId) {
      // Only the mark moves: off the row that had it, onto the selected one.
      for (const id of [memo.active, activeId]) {
        const r = id != null ? memo.rows.get(id) : null;
        if (r) r.node.classList.toggle('active', id === activeId);
      }
    }
    memo.active = activeId;
    const groups = memo.groups;
    const collapsed = ui.collapsedGroups || {};
    for (const g of GROUPS) {
      const list = groups[g];
      if (!list.length) continue;
      const flag = cat.id + ':' + g;
      const holding = selectedId != null ? memo.groupsOf.get(selectedId) : null;
      const shown = !collapsed[flag] || !!(holding && holding.includes(g));
      const gf = frame('tg:' + flag, () => treeFrame('tg', 'tg-body', 'tg-head', 'tcaret', null, '', 'n', () => toggleFlag('collapsedGroups', flag)));
      setClass(gf.node, 'tg' + (shown ? ' open' : ''));
      setAttr(gf.head, 'aria-expanded', shown ? 'true' : 'false');
      setText(gf.name, T(g));
      setText(gf.count, list.length);
      let nodes = NO_ROWS;
      if (shown) {
        nodes = memo.nodes[g] || (memo.nodes[g] = list.map((e) => entryRow(memo, e, activeId != null && e.id === activeId)));
      } else {
        // Rows of a closed group leave the document (and are placed again when it opens).
        delete memo.nodes[g];
      }
      const placed = memo.placed[g];
      if (!placed || placed.nodes !== nodes || placed.body !== gf.body) {
        place(gf.body, nodes);
        memo.placed[g] = { nodes, body: gf.body };
      }
      parts.push(gf.node);
    }
    memo.before = null;
  }
  place(f.body, parts);
  return f.node;
}

// ---- articles and folders ----

/** Asks for a folder name and creates the folder, filing `articleId` into it when given. */
export async function newFolderFlow(articleId) {
  const name = await promptDialog({
    title: T('artNewFolder'),
    placeholder: T('folderNamePlaceholder'),
    confirmText: T('done'),
    cancelText: T('cancel'),
    maxLength: 24,
  });
  if (!name) return;
  if (listFolders().length >= MAX_FOLDERS) {
    toast(T('folderFull'));
    return;
  }
  const folder = addFolder(name);
  if (!folder) {
    toast(T('folderFull'));
    return;
  }
  if (articleId) moveArticle(articleId, folder.id);
  render();
  toast(T('folderCreated'));
}

function fileArticle(id, folderId) {
  moveArticle(id, folderId);
  render();
  toast(T('artMoved'));
}

function articleMenu(id, at) {
  const article = getArticle(id);
  if (!article) return;
  const items = [
    { heading: true, label: T('artMoveTo') },
    { label: IDEOGRAPHIC_SPACE + T('artNoFolder'), run: () => fileArticle(article.id, null) },
  ];
  for (const f of listFolders()) {
    if (f.id === article.folderId) continue;
    items.push({ label: IDEOGRAPHIC_SPACE + '📁 ' + f.name, run: () => fileArticle(article.id, f.id) });
  }
  items.push({ sep: true }, { label: '＋ ' + T('artNewFolder'), run: () => newFolderFlow(article.id) });
  items.push({ sep: true }, {
    label: '🗑 ' + T('artDelete'),
    danger: true,
    run: () => confirmDialog({
      title: T('artDelete'),
      body: T('artDeleteConfirm', { name: article.title }),
      confirmText: T('del'),
      cancelText: T('cancel'),
      danger: true,
    }).then((yes) => {
      if (!yes) return;
      removeArticle(article.id);
      render();
      toast(T('artDeleted'));
    }),
  });
  openMenu(null, items, at);
}

function folderMenu(id, at) {
  const folder = listFolders().find((f) => f.id === id);
  if (!folder) return;
  openMenu(null, [
    {
      label: '✏️ ' + T('folderRename'),
      run: () => promptDialog({
        title: T('folderRename'),
        value: folder.name,
        confirmText: T('done'),
        cancelText: T('cancel'),
        maxLength: 24,
      }).then((name) => {
        if (!name) return;
        renameFolder(folder.id, name);
        render();
      }),
    },
    { sep: true },
    {
      label: '🗑 ' + T('folderDelete'),
      danger: true,
      run: () => confirmDialog({
        title: T('folderDelete'),
        body: T('folderDeleteConfirm', { name: folder.name }),
        confirmText: T('del'),
        cancelText: T('cancel'),
        danger: true,
      }).then((yes) => {
        if (!yes) return;
        removeFolder(folder.id);
        render();
        toast(T('folderDeleted'));
      }),
    },
  ], at);
}

async function openArticleRow(id) {
  const reader = await loadWorkbench();
  if (!reader) return;
  // A search in progress would take the column back at once: the click ends it first.
  if (String(state.ui.keyword ?? '').trim()) closeSearch();
  reader.openArticle(id);
}

function articleRow(article, inFolder) {
  const ui = state.ui;
  const id = article.id;
  const active = ui.view === 'reader' && ui.activeArticleId === id;
  const count = Number(article.termCount) || 0;
  const meta = (count ? T('nTerms', { n: count }) + ' · ' : '') + formatTime(article.lastUsedAt || article.createdAt, getLang());
  const tip = (article.url || article.title || '') + ' — ' + T('artRightClickHint');
  const title = String(article.title ?? '');
  const sig = [title, meta, tip, inFolder ? 1 : 0, active ? 1 : 0].join('\u0001');
  return row('art:' + id, sig, () => {
    const node = button('art-row' + (inFolder ? ' in-folder' : '') + (active ? ' active' : ''));
    node.setAttribute('data-id', id);
    node.title = tip;
    node.append(el('span', 't', title), el('span', 'm', meta));
    node.addEventListener('click', () => openArticleRow(id));
    node.addEventListener('contextmenu', (e) => {
      e.preventDefault();
      articleMenu(id, { x: e.clientX, y: e.clientY });
    });
    return node;
  });
}

function articleSection(articles, folders) {
  const ui = state.ui;
  const open = ui.artOpen !== false;
  const f = frame('art-sec', () => treeFrame('cat art-sec', 'cat-body', 'cat-head', 'caret', 'book', 'name', 'count', () => {
    state.ui.artOpen = state.ui.artOpen === false;
    saveUi();
    render();
  }));
  setClass(f.node, 'cat art-sec' + (open ? ' open' : ''));
  setAttr(f.head, 'aria-expanded', open ? 'true' : 'false');
  setText(f.name, T('articles'));
  setText(f.count, articles.length);

  const parts = [];
  if (open) {
    const closed = ui.artFoldersClosed || {};
    const folderIds = new Set(folders.map((x) => x.id));
    for (const folder of folders) {
      const id = folder.id;
      const inIt = articles.filter((a) => a.folderId != null && a.folderId === id);
      const fOpen = !closed[id];
      const ff = frame('folder:' + id, () => {
        const fr = treeFrame('art-folder', 'art-folder-body', 'art-folder-head', 'fcaret', null, 'fname', 'fcount', () => toggleFlag('artFoldersClosed', id));
        fr.node.setAttribute('data-folder', id);
        fr.head.addEventListener('contextmenu', (e) => {
          e.preventDefault();
          folderMenu(id, { x: e.clientX, y: e.clientY });
        });
        return fr;
      });
      setClass(ff.node, 'art-folder' + (fOpen ? ' open' : ''));
      setAttr(ff.head, 'aria-expanded', fOpen ? 'true' : 'false');
      setAttr(ff.head, 'title', T('folderRename') + ' / ' + T('folderDelete'));
      setText(ff.name, folder.name);
      setText(ff.count, inIt.length);
      let inner = [];
      if (fOpen && inIt.length) inner = inIt.map((a) => articleRow(a, true));
      else if (fOpen) inner = [plainNode('folder:' + id + ':empty', () => el('div', 'art-empty'), T('folderEmpty'))];
      place(ff.body, inner);
      parts.push(ff.node);
    }
    const unfiled = articles.filter((a) => a.folderId == null || !folderIds.has(a.folderId));
    if (folders.length && unfiled.length) parts.push(plainNode('art-sub', () => el('div', 'art-sublabel'), T('artNoFolder')));
    for (const a of unfiled) parts.push(articleRow(a, false));
    const add = frame('art-add', () => {
      const node = addIcon(button('art-add'), 'folderPlus');
      const text = el('span');
      node.appendChild(text);
      node.addEventListener('click', () => newFolderFlow(null));
      return { node, text };
    });
    setText(add.text, T('artNewFolder'));
    parts.push(add.node);
  }
  place(f.body, parts);
  return f.node;
}

// ---- storage foot ----

function storageFoot(bytes, backend) {
  const percent = Math.min(100, Math.round((bytes / STORAGE_LIMIT) * 100));
  const warn = percent > WARN_PERCENT;
  const f = frame('foot', () => {
    const node = el('div', 'sidebar-foot');
    const usage = el('div', 'side-usage');
    const meter = el('div', 'meter');
    const fill = el('i');
    meter.appendChild(fill);
    const warning = el('div', 'side-warn');
    const keys = el('div', 'side-keys');
    node.append(usage, meter, warning, keys);
    return { node, usage, fill, warning, keys };
  });
  setClass(f.node, 'sidebar-foot' + (warn ? ' warn' : ''));
  setText(f.usage, T('sideFootUsage', {
    size: byteSize(bytes),
    limit: '5 MB',
    store: T(backend === 'sqlite' ? 'storeSqlite' : 'storeBrowser'),
  }));
  if (f.fill.style.width !== percent + '%') f.fill.style.width = percent + '%';
  f.warning.hidden = !warn;
  setText(f.warning, warn ? T('capacityWarn') : '');
  setText(f.keys, T('sideKeys'));
  return f.node;
}

// ---- drawing ----

let drawnHost = null;

// What each entry showed at the last drawing, one array per member, rewritten in place by the comparison.
const drawnEntries = { n: -1, items: [], ids: [], cats: [], names: [], stamps: [], views: [], errors: [] };
const LIST_CHANGED = 'list';

/**
 * Compares the entries with what they showed at the last drawing and brings that record up to date.
 * Answers null when nothing changed, LIST_CHANGED when the list did (an entry added, removed, replaced,
 * moved, or given another id or category), else the entries that show something else, by category id
 * ({entries, retimed}: retimed when one of them has another change time).
 */
function entryChanges(terms) {
  const { items, ids, cats, names, stamps, views, errors } = drawnEntries;
  const n = terms.length;
  let changed = null;
  let i = 0;
  if (drawnEntries.n === n) {
    for (; i < n; i++) {
      const e = terms[i];
      if (items[i] !== e || ids[i] !== e.id || cats[i] !== e.categoryId) break;
      const time = e.updatedAt || e.createdAt;
      if (names[i] === e.term && stamps[i] === time && views[i] === e.viewCount && errors[i] === e.error) continue;
      if (!changed) changed = new Map();
      let c = changed.get(e.categoryId);
      if (!c) changed.set(e.categoryId, (c = { entries: [], retimed: false }));
      c.entries.push(e);
      if (stamps[i] !== time) c.retimed = true;
      names[i] = e.term;
      stamps[i] = time;
      views[i] = e.viewCount;
      errors[i] = e.error;
    }
    if (i === n) return changed;
  }
  // The list changed from entry i on: the record is rewritten from there.
  for (; i < n; i++) {
    const e = terms[i];
    items[i] = e;
    ids[i] = e.id;
    cats[i] = e.categoryId;
    names[i] = e.term;
    stamps[i] = e.updatedAt || e.createdAt;
    views[i] = e.viewCount;
    errors[i] = e.error;
  }
  for (const a of [items, ids, cats, names, stamps, views, errors]) a.length = n;
  drawnEntries.n = n;
  return LIST_CHANGED;
}

// The entries by category id, and the categories of each entry id, as of the last change of the list.
let byCategory = new Map();
let categoriesOf = new Map(); // entry id → category id, or the list of them for an id that several entries carry

function sortIntoCategories(terms) {
  byCategory = new Map();
  categoriesOf = new Map();
  for (const e of terms) {
    const id = e.categoryId;
    const list = byCategory.get(id);
    if (list) list.push(e);
    else byCategory.set(id, [e]);
    if (!categoriesOf.has(e.id)) categoriesOf.set(e.id, id);
    else {
      const had = categoriesOf.get(e.id);
      const all = Array.isArray(had) ? had : [had];
      if (!all.includes(id)) all.push(id);
      categoriesOf.set(e.id, all);
    }
  }
}

function holdsEntry(categoryId, entryId) {
  if (entryId == null || !categoriesOf.has(entryId)) return false;
  const of = categoriesOf.get(entryId);
  return Array.isArray(of) ? of.includes(categoryId) : of === categoryId;
}

// The inputs of the last drawing besides the entries; a redraw from the same inputs (a search keystroke,
// job progress elsewhere) leaves the sidebar as it is. `drawnKey` is null until a drawing has finished.
let drawnKey = null;

function inputsKey(articles, folders, bytes, backend) {
  const ui = state.ui;
  return JSON.stringify([
    times.stamp,
    state.categories.map((c) => [c.id, label(c)]),
    ui.expanded || null, ui.collapsedGroups || null, ui.artOpen !== false, ui.artFoldersClosed || null,
    ui.selectedId ?? null, ui.view ?? null, ui.activeArticleId ?? null,
    articles.map((a) => [a.id, a.title, a.url, a.termCount, a.lastUsedAt, a.createdAt, a.folderId]),
    folders.map((f) => [f.id, f.name]),
    bytes, backend,
  ]);
}

/** Draws the whole sidebar from the state; nothing happens without `#sidebar`. */
export function renderSidebar() {
  const host = typeof document !== 'undefined' ? document.getElementById('sidebar') : null;
  if (!host) return;
  if (host !== drawnHost) {
    // A new sidebar element (a new document): nothing kept belongs to it.
    frames.clear();
    rows.clear();
    sectionRows.clear();
    drawnEntries.n = -1;
    drawnKey = null;
    drawnHost = host;
  }
  startTimes();
  const articles = listArticles();
  const folders = listFolders();
  const bytes = Number(Store.usageBytes()) || 0;
  const backend = storeBackend();
  const key = inputsKey(articles, folders, bytes, backend);
  let changes = entryChanges(state.terms);
  if (drawnKey === key && changes === null) return;
  // A drawing that did not finish (a renderer that threw) leaves nothing to compare with.
  if (drawnKey === null) changes = LIST_CHANGED;
  drawnKey = null;

  const active = document.activeElement;
  const focusKey = active && host.contains(active) ? active.getAttribute('data-nav') : null;
  startRowTexts();
  if (changes === LIST_CHANGED) sortIntoCategories(state.terms);

  const selectedId = state.ui.selectedId;
  const parts = [];
  const known = new Set();
  for (const cat of state.categories) {
    known.add(cat.id);
    parts.push(categorySection({ id: cat.id, name: label(cat) }, byCategory.get(cat.id) || [], changes, holdsEntry(cat.id, selectedId)));
  }
  // Entries of a category this device does not know (deleted here, or made on another device).
  for (const [id, list] of byCategory) {
    if (known.has(id)) continue;
    parts.push(categorySection({ id, name: String(id ?? '') }, list, changes, holdsEntry(id, selectedId)));
  }
  parts.push(articleSection(articles, folders));
  parts.push(storageFoot(bytes, backend));
  place(host, parts);
  sweep();
  drawnKey = key;

  // A control that was replaced gives its focus to its successor.
  if (focusKey && !active.isConnected) {
    const next = host.querySelector('[data-nav="' + CSS.escape(focusKey) + '"]');
    if (next) next.focus({ preventScroll: true });
  }
}

register(renderSidebar);
