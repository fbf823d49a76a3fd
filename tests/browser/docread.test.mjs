// Document reading in chromium: DOCX from pandoc, text PDFs (printed by chromium, and one whose Chinese
// font is not embedded), a scanned PDF through a recording stand-in for the desktop's OCR command, hostile
// DOCX files, and the 80-page rule both ways. PDF.js runs from web/vendor with its real worker.
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { startSuite, BLANK } from '../lib/page-suite.mjs';
import { readInPage } from '../lib/docread-page.mjs';
import {
  makeDocuments, b64, DOCX_TEXT, TEXT_PDF_TEXT, CJK_PDF_LINES, COLUMN_TITLE, COLUMN_PARAGRAPHS, TABLE_ROWS,
} from '../lib/docread-files.mjs';
import { t } from '../../web/js/core/i18n.js';
import { ocrCanvasSize } from '../../web/js/core/docread.js';

const suite = await startSuite();
let page;
let docs;
const requested = []; // every request of the page and its workers

before(async () => {
  docs = await makeDocuments(suite.browser);
  let context;
  ({ page, context } = await suite.newPage());
  context.on('request', (r) => requested.push(r.url()));
  await page.goto(suite.url(BLANK));
});

const read = (doc, fake = null) => page.evaluate(readInPage, { b64: b64(doc.bytes), name: doc.name, fake });

test('a DOCX made by pandoc; PDF.js is not loaded for it', async () => {
  const r = await read(docs.docx);
  assert.equal(r.ok, true, r.message);
  assert.deepEqual(r.out, { text: DOCX_TEXT, kind: 'docx', warn: '' });
  assert.equal(await page.evaluate(() => typeof globalThis.pdfjsLib), 'undefined');
});

test('a Chinese text PDF printed by chromium, with its real worker', async () => {
  const r = await read(docs.textPdf);
  assert.equal(r.ok, true, r.message);
  assert.deepEqual(r.out, { text: TEXT_PDF_TEXT, kind: 'pdf', warn: t('filePdfWarn') });
  assert.deepEqual(r.progress, [{ page: 1, total: 2, mode: 'done' }, { page: 2, total: 2, mode: 'done' }]);
  assert.deepEqual(r.calls, []);
  assert.ok(!page.consoleLines.some((l) => /fake worker/i.test(l)), page.consoleLines.join('\n'));
  assert.ok(requested.some((n) => n.endsWith('/vendor/pdf.worker.min.js')), requested.join('\n'));
});

test('a two-column text PDF reads left column then right; a two-column table reads row by row', async () => {
  const flat = (s) => s.replace(/\s+/g, '');
  const cols = await read(docs.columnsPdf);
  assert.equal(cols.ok, true, cols.message);
  const text = flat(cols.out.text);
  // Each paragraph comes whole (no line of the other column inside it), in the order written.
  const at = [COLUMN_TITLE, ...COLUMN_PARAGRAPHS].map((p) => text.indexOf(flat(p)));
  assert.ok(at.every((i) => i >= 0), `${JSON.stringify(at)}\n${cols.out.text}`);
  assert.deepEqual([...at].sort((a, b) => a - b), at, cols.out.text);

  const table = await read(docs.tablePdf);
  assert.equal(table.ok, true, table.message);
  assert.deepEqual(table.out.text.split('\n').slice(1).map(flat), TABLE_ROWS.map((r) => flat(r.join(''))), table.out.text);
});

test('a PDF whose Chinese font is not embedded reads through the CMaps', async () => {
  const r = await read(docs.cjkPdf);
  assert.equal(r.ok, true, r.message);
  assert.equal(r.out.text, CJK_PDF_LINES.join('\n'));
  assert.ok(requested.some((n) => n.endsWith('/vendor/cmaps/UniGB-UCS2-H.bcmap')), requested.join('\n'));
});

test('a scanned PDF goes to the OCR command once, as a PNG of at most 2400 pixels', async () => {
  const r = await read(docs.scanPdf, { mode: 'lines' });
  assert.equal(r.ok, true, r.message);
  assert.equal(r.calls.length, 1);
  const call = r.calls[0];
  assert.deepEqual([call.cmd, call.keys, call.png], ['ocr_image', ['pngBase64'], true]);
  // The page is 720 x 1008 points (1000 x 1400 pixels at 100 dpi): scale 2400 / 1008.
  const want = ocrCanvasSize(720, 1008);
  assert.deepEqual([call.width, call.height], [want.width, want.height]);
  assert.deepEqual(r.progress, [{ page: 1, total: 1, mode: 'ocr' }, { page: 1, total: 1, mode: 'done' }]);
  assert.deepEqual(r.out, {
    text: '扫描第1页\nscanned words', layoutText: '扫描第1页\nscanned words', preserveLines: true, kind: 'pdf', warn: t('filePdfOcrWarn'),
  });
});

test('scanned pages without the desktop, with its failures, and with one character', async () => {
  const none = await read(docs.scanPdf);
  assert.deepEqual([none.ok, none.key, none.message], [false, 'ocrDesktopOnly', t('ocrDesktopOnly')]);
  assert.deepEqual(none.progress, [{ page: 1, total: 1, mode: 'ocr' }]);

  const engine = 'Windows OCR 不可用（可能没装中文 OCR 语言包）：no Tesseract recognition data for zh-Hans';
  const noEngine = await read(docs.scanPdf, { mode: 'reject', text: engine });
  assert.deepEqual([noEngine.ok, noEngine.key, noEngine.message], [false, 'ocrUnavailable', t('ocrUnavailable') + '：' + engine]);

  const big = 'image too large: 9000 x 9000 pixels (at most 40000000 pixels and 32767 per side)';
  const plain = await read(docs.scanPdf, { mode: 'reject', text: big });
  assert.deepEqual([plain.ok, plain.plain, plain.message], [false, true, big]);

  // One recognised character counts as an empty page; with no page recognised the PDF has no text.
  const one = await read(docs.scanPdf, { mode: 'one' });
  assert.deepEqual([one.ok, one.key], [false, 'filePdfEmpty']);
});

