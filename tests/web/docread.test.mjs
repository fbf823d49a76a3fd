// Document reading without a browser: kinds by extension, text encodings, DOCX through the ZIP reader
// (pandoc's output and hand-made archives, hostile ones included), and the PDF row and spacing rules.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  readDocument, kindOf, extOf, TEXT_EXT, ACCEPT, pdfRows, cleanPdfText, ocrCanvasSize, docxXmlToText,
} from '../../web/js/core/docread.js';
import { t } from '../../web/js/core/i18n.js';
import { makeZip, docxWithBody, para, zipBombDocx, pandocDocx } from '../lib/docs.mjs';

const file = (data, name) => new File([data], name);

async function failure(promise) {
  try {
    await promise;
  } catch (e) {
    return e;
  }
  assert.fail('expected a failure');
}

test('kinds by extension, and the picker filter', () => {
  assert.equal(TEXT_EXT.length, 60);
  assert.equal(new Set(TEXT_EXT).size, 60);
  assert.ok(ACCEPT.startsWith('.txt,.text,.md,'));
  assert.ok(ACCEPT.endsWith(',.adoc,.wiki,.docx,.pdf'));
  assert.equal(ACCEPT.split(',').length, 62);
  const cases = [
    ['notes.TXT', 'text'], ['a.b.Md', 'text'], ['x.srt', 'text'], ['report.docx', 'docx'], ['scan.PDF', 'pdf'],
    ['old.doc', 'unsupported-doc'], ['README', null], ['photo.png', null], ['archive.tar.gz', null], ['x.', null],
  ];
  for (const [name, kind] of cases) assert.equal(kindOf(name), kind, name);
  assert.equal(extOf('README'), 'readme');
  assert.equal(extOf('a.B.C'), 'c');
});

test('refusals carry the sentence to show', async () => {
  for (const [name, key, vars] of [
    ['README', 'fileUnsupported', { ext: 'readme' }],
    ['x.', 'fileUnsupported', { ext: '?' }],
    ['photo.PNG', 'fileUnsupported', { ext: 'png' }],
    ['old.doc', 'fileDocUnsupported'],
  ]) {
    const e = await failure(readDocument(file('x', name)));
    assert.equal(e.message, t(key, vars), name);
    assert.equal(e.key, key);
  }
  assert.equal(t('fileUnsupported', { ext: 'readme' }), '不支持 .readme 格式');
  const broken = { name: 'a.txt', arrayBuffer: () => Promise.reject(new Error('gone')) };
  assert.equal((await failure(readDocument(broken))).message, 'read failed');
});

test('text files: UTF-8 unless a byte-order mark says otherwise', async () => {
  const utf16 = (s, le) => {
    const b = Buffer.from(s, 'utf16le');
    if (!le) b.swap16();
    return Buffer.concat([Buffer.from(le ? [0xff, 0xfe] : [0xfe, 0xff]), b]);
  };
  const cases = [
    [Buffer.from('  前端 notes\r\n', 'utf8'), '  前端 notes\r\n'],
    [Buffer.concat([Buffer.from([0xef, 0xbb, 0xbf]), Buffer.from('带标记', 'utf8')]), '带标记'],
    [utf16('小端 little', true), '小端 little'],
    [utf16('大端 big', false), '大端 big'],
    [Buffer.from([0x61, 0xff, 0x62, 0xe4, 0xb8]), 'a\uFFFDb\uFFFD'],
    [Buffer.alloc(0), ''],
  ];
  for (const [bytes, want] of cases) {
    assert.deepEqual(await readDocument(file(bytes, 'x.md')), { text: want, kind: 'text', warn: '' });
  }
});

