// Bringing the page up once the store has loaded: `state` loaded, the device id made, the own key read,
// the theme applied and followed, changes made in other windows taken over, the keyboard shortcuts.
import { setLang } from '../core/i18n.js';
import { state, loadAll, saveConfig } from '../core/state.js';
import { Store } from '../core/store.js';
import { uuid } from '../core/util.js';
import { render } from '../core/render.js';
import { applyTheme, darkQuery, themeSetting } from './appearance.js';

function typingIn(target) {
  if (!target || typeof target.closest !== 'function') return false;
  if (target.isContentEditable) return true;
  return !!target.closest('input, textarea, select, [contenteditable]:not([contenteditable="false"])');
}

function onShortcut(e) {
  if (e.defaultPrevented || e.isComposing || typingIn(e.target)) return;
  const click = (id) => {
    const el = document.getElementById(id);
    if (el) el.click();
  };
  switch (e.key) {
    case 'n':
    case 'N':
      e.preventDefault();
      click('btn-new');
      break;
    case 'f':
    case 'F': {
      e.preventDefault();
      const s = document.getElementById('search');
      if (s) s.focus();
      break;
    }
    case ',':
      e.preventDefault();
      click('btn-settings');
      break;
    default:
  }
}

let booted = false;

function reloadSecret() {
  state.secret = Store.loadSecret(state.config.keyMode) || '';
}

/** Loads `state` and brings the page up; runs once per page load, after the store has loaded. */
export function boot() {
  if (booted) return;
  booted = true;

  loadAll();
  // The view state does not survive a restart: never reopen on an empty article workbench.
  state.ui.view = null;
  state.ui.activeArticleId = null;
  if (!state.config.deviceId) {
    state.config.deviceId = uuid();
    saveConfig();
  }
  reloadSecret();
  applyTheme();

  const q = darkQuery();
  if (q) {
    const follow = () => {
      if (themeSetting() === 'auto') applyTheme();
    };
    if (typeof q.addEventListener === 'function') q.addEventListener('change', follow);
    else if (typeof q.addListener === 'function') q.addListener(follow);
  }

  // Another window of this origin changed the stored data (browser storage only).
  Store.onExternalChange(() => {
    const selected = state.ui.selectedId;
    loadAll();
    state.ui.selectedId = selected;
    reloadSecret();
    setLang(state.config.language);
    applyTheme();
    render();
  });

  window.addEventListener('keydown', onShortcut);
  render();
}
