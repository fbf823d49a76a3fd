// The library views in the real desktop page (WebKitGTK under Xvfb, driven through WebDriver) against the
// loopback stand-in: an entry typed into the composer is generated, edited and deleted through the page's
// own controls, and vesko.db (read with the sqlite3 program) reflects each step; a screenshot of the entry
// view with the generated entry.
import test from 'node:test';
import assert from 'node:assert/strict';
import { startXvfb } from '../lib/xvfb.mjs';
import { makeSandbox, sql, until as poll } from '../lib/norvane.mjs';
import { startWebDriver } from '../lib/webdriver.mjs';
import { saveScreenshot, imageSize, pixelAt } from '../lib/image.mjs';
import { startStandin } from '../fixtures/standin.mjs';

async function until(fn, what, ms = 15000) {
  const v = await poll(fn, ms, 150);
  if (v) return v;
  throw new Error('timed out waiting for ' + what + '; last: ' + JSON.stringify(v));
}

const ENTRY = '### 定义\nSQLite 是一个嵌入式的关系数据库，整个库就是**一个文件**。\n\n### 通俗解释\n像随身带的小账本：不用服务器，打开就能记。\n\n' +
  '### 案例\n- 手机应用用它保存本地数据\n- 浏览器用它存书签\n\n```sql\nSELECT * FROM terms;\n```\n\n### 适用场景\n| 场景 | 是否合适 |\n|---|---|\n| 单机应用 | 合适 |\n| 高并发写入 | 不合适 |';

test('generate, edit and delete an entry in the desktop page; vesko.db follows each step', async () => {
  const xvfb = await startXvfb();
  const s = await startStandin();
  const sb = makeSandbox();
  const wd = await startWebDriver({ sandbox: sb, display: xvfb.display });
  try {
    s.script([{ match: 'SQLite', text: ENTRY, chunks: 16, delayMs: 20 }]);
    const session = await wd.newSession();
    await session.waitFor(() => !!document.querySelector('#composer-input') && import('./js/core/store.js').then((m) => m.storeBackend() === 'sqlite'));
    await session.closeFirstRun();
    // Another entry that the new one mentions, and the relay pointed at the stand-in.
    await session.execute(async (relayBase) => {
      const app = await import('./js/app.js');
      const st = await import('./js/core/state.js');
      Object.assign(app.state.config, { keyMode: 'proxy', relayUrl: relayBase, relayFallbacks: [], deviceId: 'desk-lib' });
      st.saveConfig();
      st.addTerm({ term: '关系数据库', categoryId: 'concept', fields: { 定义: '用表格组织数据的数据库。' } });
      st.saveTerms();
      app.render();
    }, s.relayBase('desk'));

    // Generate: typed into the composer, Enter.
    const input = await session.find('#composer-input');
    await session.type(input, 'SQLite\uE007');
    const db = sb.dbPath;
    const row = await until(() => sql(db, "SELECT id, category_id, json_extract(fields, '$.定义') FROM terms WHERE term='SQLite' AND deleted_at IS NULL"), 'the generated row');
    const [id, cat, def] = row.split('|');
    assert.equal(cat, 'term');
    assert.equal(def, 'SQLite 是一个嵌入式的关系数据库，整个库就是**一个文件**。');
    const shown = await session.waitFor(() => {
      const title = document.querySelector('#result .detail-title');
      return title && title.textContent === 'SQLite' && !document.querySelector('#result .streaming')
        ? { links: [...document.querySelectorAll('#result a.term-link')].map((a) => a.textContent), rows: [...document.querySelectorAll('#sidebar .item .t')].map((t) => t.textContent) }
        : null;
    });
    assert.deepEqual(shown.links, ['关系数据库']);
    assert.ok(shown.rows.includes('SQLite'));

    // Screenshots of the entry view, its top and its end (once the toast has gone).
    await session.waitFor(() => !document.getElementById('toast').classList.contains('show'));
    await session.settled();
    const file = saveScreenshot('webkitgtk-library-detail-1180x780.png', await session.screenshot());
    assert.deepEqual(imageSize(file), { width: 1180, height: 780 });
    assert.equal(pixelAt(file, 1140, 3), '#FAF9F5', 'top bar');
    await session.execute(() => { const p = document.getElementById('pane-scroll'); p.scrollTop = p.scrollHeight; return true; });
    await session.settled();
    saveScreenshot('webkitgtk-library-detail-end-1180x780.png', await session.screenshot());
    await session.execute(() => { document.getElementById('pane-scroll').scrollTop = 0; });

    // Edit through the form: a new definition and a new name.
    await session.click(await session.find('#result .detail-actions .btn-primary'));
    const field = await session.find('#edit-form textarea[data-field="定义"]');
    await session.execute(() => { document.querySelector('#edit-form textarea[data-field="定义"]').value = ''; });
    await session.type(field, '轻量的嵌入式数据库。');
    await session.execute(() => { document.getElementById('edit-term').value = ''; });
    await session.type(await session.find('#edit-term'), 'SQLite 3');
    await session.click(await session.find('#edit-form .btn-primary'));
    const edited = await until(() => {
      const r = sql(db, `SELECT term, json_extract(fields, '$.定义'), json_extract(versions, '$.zh.定义') FROM terms WHERE id='${id}'`);
      return r.startsWith('SQLite 3|') ? r : null;
    }, 'the edited row');
    assert.equal(edited, 'SQLite 3|轻量的嵌入式数据库。|轻量的嵌入式数据库。');
    assert.equal(await session.execute(() => document.querySelector('#result .detail-title').textContent), 'SQLite 3');

    // Delete through the action row and its confirmation.
    await session.click(await session.find('#result .detail-actions .btn-danger'));
    await session.click(await session.find('.modal-dialog .btn-danger-solid'));
    await until(() => sql(db, `SELECT deleted_at IS NOT NULL FROM terms WHERE id='${id}'`) === '1', 'the soft deletion');
    assert.equal(sql(db, 'SELECT count(*) FROM terms WHERE deleted_at IS NULL'), '1');
    const after = await session.execute(() => ({
      rows: [...document.querySelectorAll('#sidebar .item .t')].map((t) => t.textContent),
      detail: !!document.querySelector('#result .detail'),
    }));
    assert.deepEqual(after, { rows: [], detail: false });
    await session.close();
    assert.doesNotMatch(wd.output(), /render error|CONSOLE ERROR/);
  } finally {
    await wd.stop();
    await s.close();
    await xvfb.stop();
    sb.cleanup();
  }
});
