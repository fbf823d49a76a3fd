// The set-up every browser test file shares: one static server for the page folder (with a blank page of
// the same origin and any test-only routes), one chromium and, when asked, the loopback stand-in, all
// closed once the file's tests have run; pages opened afresh on a seeded browser storage; and the waits
// that let a test see what proves a thing (toasts given, animation frames drawn, the page's own short
// timers run, a storage event delivered) instead of sleeping a fixed time.
import test from 'node:test';
import { launchBrowser, newPage } from './browser.mjs';
import { startStaticServer } from './static-server.mjs';
import { startStandin } from '../fixtures/standin.mjs';

/** The page's storage keys, as the tests spell them (the page must keep these names). */
export const K = Object.freeze({
  terms: 'glossary_terms_v1',
  config: 'glossary_config_v1',
  ui: 'glossary_ui_v1',
  categories: 'glossary_categories_v1',
  articles: 'glossary_articles_v1',
  folders: 'glossary_art_folders_v1',
});

export const T0 = '2024-03-01T10:00:00.000Z';

/** A stored entry (TermRecord) with its primary version; `extra` overrides any member. */
export function entryRecord(id, term, categoryId = 'term', fields = { 定义: `${term} 的定义` }, extra = {}) {
  return {
    id, term, categoryId, lang: 'zh', fields, versions: { zh: fields }, versionMeta: {}, tags: [], pinned: false,
    createdAt: T0, updatedAt: T0, lastViewedAt: null, viewCount: 0, generationMs: null, usage: null, error: null, ...extra,
  };
}

export const BLANK = '/blank.html';
const BLANK_PAGE = '<!doctype html><meta charset="utf-8"><title>blank</title>';
const HTML = 'text/html; charset=utf-8';

/**
 * Starts the file's server, chromium and (with `standin`) the stand-in; they are closed after the file's
 * tests. `pages` maps URL paths to HTML texts served beside the page folder; `extra` to routes as the
 * static server takes them.
 */
