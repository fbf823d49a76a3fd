// The prompts group: one tab per category, the edited category's name and prompt in the interface
// language, adding a category of the user's own and deleting one.
//
// Deleting moves the category's entries to "term" as a move does (with a new change time, so sync carries
// it). An entry whose name "term" already holds is renamed on the way (name + " (" + old category + ")",
// then " 2", " 3" … until free): the store keeps one live entry per name and category, and a save that
// broke that rule would fail, and keep failing.
import { state, saveCategories, saveTerms, saveUi, termKey } from '../../core/state.js';
import { NEW_CATEGORY_PROMPTS, catLabel } from '../../core/categories.js';
import { getLang } from '../../core/i18n.js';
import { render } from '../../core/render.js';
import { uuid, isoNow } from '../../core/util.js';
import { el, button } from '../dom.js';
import { toast } from '../toast.js';
import { confirmDialog } from '../overlay.js';
import { ts } from '../i18n.settings.js';
import { section, row, input, reopen } from './parts.js';

/** The category that moved entries land in. */
export const FALLBACK_CATEGORY = 'term';

// The category being edited; kept for the page's lifetime.
let editingCat = FALLBACK_CATEGORY;

const nameKey = () => (getLang() === 'en' ? 'en' : 'zh');
const promptKey = () => (getLang() === 'en' ? 'promptEn' : 'promptZh');
const label = (c) => catLabel(c, getLang());

/** True when a category other than `except` already has `name` in the interface language. */
function nameTaken(name, except) {
  const k = nameKey();
  return state.categories.some((c) => c !== except && String(c[k] ?? '').trim() === name);
}

/** A fresh "custom_" id that no category has yet. */
function freshId() {
  let id;
  do id = 'custom_' + uuid().replace(/-/g, '').slice(0, 6);
  while (state.categories.some((c) => c.id === id));
  return id;
}

/**
 * Moves every entry of `catId` to the fallback category; an entry whose name is taken there is renamed
 * with `oldLabel`. Answers the number moved.
 */
export function moveEntriesOut(catId, oldLabel, now = isoNow()) {
  const taken = new Set(state.terms.filter((e) => e.categoryId === FALLBACK_CATEGORY).map((e) => termKey(e.term, FALLBACK_CATEGORY)));
  let moved = 0;
  for (const e of state.terms) {
    if (e.categoryId !== catId) continue;
    let name = e.term;
    if (taken.has(termKey(name, FALLBACK_CATEGORY))) {
      const base = e.term + ' (' + oldLabel + ')';
      name = base;
      for (let n = 2; taken.has(termKey(name, FALLBACK_CATEGORY)); n++) name = base + ' ' + n;
      e.term = name;
    }
    taken.add(termKey(name, FALLBACK_CATEGORY));
    e.categoryId = FALLBACK_CATEGORY;
    e.updatedAt = now;
    moved++;
  }
  return moved;
}

async function deleteCategory(cat) {
  const yes = await confirmDialog({
    title: ts('deleteCategoryTitle', { name: label(cat) }),
    body: ts('deleteCategoryBody'),
    confirmText: ts('del'),
    cancelText: ts('cancel'),
    danger: true,
  });
  if (yes) {
    if (moveEntriesOut(cat.id, label(cat))) saveTerms();
    state.categories = state.categories.filter((c) => c !== cat);
    if (state.ui.composerCategory === cat.id) {
      state.ui.composerCategory = FALLBACK_CATEGORY;
      saveUi();
    }
    editingCat = state.categories[0] ? state.categories[0].id : FALLBACK_CATEGORY;
    saveCategories();
    render();
    toast(ts('categoryDeleted'));
  }
  reopen('prompts');
}

function addCategory(field) {
  const name = field.value.trim();
  if (!name) {
    field.focus();
    return;
  }
  if (nameTaken(name, null)) {
    toast(ts('categoryDuplicate'));
    return;
  }
  const cat = {
    id: freshId(), zh: name, en: name, icon: 'star', custom: true,
    promptZh: NEW_CATEGORY_PROMPTS.zh, promptEn: NEW_CATEGORY_PROMPTS.en,
  };
  state.categories.push(cat);
  editingCat = cat.id;
  saveCategories();
  render();
  toast(ts('categoryAdded', { name }));
  reopen('prompts');
}

export function buildPromptsSection() {
  const sec = section(ts('prompts'));
  const cats = state.categories || [];
  if (!cats.length) return sec;
  let cat = cats.find((c) => c.id === editingCat);
  if (!cat) {
    cat = cats[0];
    editingCat = cat.id;
  }

  const tabs = el('div', 'tabs');
  tabs.setAttribute('role', 'group');
  const tabOf = new Map();
  for (const c of cats) {
    const b = button(c === cat ? 'on' : '', label(c));
    b.dataset.cat = c.id;
    b.addEventListener('click', () => {
      editingCat = c.id;
      reopen('prompts');
    });
    tabOf.set(c, b);
    tabs.appendChild(b);
  }
  sec.appendChild(tabs);

  const k = nameKey();
  const name = input('text', { value: cat[k] || '', label: ts('categoryName') });
  name.addEventListener('change', () => {
    const next = name.value.trim();
    const old = cat[k] || '';
    if (next === old) {
      name.value = old;
      return;
    }
    if (!next) {
      name.value = old;
      toast(ts('categoryNameEmpty'));
      return;
    }
    if (nameTaken(next, cat)) {
      name.value = old;
      toast(ts('categoryDuplicate'));
      return;
    }
    cat[k] = next;
    name.value = next;
    saveCategories();
    render();
    tabOf.get(cat).textContent = label(cat);
  });
  const nameControls = [name];
  if (cat.custom) {
    const del = button('btn btn-danger', ts('deleteCategory'));
    del.addEventListener('click', () => deleteCategory(cat));
    nameControls.push(del);
  }
  sec.appendChild(row(ts('categoryName'), nameControls));

  const pk = promptKey();
  const prompt = el('textarea', 'textarea');
  prompt.value = cat[pk] || '';
  prompt.spellcheck = false;
  prompt.setAttribute('aria-label', ts('promptLabel'));
  prompt.addEventListener('change', () => {
    cat[pk] = prompt.value;
    saveCategories();
  });
  const promptBox = el('div', 'prompt-box');
  promptBox.append(el('div', 'row-label', ts('promptLabel')), prompt, el('div', 'hint', ts('promptHint')));
  sec.appendChild(promptBox);

  const add = input('text', { placeholder: ts('newCategoryPlaceholder'), label: ts('newCategoryPlaceholder') });
  add.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && !e.isComposing) {
      e.preventDefault();
      addCategory(add);
    }
  });
  const addBtn = button('btn btn-line', '+ ' + ts('addCategory'));
  addBtn.addEventListener('click', () => addCategory(add));
  sec.appendChild(row(null, [add, addBtn]));
  return sec;
}
