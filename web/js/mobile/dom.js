// Element helpers of the phone screens. Texts always go in as text; the only markup inserted as such is
// the program's own constant icon drawings (icons.js) and the safe Markdown renderer's output.

/** A new element with class names and text content. */
export function el(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined && text !== null) e.textContent = String(text);
  return e;
}

/** A button (type "button") with class names and text content. */
export function button(cls, text) {
  const b = el('button', cls, text);
  b.type = 'button';
  return b;
}

/** The element with this id, or null. */
export const byId = (id) => document.getElementById(id);

/** Runs `fn` on a click of the element with this id, when the element exists. */
export function onClick(id, fn) {
  const e = byId(id);
  if (e) e.addEventListener('click', fn);
  return e;
}
