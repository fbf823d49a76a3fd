// The article workbench in the real desktop page (norvane on WebKitGTK under Xvfb, driven through
// WebDriver) against the loopback stand-in: a scanned PDF dropped on the workbench is read by the real
// OCR, its terms are extracted and generated, and the entries and the article land in vesko.db. Along
// the way the workbench phases, the reading view and the Ask popover are photographed.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startXvfb } from '../lib/xvfb.mjs';
import { makeSandbox, sql } from '../lib/norvane.mjs';
import { startWebDriver } from '../lib/webdriver.mjs';
import { startStandin } from '../fixtures/standin.mjs';
import { renderScanPage } from '../lib/scan-page.mjs';
import { imagesPdf, tempDir } from '../lib/docs.mjs';
import { saveScreenshot, imageSize } from '../lib/image.mjs';
import { t } from '../../web/js/core/i18n.js';

const PARAGRAPHS = [
  'Kubernetes 负责调度容器，etcd 保存集群的全部状态。',
  'A service mesh such as Istio moves traffic rules out of the services.',
  '每个节点上的 kubelet 启动容器并汇报健康状况。',
];
const TERMS = ['Kubernetes', 'etcd', 'Istio'];

let xvfb;
let sandbox;
let standin;
let wd;
let session;
let scanPdf;

