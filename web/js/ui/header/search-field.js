// The search field of the top bar: typing searches as it goes (the content pane shows the results while
// the field is filled), Escape ends the search and leaves the field, Enter opens the first hit or, when
// nothing matches, generates an entry from the text.
import { state, saveUi } from '../../core/state.js';
import { render, select } from '../../app.js';
import { searchHits, closeSearch, runGenerateFromSearch } from '../search.js';

/** Whether a search text counts as filled: anything but white space. */
export const filled = (text) => String(text ?? '').trim() !== '';

/** Shows the field as filled or empty: the wrapper's `has-value` class and the clear button. */
export function showFilled(field, on) {
  const wrap = field.closest('.combo-search');
  if (wrap) wrap.classList.toggle('has-value', on);
  const clear = document.getElementById('search-clear');
  if (clear && clear.hidden !== !on) clear.hidden = !on;
}

/** Attaches the field's handlers. */
export function wireSearch(field) {
  field.addEventListener('input', () => {
    state.ui.keyword = field.value;
    showFilled(field, filled(field.value));
    saveUi();
    render();
  });
  field.addEventListener('keydown', (e) => {
    // Keys that an input method is composing with belong to it.
    if (e.isComposing || e.keyCode === 229) return;
    if (e.key === 'Escape') {
      e.preventDefault();
      closeSearch();
      field.blur();
    } else if (e.key === 'Enter') {
      const kw = field.value.trim();
      if (!kw) return;
      e.preventDefault();
      const hits = searchHits(kw);
      if (hits.length) {
        closeSearch();
        select(hits[0].id);
      } else {
        runGenerateFromSearch(kw);
      }
    }
  });
}
