// Pieces the Ask popover and the explain-together panel draw alike.
import { el } from './dom.js';

/** Longest title of an explanation card, in characters. */
export const TITLE_MAX = 40;

/** Appends a labelled section of an explanation, unless its text is empty. */
export function section(parent, label, text, cls) {
  if (typeof text !== 'string' || text.trim() === '') return;
  parent.appendChild(el('div', 'explain-label', label));
  parent.appendChild(el('div', cls, text));
}
