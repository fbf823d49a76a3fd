// What the controller needs of the interface, handed in by the face that starts the page: the desktop's
// js/main hands in its toast and confirmation dialog, the phone face its own. Until a face has handed
// them in, a message goes to the console and a confirmation is declined, so nothing runs unasked.

let face = null;

/**
 * Hands in the interface functions: `toast(text, ms)` shows a message, `confirm(options)` answers a
 * promise of true or false (options: title, body, confirmText, cancelText, danger).
 */
export function useInterface({ toast, confirm } = {}) {
  face = {
    toast: typeof toast === 'function' ? toast : null,
    confirm: typeof confirm === 'function' ? confirm : null,
  };
}

export function toast(text, ms) {
  if (face && face.toast) return face.toast(text, ms);
  console.warn('[app] no toast handed in:', text);
  return undefined;
}

export function confirm(options) {
  if (face && face.confirm) return Promise.resolve(face.confirm(options));
  console.warn('[app] no confirmation handed in:', options && options.title);
  return Promise.resolve(false);
}