test('a DOCX made by pandoc', async () => {
  const md = '# 前端性能\n\n缓存是提升网页性能最直接的手段。\n\nA service worker sits between the page and the network.\n\n| 名称 | Name |\n|---|---|\n| 缓存 | cache |\n';
  const out = await readDocument(file(pandocDocx(md), 'notes.docx'));
  assert.equal(out.kind, 'docx');
  assert.equal(out.warn, '');
  assert.equal(out.text,
    '前端性能\n缓存是提升网页性能最直接的手段。\nA service worker sits between the page and the network.\n名称\n\tName\n\n缓存\n\tcache');
});

test('DOCX structure: paragraphs, breaks, tabs, table cells, entities', async () => {
  const body = [
    para('开头'),
    '<w:p><w:pPr><w:tabs><w:tab w:val="left" w:pos="720"/><w:tab w:val="left" w:pos="1440"/></w:tabs></w:pPr><w:r><w:t>制表位</w:t></w:r></w:p>',
    '<w:p><w:r><w:t>第一行</w:t><w:br/><w:t>第二行</w:t><w:tab/><w:t>后</w:t></w:r></w:p>',
    '<w:tbl><w:tr><w:tc><w:p><w:r><w:t>A</w:t></w:r></w:p></w:tc><w:tc><w:p><w:r><w:t>B</w:t></w:r></w:p></w:tc></w:tr></w:tbl>',
    para('&lt;tag&gt; &quot;q&quot; &apos;a&apos; &amp;lt; &#20013;&#25991; &#x4E2D; &#1114112; &#55296; &#99999999999999999999;'),
    para('   '), para(''), para(''), para('end   '),
  ].join('');
  for (const method of [8, 0]) {
    const out = await readDocument(file(docxWithBody(body, { method }), 'x.docx'));
    assert.equal(out.text, '开头\n\t\t制表位\n第一行\n第二行\t后\nA\n\tB\n\n<tag> "q" \'a\' &lt; 中文 &#x4E2D; \uFFFD \uFFFD \uFFFD\n\nend', `method ${method}`);
  }
  // The table row alone: each paragraph end a line break, each cell end a TAB, the TAB before the row end gone.
  assert.equal(docxXmlToText('<w:tr><w:tc><w:p>A</w:p></w:tc><w:tc><w:p>B</w:p></w:tc></w:tr>x'), 'A\n\tB\n\nx');
});

test('a DOCX needs 20 characters', async () => {
  const e = await failure(readDocument(file(docxWithBody(para('一二三四五六七八九十一二三四五六七八九')), 'short.docx')));
  assert.equal(e.message, t('fileDocxEmpty'));
  const ok = await readDocument(file(docxWithBody(para('一二三四五六七八九十一二三四五六七八九十')), 'ok.docx'));
  assert.equal(ok.text.length, 20);
});

test('hostile and broken archives fail plainly', async () => {
  const cases = [
    [Buffer.from('just some text that is no archive at all'), 'not a zip'],
    [makeZip([{ name: 'word/styles.xml', data: '<x/>' }]), 'entry not found: word/document.xml'],
    [zipBombDocx(80), 'zip entry too large: word/document.xml'],
    [makeZip(Array.from({ length: 10001 }, (_, i) => ({ name: `f${i}`, data: '', method: 0 }))), 'zip has too many entries'],
  ];
  // Without its bound the bomb would inflate in full and then fail as an empty document.
  for (const [bytes, message] of cases) {
    const e = await failure(readDocument(file(bytes, 'x.docx')));
    assert.equal(e.message, message);
  }
  // An entry whose data runs past the end of the file.
  const zip = docxWithBody(para('足够长的一段文字，超过二十个字符，用来测试截断的压缩包。'));
  const cut = Buffer.from(zip);
  const at = cut.indexOf(Buffer.from('word/document.xml')) - 30;
  cut.writeUInt32LE(10 ** 9, at + 18);
  const centralAt = cut.lastIndexOf(Buffer.from('word/document.xml')) - 46;
  cut.writeUInt32LE(10 ** 9, centralAt + 20);
  assert.ok((await failure(readDocument(file(cut, 'x.docx')))) instanceof RangeError);
});