before(async () => {
  const dir = tempDir('vesko-reader-desk-');
  try {
    const png = path.join(dir, 'scan.png');
    renderScanPage(png, { columns: 1, width: 1000, height: 1400, point: 30, step: 50, title: '集群笔记 Cluster Notes', pageNumber: '7', paragraphs: PARAGRAPHS });
    scanPdf = imagesPdf([png], { dpi: 100, dir });
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
  xvfb = await startXvfb();
  standin = await startStandin();
  sandbox = makeSandbox('vesko-reader-');
  wd = await startWebDriver({ sandbox, display: xvfb.display });
  session = await wd.newSession();
  await session.setWindowRect({ width: 1180, height: 780 });
  await session.waitFor(() => !!window.__NORVANE__ && import('./js/core/store.js').then((m) => m.storeReady() && m.storeBackend() === 'sqlite'));
  await session.closeFirstRun();
  await session.execute(async (base) => {
    const st = await import('./js/core/state.js');
    Object.assign(st.state.config, { keyMode: 'proxy', relayUrl: base, relayFallbacks: [], deviceId: 'desk-reader', language: 'zh' });
    st.state.ui.seenSetup = true;
    st.saveConfig();
    st.saveUi();
    (await import('./js/app.js')).render();
    return true;
  }, standin.relayBase('desk'));
});

after(async () => {
  await session?.close();
  await wd?.stop();
  await standin?.close();
  await xvfb?.stop();
  sandbox?.cleanup();
});

const click = async (css) => session.click(await session.find(css));
const text = (css) => session.execute((css) => document.querySelector(css)?.textContent ?? null, css);
const shot = async (name) => {
  await session.settled();
  const file = saveScreenshot(`webkitgtk-reader-${name}.png`, await session.screenshot());
  assert.deepEqual(imageSize(file), { width: 1180, height: 780 });
  return file;
};

test('a scanned PDF read by the real OCR, its terms extracted and generated: entries and article in vesko.db', async () => {
  await click('.composer-import button');
  await session.waitFor(() => !!document.getElementById('reader-text'));
  await shot('1-input-empty');

  // The PDF dropped on the workbench, as a file dragged from the desktop arrives.
  await session.execute((b64) => {
    const bin = atob(b64);
    const bytes = new Uint8Array(bin.length);
    for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
    const dt = new DataTransfer();
    dt.items.add(new File([bytes], '集群笔记.pdf', { type: 'application/pdf' }));
    const zone = document.getElementById('reader');
    for (const type of ['dragenter', 'dragover', 'drop']) zone.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: dt }));
    return true;
  }, Buffer.from(scanPdf).toString('base64'));
  const status = await session.waitFor(() => {
    const s = document.querySelector('#reader .reader-status')?.textContent || '';
    return /已读取|失败|读不|OCR 不/.test(s) && !/正在/.test(s) ? s : null;
  }, { timeout: 60000 });
  assert.ok(status.startsWith(t('filePdfOcrWarn') + ' · 已读取 集群笔记.pdf · '), status);
  const read = await session.execute(() => document.getElementById('reader-text').value);
  for (const word of ['Kubernetes', 'etcd', 'Istio']) assert.ok(read.includes(word), `${word} in:\n${read}`);
  assert.ok(!/^7$/m.test(read), 'the page number is dropped');
  await shot('2-input-scanned');

  standin.script([{ match: '文章开始', text: TERMS.map((x) => `${x} | ${x} 的一句话说明`).join('\n'), chunks: 4 }]);
  await click('.reader-find');
  await session.waitFor(() => document.querySelectorAll('#pick-list .pick').length === 3);
  assert.equal(await text('#reader-gen'), '生成 3 个词条');
  assert.equal(await text('.reader-title'), '集群笔记');
  const extract = standin.log({ route: 'chat' })[0];
  assert.equal(extract.headers.origin, 'norvane://localhost');
  assert.match(extract.json.messages[1].content, /Kubernetes/);
  await shot('3-picking');

  await click('#reader-gen');
  await session.waitFor(() => document.getElementById('reader').hidden);
  const rows = await session.waitFor(async () => {
    const bridge = await import('./js/core/bridge.js');
    const res = await bridge.invoke('db_query', { sql: 'SELECT term FROM terms WHERE deleted_at IS NULL ORDER BY term', params: [] });
    const list = typeof res === 'string' ? JSON.parse(res) : res;
    return list.length === 3 ? list : null;
  }, { timeout: 30000 });
  assert.equal(rows.length, 3);
  // The job stays in its panel in the lower right until it is closed.
  await click('#job-panel [data-action="close"]');

  // Back to the article: the reading view, first in the scan's own lines, then in paragraphs with marks.
  const artId = await session.execute(() => document.querySelector('#sidebar .art-row')?.dataset.id);
  assert.ok(artId);
  await click(`#sidebar .art-row[data-id="${artId}"]`);
  await session.waitFor(() => !!document.getElementById('pick-list') && !document.getElementById('reader').hidden);
  await click('.reader-back');
  await click('.reader-readstart');
  await session.waitFor(() => !!document.querySelector('#reader-read-body .read-layout'));
  assert.equal(await text('.read-layout-toggle'), '按段落');
  await shot('4-reading-layout');
  await click('.read-layout-toggle');
  const marks = await session.waitFor(() => {
    const ms = [...document.querySelectorAll('#reader-read-body button.read-term')].map((m) => m.textContent);
    return ms.length >= 3 ? ms : null;
  });
  for (const term of TERMS) assert.ok(marks.includes(term), `${term} marked: ${marks}`);
  await shot('5-reading');

  // The Ask popover on a marked word: answered from the library.
  await session.execute(() => {
    const mark = document.querySelector('#reader-read-body button.read-term');
    const r = document.createRange();
    r.selectNodeContents(mark.firstChild);
    const sel = window.getSelection();
    sel.removeAllRanges();
    sel.addRange(r);
    document.getElementById('reader-read-body').dispatchEvent(new MouseEvent('mouseup', { bubbles: true }));
    return true;
  });
  await session.waitFor(() => !!document.querySelector('.read-pill-wrap'));
  await shot('6-pill');
  await click('.read-pill:not(.add)');
  const source = await session.waitFor(() => {
    const s = document.querySelector('#explain-pop .explain-source')?.textContent;
    return s && s !== '问 Vesko 中…' && !document.getElementById('explain-pop').hidden ? s : null;
  });
  assert.equal(source, '来自你的 Vesko 词库 · 0 token');
  await shot('7-popover');
  await session.execute(() => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })));

  await session.close();
  session = null;
  const db = sandbox.dbPath;
  assert.equal(sql(db, "SELECT group_concat(term, ',') FROM (SELECT term FROM terms WHERE deleted_at IS NULL ORDER BY term)"), 'Istio,Kubernetes,etcd');
  assert.equal(sql(db, "SELECT count(*) FROM terms WHERE category_id='term' AND fields LIKE '%定义%'"), '3');
  const [article] = JSON.parse(sql(db, "SELECT value FROM kv WHERE key='glossary_articles_v1'"));
  assert.equal(article.title, '集群笔记');
  assert.equal(article.termCount, 3);
  assert.equal(article.preserveLines, true);
  assert.equal(article.layoutText, article.text);
  assert.ok(article.text.includes('Kubernetes'));
});
