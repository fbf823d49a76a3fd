// The real desktop page (index.html) in chromium on browser storage, loaded with a library, settings and
// interface state of the test's choosing; the controller is reachable as `window.app` afterwards.
import { K, entryRecord } from './page-suite.mjs';

export const KEYS = { ...K, job: 'glossary_job_v1', snapshot: 'glossary_snapshot_v1' };

/** A stored entry (page-suite's entryRecord, generated in 1.2 s). */
export const entry = (id, term, categoryId = 'term', fields = { 定义: `${term} 的定义` }, extra = {}) =>
  entryRecord(id, term, categoryId, fields, { generationMs: 1200, ...extra });

/**
 * Empties the page's storage, writes `seed` (storage key -> value) and reloads; resolves once the page has
 * booted (the sidebar is drawn) with `window.app` set. Answers a function that lists the page errors and
 * failed renderers logged since.
 */
export async function loadPage(page, seed) {
  await page.evaluate(async (seed) => {
    // A job of the last load would otherwise write itself back into the emptied storage.
    if (window.app) {
      window.app.clearJob();
      await window.app.runner.idle();
    }
    localStorage.clear();
    for (const [k, v] of Object.entries(seed)) localStorage.setItem(k, JSON.stringify(v));
  }, seed);
  const before = page.consoleLines.length;
  await page.reload();
  await page.waitForFunction(() => !!document.querySelector('#sidebar .cat'));
  await page.evaluate(async () => {
    window.app = await import('/js/app.js');
  });
  return () => page.consoleLines.slice(before).filter((l) => /pageerror|render error/.test(l));
}

/** The relay settings of a page that talks to the stand-in's relay `name`. */
export const relayConfig = (s, name = 'main', extra = {}) => ({
  keyMode: 'proxy', relayUrl: s.relayBase(name), relayFallbacks: [], deviceId: 'dev-' + name, language: 'zh', theme: 'light', ...extra,
});
