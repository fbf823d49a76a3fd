// Operations on one entry that the views share: opening it (counted once per entry per page load),
// leaving it, deleting it, saving the user's edits and moving it to another category.
import { getLang } from '../core/i18n.js';
import {
  state, saveTerms, saveUi, findById, touchTerm, removeTerm as dropTerm, fieldsFor,
} from '../core/state.js';
import { normalizeTerm, termKey } from '../core/text.js';
import { isoNow } from '../core/util.js';
import { render } from '../core/render.js';

/** Entry ids opened since the page loaded: a view is counted once per entry per page load. */
export const viewedThisSession = new Set();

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
  entry.updatedAt = isoNow();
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
  entry.updatedAt = isoNow();
  saveTerms();
  render();
  return { ok: true };
}
