// The generation bar above the entry view: a category chip, the input for one or more terms (shown as
// chips while typed, those already in the category marked as duplicates), Enter to generate, and the row
// that opens the article workbench. Redraws keep the typed text, the caret and the focus: the bar is built
// again only when its category or its texts change, and otherwise only its chips, button label and height
// are brought up to date (each written only when it differs), so a redraw for something else lays out
// nothing here.
import { state, saveUi, composerCategory } from '../core/state.js';
import { parseTerms, hasRiskyChars } from '../core/text.js';
import { render, register, label, generateFromText } from '../app.js';
import { shellT } from './i18n.shell.js';
import { catColor, catIcon } from './icons.js';
import { openMenu } from './overlay.js';
import { el, button, addIcon } from './dom.js';
import { loadWorkbench } from './workbench.js';

const MIN_HEIGHT = 46;
const MAX_HEIGHT = 220;
const T = (key, vars) => shellT(key, vars);

/** Sets the category new entries are generated in, saves the interface state and redraws. */
export function setComposerCategory(id) {
  state.ui.composerCategory = id;
  saveUi();
  render();
}

async function openWorkbench() {
  const reader = await loadWorkbench();
  if (reader) reader.openReader();
}

function chipsOf(terms, cat) {
  if (!terms.length) return [];
  const taken = new Set();
  for (const e of state.terms) if (e.categoryId === cat.id) taken.add(e.term);
  return terms.map((term) => {
    if (taken.has(term)) return { term, cls: 'chip dup', title: T('composerDupTip') };
    return { term, cls: 'chip', title: hasRiskyChars(term) ? T('risky') : '' };
  });
}

function refresh(parts, cat) {
  const { input, chips, submit, submitLabel } = parts;
  const terms = parseTerms(input.value);
  const shown = chipsOf(terms, cat);
  const sig = JSON.stringify(shown);
  if (parts.chipsSig !== sig) {
    parts.chipsSig = sig;
    chips.replaceChildren(...shown.map(({ term, cls, title }) => {
      const chip = el('span', cls, term);
      if (title) chip.title = title;
      return chip;
    }));
  }
  const text = T('generate') + (terms.length > 1 ? ' ' + terms.length : '');
  if (submitLabel.textContent !== text) submitLabel.textContent = text;
  if (submit.disabled !== (terms.length === 0)) submit.disabled = terms.length === 0;
  // An empty input is one line, the smallest height: no need to measure (which would lay out the page).
  if (input.value === '') {
    if (input.style.height !== MIN_HEIGHT + 'px') input.style.height = MIN_HEIGHT + 'px';
  } else {
    input.style.height = 'auto';
    input.style.height = Math.min(MAX_HEIGHT, Math.max(MIN_HEIGHT, input.scrollHeight)) + 'px';
  }
}

function submitTerms(parts, cat) {
  const { input } = parts;
  if (!parseTerms(input.value).length) return;
  const text = input.value;
  // The input is emptied only when a job started: text refused because a job is running stays.
  const job = generateFromText(text);
  // The job's redraw may have built the bar anew; the input that is there now is the one emptied and focused.
  const now = document.getElementById('composer-input') || input;
  if (job) {
    now.value = '';
    now.dispatchEvent(new Event('input'));
  }
  now.focus();
}

// The bar last built: its element, what it was built from and its parts; null before the first.
let built = null;

// What the built bar shows besides the chips: the category and the texts of the interface language.
function barKey(cat) {
  return JSON.stringify([cat.id, label(cat), catColor(cat.id), T('composerCatSwitch'), T('composerSrLabel'),
    T('composerPlaceholder'), T('readerEntry'), T('composerHint')]);
}

/** Draws the composer; hidden while the article workbench is open or a search keyword is typed. */
export function renderComposer() {
  const host = typeof document !== 'undefined' ? document.getElementById('composer') : null;
  if (!host) return;
  if (state.ui.view === 'reader' || String(state.ui.keyword ?? '').trim()) {
    // Hidden, not emptied: the typed text comes back with it.
    host.hidden = true;
    return;
  }
  host.hidden = false;

  const cat = composerCategory();
  if (!cat) {
    built = null;
    host.replaceChildren();
    return;
  }
  const key = barKey(cat);
  if (built && built.host === host && built.key === key && built.parts.input.parentNode === host) {
    // The same bar: only the chips follow the entries (and whatever was put into the input).
    refresh(built.parts, cat);
    return;
  }

  const old = document.getElementById('composer-input');
  const kept = old ? old.value : '';
  const focused = !!old && document.activeElement === old;
  const selection = focused ? [old.selectionStart, old.selectionEnd, old.selectionDirection] : null;
  host.classList.add('composer');

  const top = el('div', 'composer-top');
  const chip = button('cat-chip');
  chip.setAttribute('aria-haspopup', 'menu');
  chip.title = T('composerCatSwitch');
  const swatch = el('span', 'combo-swatch');
  swatch.style.background = catColor(cat.id);
  chip.appendChild(swatch);
  chip.appendChild(el('span', '', label(cat)));
  addIcon(chip, 'caretDown');
  top.appendChild(chip);

  const sr = el('label', 'sr-only', T('composerSrLabel'));
  sr.htmlFor = 'composer-input';
  const input = el('textarea');
  input.id = 'composer-input';
  input.rows = 1;
  input.placeholder = T('composerPlaceholder');
  input.spellcheck = false;
  input.value = kept;

  const chips = el('div', 'chips');

  const importRow = el('div', 'composer-import');
  const importBtn = addIcon(button(''), 'bookOpen');
  importBtn.appendChild(el('span', '', T('readerEntry')));
  importBtn.addEventListener('click', () => openWorkbench());
  importRow.appendChild(importBtn);

  const bottom = el('div', 'composer-bottom');
  bottom.appendChild(el('span', 'hint', T('composerHint')));
  const submit = addIcon(button('btn btn-primary'), 'shard');
  submit.id = 'composer-submit';
  const submitLabel = el('span', '', '');
  submit.appendChild(submitLabel);
  bottom.appendChild(submit);

  const parts = { input, chips, submit, submitLabel };
  chip.addEventListener('click', () => {
    openMenu(chip, state.categories.map((c) => ({
      label: label(c),
      icon: catIcon(c.id),
      checked: c.id === cat.id,
      run: () => {
        setComposerCategory(c.id);
        const now = document.getElementById('composer-input');
        if (now) now.focus();
      },
    })));
  });
  input.addEventListener('input', () => refresh(parts, cat));
  input.addEventListener('keydown', (e) => {
    // The Enter that picks an input method's candidate is not a submit.
    if (e.isComposing || e.keyCode === 229) return;
    if (e.key === 'Enter' && !e.shiftKey) {
      e.preventDefault();
      submitTerms(parts, cat);
    } else if (e.key === 'Escape') {
      input.value = '';
      refresh(parts, cat);
    }
  });
  submit.addEventListener('click', () => submitTerms(parts, cat));

  host.replaceChildren(top, sr, input, chips, importRow, bottom);
  built = { host, key, parts };
  refresh(parts, cat);
  if (focused) {
    input.focus({ preventScroll: true });
    try {
      input.setSelectionRange(selection[0], selection[1], selection[2] || 'none');
    } catch {
      /* no selection to restore */
    }
  }
}

register(renderComposer);