test('PDF rows: baselines closer than 2.5 share a row, rows top first, items by x', () => {
  const item = (str, x, y) => ({ str, transform: [1, 0, 0, 1, x, y] });
  const items = [
    item('笔记', 60, 700), item('前端', 10, 700), item('性能', 30, 702.4), item('下一行', 10, 702.5 - 30),
    item('  spaced   out  ', 10, 600), item('', 5, 600), { str: 'no transform' }, { type: 'beginMarkedContent' },
    item('high', 10, 702.5),
  ];
  assert.equal(pdfRows(items), 'high\n前端性能笔记\n下一行\nspaced out');
  assert.equal(cleanPdfText('优 化\t笔 记 and  React \n\n\n\n下 一行  '), '优化笔记 and  React\n\n下一行');
  // Radicals that PDF writers put for ideographs sharing their glyph.
  assert.equal(cleanPdfText('第⼆⻚ ⼿段 ⻔户 ⼾口'), '第二页手段门户户口');
});

test('PDF rows: a page in two columns reads column by column; tables and items without a width do not split', () => {
  // Lines of text as items: [text, x, y, width]; a column is 0-200 or 240-440 wide.
  const items = (lines) => lines.map(([str, x, y, width]) => ({ str, transform: [1, 0, 0, 1, x, y], width }));
  const column = (x, name, from = 700) => Array.from({ length: 5 }, (_, i) => [`${name}${i}`, x, from - 14 * i, i === 4 ? 90 : 195]);
  const twoColumns = [['Title across both columns', 0, 740, 440], ...column(0, 'L'), ...column(240, 'R'), ['- 3 -', 200, 600, 30]];
  const cases = [
    ['two columns, title above, footer below', twoColumns, 'Title across both columns\nL0\nL1\nL2\nL3\nL4\nR0\nR1\nR2\nR3\nR4\n- 3 -'],
    ['the right column set lower still reads after the left', [...column(0, 'L'), ...column(240, 'R', 693)], 'L0\nL1\nL2\nL3\nL4\nR0\nR1\nR2\nR3\nR4'],
    ['a two-column table: short cells, rows as today',
      Array.from({ length: 5 }, (_, i) => [[`k${i}`, 0, 700 - 14 * i, 40], [`v${i}`, 240, 700 - 14 * i, 60]]).flat(),
      'k0v0\nk1v1\nk2v2\nk3v3\nk4v4'],
    ['one column', column(0, 'L'), 'L0\nL1\nL2\nL3\nL4'],
    ['a text across the gutter inside the body', [...twoColumns.slice(0, 3), ['across', 0, 680, 440], ...twoColumns.slice(3)],
      'Title across both columns\nL0R0\nL1R1\nacross\nL2R2\nL3R3\nL4R4\n- 3 -'],
    ['an item without a width', [...twoColumns, ['?', 100, 500, undefined]],
      'Title across both columns\nL0R0\nL1R1\nL2R2\nL3R3\nL4R4\n- 3 -\n?'],
  ];
  for (const [name, lines, want] of cases) assert.equal(pdfRows(items(lines)), want, name);
});

test('render size for recognition: longer side 2400 at most, never above 3 times', () => {
  assert.deepEqual(ocrCanvasSize(595.28, 841.89), { scale: 2400 / 841.89, width: 1697, height: 2400 });
  assert.deepEqual(ocrCanvasSize(200, 100), { scale: 3, width: 600, height: 300 });
  // Rounding up may not give 2401.
  const s = ocrCanvasSize(700.3, 1000.7);
  assert.ok(s.width <= 2400 && s.height === 2400);
  for (let h = 800; h < 900; h += 0.37) {
    const r = ocrCanvasSize(h * 0.7071, h);
    assert.ok(r.width <= 2400 && r.height <= 2400, String(h));
  }
});
