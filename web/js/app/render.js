// The render registry: every view registers one function, and every change of `state` is followed by one
// full redraw that calls them all in registration order.

const renderers = [];

/**
 * Adds a render function (once); returns a function that removes it again.
 * @param {() => void} fn
 */
export function register(fn) {
  if (typeof fn === 'function' && !renderers.includes(fn)) renderers.push(fn);
  return () => {
    const i = renderers.indexOf(fn);
    if (i >= 0) renderers.splice(i, 1);
  };
}

/** Redraws every view, in registration order; a renderer that throws is logged and skipped. */
export function render() {
  for (const fn of renderers.slice()) {
    try {
      fn();
    } catch (e) {
      console.error('render error', e);
    }
  }
}
