// The batch dialog in the real desktop page (WebKitGTK under Xvfb, driven through WebDriver) against the
// loopback stand-in relay: three terms typed into the dialog behind the top bar's plus button become one
// job, the job panel follows it, the usage meter shows the relay's figures, the entries land in
// vesko.db, and the allowance wall's events reach the relay.
import test from 'node:test';
import assert from 'node:assert/strict';
import { startXvfb } from '../lib/xvfb.mjs';
import { makeSandbox, sql } from '../lib/norvane.mjs';
import { startWebDriver } from '../lib/webdriver.mjs';
import { startStandin } from '../fixtures/standin.mjs';
import { saveScreenshot, pixelAt } from '../lib/image.mjs';

test('a batch of three terms from the batch dialog lands in vesko.db', async () => {
  const xvfb = await startXvfb();
  const s = await startStandin();
  const sb = makeSandbox();
  const wd = await startWebDriver({ sandbox: sb, display: xvfb.display });
  try {
    s.setDevice({ todayTokens: 7400, tokenCap: 10000 });
    const session = await wd.newSession();
    await session.waitFor(() => !!document.querySelector('#sidebar .cat') && import('./js/core/store.js').then((m) => m.storeBackend() === 'sqlite'));
    await session.closeFirstRun();
    await session.execute(async (relay) => {
      const st = await import('./js/core/state.js');
      Object.assign(st.state.config, { keyMode: 'proxy', relayUrl: relay, relayFallbacks: [], deviceId: 'desk-batch', theme: 'light' });
      st.saveConfig();
      (await import('./js/ui/quota-ui.js')).refreshQuota(true);
    }, s.relayBase('desk'));
    await session.waitFor(() => {
      const c = document.querySelector('.topbar-actions > .usage-chip');
      return !!c && !c.hidden && c.textContent;
    });
    assert.equal(await session.execute(() => document.querySelector('.usage-chip').className), 'usage-chip warn');

    await session.click(await session.find('#btn-new'));
    await session.waitFor(() => document.activeElement && document.activeElement.id === 'batch-input');
    await session.type(await session.find('#batch-input'), 'SQLite, WAL；B-tree');
    assert.deepEqual(await session.execute(() => [...document.querySelectorAll('.batch .chip')].map((c) => c.textContent)), ['SQLite', 'WAL', 'B-tree']);
    assert.equal(await session.execute(() => document.querySelector('.modal-foot .btn-primary').textContent), '生成 3 条');
    await session.click(await session.find('.modal-foot .btn-primary'));

    const done = await session.waitFor(() => import('./js/app.js').then((app) => {
      const job = app.currentJob();
      return job && job.items.every((i) => i.status === 'done') && document.querySelector('#job-panel .job-head .dot-s.done')
        ? job.items.map((i) => [i.term, i.categoryId]) : null;
    }), { timeout: 30000 });
    assert.deepEqual(done, [['SQLite', 'term'], ['WAL', 'term'], ['B-tree', 'term']]);
    const chats = s.log({ route: 'chat' });
    assert.equal(chats.length, 3);
    assert.equal(chats[0].headers.origin, 'norvane://localhost');
    assert.equal(chats[0].headers['x-device-id'], 'desk-batch');
    assert.equal(await session.execute(() => document.querySelector('#job-panel .job-head .st').textContent), '完成 3/3');

    // The write-through is not awaited by the page; the rows appear shortly after.
    await session.waitFor(async () => {
      const bridge = await import('./js/core/bridge.js');
      const rows = await bridge.invoke('db_query', { sql: 'SELECT term FROM terms WHERE deleted_at IS NULL', params: [] });
      return rows.length === 3;
    });
    const file = saveScreenshot('webkit-batch-job.png', await session.screenshot());
    assert.equal(pixelAt(file, 1000, 4), '#FAF9F5', `${file}: top bar`);

    // The wall's counter reaches the relay from the product engine too (a keep-alive cross-origin POST).
    await session.execute(() => document.dispatchEvent(new CustomEvent('nv:quota', { detail: { kind: 'quota', quota: { used: 10000, limit: 10000 } } })));
    const shown = await s.waitFor((r) => r.route === 'event' && r.json?.name === 'quota_wall_shown');
    assert.deepEqual(shown.json, { name: 'quota_wall_shown', meta: { used: 10000, cap: 10000 }, app: 'vesko', v: 1 });
    assert.equal(shown.headers.origin, 'norvane://localhost');
    await session.click(await session.find('.quota-wall .modal-foot .btn-ghost'));
    assert.equal((await s.waitFor((r) => r.route === 'event' && r.json?.name === 'quota_wall_choice')).json.meta.choice, 'wait');
    await session.close();

    const db = sb.dbPath;
    assert.equal(sql(db, "SELECT group_concat(term, ',') FROM (SELECT term FROM terms WHERE deleted_at IS NULL ORDER BY term)"), 'B-tree,SQLite,WAL');
    const [fields, cat] = sql(db, "SELECT fields, category_id FROM terms WHERE term='WAL'").split('|');
    assert.match(Object.keys(JSON.parse(fields)).join(','), /定义/);
    assert.equal(cat, 'term');
    assert.equal(sql(db, "SELECT value FROM kv WHERE key='glossary_ui_v1'").includes('"composerCategory":"term"'), true);
  } finally {
    await wd.stop();
    await s.close();
    await xvfb.stop();
    sb.cleanup();
  }
});
