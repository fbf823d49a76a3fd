// The exports and the import in the real desktop page (WebKitGTK under Xvfb, driven through WebDriver):
// each export lands in the download folder of the test's home under its name, the corpus through the
// statistics dialog's button; after clearing the library through its confirmation, the exported backup,
// chosen in a file input, is imported and its entries are back in vesko.db under their ids.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startXvfb } from '../lib/xvfb.mjs';
import { makeSandbox, sql, until as poll } from '../lib/norvane.mjs';
import { startWebDriver } from '../lib/webdriver.mjs';

async function until(fn, what, ms = 15000) {
  const v = await poll(fn, ms, 100);
  if (v) return v;
  throw new Error('timed out waiting for ' + what);
}

// A file of the download folder once it holds the whole text (`complete` tells).
const landed = (file, complete) => until(() => {
  try {
    const text = fs.readFileSync(file, 'utf8');
    return complete(text) ? text : null;
  } catch {
    return null;
  }
}, file);
const parses = (text) => { try { JSON.parse(text); return true; } catch { return false; } };

test('exports land in the download folder; a backup chosen in a file input lands in vesko.db', async () => {
  const xvfb = await startXvfb();
  const sb = makeSandbox();
  const downloads = path.join(sb.home, 'Downloads');
  fs.mkdirSync(downloads);
  fs.writeFileSync(path.join(sb.config, 'user-dirs.dirs'), 'XDG_DOWNLOAD_DIR="$HOME/Downloads"\n');
  const wd = await startWebDriver({ sandbox: sb, display: xvfb.display });
  try {
    const session = await wd.newSession();
    await session.waitFor(() => !!document.querySelector('#composer-input') && import('./js/core/store.js').then((m) => m.storeBackend() === 'sqlite'));
    await session.closeFirstRun();
    await session.execute(async () => {
      const st = await import('./js/core/state.js');
      st.addTerm({ term: '背压', categoryId: 'concept', fields: { 定义: '下游处理不过来时让上游放慢。' } });
      st.addTerm({ term: 'Kafka', categoryId: 'term', fields: { 定义: '分布式日志，消费者靠背压控制速度。' } });
      st.state.terms.find((e) => e.term === '背压').pinned = true;
      st.saveTerms();
      (await import('./js/app.js')).render();
    });
    const db = sb.dbPath;
    const rows = () => sql(db, 'SELECT id, term, updated_at FROM terms WHERE deleted_at IS NULL ORDER BY id');
    const stored = await until(() => { const r = rows(); return r.split('\n').length === 2 ? r : null; }, 'the two rows');
    const day = new Date().toISOString().slice(0, 10);

    await session.execute(() => import('./js/app.js').then((app) => app.exportJSON()));
    const backupFile = path.join(downloads, `vesko-${day}.json`);
    const backup = JSON.parse(await landed(backupFile, parses));
    assert.deepEqual(backup.map((e) => e.term), ['Kafka', '背压']);
    assert.deepEqual(backup[0].refs.map((r) => [r.term, r.count, r.category]), [['背压', 1, '概念']]);

    await session.execute(() => import('./js/app.js').then((app) => app.exportMarkdown()));
    const md = await landed(path.join(downloads, `vesko-${day}.md`), (t) => t.endsWith('---\n\n') && t.split('---\n').length === 3);
    assert.match(md, /^# 维斯珂\n\n.+\n\n## 背压\n\n> 概念\n\n### 定义\n\n下游处理不过来时让上游放慢。\n\n---\n\n## Kafka\n/);

    await session.execute(() => import('./js/ui/stats.js').then((m) => { m.openStats(); }));
    await session.click(await session.find('.modal-foot .btn-line'));
    const corpus = JSON.parse(await landed(path.join(downloads, `vesko-corpus-${day}.json`), parses));
    assert.deepEqual([corpus.format, corpus.stats], ['vesko-corpus', { terms: 2, edges: 1, languages: ['zh'] }]);
    assert.equal(await session.execute(() => document.getElementById('toast').textContent), `已导出到系统「下载」文件夹：vesko-corpus-${day}.json`);

    // Clear through the confirmation, then import the backup file through a file input.
    await session.execute(() => { import('./js/app.js').then((app) => { window.cleared = app.clearAll(); }); });
    await session.click(await session.find('.modal-dialog .btn-danger-solid'));
    assert.equal(await session.execute(() => window.cleared), true);
    await until(() => sql(db, 'SELECT count(*) FROM terms WHERE deleted_at IS NULL') === '0', 'the cleared library');

    await session.execute(() => import('./js/app.js').then((app) => {
      const input = document.createElement('input');
      input.type = 'file';
      input.id = 'pick';
      input.accept = '.json,application/json';
      input.addEventListener('change', () => { window.imported = app.importJSONFile(input.files[0]); });
      document.body.appendChild(input);
    }));
    await session.type(await session.find('#pick'), backupFile);
    const result = await session.waitFor(() => window.imported && window.imported.then((r) => r));
    assert.deepEqual(result, { ok: true, added: 2, skipped: 0 });
    assert.equal(await session.execute(() => document.getElementById('toast').textContent), '导入成功 2 条');
    // The same entries are live again; deleted here before, they come back as their newest change.
    const back = rows().split('\n').map((r) => r.split('|'));
    assert.deepEqual(back.map((r) => r.slice(0, 2)), stored.split('\n').map((r) => r.split('|').slice(0, 2)));
    assert.ok(back.every((r, i) => r[2] > stored.split('\n')[i].split('|')[2]), rows());
    assert.equal(sql(db, "SELECT pinned FROM terms WHERE term='背压'"), '1');
    await session.close();
    assert.doesNotMatch(wd.output(), /render error|CONSOLE ERROR/);
  } finally {
    await wd.stop();
    await xvfb.stop();
    sb.cleanup();
  }
});
