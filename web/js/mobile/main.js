// Start-up of the phone page, and the shell functions the phone's modules share (re-exported from
// shell.js). The phone registers exactly one renderer, the one that draws the screen on top, so every
// shared render() redraws the visible screen.
//
// Order:
// 1. At module load: the renderer is registered; the controller is handed the phone's own toast and
//    confirmation.
// 2. The service worker and the version self-heal are set up first, before the store and boot, so that a
//    page whose cached skeleton does not match its scripts can still repair itself.
// 3. The store loads (browser storage); the interface language and theme are applied; the shared boot.
// 4. Each mount step runs in its own guard: a failing step (an element missing from an older cached
//    skeleton) is logged and the others still run. Then a first render and the ready line.
// 5. A failure outside the guarded steps replaces the page with a plain panel naming it.
import { register, render, boot, useInterface, applyTheme, state } from '../app.js';
import { setLang } from '../core/i18n.js';
import { initStore, storeBackend, Store, KEYS } from '../core/store.js';
import { isObj } from '../core/util.js';
import { BUILD, currentScreen, toast, confirmOptions } from './shell.js';
import { setupSelfHeal } from './pwa.js';
import { initIcons, applyBrandSlogan, applyManifest } from './icons.js';
import { mountList, renderList } from './list.js';
import { mountDetail, renderDetail } from './detail.js';
import { mountSheet } from './sheet.js';
import { mountSettings, renderSettings } from './settings.js';
import { mountImport, renderImport } from './import.js';
import { mountJob, drawJob } from './job.js';
import { initInstall } from './install.js';

export { BUILD, go, back, currentScreen, screenStack, toast, confirmBox } from './shell.js';

const DRAW = { list: renderList, detail: renderDetail, settings: renderSettings, import: renderImport };

function phoneRenderer() {
  const top = currentScreen();
  for (const name of Object.keys(DRAW)) {
    const s = document.getElementById('scr-' + name);
    if (!s) continue;
    if (name === top) {
      s.removeAttribute('inert');
      s.removeAttribute('aria-hidden');
    } else {
      s.setAttribute('inert', '');
      s.setAttribute('aria-hidden', 'true');
    }
  }
  try {
    applyBrandSlogan();
    applyManifest();
  } catch {
    // the brand and the manifest link are cosmetic
  }
  try {
    DRAW[top]();
  } catch (e) {
    console.error('[mobile] 渲染失败', top, e);
  }
  // The list draws the job strip itself; on every other screen it is hidden.
  if (top !== 'list') drawJob();
}

register(phoneRenderer);
useInterface({ toast, confirm: confirmOptions });

const MOUNTS = [
  ['icons', initIcons],
  ['list', mountList],
  ['detail', mountDetail],
  ['sheet', mountSheet],
  ['settings', mountSettings],
  ['import', mountImport],
  ['job', mountJob],
  ['install', initInstall],
];

function fatal(e) {
  const panel = document.createElement('div');
  panel.className = 'fatal';
  panel.style.padding = '24px';
  const b = document.createElement('b');
  b.textContent = '启动失败';
  panel.append(b, document.createElement('br'), document.createTextNode(String((e && e.message) || e)));
  document.body.replaceChildren(panel);
}

async function start() {
  try {
    setupSelfHeal(BUILD);
  } catch (e) {
    console.warn('[pwa] 自愈设置失败', e);
  }
  await initStore();
  const config = Store.get(KEYS.config, null);
  setLang(isObj(config) ? config.language : 'zh');
  applyTheme();
  boot();
  for (const [name, mount] of MOUNTS) {
    try {
      mount();
    } catch (e) {
      console.error('[mobile] 挂载失败：' + name, e);
    }
  }
  render();
  console.log('[mobile] 就绪 · build=' + BUILD + ' · store=' + storeBackend() + ' · terms=' + state.terms.length);
}

/** The page's start; resolves once it is up (or has shown why it is not). */
export const started = start().catch((e) => {
  console.error('[mobile] 启动失败', e);
  fatal(e);
});
