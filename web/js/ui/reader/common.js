// Small pieces the workbench's parts share: buttons, the host element, number and text forms, whether
// an entry exists in a category, and the status line.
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
