// Large command results in the real norvane page (WebKitGTK) under Xvfb: they reach the page as the body
// of a one-time norvane://localhost/ request made inside the channel script, with the same JSON as a
// small result; an unknown or used ticket is refused, a sandboxed frame (another origin) cannot take one,
// and a reload frees the tickets nobody claimed.
import test from 'node:test';
import assert from 'node:assert/strict';
import { startXvfb } from '../lib/xvfb.mjs';
import { makeSandbox } from '../lib/norvane.mjs';
import { startWebDriver } from '../lib/webdriver.mjs';

let xvfb;
test.before(async () => { xvfb = await startXvfb(); });
test.after(async () => { await xvfb?.stop(); });

const TICKET = /\/__channel\/result\/[0-9a-f]{32}$/;

// Every fetch of a result ticket is recorded; with `hold`, it waits until window.__release() is called.
function watchFetch(hold) {
  window.__seen = [];
  const real = window.__realFetch || (window.__realFetch = window.fetch);
  window.fetch = (url, opts) => {
    if (!String(url).includes('/__channel/result/')) return real(url, opts);
    window.__seen.push(String(url));
    if (!hold) return real(url, opts);
    return new Promise((resolve) => { window.__release = () => resolve(real(url, opts)); });
  };
  return true;
}

const tryFetch = (url) => (window.__realFetch || fetch)(url).then((r) => (r.ok ? 'answered' : `status ${r.status}`), () => 'refused');

test('large results cross through a one-time ticket; unknown, used, foreign and reloaded tickets are refused', async () => {
  const sb = makeSandbox();
  const wd = await startWebDriver({ sandbox: sb, display: xvfb.display });
  try {
    const s = await wd.newSession();
    await s.waitFor(() => !!window.__NORVANE__ && import('./js/core/store.js').then((m) => m.storeReady()));
    const big = 'é"\\\n' + '词'.repeat(100000) + 'x'.repeat(100000);
    await s.execute(() => {
      window.__q = (text) => window.__NORVANE__.invoke('db_query', { sql: 'SELECT ? AS v, 2 AS n', params: [text] });
      return true;
    });

    // Small and large answers are the same JSON; only the large one was fetched, once.
    await s.execute(watchFetch, false);
    const cases = [['small', 'abc', 0], ['large', big, 1]];
    for (const [name, text, fetched] of cases) {
      const got = await s.execute((t) => window.__q(t).then((rows) => ({ rows, seen: window.__seen.splice(0) })), text);
      assert.deepEqual(got.rows, [{ v: text, n: 2 }], name);
      assert.equal(got.seen.length, fetched, name);
      if (fetched) {
        assert.match(got.seen[0], TICKET);
        assert.equal(await s.execute(tryFetch, got.seen[0]), 'refused', 'a used ticket');
      }
    }
    assert.equal(await s.execute(tryFetch, 'norvane://localhost/__channel/result/' + '0'.repeat(32)), 'refused', 'an unknown ticket');
    assert.equal(await s.execute(tryFetch, 'norvane://localhost/__channel/result/'), 'refused', 'no ticket');

    // A sandboxed frame has an origin of its own: it cannot take a ticket, which stays the page's.
    await s.execute(watchFetch, true);
    await s.execute((t) => { window.__big = window.__q(t); return true; }, big);
    const held = await s.waitFor(() => window.__seen[0]);
    await s.execute(() => new Promise((resolve) => {
      const f = document.createElement('iframe');
      f.id = 'foreign';
      f.setAttribute('sandbox', 'allow-scripts');
      f.onload = () => resolve(true);
      f.src = 'norvane://localhost/index.html';
      document.body.appendChild(f);
    }));
    await s.frame(0);
    assert.equal(await s.execute(() => String(window.origin)), 'null');
    assert.equal(await s.execute(tryFetch, held), 'refused', 'from another origin');
    await s.parentFrame();
    const rows = await s.execute(() => { window.__release(); return window.__big; });
    assert.deepEqual(rows, [{ v: big, n: 2 }]);

    // A ticket nobody claimed is freed when the page reloads.
    await s.execute(watchFetch, true);
    await s.execute((t) => { window.__q(t); return true; }, big);
    const unclaimed = await s.waitFor(() => window.__seen[0]);
    await s.execute(() => { setTimeout(() => location.reload(), 0); return true; });
    await s.waitFor(() => !window.__seen && !!window.__NORVANE__ && import('./js/core/store.js').then((m) => m.storeReady()));
    assert.equal(await s.execute(tryFetch, unclaimed), 'refused', 'after a reload');
    await s.close();
  } finally {
    await wd.stop();
    sb.cleanup();
  }
});
