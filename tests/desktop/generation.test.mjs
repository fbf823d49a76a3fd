// A generation job in the real desktop page (WebKitGTK under Xvfb, driven through WebDriver) against the
// loopback stand-in: the page's norvane://localhost origin passes the stand-in's CORS answers, the
// entries stream in and land in vesko.db through the database commands.
import test from 'node:test';
import assert from 'node:assert/strict';
import { startXvfb } from '../lib/xvfb.mjs';
import { makeSandbox, sql } from '../lib/norvane.mjs';
import { startWebDriver } from '../lib/webdriver.mjs';
import { startStandin } from '../fixtures/standin.mjs';

test('a job of three terms in the desktop page lands in vesko.db', async () => {
  const xvfb = await startXvfb();
  const s = await startStandin();
  const sb = makeSandbox();
  const wd = await startWebDriver({ sandbox: sb, display: xvfb.display });
  try {
    s.script([{ match: 'SQLite', text: '### 定义\nSQLite 是嵌入式关系数据库。\n\n### 案例\n手机应用用它保存本地数据。', chunks: 10, delayMs: 3 }]);
    const session = await wd.newSession();
    const r = await session.execute(async (relayBase) => {
      const store = await import('./js/core/store.js');
      await store.initStore();
      const st = await import('./js/core/state.js');
      const gen = await import('./js/app.js');
      st.loadAll();
      Object.assign(st.state.config, { keyMode: 'proxy', relayUrl: relayBase, relayFallbacks: [], deviceId: 'desk-1' });
      st.saveConfig();
      let deltas = 0;
      window.addEventListener('nv:delta', () => { deltas += 1; });
      const job = gen.startJob(['SQLite', 'WAL', 'B-tree'], 'term');
      await gen.runner.idle();
      return {
        backend: store.storeBackend(),
        statuses: job.items.map((i) => i.status),
        errors: job.items.map((i) => i.error),
        deltas,
        terms: st.state.terms.map((e) => e.term),
      };
    }, s.relayBase('desk'));
    assert.equal(r.backend, 'sqlite');
    assert.deepEqual(r.statuses, ['done', 'done', 'done'], JSON.stringify(r.errors));
    assert.ok(r.deltas >= 10);
    const chat = s.log({ route: 'chat' });
    assert.equal(chat.length, 3);
    assert.equal(chat[0].headers.origin, 'norvane://localhost');
    assert.equal(chat[0].headers['x-device-id'], 'desk-1');
    assert.equal(chat[0].headers.authorization, undefined);
    // The write-through is not awaited by the page; the rows appear shortly after.
    const rows = await session.waitFor(async () => {
      const bridge = await import('./js/core/bridge.js');
      const res = await bridge.invoke('db_query', { sql: 'SELECT term FROM terms WHERE deleted_at IS NULL ORDER BY term', params: [] });
      return res.length === 3 ? res : null;
    });
    assert.equal(rows.length, 3);
    await session.close();
    const db = sb.dbPath;
    assert.equal(sql(db, 'SELECT group_concat(term, \',\') FROM (SELECT term FROM terms WHERE deleted_at IS NULL ORDER BY term)'), 'B-tree,SQLite,WAL');
    const [fields, usage, ms, cat, lang] = sql(db, "SELECT fields, usage, generation_ms, category_id, lang FROM terms WHERE term='SQLite'").split('|');
    assert.deepEqual(JSON.parse(fields), { 定义: 'SQLite 是嵌入式关系数据库。', 案例: '手机应用用它保存本地数据。' });
    assert.ok(JSON.parse(usage).total_tokens > 0);
    assert.ok(Number(ms) >= 0);
    assert.deepEqual([cat, lang], ['term', 'zh']);
  } finally {
    await wd.stop();
    await s.close();
    await xvfb.stop();
    sb.cleanup();
  }
});
