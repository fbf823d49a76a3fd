// The list screen: the brand bar with search and settings, the entries grouped by category (or the search
// hits in one group), the floating new button, and generating a searched word that is not there yet.
import { state, render, select, generateFromText, label } from '../app.js';
import { getLang, t } from '../core/i18n.js';
import { formatTime, stripMd, newestFirst } from '../core/util.js';
import { el, button, byId } from './dom.js';
import { dotOf } from './icons.js';
import { go } from './shell.js';
import { openSheet } from './sheet.js';
import { drawJob } from './job.js';

/** Characters of the preview shown in a row's meta line. */
export const PREVIEW_CHARS = 34;
/** Time between handing a word to generation and opening the detail screen to watch it grow. */
export const OPEN_DETAIL_DELAY = 120;

const whenOf = (e) => e.updatedAt || e.createdAt || '';

function closeSearch() {
  const bar = byId('searchbar');
  const input = byId('search');
  if (bar) bar.hidden = true;
  if (input) input.value = '';
  state.ui.keyword = '';
}

export function mountList() {
  const bar = byId('searchbar');
  const input = byId('search');
  byId('btn-search').addEventListener('click', () => {
    if (bar.hidden) {
      bar.hidden = false;
      input.focus();
    } else {
      closeSearch();
      render();
    }
  });
  byId('btn-search-close').addEventListener('click', () => {
    closeSearch();
    render();
  });
  input.addEventListener('input', () => {
    state.ui.keyword = input.value;
    render();
  });
  byId('btn-settings').addEventListener('click', () => go('settings'));
  byId('fab-new').addEventListener('click', () => openSheet());
}

/** Generates the searched word in the composer's category and opens the detail screen to watch it. */
export function runGenerateFromSearch(keyword) {
  const word = String(keyword ?? '').trim();
  if (!word) return;
  closeSearch();
  if (!state.ui.composerCategory) state.ui.composerCategory = state.categories[0] ? state.categories[0].id : '';
  state.ui.selectedId = null;
  render();
  generateFromText(word);
  setTimeout(() => go('detail'), OPEN_DETAIL_DELAY);
}

function preview(entry) {
  const fields = entry.fields && typeof entry.fields === 'object' ? Object.values(entry.fields) : [];
  for (const v of fields) {
    const s = stripMd(v);
    if (s) return s;
  }
  return '';
}

function row(entry) {
  const b = button('it');
  b.dataset.id = entry.id;
  const dot = el('span', 'dot');
  dot.style.background = dotOf(entry.categoryId);
  const main = el('span', 'it-main');
  main.appendChild(el('span', 'nm', entry.term));
  const meta = el('span', 'meta');
  const time = formatTime(whenOf(entry), getLang());
  if (entry.error) {
    meta.appendChild(el('span', 'err', t('failed')));
  } else {
    const p = preview(entry);
    const chars = Array.from(p);
    if (chars.length) meta.appendChild(el('span', 'pv', chars.length > PREVIEW_CHARS ? chars.slice(0, PREVIEW_CHARS).join('') + '…' : p));
    meta.appendChild(el('span', 'tm', time));
  }
  main.appendChild(meta);
  b.append(dot, main, el('span', 'chev', '›'));
  b.addEventListener('click', () => {
    select(entry.id);
    go('detail');
  });
  return b;
}

function head(text, count, color) {
  const h = el('div', 'grp');
  if (color) {
    const dot = el('span', 'dot');
    dot.style.background = color;
    h.appendChild(dot);
  }
  if (text) h.appendChild(el('span', 'grp-name', text));
  h.appendChild(el('span', 'grp-n', t('count', { n: count })));
  return h;
}

function empty(kw) {
  const box = el('div', 'empty');
  if (kw) {
    box.appendChild(el('p', 'empty-big', t('noMatch', { kw })));
    const gen = button('btn primary wide', t('noMatchGen', { kw }));
    gen.addEventListener('click', () => runGenerateFromSearch(kw));
    box.appendChild(gen);
  } else {
    box.appendChild(el('p', 'empty-big', t('emptyLib')));
    box.appendChild(el('p', 'empty-hint', t('emptyLibHintMobile')));
    box.appendChild(el('p', 'empty-slogan', t('slogan')));
  }
  return box;
}

export function renderList() {
  const host = byId('list');
  if (!host) return;
  const kw = String(state.ui.keyword ?? '').trim();
  // A search ended elsewhere (opening an entry ends it) closes the bar too.
  const input = byId('search');
  if (!kw && input && input.value.trim()) closeSearch();
  const needle = kw.toLowerCase();
  const pool = kw ? state.terms.filter((e) => String(e.term).toLowerCase().includes(needle)) : state.terms;
  const out = [];
  if (!pool.length) {
    out.push(empty(kw));
  } else if (kw) {
    out.push(head('', pool.length, null));
    for (const e of pool) out.push(row(e));
  } else {
    for (const cat of state.categories) {
      const list = pool.filter((e) => e.categoryId === cat.id);
      if (!list.length) continue;
      list.sort(newestFirst);
      out.push(head(label(cat), list.length, dotOf(cat.id)));
      for (const e of list) out.push(row(e));
    }
  }
  host.replaceChildren(...out);
  drawJob();
}