test('a zip bomb and out-of-range character references', async () => {
  const bomb = await read(docs.bomb);
  assert.deepEqual([bomb.ok, bomb.message], [false, 'zip entry too large: word/document.xml']);
  const refs = await read(docs.charRef);
  assert.equal(refs.ok, true, refs.message);
  assert.equal(refs.out.text, '超出范围的字符引用\uFFFD和\uFFFD之间，A与中照常。');
});

test('the 80-page limit counts pages sent to recognition', async () => {
  const long = await read(docs.longTextPdf, { mode: 'one' });
  assert.equal(long.ok, true, long.message);
  assert.equal(long.calls.length, 1);
  assert.deepEqual(long.progress.filter((p) => p.mode === 'ocr'), [{ page: 85, total: 100, mode: 'ocr' }]);
  assert.equal(long.out.warn, t('filePdfWarn'));
  assert.equal(long.out.text.split('\n\n').length, 99);

  const many = await read(docs.manyScans, { mode: 'lines' });
  assert.deepEqual([many.ok, many.key, many.message], [false, 'ocrTooManyPages', t('ocrTooManyPages', { n: 80 })]);
  assert.equal(many.calls.length, 80);
  assert.equal(many.progress.at(-1).page, 80);
});

test('scanned pages in a pipeline: the answer of reading them one by one, each page\'s events in order', async () => {
  const cases = [
    { name: 'answered at once', fake: { mode: 'lines' } },
    { name: 'answered late, in reverse', fake: { mode: 'pipeline', pages: 6 } },
  ];
  const outs = [];
  for (const { name, fake } of cases) {
    const r = await read(docs.sixScans, fake);
    assert.equal(r.ok, true, `${name}: ${r.message}`);
    assert.equal(r.calls.length, 6, name);
    // "done" in page order, each after its own "ocr".
    const done = r.progress.filter((p) => p.mode === 'done').map((p) => p.page);
    assert.deepEqual(done, [1, 2, 3, 4, 5, 6], name);
    for (let n = 1; n <= 6; n++) {
      const ocr = r.progress.findIndex((p) => p.page === n && p.mode === 'ocr');
      assert.ok(ocr >= 0 && ocr < r.progress.findIndex((p) => p.page === n && p.mode === 'done'), `${name}: page ${n}`);
    }
    outs.push(r.out);
    if (fake.mode === 'pipeline') assert.ok(r.log.indexOf('call 2') < r.log.indexOf('answer 1'), r.log.join(', '));
  }
  assert.deepEqual(outs[1], outs[0]);
  assert.match(outs[0].text, /扫描第1页[^]*扫描第6页/);

  // A failure: the error of the page that failed; nothing is sent or reported after it, and the answers
  // in flight do not count.
  const failed = await read(docs.sixScans, { mode: 'pipeline', pages: 6, failAt: 3 });
  assert.deepEqual([failed.ok, failed.message], [false, 'engine failed on call 3']);
  assert.equal(failed.calls.length, 4, failed.log.join(', '));
  const afterAnswer = failed.log.slice(failed.log.indexOf('answer 3') + 1);
  assert.deepEqual(afterAnswer.filter((e) => /^(call|ocr|done)/.test(e) && !/^done [12]$/.test(e)), [], failed.log.join(', '));
  assert.ok(!failed.progress.some((p) => p.mode === 'done' && p.page >= 3), failed.log.join(', '));
});

test('a PDF that PDF.js cannot open fails with its own message', async () => {
  const r = await read({ name: 'broken.pdf', bytes: Buffer.from('%PDF-1.4\nthis is not really a pdf\n') });
  assert.equal(r.ok, false);
  assert.equal(r.key, null);
  assert.match(r.message, /PDF/);
});

test('PDF.js that cannot load, or would run without its worker, fails for the page lifetime', async () => {
  // The script is blocked: both reads fail, and the script is asked for once.
  {
    const { page: p, context } = await suite.newPage();
    const asked = [];
    await p.route('**/vendor/pdf.min.js', (route) => { asked.push(route.request().url()); return route.abort(); });
    await p.goto(suite.url(BLANK));
    for (let i = 0; i < 2; i++) {
      const r = await p.evaluate(readInPage, { b64: b64(docs.textPdf.bytes), name: 'a.pdf' });
      assert.deepEqual([r.ok, r.key, r.message], [false, 'filePdfLibFailed', t('filePdfLibFailed')]);
    }
    assert.equal(asked.length, 1);
    await context.close();
  }
  // Workers cannot start: PDF.js would parse on the page's thread; that counts as a failed load.
  {
    const { page: p, context } = await suite.newPage();
    await p.addInitScript(() => { window.Worker = function () { throw new Error('workers are off'); }; });
    await p.goto(suite.url(BLANK));
    const r = await p.evaluate(readInPage, { b64: b64(docs.textPdf.bytes), name: 'a.pdf' });
    assert.deepEqual([r.ok, r.key], [false, 'filePdfLibFailed']);
    assert.ok(p.consoleLines.some((l) => /fake worker/i.test(l)), p.consoleLines.join('\n'));
    await context.close();
  }
});
