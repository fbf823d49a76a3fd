// Small pieces the workbench's parts share: buttons, the host element, number and text forms, whether
// an entry exists in a category, the status line, and the drawing of a long text in batches.
import { state } from '../../core/state.js';
import { localeTag } from '../../core/i18n.js';
import { icon } from '../icons.js';
import { el } from '../dom.js';
import { R } from './state.js';

export function btn(cls, text, iconName) {
  const b = el('button', cls);
  b.type = 'button';
  if (iconName) b.insertAdjacentHTML('beforeend', icon(iconName));
  if (text !== undefined && text !== null) b.appendChild(el('span', '', text));
  return b;
}

export function setLabel(b, text) {
  const span = b.querySelector('span');
  if (span) span.textContent = text;
  else b.textContent = text;
}

export const host = () => (typeof document !== 'undefined' ? document.getElementById('reader') : null);
export const num = (n) => Number(n || 0).toLocaleString(localeTag());
export const lower = (s) => String(s ?? '').toLowerCase();
export const squash = (s) => String(s ?? '').replace(/\s+/g, ' ');

/** Lower case without changing the length, so that offsets into it are offsets into the original. */
export function lowerSameLength(s) {
  const l = s.toLowerCase();
  if (l.length === s.length) return l;
  let out = '';
  for (const ch of s) {
    const c = ch.toLowerCase();
    out += c.length === ch.length ? c : ch;
  }
  return out;
}


/** An entry with this name (any letter case) in the category. */
export function existsIn(term, categoryId) {
  const name = lower(term);
  return state.terms.some((e) => e && typeof e.term === 'string' && e.term.toLowerCase() === name && e.categoryId === categoryId);
}

export function statusLine() {
  const line = el('div', 'reader-status' + (R.status.err ? ' err' : ''), R.status.text);
  line.setAttribute('role', R.status.err ? 'alert' : 'status');
  return line;
}

/**
 * Draws `total` pieces into `box` (a scroller), `first` at once and `more` at a time once the reader
 * scrolls near the end: make(i) answers piece i's node. `box.drawMore()` draws the next batch and says
 * whether any is left; `box.allDrawn()` says whether every piece is there. Answers whether any is left.
 */
export function drawInBatches(box, total, make, first, more) {
  let next = 0;
  const sentinel = el('div', 'read-more');
  sentinel.setAttribute('aria-hidden', 'true');
  let watch = null;
  const batch = (count) => {
    const frag = document.createDocumentFragment();
    const end = Math.min(total, next + count);
    for (; next < end; next++) frag.appendChild(make(next));
    if (sentinel.isConnected) box.insertBefore(frag, sentinel);
    else box.appendChild(frag);
    if (next < total) {
      if (!sentinel.isConnected) box.appendChild(sentinel);
    } else {
      sentinel.remove();
      if (watch) watch.disconnect();
    }
    return next < total;
  };
  box.drawMore = () => next < total && batch(more);
  box.allDrawn = () => next >= total;
  if (!batch(first)) return false;
  watch = new IntersectionObserver((seen) => {
    if (!seen.some((e) => e.isIntersecting) || !box.drawMore()) return;
    // Still in reach after the batch: watching afresh reports it again.
    watch.unobserve(sentinel);
    watch.observe(sentinel);
  }, { root: box, rootMargin: '0px 0px 1500px 0px' });
  watch.observe(sentinel);
  return true;
}

/** `text` cut into pieces of at most `size` UTF-16 units, at a line end where one is near. */
export function textPieces(text, size) {
  const out = [];
  for (let at = 0; at < text.length;) {
    let end = Math.min(text.length, at + size);
    if (end < text.length) {
      const nl = text.lastIndexOf('\n', end);
      if (nl > at + size / 2) end = nl + 1;
      else if (/[\uD800-\uDBFF]/.test(text[end - 1])) end -= 1; // never between a surrogate pair
    }
    out.push(text.slice(at, end));
    at = end;
  }
  return out;
}
