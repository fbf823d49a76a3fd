// Element helpers of the phone screens. Texts always go in as text; the only markup inserted as such is
// the program's own constant icon drawings (icons.js) and the safe Markdown renderer's output.

export { el, button } from '../core/util.js';

/** The element with this id, or null. */
export const byId = (id) => document.getElementById(id);

/** Runs `fn` on a click of the element with this id, when the element exists. */
export function onClick(id, fn) {
  const e = byId(id);
  if (e) e.addEventListener('click', fn);
  return e;
}