export async function startSuite({ pages = {}, extra = {}, standin = false } = {}) {
  const suite = { server: null, browser: null, standin: null };
  test.after(async () => {
    await suite.browser?.close();
    await suite.server?.close();
    await suite.standin?.close();
  });
  if (standin) suite.standin = await startStandin();
  const routes = { [BLANK]: { type: HTML, body: BLANK_PAGE }, ...extra };
  for (const [p, body] of Object.entries(pages)) routes[p] = { type: HTML, body };
  suite.server = await startStaticServer({ extra: routes });
  suite.browser = await launchBrowser();
  suite.url = (p = '') => suite.server.url + String(p).replace(/^\//, '');
  /** A new context and page (see browser.mjs: console lines collected, `waitForConsole`). */
  suite.newPage = (opts) => newPage(suite.browser, opts);
  return suite;
}

/**
 * Loads `path` (the desktop page by default) with browser storage holding exactly `seed` (storage key ->
 * value, stored as JSON), on a page that may have been anywhere before. The desktop page is loaded once
 * the store has logged its backend.
 */
export async function openSeeded(page, suite, { seed = {}, path = 'index.html' } = {}) {
  await page.goto(suite.url(BLANK));
  await page.evaluate((seed) => {
    localStorage.clear();
    for (const [k, v] of Object.entries(seed)) localStorage.setItem(k, JSON.stringify(v));
  }, seed);
  page.consoleLines.length = 0;
  await page.goto(suite.url(path));
  if (path === 'index.html') await page.waitForConsole(/存储后端/);
}

/** Console lines of the page that report a failure: uncaught errors and rejections, renderers that threw. */
export const pageErrors = (page, since = 0) =>
  page.consoleLines.slice(since).filter((l) => /^pageerror|Uncaught|unhandled|render error/i.test(l));

/** Records in `window.__toasts` every text the page's toast is given, two in one task included. */
export async function recordToasts(context) {
  await context.addInitScript(() => {
    window.__toasts = [];
    document.addEventListener('DOMContentLoaded', () => {
      const box = document.getElementById('toast');
      // Each assignment of the toast's text adds a new text node.
      if (box) {
        new MutationObserver((records) => {
          for (const r of records) for (const n of r.addedNodes) window.__toasts.push(n.textContent);
        }).observe(box, { childList: true });
      }
    });
  });
}

export const toastsOf = (page) => page.evaluate(() => window.__toasts.slice());
export const waitToast = (page, text) => page.waitForFunction((text) => window.__toasts.includes(text), text);

/**
 * Resolves once the page has drawn `n` more animation frames: scroll and resize events and the page's own
 * frame callbacks queued before have all run by then.
 */
export const frames = (page, n = 2) => page.evaluate((n) => new Promise((resolve) => {
  const step = (left) => (left === 0 ? resolve() : requestAnimationFrame(() => step(left - 1)));
  step(n);
}), n);

/**
 * From now on, keeps count of the page's pending timeouts of at most `maxMs` (a test-side wrapper of
 * `setTimeout`); `timersRun(page)` then resolves once every one of them has run or been cleared.
 */
export async function watchTimers(page, maxMs = 1000) {
  await page.evaluate((maxMs) => {
    if (window.__timers) return;
    const pending = new Set();
    const set = window.setTimeout.bind(window);
    const clear = window.clearTimeout.bind(window);
    window.__timers = pending;
    window.setTimeout = (fn, ms, ...args) => {
      if (!(Number(ms) <= maxMs) || typeof fn !== 'function') return set(fn, ms, ...args);
      const id = set(() => {
        pending.delete(id);
        fn(...args);
      }, ms);
      pending.add(id);
      return id;
    };
    window.clearTimeout = (id) => {
      pending.delete(id);
      clear(id);
    };
  }, maxMs);
}
export const timersRun = (page) => page.waitForFunction(() => window.__timers && window.__timers.size === 0);

/**
 * In `page`, starts recording the keys of every storage event (another tab's changes of local storage) in
 * `window.__storageKeys`; `storageSeen(page, key)` waits until an event for `key` has arrived. Storage
 * events of one tab arrive in the order of its changes, so a change made last proves every earlier one
 * has been delivered.
 */
export const recordStorageEvents = (page) => page.evaluate(() => {
  window.__storageKeys = [];
  window.addEventListener('storage', (e) => window.__storageKeys.push(e.key));
});
export const storageSeen = (page, key) => page.waitForFunction((key) => window.__storageKeys.includes(key), key);

/**
 * Stops the page's installed fake clock a second ahead of now; from then on only `runFor` and the like move
 * it. Until it stops the fake clock runs with the real one, so on a loaded machine the call can reach the
 * page after that moment has passed, and the clock refuses to go back: then the next second ahead is asked
 * for.
 */
export async function pauseClock(page) {
  for (let attempt = 1; ; attempt++) {
    try {
      await page.clock.pauseAt(new Date(Date.now() + 1000));
      return;
    } catch (e) {
      if (attempt >= 20 || !/fast-forward to the past/i.test(String(e?.message))) throw e;
    }
  }
}

/** One turn of the page's event loop: promise callbacks and zero-delay timers queued before it have run. */
export const pageTurn = (page) => page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));

/**
 * From now on, counts in `window.__answersRead` the model answers (chat completions) that the page has read
 * to their end: the count goes up when the page asks for more after the last chunk.
 */
export const watchAnswers = (page) => page.evaluate(() => {
  if (window.__answersRead !== undefined) return;
  window.__answersRead = 0;
  const plain = window.fetch.bind(window);
  window.fetch = async (...args) => {
    const res = await plain(...args);
    if (!/\/chat\/completions/.test(String(args[0] && args[0].url ? args[0].url : args[0])) || !res.body) return res;
    const src = res.body.getReader();
    const body = new ReadableStream({
      async pull(c) {
        const { done, value } = await src.read();
        if (!done) return c.enqueue(value);
        c.close();
        window.__answersRead += 1;
      },
      cancel(reason) { return src.cancel(reason); },
    }, { highWaterMark: 0 });
    return new Response(body, { status: res.status, statusText: res.statusText, headers: res.headers });
  };
});
export const answersRead = (page) => page.evaluate(() => window.__answersRead);
