// The phone page (chromium at 390 x 844 with touch, browser storage) and the real desktop page (WebKitGTK
// under Xvfb, driven through WebDriver, SQLite) under one sync code through the loopback relay stand-in:
// an entry made on either side reaches the other, and clearing on the phone with the code set leaves the
// desktop's entries and the cloud copy alone while the phone's next pass brings them back. The desktop
// page registers no service worker.
import test from 'node:test';
import assert from 'node:assert/strict';
import { startXvfb } from '../lib/xvfb.mjs';
import { makeSandbox, sql } from '../lib/norvane.mjs';
import { startWebDriver } from '../lib/webdriver.mjs';
import { launchBrowser } from '../lib/browser.mjs';
import { startStaticServer } from '../lib/static-server.mjs';
import { openPhone, relayConfig, waitToast } from '../lib/phone.mjs';
import { startStandin } from '../fixtures/standin.mjs';

const CODE = 'JKMNPQRSTUVWXYZ23456789A';

test('phone and desktop sync both ways; clearing on the phone keeps the desktop and the cloud copy', async () => {
  const xvfb = await startXvfb();
  const s = await startStandin();
  const sb = makeSandbox();
  const wd = await startWebDriver({ sandbox: sb, display: xvfb.display });
  const server = await startStaticServer();
  const browser = await launchBrowser();
  try {
    s.script([{ match: 'Raft', text: '### 定义\nRaft 是一种共识算法。' }, { match: 'Paxos', text: '### 定义\nPaxos 是更早的共识算法。' }]);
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
      const workers = 'serviceWorker' in navigator ? (await navigator.serviceWorker.getRegistrations()).length : 'none';
      return { backend: store.storeBackend(), r, workers, controller: !!(navigator.serviceWorker && navigator.serviceWorker.controller) };
    }, s.relayBase('main'), CODE);
    assert.equal(desk.backend, 'sqlite');
    assert.deepEqual([desk.r.ok, desk.r.pushed], [true, 1], JSON.stringify(desk.r));
    assert.ok(desk.workers === 'none' || desk.workers === 0, `the desktop page registered ${desk.workers} workers`);
    assert.equal(desk.controller, false);
    const raftId = sql(sb.dbPath, "SELECT id FROM terms WHERE term='Raft' AND deleted_at IS NULL");
    assert.ok(raftId);

    // the phone takes the same code through its settings screen and pulls the desktop's entry
    const { context, page } = await openPhone(browser, server, {
      seed: { glossary_config_v1: relayConfig(s.relayBase('main')), glossary_ui_v1: { seenSetup: true } },
      hold: [80],
    });
    await page.tap('#btn-settings');
    await page.fill('#settings .code-in', CODE.toLowerCase().replace(/(.{4})/g, '$1 '));
    await page.tap('#settings .btn:has-text("使用")');
    assert.equal(await waitToast(page, /^同步/), '同步完成：↑0 条 · ↓1 条 · 共 1 条');
    await page.tap('#btn-settings-back');
    assert.deepEqual(await page.$$eval('#list .it', (r) => r.map((e) => [e.dataset.id, e.querySelector('.nm').textContent])), [[raftId, 'Raft']]);

    // an entry made on the phone reaches the desktop
    await page.tap('#fab-new');
    await page.fill('#sheet-input', 'Paxos');
    await page.tap('#sheet-go');
    await page.waitForFunction(() => JSON.parse(localStorage.getItem('glossary_terms_v1') || '[]').some((e) => e.term === 'Paxos'));
    await page.tap('#btn-back');
    await page.tap('#btn-settings');
    await page.tap('#settings .btn.primary:has-text("立即同步")');
    assert.equal(await waitToast(page, /^同步/), '同步完成：↑1 条 · ↓1 条 · 共 2 条');
    const pulled = await session.execute(async () => {
      const app = await import('./js/app.js');
      const r = await app.tickSync();
      return { r, terms: app.state.terms.map((t) => t.term).sort() };
    });
    assert.equal(pulled.r.ok, true, JSON.stringify(pulled.r));
    assert.deepEqual(pulled.terms, ['Paxos', 'Raft']);
    assert.ok(sql(sb.dbPath, "SELECT id FROM terms WHERE term='Paxos' AND deleted_at IS NULL"));

    // clearing on the phone with the code set: asked twice, nothing deleted anywhere else
    await page.tap('#settings .btn.danger:has-text("清空所有词条")');
    await page.tap('.dlg-scrim .btn.danger');
    await page.waitForSelector('.dlg-scrim .dlg-body:has-text("确认清空所有词条")');
    await page.tap('.dlg-scrim .btn.danger');
    await waitToast(page, /已清空/);
    assert.equal(await page.evaluate(() => JSON.parse(localStorage.getItem('glossary_terms_v1')).length), 0);
    const kept = await session.execute(async () => {
      const app = await import('./js/app.js');
      const r = await app.tickSync();
      return { r, terms: app.state.terms.map((t) => t.term).sort() };
    });
    assert.equal(kept.r.ok, true);
    assert.deepEqual(kept.terms, ['Paxos', 'Raft'], 'the desktop keeps its entries');
    assert.equal(sql(sb.dbPath, 'SELECT COUNT(*) FROM terms WHERE deleted_at IS NOT NULL'), '0');
    assert.equal(s.syncRows(CODE).filter((r) => r.deleted_at).length, 0, 'no deletion reached the cloud');

    // the phone's next pass brings everything back
    await page.tap('#settings .btn.primary:has-text("立即同步")');
    assert.equal(await waitToast(page, /^同步/), '同步完成：↑0 条 · ↓2 条 · 共 2 条');
    await page.tap('#btn-settings-back');
    assert.deepEqual(await page.$$eval('#list .it .nm', (r) => r.map((e) => e.textContent).sort()), ['Paxos', 'Raft']);
    assert.deepEqual(page.consoleLines.filter((l) => /pageerror|render error|渲染失败|挂载失败/.test(l)), []);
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
