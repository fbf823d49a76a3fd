// The phone page's service worker and version self-heal. A published page registers the worker (which
// lets the app open offline); a "dev" page unregisters every worker and empties the caches, so that a
// development page never runs cached code. At start and whenever the page becomes visible again the page's
// build is compared with the published `version.json`, fetched past every cache, and a different build
// reloads the page; a new worker taking control reloads it once.
//
// Never a loop: the version check reloads at most once per published build in a session (remembered in
// session storage; without it, it does not reload at all), and the controller change reloads once per
// page load, and never on a first visit.

export const VERSION_CHECK_DELAY = 3000;
export const HEAL_KEY = 'vesko_heal_build_v1';

const TAG = '[pwa]';

function sessionStore(win) {
  try {
    const s = win.sessionStorage;
    s.getItem(HEAL_KEY);
    return s;
  } catch {
    return null;
  }
}

/**
 * Compares `build` with the published version file; reloads when it names another, non-empty build that
 * has not caused a reload in this session yet. Answers what it did: "reload", "same", "held" (already
 * reloaded once for that build), or "failed" (offline, an error status, bad JSON).
 */
export async function checkVersion(build, win = window) {
  let res;
  try {
    res = await win.fetch('version.json?t=' + Date.now(), { cache: 'no-store' });
  } catch {
    return 'failed';
  }
  if (!res.ok) return 'failed';
  let remote;
  try {
    const v = await res.json();
    remote = v && typeof v.build === 'string' ? v.build.trim() : '';
  } catch {
    return 'failed';
  }
  if (!remote || remote === build) return 'same';
  const session = sessionStore(win);
  if (!session || session.getItem(HEAL_KEY) === remote) {
    console.warn(TAG + ' 版本仍不一致（本地 ' + build + ' / 线上 ' + remote + '），本次会话不再刷新');
    return 'held';
  }
  try {
    session.setItem(HEAL_KEY, remote);
  } catch {
    return 'held';
  }
  console.log(TAG + ' 版本不一致（本地 ' + build + ' / 线上 ' + remote + '），刷新');
  win.location.reload();
  return 'reload';
}

function clearAll(win) {
  const sw = win.navigator.serviceWorker;
  sw.getRegistrations()
    .then((list) => Promise.all(list.map((r) => r.unregister().catch(() => false))))
    .catch(() => {});
  if (win.caches && typeof win.caches.keys === 'function') {
    win.caches.keys()
      .then((keys) => Promise.all(keys.map((k) => win.caches.delete(k).catch(() => false))))
      .catch(() => {});
  }
}

/**
 * Sets up the worker and the self-heal for a page of build `build` (once, before anything is mounted).
 * Answers whether it did anything: nothing without service workers or outside http and https.
 */
export function setupSelfHeal(build, { win = window, timers = win } = {}) {
  const nav = win.navigator;
  const protocol = win.location && win.location.protocol;
  if (!nav || !('serviceWorker' in nav) || (protocol !== 'http:' && protocol !== 'https:')) return false;
  const sw = nav.serviceWorker;
  const doc = win.document;

  const hadController = !!sw.controller;
  let reloaded = false;
  sw.addEventListener('controllerchange', () => {
    if (!hadController || reloaded) return;
    reloaded = true;
    console.log(TAG + ' 新版本已接管，自动刷新');
    win.location.reload();
  });

  if (build === 'dev') {
    console.log(TAG + ' dev 构建：跳过 SW 注册，避免旧代码被缓存');
    clearAll(win);
  } else {
    const register = () => {
      sw.register('service-worker.js').catch((e) => console.warn(TAG + ' SW 注册失败', e));
    };
    if (doc.readyState === 'complete') register();
    else win.addEventListener('load', register, { once: true });
  }

  const check = () => checkVersion(build, win);
  timers.setTimeout(check, VERSION_CHECK_DELAY);
  doc.addEventListener('visibilitychange', () => {
    if (doc.visibilityState === 'visible') check();
  });
  return true;
}
