// The published phone app in chromium, served from a loopback static server that can go "offline" (every
// connection refused): the copy that make phone writes (labels and version queries), its service worker
// (registration, network first, the offline answers, what is never cached, other origins untouched, a
// redirected navigation), the version self-heal (a new build reloads once per build and session, an empty
// one never, a new worker taking control reloads once), and a "dev" page unregistering and emptying the
// caches.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { launchBrowser } from '../lib/browser.mjs';
import { startStaticServer } from '../lib/static-server.mjs';
import { SOURCE_DIR, WEB_DIR } from '../lib/env.mjs';
import { tempDir } from '../lib/docs.mjs';
import { openPhone } from '../lib/phone.mjs';
import { startStandin } from '../fixtures/standin.mjs';

const CACHE = 'vesko-v55';
const work = tempDir('vesko-phone-sw-');
const copyA = path.join(work, 'a');
const copyB = path.join(work, 'b');
const made = execFileSync(process.execPath, [path.join(SOURCE_DIR, 'scripts/make-phone.mjs'), '--out', copyA], { encoding: 'utf8' });
const LABEL = JSON.parse(fs.readFileSync(path.join(copyA, 'version.json'), 'utf8')).build;

// What the host answers besides the folder: the update manifest (counted), a folder address that redirects,
// and the version file when a test names another build.
let latestHits = 0;
let remoteBuild = null;
const extra = {
  '/updates/latest.json': (req, res) => {
    latestHits += 1;
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end('{"version":"any"}');
  },
  '/app': (req, res) => { res.writeHead(301, { Location: '/app/' }); res.end(); },
  '/app/': (req, res) => { res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' }); res.end('<!doctype html><title>app</title><p id="here">folder page</p>'); },
  '/version.json': (req, res) => {
    res.writeHead(200, { 'Content-Type': 'application/json', 'Cache-Control': 'no-store' });
    res.end(remoteBuild === null ? fs.readFileSync(path.join(copyA, 'version.json')) : JSON.stringify({ build: remoteBuild, sw: '', at: '' }));
  },
};
const server = await startStaticServer({ root: copyA, extra });
const s = await startStandin();
const browser = await launchBrowser();
test.after(async () => {
  await browser.close();
  await server.close();
  await s.close();
  fs.rmSync(work, { recursive: true, force: true });
});

const cmakeVersion = /^project\(\s*vesko\s+VERSION\s+(\d+\.\d+\.\d+)\b/m.exec(fs.readFileSync(path.join(SOURCE_DIR, 'CMakeLists.txt'), 'utf8'))[1];
const cacheKeys = (page) => page.evaluate(async (name) => {
  const names = await caches.keys();
  const c = names.includes(name) ? await caches.open(name) : null;
  return { names, keys: c ? (await c.keys()).map((r) => r.url.replace(location.origin, '')) : [] };
}, CACHE);
const controlled = (page) => page.waitForFunction(() => !!navigator.serviceWorker.controller);

// A second publication: copy A with every label changed.
function publishB(label) {
  fs.rmSync(copyB, { recursive: true, force: true });
  fs.cpSync(copyA, copyB, { recursive: true });
  for (const f of ['mobile.html', 'index.html', 'service-worker.js', 'version.json']) {
    const p = path.join(copyB, f);
    fs.writeFileSync(p, fs.readFileSync(p, 'utf8').split(LABEL).join(label));
  }
}

test('make phone: the label from the version and the commit in the page, version file and worker; no desktop page', () => {
  assert.match(made, /^\[phone\] wrote .* \(build v/);
  assert.match(LABEL, new RegExp(`^v${cmakeVersion.replace(/\./g, '\\.')}-[0-9a-f]{12}(-dirty\\.\\d{8}T\\d{6}Z)?$`));
  const page = fs.readFileSync(path.join(copyA, 'mobile.html'), 'utf8');
  assert.ok(page.includes(`<meta name="app-build" content="${LABEL}">`));
  for (const r of ['./styles/fonts.css', './styles/tokens.css', './styles/mobile.css', './js/mobile/main.js']) {
    assert.ok(page.includes(`"${r}?v=${LABEL}"`), r);
  }
  assert.equal(fs.readFileSync(path.join(copyA, 'index.html'), 'utf8'), page, 'the folder\'s own address opens the phone page');
  assert.ok(fs.readFileSync(path.join(copyA, 'service-worker.js'), 'utf8').includes(`const BUILD = '${LABEL}';`));
  const v = JSON.parse(fs.readFileSync(path.join(copyA, 'version.json'), 'utf8'));
  assert.deepEqual(Object.keys(v), ['build', 'sw', 'at']);
  assert.equal(v.sw, LABEL);
  assert.ok(!Number.isNaN(Date.parse(v.at)));
  for (const f of ['manifest.json', 'manifest-en.json', 'icons/icon-512-maskable-v5.png', 'vendor/pdf.min.js', 'js/app.js']) {
    assert.ok(fs.existsSync(path.join(copyA, f)), f);
  }
  // the source tree keeps its "dev" marker
  assert.ok(fs.readFileSync(path.join(WEB_DIR, 'mobile.html'), 'utf8').includes('<meta name="app-build" content="dev">'));
});

test('a published copy registers its worker, opens offline, and answers by the offline rules', async () => {
  const { context, page } = await openPhone(browser, server, { path: '', hold: [3000] });
  try {
    assert.match(page.consoleLines.find((l) => l.startsWith('[mobile] 就绪')), new RegExp(`build=${LABEL.replace(/\./g, '\\.')} `));
    await controlled(page);
    assert.ok(!page.consoleLines.some((l) => /刷新/.test(l)), 'a first visit never reloads');
    // loaded once under the worker, the files are in the cache
    await page.reload();
    await page.waitForConsole(/\[mobile\] 就绪/);
    const { names, keys } = await cacheKeys(page);
    assert.deepEqual(names, [CACHE]);
    for (const k of ['/', `/js/mobile/main.js?v=${LABEL}`, `/styles/mobile.css?v=${LABEL}`, '/js/mobile/shell.js', '/js/app.js']) assert.ok(keys.includes(k), k);
    // the version file and the update manifest always go to the network and are never kept
    assert.equal(await page.evaluate(() => window.__held.find((h) => h.ms === 3000 && h.live).fn()), 'same');
    latestHits = 0;
    assert.equal(await page.evaluate(async () => (await (await fetch('/updates/latest.json')).json()).version), 'any');
    await page.evaluate(() => fetch('/updates/latest.json'));
    assert.equal(latestHits, 2);
    const after = (await cacheKeys(page)).keys;
    assert.ok(!after.some((k) => k.startsWith('/version.json') || k.startsWith('/updates/')), after.join(' '));
    // two versions of one address, to tell the exact match from the loose one
    await page.evaluate(async (name) => {
      const c = await caches.open(name);
      await c.put('/probe.txt?v=1', new Response('one'));
      await c.put('/probe.txt?v=2', new Response('two'));
    }, CACHE);

    server.setOffline(true);
    await page.reload();
    await page.waitForConsole(/\[mobile\] 就绪/);
    assert.equal(await page.evaluate(() => document.querySelector('meta[name="app-build"]').content), LABEL);
    assert.equal(await page.isVisible('#fab-new'), true);
    const offline = await page.evaluate(async (label) => {
      const get = async (u) => {
        try {
          const r = await fetch(u);
          return [r.status, await r.text()];
        } catch (e) {
          return ['error', e.name];
        }
      };
      return {
        exact: await get('/probe.txt?v=2'),
        loose: await get('/probe.txt?v=3'),
        versioned: (await get(`/js/mobile/main.js?v=${label}`))[0],
        otherQuery: (await get('/js/mobile/shell.js?x=1'))[0],
        missing: await get('/nothing.js'),
        latest: await get('/updates/latest.json'),
        version: await get('/version.json?t=1'),
      };
    }, LABEL);
    assert.deepEqual(offline.exact, [200, 'two']);
    assert.equal(offline.loose[0], 200);
    assert.equal(offline.versioned, 200);
    assert.equal(offline.otherQuery, 200, 'a file without a version query is found with another query');
    assert.deepEqual(offline.missing, [504, '']);
    assert.deepEqual(offline.latest, ['error', 'TypeError'], 'never answered from the cache');
    assert.deepEqual(offline.version, ['error', 'TypeError']);
    assert.equal(await page.evaluate(() => window.__held.filter((h) => h.ms === 3000 && h.live).at(-1).fn()), 'failed', 'offline: the check gives up quietly');
    // another origin is left to the browser: the relay answers while this host is down
    const health = await page.evaluate(async (u) => (await fetch(u)).status, s.relayBase('main') + '/health');
    assert.equal(health, 200);
    assert.ok(!(await cacheKeys(page)).keys.some((k) => k.includes('/relay/')));
    // an uncached page: 503 with the text, as plain text
    const other = await context.newPage();
    const res = await other.goto(server.url + 'nothing.html');
    assert.equal(res.status(), 503);
    assert.equal(res.headers()['content-type'], 'text/plain; charset=utf-8');
    assert.equal(await other.textContent('body'), '离线，且没有缓存副本');
    await other.close();
    server.setOffline(false);

    // a navigation the host answers with a redirect ends at the final address, and is not cached
    const nav = await page.goto(server.url + 'app');
    assert.equal(nav.status(), 200);
    assert.equal(new URL(page.url()).pathname, '/app/');
    assert.equal(await page.textContent('#here'), 'folder page');
    const kept = (await cacheKeys(page)).keys;
    assert.ok(!kept.includes('/app'), 'the redirect is not kept');
    assert.ok(kept.includes('/app/'), 'the page it led to is an ordinary answer');
  } finally {
    server.setOffline(false);
    await context.close();
  }
});

test('self-heal: a new build reloads once per build and session, an empty one never; a new worker reloads once', async () => {
  remoteBuild = null;
  server.setRoot(copyA);
  const { context, page } = await openPhone(browser, server, { path: '', hold: [3000] });
  try {
    await controlled(page);
    let loads = 0;
    page.on('load', () => { loads += 1; });
    const check = () => page.evaluate(() => window.__held.filter((h) => h.ms === 3000 && h.live).at(-1).fn()).catch(() => 'navigated');
    const checkOnShow = () => page.evaluate(async () => {
      const m = await import(`/js/mobile/pwa.js`);
      return m.checkVersion(document.querySelector('meta[name="app-build"]').content);
    }).catch(() => 'navigated');

    remoteBuild = '';
    assert.equal(await check(), 'same', 'an empty build never reloads');
    remoteBuild = LABEL + '.next';
    const [, first] = await Promise.all([page.waitForEvent('load'), check()]);
    assert.ok(['reload', 'navigated'].includes(first));
    await page.waitForConsole(/\[pwa\] 版本不一致/);
    await page.waitForFunction(() => window.__held && window.__held.some((h) => h.ms === 3000 && h.live));
    // the page still carries the old label (a cache between keeps it): no second reload for that build
    assert.equal(await check(), 'held');
    assert.equal(await checkOnShow(), 'held');
    // the check runs again when the page becomes visible
    const fetched = page.waitForRequest((r) => r.url().includes('/version.json?t='));
    await page.evaluate(() => document.dispatchEvent(new Event('visibilitychange')));
    await fetched;
    assert.equal(loads, 1);
    remoteBuild = null;

    // a new publication: the page comes from the network, the new worker takes over and reloads it once
    const next = LABEL + '.b';
    publishB(next);
    server.setRoot(copyB);
    // The browser looks for a new worker as soon as the navigation is made; the new worker is held back
    // until the new page has armed its self-heal, as on a phone where the page starts before the worker
    // arrives (else the worker may take over before the page listens, and no reload is needed or seen).
    const worker = server.hold('/service-worker.js');
    const armed = page.waitForConsole(new RegExp('\\[mobile\\] 就绪 · build=' + next.replace(/[.*+?^${}()|[\]\\]/g, '\\$&') + ' '), 30000);
    const reloadLine = page.waitForConsole(/\[pwa\] 新版本已接管，自动刷新/, 30000);
    await page.reload();
    await armed;
    worker.release();
    await reloadLine;
    await page.waitForFunction((label) => document.querySelector('meta[name="app-build"]')?.content === label && window.__toasts !== undefined, next);
    await page.waitForFunction(() => !!navigator.serviceWorker.controller);
    assert.equal(page.consoleLines.filter((l) => l.includes('新版本已接管')).length, 1);
    // The worker may take over before or after the new page's load event, so that page may never report
    // one; either way there is one reload more than the one asked for, and no other.
    assert.ok(loads === 2 || loads === 3, String(loads));
    assert.equal(await page.evaluate(() => navigator.serviceWorker.controller.scriptURL.endsWith('/service-worker.js')), true);
    assert.ok((await (await fetch(server.url + 'service-worker.js')).text()).includes(next));
    const { names } = await cacheKeys(page);
    assert.deepEqual(names, [CACHE]);
  } finally {
    remoteBuild = null;
    await context.close();
  }
});

test('a "dev" page unregisters every worker and empties the caches', async () => {
  server.setRoot(copyA);
  const { context, page } = await openPhone(browser, server, { path: 'mobile.html', hold: [3000] });
  try {
    await controlled(page);
    await page.reload();
    await page.waitForConsole(/\[mobile\] 就绪/);
    assert.ok((await cacheKeys(page)).keys.length > 0);
    server.setRoot(WEB_DIR);
    await page.reload();
    await page.waitForConsole(/\[pwa\] dev 构建：跳过 SW 注册/);
    await page.waitForFunction(async () => (await navigator.serviceWorker.getRegistrations()).length === 0 && (await caches.keys()).length === 0);
    assert.equal(await page.evaluate(() => document.querySelector('meta[name="app-build"]').content), 'dev');
  } finally {
    server.setRoot(copyA);
    await context.close();
  }
});

test('the desktop page served over http registers no worker', async () => {
  server.setRoot(WEB_DIR);
  const { context, page } = await openPhone(browser, server, { path: 'index.html', ready: false });
  try {
    await page.waitForFunction(() => !!document.querySelector('#sidebar .cat'));
    await page.evaluate(() => new Promise((r) => (document.readyState === 'complete' ? r() : addEventListener('load', r))));
    assert.deepEqual(await page.evaluate(async () => (await navigator.serviceWorker.getRegistrations()).length), 0);
    assert.equal(await page.evaluate(() => navigator.serviceWorker.controller), null);
  } finally {
    server.setRoot(copyA);
    await context.close();
  }
});
