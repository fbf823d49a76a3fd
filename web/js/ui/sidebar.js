// The library's table of contents in the left column: one section per category with its entries grouped
// by time, one extra section per category id that this device does not know (so that no entry is ever
// hidden), the article library with its folders, and the storage meter. Rebuilt from the state at every
// redraw; it stays whole during a search. Rows of a closed section or time group are built only when it
// is open. Entries are opened by a click and deleted through the context menu; articles are filed and
// deleted, folders created, renamed and deleted through their menus.
import { state, saveUi, groupedTerms, GROUPS } from '../core/state.js';
import { Store, storeBackend } from '../core/store.js';
import { getLang } from '../core/i18n.js';
import { formatTime, byteSize } from '../core/util.js';
import {
  listArticles, listFolders, addFolder, renameFolder, removeFolder, moveArticle, removeArticle, MAX_FOLDERS,
} from '../core/articles.js';
import { generateFromText } from '../llm/generate.js';
import { render, register, select, removeTerm, label } from '../app.js';
import { shellT } from './i18n.shell.js';
import { catIcon } from './icons.js';
import { openMenu, confirmDialog, promptDialog } from './overlay.js';
import { toast } from './toast.js';
import { el, button, addIcon } from './dom.js';
import { resetSearchField, closeSearch } from './search.js';

/** Storage the meter measures against, and the share above which it warns. */
export const STORAGE_LIMIT = 5 * 1024 * 1024;
const WARN_PERCENT = 70;
const IDEOGRAPHIC_SPACE = '\u3000';

const T = (key, vars) => shellT(key, vars);
const timeOf = (e) => String(e.updatedAt || e.createdAt || '');
const newestFirst = (a, b) => {
  const x = timeOf(a);
  const y = timeOf(b);
  return x < y ? 1 : x > y ? -1 : 0;
};

// Flips one flag of a map in the interface state (a missing flag is false), saves and redraws.
function toggleFlag(field, key) {
  const map = { ...(state.ui[field] || {}) };
  if (map[key]) delete map[key];
  else map[key] = true;
  state.ui[field] = map;
  saveUi();
  render();
}

// ---- entries ----

function confirmRemoveTerm(entry) {
  confirmDialog({
    title: T('deleteTitle', { term: entry.term }),
    body: T('deleteBody'),
    confirmText: T('del'),
    cancelText: T('cancel'),
    danger: true,
  }).then((yes) => {
    if (!yes) return;
    removeTerm(entry.id);
    toast(T('deleted'));
  });
}

function entryRow(entry, active, nav) {
  const row = button('item' + (active ? ' active' : '') + (entry.error ? ' badge-err' : ''));
  row.setAttribute('data-id', entry.id);
  row.title = T('termRightClickHint');
  row.appendChild(el('span', 't', entry.term));
  let meta = formatTime(entry.updatedAt || entry.createdAt, getLang());
  if (entry.error) meta += ' · ' + T('failed');
  else if (Number(entry.viewCount) > 0) meta += ' · ' + T('views', { n: entry.viewCount });
  row.appendChild(el('span', 'm', meta));
  row.addEventListener('click', () => select(entry.id));
  row.addEventListener('contextmenu', (e) => {
    e.preventDefault();
    openMenu(null, [{ label: '🗑 ' + T('del'), danger: true, run: () => confirmRemoveTerm(entry) }], { x: e.clientX, y: e.clientY });
  });
  nav('item:' + entry.id, row);
  return row;
}

