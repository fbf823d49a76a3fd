// The page's look: the theme setting ("auto" follows the system) on the document and the desktop window's
// title bar, the interface language, and the font scale of the entry detail.
import { appWindow } from '../core/bridge.js';
import { setLang } from '../core/i18n.js';
import { state, saveConfig } from '../core/state.js';
import { render } from '../core/render.js';

/** Reading scales of the entry detail, by font-scale step 0..4. */
export const FONT_SCALES = Object.freeze([0.88, 0.94, 1, 1.06, 1.12]);
export const FONT_SCALE_LABELS = Object.freeze(['最小', '小', '标准', '大', '最大']);

const DARK_QUERY = '(prefers-color-scheme: dark)';
const THEME_COLOR = { dark: '#0E0D0B', light: '#F1EFE9' };

export function darkQuery() {
  try {
    return typeof window !== 'undefined' && typeof window.matchMedia === 'function' ? window.matchMedia(DARK_QUERY) : null;
  } catch {
    return null;
  }
}

export function themeSetting() {
  const t = state.config && state.config.theme;
  return t == null ? 'auto' : t;
}

function effectiveTheme() {
  const t = themeSetting();
  if (t === 'dark') return 'dark';
  if (t === 'auto') {
    const q = darkQuery();
    if (q && q.matches) return 'dark';
  }
  return 'light';
}

// Asks the desktop window for a title bar that matches the page. Refusals and failures are ignored.
function applyWindowChrome(theme) {
  const ask = (fn) => {
    try {
      const p = fn();
      if (p && typeof p.catch === 'function') p.catch(() => {});
    } catch {
      /* the window refused synchronously */
    }
  };
  ask(() => appWindow.setTitle('vesko'));
  ask(() => appWindow.setTheme(theme));
}

/** Applies the theme setting ("auto" follows the system) to the document and the window. */
export function applyTheme() {
  const theme = effectiveTheme();
  if (typeof document !== 'undefined') {
    document.documentElement.setAttribute('data-theme', theme);
    const meta = document.querySelector('meta[name="theme-color"]');
    if (meta) meta.setAttribute('content', THEME_COLOR[theme]);
  }
  applyWindowChrome(theme);
  return theme;
}

/** @param {'auto'|'light'|'dark'} theme */
export function setTheme(theme) {
  state.config.theme = theme;
  saveConfig();
  applyTheme();
  render();
}

/** @param {string} l "en" for English, anything else for Chinese */
export function setLanguage(l) {
  const next = l === 'en' ? 'en' : 'zh';
  state.config.language = next;
  setLang(next);
  state.ui.viewLang = null;
  saveConfig();
  applyTheme();
  render();
}

/** The current font-scale step 0..4 (2 is the standard size). */
export function fontScaleIndex() {
  const v = state.config.fontScale;
  if (Number.isInteger(v) && v >= 0 && v <= 4) return v;
  // Scale factors stored by earlier versions.
  if (v === 0.92) return 1;
  if (v === 1.08) return 3;
  return 2;
}

/** Stores a font-scale step, rounded and clamped to 0..4. */
export function setFontScale(step) {
  const n = Math.round(Number(step));
  state.config.fontScale = Number.isFinite(n) ? Math.min(4, Math.max(0, n)) : 2;
  saveConfig();
}
