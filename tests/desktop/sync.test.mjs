// Sync between the real desktop page (WebKitGTK under Xvfb, driven through WebDriver, SQLite backend) and a
// chromium page on browser storage, through the loopback relay stand-in: an entry generated on the desktop
// reaches the chromium page, and a deletion made there reaches vesko.db.
import test from 'node:test';
import assert from 'node:assert/strict';
import { startXvfb } from '../lib/xvfb.mjs';
import { makeSandbox, sql } from '../lib/norvane.mjs';
import { startWebDriver } from '../lib/webdriver.mjs';
import { launchBrowser, newPage } from '../lib/browser.mjs';
import { startStaticServer } from '../lib/static-server.mjs';
import { startStandin } from '../fixtures/standin.mjs';

const CODE = 'HJKMNPQRSTUVWXYZ23456789';

test('an entry generated on the desktop reaches chromium; a deletion made there reaches vesko.db', async () => {
  const xvfb = await startXvfb();
  const s = await startStandin();
  const sb = makeSandbox();
  const wd = await startWebDriver({ sandbox: sb, display: xvfb.display });
  const server = await startStaticServer();
  const browser = await launchBrowser();
  try {
    s.script([{ match: 'Raft', text: '### 定义\nRaft 是一种共识算法。\n\n### 案例\n集群用它选出领导者。' }]);
    const session = await wd.newSession();
    const desk = await session.execute(async (relayBase, code) => {
      const store = await import('./js/core/store.js');
      await store.initStore();
      const app = await import('./js/app.js');
      const sync = await import('./js/core/sync.js');
      Object.assign(app.state.config, { keyMode: 'proxy', relayUrl: relayBase, relayFallbacks: [], deviceId: 'desk' });
      (await import('./js/core/state.js')).saveConfig();
      sync.patchSync({ token: code, lastSeq: 0, lastError: null });
      app.startJob(['Raft'], 'term');
      await app.runner.idle();
      const r = await app.tickSync();
      return { backend: store.storeBackend(), r, state: sync.getSyncState() };
    }, s.relayBase('main'), CODE);
    assert.equal(desk.backend, 'sqlite');
    assert.equal(desk.r.ok, true, JSON.stringify(desk.r));
    assert.equal(desk.state.lastError, null);
    const pushed = s.log({ route: 'sync' }).find((e) => e.json.ops.some((o) => o.data && o.data.term === 'Raft'));
    assert.ok(pushed, 'the desktop pushed the entry');
    assert.equal(pushed.headers.origin, 'norvane://localhost');
    assert.equal(pushed.headers['x-sync-token'], CODE);
    const id = sql(sb.dbPath, "SELECT id FROM terms WHERE term='Raft' AND deleted_at IS NULL");
    assert.ok(id);
    assert.ok(!sql(sb.dbPath, "SELECT value FROM kv WHERE key='glossary_sync_v1'").includes(CODE), 'the code is kept protected');

    // the chromium page, on browser storage, under the same code
    const { context, page } = await newPage(browser);
    await context.addInitScript(({ relay, code }) => {
      if (localStorage.getItem('glossary_config_v1')) return;
      localStorage.setItem('glossary_config_v1', JSON.stringify({ keyMode: 'proxy', relayUrl: relay, relayFallbacks: [], deviceId: 'phone', language: 'zh' }));
      localStorage.setItem('glossary_ui_v1', JSON.stringify({ seenSetup: true, expanded: { term: true } }));
      localStorage.setItem('glossary_sync_v1', JSON.stringify({ token: code, lastSeq: 0 }));
    }, { relay: s.relayBase('main'), code: CODE });
    await page.goto(server.url + 'index.html');
    await page.waitForFunction(() => !!document.querySelector('#sidebar .cat'));
    const pulled = await page.evaluate(async () => {
      window.app = await import('/js/app.js');
      const r = await window.app.tickSync();
      return { r, terms: window.app.state.terms.map((t) => [t.id, t.term, t.fields['定义']]) };
    });
    assert.equal(pulled.r.ok, true, JSON.stringify(pulled.r));
    assert.deepEqual(pulled.terms, [[id, 'Raft', 'Raft 是一种共识算法。']]);
    assert.deepEqual(await page.$$eval('#sidebar .item .t', (ts) => ts.map((t) => t.textContent)), ['Raft']);

    // deleted in chromium, pulled by the desktop
    const gone = await page.evaluate(async (id) => {
      window.app.removeTerm(id);
      return window.app.tickSync();
    }, id);
    assert.deepEqual([gone.ok, gone.pushed], [true, 1]);
    const back = await session.execute(async () => {
      const app = await import('./js/app.js');
      const r = await app.tickSync();
      return { r, terms: app.state.terms.map((t) => t.term) };
    });
    assert.equal(back.r.ok, true, JSON.stringify(back.r));
    assert.deepEqual(back.terms, [], 'the desktop page dropped it after the reload');
    assert.ok(sql(sb.dbPath, `SELECT deleted_at FROM terms WHERE id='${id}'`), 'soft-deleted in vesko.db');
    assert.equal(sql(sb.dbPath, `SELECT dirty FROM terms WHERE id='${id}'`), '0');
    await context.close();
    await session.close();
    assert.ok(!wd.output().includes(CODE), 'the code is in none of the desktop page\'s console lines');
  } finally {
    await browser.close();
    await server.close();
    await wd.stop();
    await s.close();
    await xvfb.stop();
    sb.cleanup();
  }
});
