// Search over the library: the ordered hits of a keyword, the result view of the content pane with
// snippets and highlighted matches, and closing or focusing the search field.
import { state, saveUi, searchTerms, categoryOf } from '../core/state.js';
import { catLabel } from '../core/categories.js';
import { t } from '../core/i18n.js';
import { render, select } from '../app.js';
import { el, button, addIcon } from './dom.js';
import { runGenerateFromSearch } from './sidebar.js';

const zhCollator = new Intl.Collator('zh');

/**
 * The entries matching `keyword`, names starting with it first, each part in Chinese collation order of
 * the names (equal names in the order of `searchTerms`: pinned first, then newest). Empty for a blank
 * keyword.
 */
export function searchHits(keyword) {
  const kw = String(keyword ?? '').trim();
  if (!kw) return [];
  const lower = kw.toLowerCase();
  const found = searchTerms(kw);
  const names = new Map();
  const nameOf = (e) => {
    let n = names.get(e);
    if (n === undefined) names.set(e, (n = String(e.term ?? '')));
    return n;
  };
  const head = [];
  const rest = [];
  for (const e of found) (nameOf(e).toLowerCase().startsWith(lower) ? head : rest).push(e);
  // Array sort is stable: equal names keep the order searchTerms gave them.
  const byName = (a, b) => zhCollator.compare(nameOf(a), nameOf(b));
  return head.sort(byName).concat(rest.sort(byName));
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
  const view = el('div', 'search-view view-in');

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
  for (const e of hits) {
    const item = button('sv-item');
    item.setAttribute('data-id', e.id);
    const top = el('div', 'sv-top');
    top.appendChild(appendHighlighted(el('span', 'sv-name'), e.term, kw));
    top.appendChild(el('span', 'sv-cat', categoryName(e.categoryId)));
    item.appendChild(top);
    item.appendChild(appendHighlighted(el('div', 'sv-snip'), snippetOf(e, kw), kw));
    item.addEventListener('click', () => {
      // Opening the entry ends the search (select empties the keyword) and redraws once.
      resetSearchField();
      select(e.id);
    });
    list.appendChild(item);
  }
  view.appendChild(list);
  return view;
}
