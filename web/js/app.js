// The page controller: the render registry (app/render.js), theme, language and font scale, the window's
// title and theme, the keyboard shortcuts, opening, deleting, editing and re-categorising an entry, the
// exports, the import, clearing and restoring (app/exports.js), and `boot`. What it needs of the interface
// (a toast, a confirmation) is handed in by the face that runs it (app/face.js).
import { appWindow } from './core/bridge.js';
import { catLabel } from './core/categories.js';
import { errKey } from './core/errtext.js';
import { getLang, setLang } from './core/i18n.js';
import {
  state,
  loadAll,
  saveTerms,
  saveConfig,
  saveUi,
  findById,
  touchTerm,
  removeTerm as dropTerm,
  fieldsFor,
} from './core/state.js';
import { Store } from './core/store.js';
import { normalizeTerm, termKey } from './core/text.js';
import { uuid } from './core/util.js';
import { register, render } from './app/render.js';

export { state, Store };
export { register, render };
export { setInterface } from './app/face.js';
export {
  exportJSON, exportCorpus, exportMarkdown, importJSONFile, clearAll, restoreSnapshot, confirmRestore,
} from './app/exports.js';

// ---- page-lifetime values ----

/** Entry identity key -> the raw text streamed so far for the entry being generated. */
export const live = new Map();

/** Reading scales of the entry detail, by font-scale step 0..4. */
export const FONT_SCALES = Object.freeze([0.88, 0.94, 1, 1.06, 1.12]);
export const FONT_SCALE_LABELS = Object.freeze(['最小', '小', '标准', '大', '最大']);

/** Entry ids opened since the page loaded: a view is counted once per entry per page load. */
export const viewedThisSession = new Set();

/** Period of the sync tick. */
export const SYNC_EVERY = 5 * 60 * 1000;

/** The text key of an error kind's sentence (for views that look the text up themselves). */
export function ERR_LABEL(kind) {
  return errKey(kind);
}

/** The interface language. */
export function lang() {
  return getLang();
}

/** A category's name in the interface language. */
export function label(cat) {
  return catLabel(cat, getLang());
}

// ---- theme, language, font scale ----

const DARK_QUERY = '(prefers-color-scheme: dark)';
const THEME_COLOR = { dark: '#0E0D0B', light: '#F1EFE9' };

function darkQuery() {
  try {
    return typeof window !== 'undefined' && typeof window.matchMedia === 'function' ? window.matchMedia(DARK_QUERY) : null;
  } catch {
    return null;
  }
}

function themeSetting() {
  const t = state.config && state.config.theme;
  return t == null ? 'auto' : t;
}

function effectiveTheme() {
  const t = themeSetting();
  if (t === 'dark') return 'dark';
  if (t === 'auto') {
    const q = darkQuery();
    if (q && q.matches) return 'dark';
  }
  return 'light';
}

// Asks the desktop window for a title bar that matches the page. Refusals and failures are ignored.
function applyWindowChrome(theme) {
  const ask = (fn) => {
    try {
      const p = fn();
      if (p && typeof p.catch === 'function') p.catch(() => {});
    } catch {
      /* the window refused synchronously */
    }
  };
  ask(() => appWindow.setTitle('vesko'));
  ask(() => appWindow.setTheme(theme));
}

/** Applies the theme setting ("auto" follows the system) to the document and the window. */
export function applyTheme() {
  const theme = effectiveTheme();
  if (typeof document !== 'undefined') {
    document.documentElement.setAttribute('data-theme', theme);
    const meta = document.querySelector('meta[name="theme-color"]');
    if (meta) meta.setAttribute('content', THEME_COLOR[theme]);
  }
  applyWindowChrome(theme);
  return theme;
}

/** @param {'auto'|'light'|'dark'} theme */
export function setTheme(theme) {
  state.config.theme = theme;
  saveConfig();
  applyTheme();
  render();
}

/** @param {string} l "en" for English, anything else for Chinese */
export function setLanguage(l) {
  const next = l === 'en' ? 'en' : 'zh';
  state.config.language = next;
  setLang(next);
  state.ui.viewLang = null;
  saveConfig();
  applyTheme();
  render();
}

/** The current font-scale step 0..4 (2 is the standard size). */
export function fontScaleIndex() {
  const v = state.config.fontScale;
  if (Number.isInteger(v) && v >= 0 && v <= 4) return v;
  // Scale factors stored by earlier versions.
  if (v === 0.92) return 1;
  if (v === 1.08) return 3;
  return 2;
}

/** Stores a font-scale step, rounded and clamped to 0..4. */
export function setFontScale(step) {
  const n = Math.round(Number(step));
  state.config.fontScale = Number.isFinite(n) ? Math.min(4, Math.max(0, n)) : 2;
  saveConfig();
}

// ---- entry operations ----

