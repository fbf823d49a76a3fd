// The exports, the import and the restore in chromium on the real desktop page (browser storage): the
// three downloads with their names and contents (the corpus through the statistics dialog's button), a
// backup chosen in a file input and imported, and the restore's confirmation in both languages.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { startSuite, openSeeded, pageErrors, K as KEYS, entryRecord } from '../lib/page-suite.mjs';

const K = { ...KEYS, snapshot: 'glossary_snapshot_v1' };
const entry = (id, term, fields = { 定义: `${term} 的定义` }, extra = {}) => entryRecord(id, term, 'term', fields, extra);
const LIB = [entry('k', 'Kafka', { 定义: '分布式日志，靠 ZooKeeper 协调。' }), entry('z', 'ZooKeeper')];

const suite = await startSuite();
const { page } = await suite.newPage({ acceptDownloads: true });

async function open({ terms = LIB, language = 'zh', snapshot = null } = {}) {
  const seed = {
    [K.terms]: terms,
    [K.config]: { keyMode: 'proxy', relayUrl: '', relayFallbacks: [], deviceId: 'dev-exp', language, theme: 'light' },
    [K.ui]: { seenSetup: true, expanded: { term: true } },
  };
  if (snapshot) seed[K.snapshot] = snapshot;
  await openSeeded(page, suite, { seed });
  await page.waitForFunction(() => !!document.querySelector('#sidebar .cat'));
  await page.evaluate(async () => { window.app = await import('/js/app.js'); });
  return () => pageErrors(page);
}

const today = () => new Date().toISOString().slice(0, 10);
async function download(start) {
  const [d] = await Promise.all([page.waitForEvent('download'), start()]);
  return { name: d.suggestedFilename(), text: fs.readFileSync(await d.path(), 'utf8') };
}

test('the three exports download under their names; the corpus from the statistics dialog', async () => {
  const errors = await open();
  const json = await download(() => page.evaluate(() => window.app.exportJSON()));
  assert.equal(json.name, `vesko-${today()}.json`);
  assert.deepEqual(JSON.parse(json.text).map((e) => [e.id, e.refs?.map((r) => r.term)]), [['k', ['ZooKeeper']], ['z', undefined]]);
  assert.equal(await page.textContent('#toast'), `已导出到系统「下载」文件夹：vesko-${today()}.json`);

  const md = await download(() => page.evaluate(() => window.app.exportMarkdown()));
  assert.equal(md.name, `vesko-${today()}.md`);
  assert.match(md.text, /^# 维斯珂\n\n.+\n\n## Kafka\n\n> 术语\n/);
  assert.match(md.text, /### 相关词条\n\n- ZooKeeper\n\n---\n/);

  await page.evaluate(async () => (await import('/js/ui/stats.js')).openStats());
  const corpus = await download(() => page.click('.modal-foot button:has-text("导出语料 JSON")'));
  assert.equal(corpus.name, `vesko-corpus-${today()}.json`);
  assert.equal(await page.$('.modal-dialog'), null, 'the dialog closes');
  const doc = JSON.parse(corpus.text);
  assert.deepEqual([doc.format, doc.stats], ['vesko-corpus', { terms: 2, edges: 1, languages: ['zh'] }]);
  assert.deepEqual(errors(), []);
});

test('a backup chosen in a file input is imported, duplicates skipped, bad records counted', async () => {
  const errors = await open({ terms: [LIB[0]] });
  await page.evaluate(() => {
    const input = document.createElement('input');
    input.type = 'file';
    input.id = 'pick';
    input.addEventListener('change', () => { window.imported = window.app.importJSONFile(input.files[0]); });
    document.body.appendChild(input);
  });
  const backup = [...LIB, entry('r', 'Raft'), { term: ['not text'] }];
  await page.setInputFiles('#pick', { name: 'vesko-backup.json', mimeType: 'application/json', buffer: Buffer.from(JSON.stringify(backup)) });
  assert.deepEqual(await page.evaluate(() => window.imported), { ok: true, added: 2, skipped: 1 });
  assert.equal(await page.textContent('#toast'), '导入成功 2 条，跳过 1 条无效记录');
  assert.deepEqual(await page.$$eval('#sidebar .item .t', (ts) => ts.map((t) => t.textContent).sort()), ['Kafka', 'Raft', 'ZooKeeper']);
  assert.deepEqual((await page.evaluate((k) => JSON.parse(localStorage.getItem(k)), K.terms)).map((e) => e.id), ['k', 'z', 'r']);

  await page.setInputFiles('#pick', { name: 'broken.json', mimeType: 'application/json', buffer: Buffer.from('{"a": 1}') });
  assert.deepEqual(await page.evaluate(() => window.imported), { ok: false, error: 'not an array' });
  assert.equal(await page.textContent('#toast'), '导入失败：not an array');
  assert.deepEqual(errors(), []);
});

test('restore asks first, with the backup time and size, in both languages; clear all asks too', async () => {
  const snapshot = { label: 'manual', at: '2024-05-01T08:30:00.000Z', data: JSON.stringify(LIB) };
  for (const [language, title, body, yes] of [
    ['zh', '从备份恢复', /2 条词条.*其他设备也会随之变成这份备份/, '恢复'],
    ['en', 'Restore from backup', /\(2 entries\).*your synced devices will follow/, 'Restore'],
  ]) {
    const errors = await open({ terms: [entry('n', 'New')], language, snapshot });
    const answer = page.evaluate(() => window.app.confirmRestore());
    await page.waitForSelector('.modal-dialog .btn-danger-solid');
    const dlg = await page.evaluate(() => ({
      title: document.querySelector('.modal-head').textContent,
      body: document.querySelector('.modal-body').textContent,
      buttons: [...document.querySelectorAll('.modal-foot button')].map((b) => b.textContent),
    }));
    assert.equal(dlg.title, title);
    assert.match(dlg.body, body);
    assert.match(dlg.body, /2024/);
    assert.equal(dlg.buttons[1], yes);
    await page.click('.modal-foot .btn-danger-solid');
    assert.equal(await answer, true);
    assert.deepEqual(await page.$$eval('#sidebar .item .t', (ts) => ts.map((t) => t.textContent).sort()), ['Kafka', 'ZooKeeper']);
    assert.deepEqual(errors(), []);
  }

  // Clearing: cancel keeps everything, confirm empties the library.
  await open();
  let answer = page.evaluate(() => window.app.clearAll());
  await page.click('.modal-foot .btn-ghost');
  assert.equal(await answer, false);
  answer = page.evaluate(() => window.app.clearAll());
  assert.equal(await page.textContent('.modal-body'), '确认清空所有词条？建议先导出备份。');
  await page.click('.modal-foot .btn-danger-solid');
  assert.equal(await answer, true);
  assert.equal(await page.textContent('#toast'), '已清空');
  assert.deepEqual(await page.evaluate((k) => JSON.parse(localStorage.getItem(k)), K.terms), []);
});
