// One-line toast in the page's polite live region (the `toast` element of the page). One message at a
// time: a new one replaces the text at once and restarts the display time.

let host = null;
let hideTimer = 0;

function findHost() {
  if (!host || !host.isConnected) host = typeof document !== 'undefined' ? document.getElementById('toast') : null;
  return host;
}

/**
 * Shows `msg` for `ms` milliseconds.
 * @param {string} msg
 * @param {number} [ms]
 */
export function toast(msg, ms = 2000) {
  const el = findHost();
  if (!el) return;
  el.textContent = msg == null ? '' : String(msg);
  // Take the class off and lay the element out before putting it back, so that a second toast in a row
  // replays the entrance even when only the text changed.
  el.classList.remove('show');
  void el.offsetWidth;
  el.classList.add('show');
  clearTimeout(hideTimer);
  const wait = Number.isFinite(Number(ms)) && Number(ms) >= 0 ? Number(ms) : 2000;
  hideTimer = setTimeout(() => el.classList.remove('show'), wait);
}