function categorySection(cat, entries, nav) {
  const ui = state.ui;
  const open = !!(ui.expanded && ui.expanded[cat.id]);
  const selectedId = ui.selectedId;
  const workbench = ui.view === 'reader';
  const holdsSelected = selectedId != null && entries.some((e) => e.id === selectedId);

  const sec = el('div', 'cat' + (open ? ' open' : '') + (holdsSelected ? ' has-active' : ''));
  sec.setAttribute('data-cat', cat.id);
  const head = button('cat-head');
  head.setAttribute('aria-expanded', open ? 'true' : 'false');
  addIcon(head, 'caret', 'caret');
  addIcon(head, catIcon(cat.id), 'cicon');
  head.appendChild(el('span', 'name', cat.name));
  head.appendChild(el('span', 'count', entries.length));
  head.addEventListener('click', () => toggleFlag('expanded', cat.id));
  nav('cat:' + cat.id, head);
  sec.appendChild(head);

  const body = el('div', 'cat-body');
  sec.appendChild(body);
  if (!open) return sec;
  if (!entries.length) {
    body.appendChild(el('div', 'hint', T('catEmpty')));
    return sec;
  }
  const groups = groupedTerms(entries.slice().sort(newestFirst));
  const collapsed = ui.collapsedGroups || {};
  for (const g of GROUPS) {
    const list = groups[g];
    if (!list.length) continue;
    const key = cat.id + ':' + g;
    const shown = !collapsed[key] || (selectedId != null && list.some((e) => e.id === selectedId));
    const block = el('div', 'tg' + (shown ? ' open' : ''));
    const gh = button('tg-head');
    gh.setAttribute('aria-expanded', shown ? 'true' : 'false');
    addIcon(gh, 'caret', 'tcaret');
    gh.appendChild(el('span', '', T(g)));
    gh.appendChild(el('span', 'n', list.length));
    gh.addEventListener('click', () => toggleFlag('collapsedGroups', key));
    nav('tg:' + key, gh);
    block.appendChild(gh);
    const gb = el('div', 'tg-body');
    if (shown) for (const e of list) gb.appendChild(entryRow(e, !workbench && e.id === selectedId, nav));
    block.appendChild(gb);
    body.appendChild(block);
  }
  return sec;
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

function articleMenu(article, at) {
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

function folderMenu(folder, at) {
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

// The article workbench is loaded on first use; the row opens nothing while it cannot be loaded.
async function openArticleRow(id) {
  let reader;
  try {
    reader = await import('./reader.js');
  } catch (e) {
    console.warn('[reader] workbench unavailable', e);
    return;
  }
  if (typeof reader.openArticle !== 'function') return;
  // A search in progress would take the column back at once: the click ends it first.
  if (String(state.ui.keyword ?? '').trim()) closeSearch();
  reader.openArticle(id);
}

function articleRow(article, inFolder, nav) {
  const ui = state.ui;
  const active = ui.view === 'reader' && ui.activeArticleId === article.id;
  const row = button('art-row' + (inFolder ? ' in-folder' : '') + (active ? ' active' : ''));
  row.setAttribute('data-id', article.id);
  row.title = (article.url || article.title || '') + ' — ' + T('artRightClickHint');
  row.appendChild(el('span', 't', article.title));
  const count = Number(article.termCount) || 0;
  row.appendChild(el('span', 'm', (count ? T('nTerms', { n: count }) + ' · ' : '') +
    formatTime(article.lastUsedAt || article.createdAt, getLang())));
  row.addEventListener('click', () => openArticleRow(article.id));
  row.addEventListener('contextmenu', (e) => {
    e.preventDefault();
    articleMenu(article, { x: e.clientX, y: e.clientY });
  });
  nav('art:' + article.id, row);
  return row;
}

function articleSection(nav) {
  const ui = state.ui;
  const articles = listArticles();
  const folders = listFolders();
  const open = ui.artOpen !== false;
  const sec = el('div', 'cat art-sec' + (open ? ' open' : ''));
  const head = button('cat-head');
  head.setAttribute('aria-expanded', open ? 'true' : 'false');
  addIcon(head, 'caret', 'caret');
  addIcon(head, 'book', 'cicon');
  head.appendChild(el('span', 'name', T('articles')));
  head.appendChild(el('span', 'count', articles.length));
  head.addEventListener('click', () => {
    state.ui.artOpen = !open;
    saveUi();
    render();
  });
  nav('art-sec', head);
  sec.appendChild(head);

  const body = el('div', 'cat-body');
  sec.appendChild(body);
  if (!open) return sec;

  const closed = ui.artFoldersClosed || {};
  const folderIds = new Set(folders.map((f) => f.id));
  for (const f of folders) {
    const inIt = articles.filter((a) => a.folderId != null && a.folderId === f.id);
    const fOpen = !closed[f.id];
    const block = el('div', 'art-folder' + (fOpen ? ' open' : ''));
    block.setAttribute('data-folder', f.id);
    const fh = button('art-folder-head');
    fh.setAttribute('aria-expanded', fOpen ? 'true' : 'false');
    fh.title = T('folderRename') + ' / ' + T('folderDelete');
    addIcon(fh, 'caret', 'fcaret');
    fh.appendChild(el('span', 'fname', f.name));
    fh.appendChild(el('span', 'fcount', inIt.length));
    fh.addEventListener('click', () => toggleFlag('artFoldersClosed', f.id));
    fh.addEventListener('contextmenu', (e) => {
      e.preventDefault();
      folderMenu(f, { x: e.clientX, y: e.clientY });
    });
    nav('folder:' + f.id, fh);
    block.appendChild(fh);
    const fb = el('div', 'art-folder-body');
    if (fOpen) {
      if (inIt.length) for (const a of inIt) fb.appendChild(articleRow(a, true, nav));
      else fb.appendChild(el('div', 'art-empty', T('folderEmpty')));
    }
    block.appendChild(fb);
    body.appendChild(block);
  }

  const unfiled = articles.filter((a) => a.folderId == null || !folderIds.has(a.folderId));
  if (folders.length && unfiled.length) body.appendChild(el('div', 'art-sublabel', T('artNoFolder')));
  for (const a of unfiled) body.appendChild(articleRow(a, false, nav));

  const add = addIcon(button('art-add'), 'folderPlus');
  add.appendChild(el('span', '', T('artNewFolder')));
  add.addEventListener('click', () => newFolderFlow(null));
  nav('art-add', add);
  body.appendChild(add);
  return sec;
}

// ---- storage foot ----

function storageFoot() {
  const bytes = Number(Store.usageBytes()) || 0;
  const percent = Math.min(100, Math.round((bytes / STORAGE_LIMIT) * 100));
  const warn = percent > WARN_PERCENT;
  const foot = el('div', 'sidebar-foot' + (warn ? ' warn' : ''));
  foot.appendChild(el('div', 'side-usage', T('sideFootUsage', {
    size: byteSize(bytes),
    limit: '5 MB',
    store: T(storeBackend() === 'sqlite' ? 'storeSqlite' : 'storeBrowser'),
  })));
  const meter = el('div', 'meter');
  const fill = el('i');
  fill.style.width = percent + '%';
  meter.appendChild(fill);
  foot.appendChild(meter);
  if (warn) foot.appendChild(el('div', 'side-warn', T('capacityWarn')));
  foot.appendChild(el('div', 'side-keys', T('sideKeys')));
  return foot;
}

// ---- drawing ----

/** Rebuilds the whole sidebar from the state; nothing happens without `#sidebar`. */
export function renderSidebar() {
  const host = typeof document !== 'undefined' ? document.getElementById('sidebar') : null;
  if (!host) return;
  // The rebuilt sidebar keeps its scroll position and the focus of the control that had it.
  const active = document.activeElement;
  const focusKey = active && host.contains(active) ? active.getAttribute('data-nav') : null;
  const scroll = host.scrollTop;
  const navs = new Map();
  const nav = (key, node) => {
    node.setAttribute('data-nav', key);
    navs.set(key, node);
  };

  const byCategory = new Map();
  for (const e of state.terms) {
    const id = e.categoryId;
    const list = byCategory.get(id);
    if (list) list.push(e);
    else byCategory.set(id, [e]);
  }

  const frag = document.createDocumentFragment();
  const known = new Set();
  for (const cat of state.categories) {
    known.add(cat.id);
    frag.appendChild(categorySection({ id: cat.id, name: label(cat) }, byCategory.get(cat.id) || [], nav));
  }
  // Entries of a category this device does not know (deleted here, or made on another device).
  for (const [id, list] of byCategory) {
    if (known.has(id)) continue;
    frag.appendChild(categorySection({ id, name: String(id ?? '') }, list, nav));
  }
  frag.appendChild(articleSection(nav));
  frag.appendChild(storageFoot());

  host.replaceChildren(frag);
  host.scrollTop = scroll;
  if (focusKey && navs.has(focusKey)) navs.get(focusKey).focus({ preventScroll: true });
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

register(renderSidebar);
