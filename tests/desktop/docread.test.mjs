// Document reading in the real desktop page (norvane on WebKitGTK under Xvfb, driven through WebDriver):
// the same files as in chromium, with scanned pages recognised by the real ocr_image.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startXvfb } from '../lib/xvfb.mjs';
import { makeSandbox } from '../lib/norvane.mjs';
import { startWebDriver } from '../lib/webdriver.mjs';
import { launchBrowser } from '../lib/browser.mjs';
import { readInPage } from '../lib/docread-page.mjs';
import { makeDocuments, b64, DOCX_TEXT, TEXT_PDF_TEXT, CJK_PDF_LINES } from '../lib/docread-files.mjs';
import { t } from '../../web/js/core/i18n.js';

let xvfb;
let sandbox;
let wd;
let session;
let docs;

before(async () => {
  const printer = await launchBrowser();
  try {
    docs = await makeDocuments(printer);
  } finally {
    await printer.close();
  }
  xvfb = await startXvfb();
  sandbox = makeSandbox('vesko-docread-');
  wd = await startWebDriver({ sandbox, display: xvfb.display });
  session = await wd.newSession();
  await session.waitFor(() => !!window.__NORVANE__ && document.readyState === 'complete');
});

after(async () => {
  await session?.close();
  await wd?.stop();
  await xvfb?.stop();
  sandbox?.cleanup();
});

// A read of many scanned pages can outlast the driver's script time-out on a loaded machine.
const read = (doc) => session.executeLong(readInPage, { b64: b64(doc.bytes), name: doc.name });

test('DOCX and text PDFs in WebKitGTK, PDF.js with its real worker and its CMaps', async () => {
  const docx = await read(docs.docx);
  assert.deepEqual(docx.out, { text: DOCX_TEXT, kind: 'docx', warn: '' }, docx.message);
  assert.equal(docx.loadedBefore, false);

  const text = await read(docs.textPdf);
  assert.deepEqual(text.out, { text: TEXT_PDF_TEXT, kind: 'pdf', warn: t('filePdfWarn') }, text.message);
  const cjk = await read(docs.cjkPdf);
  assert.equal(cjk.ok, true, cjk.message);
  assert.equal(cjk.out.text, CJK_PDF_LINES.join('\n'));
  assert.doesNotMatch(wd.output(), /fake worker|Unable to load CMap|CMap not found/i);
});

test('a scanned PDF is recognised by the real ocr_image and rebuilt line by line', async () => {
  const r = await read(docs.scanPdf);
  assert.equal(r.ok, true, r.message);
  assert.deepEqual(r.progress, [{ page: 1, total: 1, mode: 'ocr' }, { page: 1, total: 1, mode: 'done' }]);
  assert.equal(r.out.preserveLines, true);
  assert.equal(r.out.warn, t('filePdfOcrWarn'));
  assert.equal(r.out.text, r.out.layoutText);
  const squash = (s) => s.normalize('NFKC').replace(/\s+/g, '');
  const got = r.out.layoutText.split('\n').map(squash);
  const drawn = [docs.scanPdf.truth.title, ...docs.scanPdf.truth.left].map(squash);
  // Drawn lines in order; the page number "3" in the bottom margin is dropped.
  let at = -1;
  let inOrder = 0;
  for (const want of drawn) {
    const idx = got.findIndex((g, i) => i > at && distance(g, want) <= Math.max(1, Math.floor(want.length / 10)));
    if (idx >= 0) { at = idx; inOrder++; }
  }
  assert.ok(inOrder >= drawn.length - 1, `${inOrder} of ${drawn.length} lines:\n${r.out.layoutText}`);
  assert.ok(!got.includes('3'), r.out.layoutText);
});

test('a zip bomb and out-of-range character references', async () => {
  const bomb = await read(docs.bomb);
  assert.deepEqual([bomb.ok, bomb.message], [false, 'zip entry too large: word/document.xml']);
  const refs = await read(docs.charRef);
  assert.equal(refs.out?.text, '超出范围的字符引用\uFFFD和\uFFFD之间，A与中照常。', refs.message);
});

test('the 80-page limit counts pages sent to recognition', async () => {
  const long = await read(docs.longTextPdf);
  assert.equal(long.ok, true, long.message);
  assert.deepEqual(long.progress.filter((p) => p.mode === 'ocr'), [{ page: 85, total: 100, mode: 'ocr' }]);
  assert.equal(long.out.text.split('\n\n').length, 99);

  const many = await read(docs.manyScans);
  assert.deepEqual([many.ok, many.key, many.message], [false, 'ocrTooManyPages', t('ocrTooManyPages', { n: 80 })]);
  assert.equal(many.progress.filter((p) => p.mode === 'ocr').length, 80);
});

function distance(a, b) {
  const A = [...a];
  const B = [...b];
  const row = Array.from({ length: B.length + 1 }, (_, j) => j);
  for (let i = 1; i <= A.length; i++) {
    let diag = row[0];
    row[0] = i;
    for (let j = 1; j <= B.length; j++) {
      const up = row[j];
      row[j] = Math.min(row[j] + 1, row[j - 1] + 1, diag + (A[i - 1] === B[j - 1] ? 0 : 1));
      diag = up;
    }
  }
  return row[B.length];
}
