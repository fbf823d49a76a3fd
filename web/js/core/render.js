// The render registry: every view registers one render function, and one call redraws them all in
// registration order. A renderer that throws is logged and skipped, so one broken view never blanks the
// rest. It lives in core so that code below the controller (the explain host) can ask for a redraw.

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
