// The top bar: the home button with the brand and slogan, the new-entry button, the category combo that
// decides where new entries go, the search field, the statistics, import/export and settings buttons, the
// sidebar drawer on narrow windows, and the usage meter that the allowance module puts first into the
// action group. Its elements belong to the page skeleton: `wireHeader` attaches their handlers once, and
// the render function refreshes their texts and state on every redraw (the other titles and labels of the
// skeleton stay as written).
//
// Parts: header/search-field.js (the search field's keys), header/menus.js (the import/export menu and
// the category menu).
import { t, getLang } from '../core/i18n.js';
import { state, composerCategory } from '../core/state.js';
import { register } from '../app.js';
import { catColor, icon } from './icons.js';
import { openStats } from './stats.js';
import { openBatchModal } from './batch.js';
import { closeSearch } from './search.js';
import { goHome } from './home.js';
import { toggleSettings } from './settings-link.js';
import { drawMeter } from './quota-ui.js';
import { wireSearch, showFilled, filled } from './header/search-field.js';
import { openExportMenu, openCategoryMenu } from './header/menus.js';

const byId = (id) => (typeof document !== 'undefined' ? document.getElementById(id) : null);

/**
 * Opens the sidebar drawer (`force` true), closes it (false) or switches it (anything else). The open
 * state lives only in the shell's class; the scrim shows exactly while the drawer is open.
 */
export function toggleSidebar(force) {
  const shell = byId('app-shell');
  if (!shell) return false;
  const open = typeof force === 'boolean' ? force : !shell.classList.contains('sidebar-open');
  shell.classList.toggle('sidebar-open', open);
  const scrim = byId('sidebar-scrim');
  if (scrim) scrim.hidden = !open;
  const btn = byId('btn-mobile-menu');
  if (btn) btn.setAttribute('aria-expanded', String(open));
  return open;
}

function on(id, type, fn) {
  const node = byId(id);
  if (node) node.addEventListener(type, fn);
  return node;
}

function setIcon(id, name) {
  const node = byId(id);
  if (node) node.innerHTML = icon(name);
}

let wired = false;

/** Attaches the top bar's handlers; once per page load. Elements missing from the document are skipped. */
export function wireHeader() {
  if (wired || typeof document === 'undefined') return;
  wired = true;
  setIcon('btn-new', 'plus');
  setIcon('btn-stats', 'chart');
  setIcon('btn-settings', 'gear');
  setIcon('btn-mobile-menu', 'menu');
  setIcon('btn-export', 'upload');
  setIcon('search-clear', 'x');

  // The home panel's own handler: no entry, no workbench, no language override, no search.
  on('brand', 'click', goHome);
  on('btn-new', 'click', () => openBatchModal());
  on('btn-stats', 'click', (e) => {
    e.stopPropagation();
    openStats();
  });
  on('btn-settings', 'click', () => toggleSettings());
  on('btn-mobile-menu', 'click', () => toggleSidebar());
  on('sidebar-scrim', 'click', () => toggleSidebar(false));
  const exportBtn = on('btn-export', 'click', (e) => {
    e.stopPropagation();
    openExportMenu(exportBtn);
  });
  const combo = on('combo-cat', 'click', () => openCategoryMenu(combo));
  if (combo) {
    combo.addEventListener('contextmenu', (e) => {
      e.preventDefault();
      openCategoryMenu(combo);
    });
  }
  const field = byId('search');
  if (field) wireSearch(field);
  on('search-clear', 'click', () => {
    closeSearch();
    if (field) field.focus();
  });
}

// Each text and attribute is written only when it differs: a redraw that changes nothing in the top bar
// lays out nothing there (nor wakes the guide's size watch).
function setText(node, text) {
  if (node.textContent !== text) node.textContent = text;
}

// The colour each swatch was given (the style reads colours back in another spelling).
const swatchColours = new WeakMap();

/** Refreshes the top bar's texts and state. */
export function renderHeader() {
  if (typeof document === 'undefined') return;
  const slogan = byId('brand-slogan');
  if (slogan) {
    setText(slogan, t('slogan'));
    if (slogan.dataset.lang !== getLang()) slogan.dataset.lang = getLang();
  }
  const field = byId('search');
  if (field) {
    const placeholder = t('search');
    if (field.placeholder !== placeholder) field.placeholder = placeholder;
    const kw = String(state.ui.keyword ?? '');
    // Written only when it differs, so the caret of someone typing stays where it is.
    if (field.value !== kw) field.value = kw;
    showFilled(field, filled(kw));
  }
  const cat = composerCategory();
  const combo = byId('combo-cat');
  if (cat && combo) {
    const en = getLang() === 'en';
    const name = en ? cat.en || cat.zh || '' : cat.zh || cat.en || '';
    const nameEl = byId('combo-cat-name');
    if (nameEl) setText(nameEl, name);
    const swatch = combo.querySelector('.combo-swatch');
    if (swatch && swatchColours.get(swatch) !== catColor(cat.id)) {
      swatch.style.background = catColor(cat.id);
      swatchColours.set(swatch, catColor(cat.id));
    }
    const title = t('newTerm') + ' · ' + name;
    if (combo.title !== title) combo.title = title;
  }
  if (document.title !== 'vesko') document.title = 'vesko';
  // The meter follows the language and the key mode between refreshes too.
  drawMeter();
}

register(renderHeader);
