// Element helpers of the library views. Texts go in as text only; the one markup inserted as such is the
// program's own icon drawing.
import { icon } from './icons.js';

export { el, button } from '../core/util.js';

// Each icon's markup is parsed once; later uses take a copy of the parsed drawing.
const parsed = new Map();

function iconNode(name, cls) {
  const key = name + '\u0000' + (cls || '');
  let node = parsed.get(key);
  if (!node) {
    const t = document.createElement('template');
    t.innerHTML = icon(name, cls);
    node = t.content.firstElementChild;
    parsed.set(key, node);
  }
  return node.cloneNode(true);
}

/** Appends a named icon (the program's own drawing) to `parent` and answers the parent. */
export function addIcon(parent, name, cls) {
  parent.appendChild(iconNode(name, cls));
  return parent;
}
