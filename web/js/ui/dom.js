// Element helpers of the library views. Texts go in as text only; the one markup inserted as such is the
// program's own icon drawing.
import { icon } from './icons.js';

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

/** Appends a named icon (constant markup) to `parent` and answers the parent. */
export function addIcon(parent, name, cls) {
  parent.insertAdjacentHTML('beforeend', icon(name, cls));
  return parent;
}

/** Inserts a named icon (constant markup) at the start of `parent` and answers the parent. */
export function prependIcon(parent, name, cls) {
  parent.insertAdjacentHTML('afterbegin', icon(name, cls));
  return parent;
}
