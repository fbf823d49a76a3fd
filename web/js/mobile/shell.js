// The phone shell: the build label read from the page, the stack of full-screen screens, the one toast and
// the confirmation box. Every other phone module reaches the shell through here (js/mobile/main re-exports
// it and only starts the page).
//
// Invariants: the stack starts as ["list"] and never becomes empty; a screen that enters is stacked above
// every screen already on it (z-index 31, 32, ... in order of entry), whatever the static order of the
// sheet; leaving the detail screen ends its edit mode and forgets its viewed language.
import { render } from '../app.js';
import { t } from '../core/i18n.js';
import { el, button } from './dom.js';

export const SCREENS = Object.freeze(['list', 'detail', 'import', 'settings']);
const Z_BASE = 30;
export const TOAST_MS = 2200;

/** The build label of this page: its `app-build` marker, or "dev" when that is missing or empty. */
export function readBuild(doc = typeof document !== 'undefined' ? document : null) {
  try {
    const v = doc && doc.querySelector('meta[name="app-build"]');
    const text = v ? String(v.getAttribute('content') || '').trim() : '';
    return text || 'dev';
  } catch {
    return 'dev';
  }
}

/** Read from the page, not from a module, so that a failed module load cannot hide it. */
export const BUILD = readBuild();

const stack = ['list'];
let counter = Z_BASE;
const leaveHooks = new Map(); // screen name -> what to forget when it leaves

const screenEl = (name) => document.getElementById('scr-' + name);

/** The screen on top. */
export function currentScreen() {
  return stack[stack.length - 1];
}

/** The stack, bottom first (a copy). */
export function screenStack() {
  return stack.slice();
}

/** Registers what a screen forgets when it leaves the stack. */
export function onLeave(name, fn) {
  leaveHooks.set(name, fn);
}

/** Puts a screen on top; an unknown name or the screen already on top is ignored. */
export function go(name) {
  if (!SCREENS.includes(name) || currentScreen() === name) return;
  const i = stack.indexOf(name);
  if (i > 0) stack.splice(i, 1); // a screen deeper in the stack comes up instead of appearing twice
  stack.push(name);
  const s = screenEl(name);
  if (s) {
    s.hidden = false;
    s.classList.add('active');
    counter += 1;
    s.style.zIndex = String(counter);
  }
  render();
}

/** Takes the top screen off; with only the list left nothing happens. */
export function back() {
  if (stack.length <= 1) return;
  const name = stack.pop();
  const s = screenEl(name);
  if (s) s.classList.remove('active');
  const hook = leaveHooks.get(name);
  if (hook) {
    try {
      hook();
    } catch (e) {
      console.error('[mobile] 离开屏幕失败：' + name, e);
    }
  }
  render();
}

let toastTimer = 0;

/** Shows one message in the toast host (replacing an earlier one) for `ms`; an empty message shows nothing. */
export function toast(message, ms = TOAST_MS) {
  const host = document.getElementById('toasts');
  const text = message == null ? '' : String(message);
  if (!host || !text) return;
  clearTimeout(toastTimer);
  host.replaceChildren(el('div', 'toast', text));
  const wait = Number.isFinite(Number(ms)) && Number(ms) > 0 ? Number(ms) : TOAST_MS;
  toastTimer = setTimeout(() => host.replaceChildren(), wait);
}

/**
 * A dialog over a dimmed backdrop with a title, a body and two buttons → a promise of true (confirm) or
 * false (cancel, or a tap on the backdrop). The dialog is removed either way.
 */
export function confirmBox(title, body, confirmText, cancelText, danger = false) {
  return new Promise((resolve) => {
    const scrim = el('div', 'dlg-scrim');
    const dlg = el('div', 'dlg');
    dlg.setAttribute('role', 'alertdialog');
    dlg.setAttribute('aria-modal', 'true');
    if (title) dlg.appendChild(el('h3', 'dlg-title', title));
    if (body) dlg.appendChild(el('p', 'dlg-body', body));
    const row = el('div', 'dlg-btns');
    const no = button('btn', cancelText || t('cancel'));
    const yes = button(danger ? 'btn danger' : 'btn primary', confirmText || t('confirm'));
    row.append(no, yes);
    dlg.appendChild(row);
    scrim.appendChild(dlg);
    const done = (answer) => {
      scrim.remove();
      resolve(answer);
    };
    no.addEventListener('click', () => done(false));
    yes.addEventListener('click', () => done(true));
    scrim.addEventListener('click', (e) => {
      if (e.target === scrim) done(false);
    });
    document.body.appendChild(scrim);
    yes.focus();
  });
}

/** The confirmation handed to the shared layer: its options object mapped onto confirmBox. */
export function confirmOptions(o = {}) {
  return confirmBox(o.title, o.body, o.confirmText, o.cancelText, !!o.danger);
}

