// Start-up of the desktop page, in a fixed order. Reads of the store are synchronous once it has loaded,
// so nothing reads `state` before step 4 has finished.
//
// First of all the controller is handed what it needs of the interface: the toast and the confirmation.
// 1. Module loading order. The views register their renderers while their modules load, and the
//    registration order is the drawing order: sidebar, entry detail, composer, job panel, top bar, article
//    workbench (the guide registers last, when it is initialised in step 3). Their imports go below the
//    controller's, in that order.
// 2. The stream-status listener for `nv:delta`.
// 3. The top bar, the guide and the usage meter are wired.
// 4. The store loads (SQLite through the command channel, else browser storage).
// 5. The store backend is logged.
// 6. `boot()`, then the search order and texts, the name index of the cross-links and a first laying out
//    of the entry view are made in idle time, and the entries are saved a few times (nothing is written
//    when nothing changed); `prepared` resolves when all of it has run.
// 7. to 10. Started after boot: the explain host, the timers (update check, sync ticks) and the first-run
//    settings dialog (at the model group: with no relay or own key set, nothing can be generated). No service worker, ever: the desktop's page files come from the program itself (its
//    own scheme has none), and index.html opened in a plain browser must leave no worker behind either;
//    only the phone face (js/mobile) registers one.
import { boot, select, useInterface, startSyncTimers, state } from './app.js';
import { saveUi, idleSaves } from './core/state.js';
import { initStore, storeBackend } from './core/store.js';
import { toast } from './ui/toast.js';
import { confirmDialog } from './ui/overlay.js';
import './ui/sidebar.js';
import { updateStreamStatus, prepareDetail } from './ui/detail.js';
import './ui/composer.js';
import './ui/jobpanel.js';
import { wireHeader } from './ui/header.js';
import { prepareSearch } from './ui/search.js';
import './ui/reader.js';
import { initGuide } from './ui/guide.js';
import { initQuotaUI } from './ui/quota-ui.js';
import { checkUpdate, SILENT_CHECK_DELAY } from './ui/updater.js';
import { prepareLinks } from './core/linker.js';
import { openSettings } from './ui/settings.js';

/** The first-run settings dialog opens this long after boot. */
export const FIRST_RUN_DELAY = 400;
/** Saves made while idle after start-up (see idleSaves). */
export const IDLE_SAVES = 3;

useInterface({ toast, confirm: confirmDialog });

// Streamed text reaches the waiting view's status line only: one text node, never a full redraw.
window.addEventListener('nv:delta', (e) => updateStreamStatus(e.detail && e.detail.raw));

// 3. The top bar (its brand button goes home), the guide (which registers its renderer last) and the
//    usage meter.
wireHeader();
initGuide();
initQuotaUI();

const whenIdle = (fn) => (typeof requestIdleCallback === 'function' ? requestIdleCallback(() => fn(), { timeout: 2000 }) : setTimeout(fn, 0));

let preparedDone = () => {};
/** Resolves once the idle work of the start has run (see 6.). */
export const prepared = new Promise((resolve) => {
  preparedDone = resolve;
});

async function start() {
  await initStore();
  console.log('[vesko] 存储后端：' + storeBackend());
  boot();
  // The search order and texts are built while the page is idle, so the first keystroke only filters.
  const searchReady = prepareSearch();
  // Likewise the name index of the cross-links, one laying out of the entry view and the idle saves, so
  // that the first entry opened only looks names up, draws and saves.
  const idle = () => new Promise((resolve) => whenIdle(resolve));
  idle()
    .then(() => prepareLinks(state.terms))
    .then(idle)
    .then(prepareDetail)
    .then(() => idleSaves(IDLE_SAVES, whenIdle))
    .catch((e) => console.warn('[vesko] 空闲准备失败', e))
    .then(() => searchReady)
    .then(() => preparedDone());
  // The explain host reads state.terms and state.config, so it starts after boot; it is loaded on its own
  // so that a failure to load or start it leaves the interface alone.
  import('./core/explain-host.js')
    .then((host) => {
      host.setOpenEntry(select);
      return host.initExplainHost();
    })
    .catch((e) => console.error('[explain] 宿主启动失败', e));
  // 9. Timers, counted from this moment: the silent update check, and the sync ticks (at 8 s and then
  //    every five minutes, only while a sync code is set, silent).
  setTimeout(() => checkUpdate({ silent: true }), SILENT_CHECK_DELAY);
  startSyncTimers();
  // 10. The very first run: remembered at once, so the dialog opens only once whatever happens next.
  if (!state.ui.seenSetup) {
    state.ui.seenSetup = true;
    saveUi();
    setTimeout(() => openSettings('model'), FIRST_RUN_DELAY);
  }
}

start();
