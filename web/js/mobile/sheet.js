// The new-entry sheet: category chips, a text box for one term or many, and the generate button. Its texts
// are rewritten in the interface language at every opening, since it is mounted only once.
import { state, generateFromText, label } from '../app.js';
import { t } from '../core/i18n.js';
import { parseTerms } from '../core/text.js';
import { button, byId } from './dom.js';
import { go } from './shell.js';
import { mt } from './texts.js';

/** The focus waits for the slide-up, or the on-screen keyboard pushes the sheet away. */
export const FOCUS_DELAY = 280;
export const OPEN_DETAIL_DELAY = 120;

let picked = null;

function pickedCategory() {
  const cats = state.categories || [];
  const id = picked || state.ui.composerCategory;
  return (cats.find((c) => c.id === id) || cats[0] || { id: '' }).id;
}

function writeTexts() {
  byId('sheet-title').textContent = t('newTerm');
  byId('sheet-input').placeholder = t('composerPlaceholder');
  byId('sheet-hint').textContent = mt('sheetHint');
  const imp = byId('sheet-import');
  if (imp) imp.textContent = '📄 ' + t('readerTitle');
  refresh();
}

function refresh() {
  const text = byId('sheet-input').value.trim();
  const terms = text ? parseTerms(text) : [];
  const btn = byId('sheet-go');
  btn.disabled = terms.length === 0;
  btn.textContent = terms.length > 1 ? t('generate') + ' ' + terms.length + ' ' + t('nTermsShort') : t('generate');
}

function drawChips() {
  const host = byId('sheet-cats');
  const current = pickedCategory();
  host.replaceChildren(...(state.categories || []).map((c) => {
    const b = button(c.id === current ? 'cat on' : 'cat', label(c));
    b.setAttribute('aria-pressed', String(c.id === current));
    b.addEventListener('click', () => {
      picked = c.id;
      state.ui.composerCategory = c.id;
      drawChips();
    });
    return b;
  }));
}

export function isSheetOpen() {
  const s = byId('sheet');
  return !!s && !s.hidden;
}

export function openSheet() {
  picked = null; // the composer's category of the moment, else the first
  picked = pickedCategory();
  writeTexts();
  drawChips();
  byId('sheet-scrim').hidden = false;
  const sheet = byId('sheet');
  sheet.hidden = false;
  // Laid out hidden first, so that adding the class slides it up.
  void sheet.offsetWidth;
  sheet.classList.add('open');
  byId('sheet-scrim').classList.add('open');
  byId('sheet-input').value = '';
  refresh();
  setTimeout(() => {
    if (isSheetOpen()) byId('sheet-input').focus();
  }, FOCUS_DELAY);
}

export function closeSheet() {
  const sheet = byId('sheet');
  const scrim = byId('sheet-scrim');
  sheet.classList.remove('open');
  scrim.classList.remove('open');
  sheet.hidden = true;
  scrim.hidden = true;
  const input = byId('sheet-input');
  if (input) input.blur();
}

function submit() {
  const text = byId('sheet-input').value.trim();
  if (!text) return;
  const cat = pickedCategory();
  closeSheet();
  state.ui.composerCategory = cat;
  // The detail then follows the new job (an existing entry is selected again by the job itself).
  state.ui.selectedId = null;
  generateFromText(text);
  setTimeout(() => go('detail'), OPEN_DETAIL_DELAY);
}

export function mountSheet() {
  byId('sheet-close').addEventListener('click', closeSheet);
  byId('sheet-scrim').addEventListener('click', closeSheet);
  const imp = byId('sheet-import');
  if (imp) {
    imp.addEventListener('click', () => {
      closeSheet();
      go('import');
    });
  }
  const input = byId('sheet-input');
  input.addEventListener('input', refresh);
  input.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) {
      e.preventDefault();
      byId('sheet-go').click();
    }
  });
  byId('sheet-go').addEventListener('click', submit);
  writeTexts();
}
