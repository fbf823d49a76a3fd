// The only module that touches the desktop program's command channel. Without the channel (a plain
// browser, the phone face) every call rejects and `hasChannel()` is false.

const channel = () => (typeof window !== 'undefined' && window.__NORVANE__) || null;

/** True when the page runs inside the desktop program. */
export function hasChannel() {
  return channel() !== null;
}

/**
 * Calls a native command. Resolves with its JSON result; rejects with the command's error text (a string).
 * @param {string} cmd
 * @param {object} [args]
 */
export function invoke(cmd, args = {}) {
  const ch = channel();
  if (!ch) return Promise.reject('no command channel');
  try {
    return ch.invoke(cmd, args);
  } catch (e) {
    return Promise.reject(String((e && e.message) || e));
  }
}

/**
 * Listens to a native event. `handler(payload)` runs for each event. Resolves with a function that stops
 * listening once the native side knows about the listener.
 */
export function listen(event, handler) {
  const ch = channel();
  if (!ch) return Promise.resolve(() => {});
  return ch.listen(event, (payload) => handler(payload));
}

/** The desktop window: title and title-bar theme. No-ops without the channel. */
export const appWindow = {
  setTitle(title) {
    const ch = channel();
    return ch ? ch.window.setTitle(title).catch(() => {}) : Promise.resolve();
  },
  /** @param {'light'|'dark'|null} theme null follows the system */
  setTheme(theme) {
    const ch = channel();
    return ch ? ch.window.setTheme(theme).catch(() => {}) : Promise.resolve();
  },
};

/** Error text of a rejected invoke, whatever its shape. */
export function errorText(e) {
  if (typeof e === 'string') return e;
  if (e && typeof e.message === 'string') return e.message;
  return String(e);
}
