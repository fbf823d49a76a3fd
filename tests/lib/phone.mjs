// The phone page in chromium as a phone shows it: a 390 x 844 viewport with touch, a fresh profile seeded
// with stored values, and timers of chosen lengths held for the test to fire (instead of waiting them out).
import { newPage } from './browser.mjs';

export const PHONE_VIEWPORT = Object.freeze({ width: 390, height: 844 });
export const T0 = '2024-03-01T10:00:00.000Z';

/** A stored entry; `versions` defaults to the primary fields as the version of `lang`. */
export function entry(id, term, { categoryId = 'term', lang = 'zh', fields = { 定义: term + ' 的定义' }, versions, at = T0, ...rest } = {}) {
  return {
    id, term, categoryId, lang, fields, versions: versions || { [lang]: fields }, versionMeta: {}, tags: [], pinned: false,
    createdAt: at, updatedAt: at, lastViewedAt: null, viewCount: 0, generationMs: null, usage: null, error: null, ...rest,
  };
}

/** The configuration of a phone that reaches the stand-in's relay `base`. */
export const relayConfig = (base, extra = {}) => ({
  keyMode: 'proxy', relayUrl: base, relayFallbacks: [], deviceId: 'phone-test', language: 'zh', theme: 'light', ...extra,
});

/**
 * Opens `path` (default mobile.html) of `server` in a new phone context. `seed` maps storage keys to
 * values (stored as JSON) written before the page's own scripts run, on the first load only. Timers whose
 * length is in `hold` are kept in window.__held ({ms, fn, live}) and run only when the test fires them.
 * Answers {context, page, fire(ms, i)}; the page has loaded once its ready line is logged (unless `ready`
 * is false).
 */
export async function openPhone(browser, server, { seed = {}, hold = [], path = 'mobile.html', ready = true, colorScheme = 'light', userAgent, ...ctx } = {}) {
  const { context, page } = await newPage(browser, {
    viewport: PHONE_VIEWPORT, hasTouch: true, isMobile: true, deviceScaleFactor: 1, colorScheme,
    ...(userAgent ? { userAgent } : {}), ...ctx,
  });
  await context.addInitScript(({ seed, hold }) => {
    if (!sessionStorage.getItem('__seeded')) {
      sessionStorage.setItem('__seeded', '1');
      localStorage.clear();
      for (const [k, v] of Object.entries(seed)) localStorage.setItem(k, JSON.stringify(v));
    }
    // Every toast shown, in order (a toast stays only 2.2 s, which a busy machine can outlast).
    window.__toasts = [];
    document.addEventListener('DOMContentLoaded', () => {
      const host = document.getElementById('toasts');
      if (!host) return;
      new MutationObserver(() => {
        const text = host.textContent;
        if (text) window.__toasts.push(text);
      }).observe(host, { childList: true, subtree: true, characterData: true });
    });
    window.__held = [];
    const later = window.setTimeout.bind(window);
    const stop = window.clearTimeout.bind(window);
    window.setTimeout = (fn, ms, ...a) => {
      if (!hold.includes(ms)) return later(fn, ms, ...a);
      const h = { ms, fn: () => fn(...a), live: true };
      window.__held.push(h);
      return -window.__held.length;
    };
    window.clearTimeout = (id) => {
      if (typeof id === 'number' && id < 0 && window.__held[-id - 1]) window.__held[-id - 1].live = false;
      else stop(id);
    };
  }, { seed, hold });
  await page.goto(server.url + path);
  if (ready) await page.waitForConsole(/\[mobile\] 就绪/);
  // Fires the i-th live held timer of length ms (the last one by default) and answers what it returned.
  const fire = (ms, i = -1) => page.evaluate(async ({ ms, i }) => {
    const live = window.__held.filter((h) => h.ms === ms && h.live);
    const h = live.at(i);
    if (!h) throw new Error('no live timer of ' + ms + ' ms');
    h.live = false;
    return h.fn();
  }, { ms, i });
  return { context, page, fire };
}

/** The page's modules, for looking at its state: window.m = {app, shell, store}. */
export async function pageModules(page) {
  await page.evaluate(async () => {
    window.m = {
      app: await import('/js/app.js'),
      shell: await import('/js/mobile/shell.js'),
      store: await import('/js/core/store.js'),
      sync: await import('/js/core/sync.js'),
    };
  });
}

/**
 * Waits for the next toast that matches `re`, among those shown after the toast the previous wait found
 * (so that a message shown twice is waited for twice); answers its text.
 */
export async function waitToast(page, re) {
  const handle = await page.waitForFunction((src) => {
    const from = window.__toastSeen || 0;
    const i = window.__toasts.findIndex((t, k) => k >= from && new RegExp(src).test(t));
    if (i < 0) return null;
    window.__toastSeen = i + 1;
    return window.__toasts[i];
  }, re.source);
  return handle.jsonValue();
}