/** Opens an entry. */
export function select(id) {
  const ui = state.ui;
  ui.selectedId = id;
  ui.mPane = false;
  ui.viewLang = null;
  ui.view = null;
  ui.keyword = '';
  if (findById(id) && !viewedThisSession.has(id)) {
    viewedThisSession.add(id);
    touchTerm(id);
    saveTerms();
  }
  saveUi();
  render();
}

/** Leaves the open entry; the content pane then shows the home panel. */
export function backToList() {
  state.ui.selectedId = null;
  state.ui.mPane = false;
  saveUi();
  render();
}

/** Deletes an entry (callers ask for confirmation first). */
export function removeTerm(id) {
  dropTerm(id);
  saveTerms();
  saveUi();
  render();
}

function clashes(entry, name, categoryId) {
  const key = termKey(name, categoryId);
  return state.terms.some((o) => o !== entry && o.id !== entry.id && termKey(o.term, o.categoryId) === key);
}

/**
 * Saves the user's edits of an entry: `updates` maps headings to new texts, `langOverride` picks the
 * edited language, `newTerm` renames the entry.
 * @returns {{ok: true} | {ok: false, reason: 'missing'|'empty'|'duplicate', term?: string}}
 */
export function saveEditedFields(id, updates, langOverride, newTerm) {
  const entry = findById(id);
  if (!entry) return { ok: false, reason: 'missing' };

  let name = entry.term;
  if (typeof newTerm === 'string') {
    const n = normalizeTerm(newTerm);
    if (!n) return { ok: false, reason: 'empty' };
    if (n !== entry.term && clashes(entry, n, entry.categoryId)) return { ok: false, reason: 'duplicate', term: n };
    name = n;
  }

  const edits = updates && typeof updates === 'object' ? updates : {};
  const editLang = langOverride || state.ui.viewLang || getLang();
  const primary = entry.lang || 'zh';
  const versions = { ...(entry.versions || {}) };
  if (editLang === primary) {
    entry.fields = { ...(entry.fields || {}), ...edits };
    versions[primary] = entry.fields;
  } else {
    versions[editLang] = { ...fieldsFor(entry, editLang), ...edits };
  }
  entry.versions = versions;
  entry.term = name;
  entry.updatedAt = new Date().toISOString();
  saveTerms();
  render();
  return { ok: true };
}

/**
 * Moves an entry to another category.
 * @returns {{ok: true} | {ok: false, reason: 'missing'|'duplicate'}}
 */
export function setCategoryOf(id, categoryId) {
  const entry = findById(id);
  if (!entry) return { ok: false, reason: 'missing' };
  // Choosing the category it already has changes nothing (and does not make it look newly edited).
  if (entry.categoryId === categoryId) return { ok: true };
  if (clashes(entry, entry.term, categoryId)) return { ok: false, reason: 'duplicate' };
  entry.categoryId = categoryId;
  entry.updatedAt = new Date().toISOString();
  saveTerms();
  render();
  return { ok: true };
}

// ---- keyboard shortcuts ----

function typingIn(target) {
  if (!target || typeof target.closest !== 'function') return false;
  if (target.isContentEditable) return true;
  return !!target.closest('input, textarea, select, [contenteditable]:not([contenteditable="false"])');
}

function onShortcut(e) {
  if (e.defaultPrevented || e.isComposing || typingIn(e.target)) return;
  const click = (id) => {
    const el = document.getElementById(id);
    if (el) el.click();
  };
  switch (e.key) {
    case 'n':
    case 'N':
      e.preventDefault();
      click('btn-new');
      break;
    case 'f':
    case 'F': {
      e.preventDefault();
      const s = document.getElementById('search');
      if (s) s.focus();
      break;
    }
    case ',':
      e.preventDefault();
      click('btn-settings');
      break;
    default:
  }
}

// ---- boot ----

let booted = false;

function reloadSecret() {
  state.secret = Store.loadSecret(state.config.keyMode) || '';
}

/** Loads `state` and brings the page up; runs once per page load, after the store has loaded. */
export function boot() {
  if (booted) return;
  booted = true;

  loadAll();
  // The view state does not survive a restart: never reopen on an empty article workbench.
  state.ui.view = null;
  state.ui.activeArticleId = null;
  if (!state.config.deviceId) {
    state.config.deviceId = uuid();
    saveConfig();
  }
  reloadSecret();
  applyTheme();

  const q = darkQuery();
  if (q) {
    const follow = () => {
      if (themeSetting() === 'auto') applyTheme();
    };
    if (typeof q.addEventListener === 'function') q.addEventListener('change', follow);
    else if (typeof q.addListener === 'function') q.addListener(follow);
  }

  // Another window of this origin changed the stored data (browser storage only).
  Store.onExternalChange(() => {
    const selected = state.ui.selectedId;
    loadAll();
    state.ui.selectedId = selected;
    reloadSecret();
    setLang(state.config.language);
    applyTheme();
    render();
  });

  window.addEventListener('keydown', onShortcut);
  render();
}
