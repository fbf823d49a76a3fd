// What the controller needs of the interface: a toast and a yes/no confirmation. The face that runs the
// controller (the desktop page's start-up, the phone's) hands in its own once, before anything uses them;
// using one that was never handed in is a programming error and throws.

const face = { toast: null, confirm: null };

/**
 * @param {{toast: (msg: string, ms?: number) => void,
 *          confirm: (opts: {title: string, body: string, confirmText: string, cancelText: string,
 *                           danger?: boolean}) => Promise<boolean>}} hooks
 */
export function setInterface({ toast, confirm }) {
  if (typeof toast !== 'function' || typeof confirm !== 'function') throw new TypeError('setInterface needs toast and confirm');
  face.toast = toast;
  face.confirm = confirm;
}

/** Shows a one-line message for `ms` milliseconds. */
export function toast(msg, ms) {
  if (!face.toast) throw new Error('the interface has not handed in its toast');
  face.toast(msg, ms);
}

/** Asks a yes/no question; resolves true for yes. */
export function confirm(opts) {
  if (!face.confirm) return Promise.reject(new Error('the interface has not handed in its confirmation'));
  return face.confirm(opts);
}
