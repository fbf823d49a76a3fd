// The layout rebuild of recognised pages: the worked examples, spacing from word boxes, margins, columns,
// purity, and a two-column scan as the real recognizer answered it (a committed fixture).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { FIXTURES_DIR } from '../lib/env.mjs';
import {
  isCjkChar, normalizeCjkSpaces, lineFromWords, isPageNumber, dropMargins, orderPageLines, buildLayout,
} from '../../web/js/core/ocr-layout.js';

// A recognised line whose one word covers its box.
const line = (text, x, y, w, h = 20) => ({ text, x, y, w, h, words: [{ text, x, y, w, h }] });
const word = (text, x, y, w, h) => ({ text, x, y, w, h });
const texts = (lines) => lines.map((l) => l.text);

function deepFreeze(o) {
  if (o && typeof o === 'object' && !Object.isFrozen(o)) {
    Object.freeze(o);
    for (const v of Object.values(o)) deepFreeze(v);
  }
  return o;
}

test('two pages lose their repeated header and page numbers', () => {
  const page = (a, b, n) => ({
    width: 600, height: 800,
    lines: [line('前端性能笔记', 200, 20, 200), line(a, 50, 100, 500), line(b, 50, 140, 500), line(`- ${n} -`, 280, 760, 40)],
  });
  const out = buildLayout([page('第一页第一行', '第一页第二行', 1), page('第二页第一行', '第二页第二行', 2)]);
  assert.deepEqual(out, {
    layoutText: '第一页第一行\n第一页第二行\n\n第二页第一行\n第二页第二行',
    plainText: '第一页第一行\n第一页第二行\n\n第二页第一行\n第二页第二行',
    lines: 4,
    pages: 2,
  });
});

test('a one-page document keeps its header but not its page number', () => {
  const page = {
    width: 600, height: 800,
    lines: [line('前端性能笔记', 200, 20, 200), line('前端性能笔记', 200, 40, 200), line('正文', 50, 100, 500), line('第 3 页', 280, 760, 40)],
  };
  // The same header twice on one page counts twice, but a single page is never cleaned of repeats.
  assert.equal(buildLayout([page]).layoutText, '前端性能笔记\n前端性能笔记\n正文');
  assert.deepEqual(texts(dropMargins([page])[0].lines), ['前端性能笔记', '前端性能笔记', '正文']);
});

test('fragments of one line are joined, then split at the wide gap', () => {
  const page = {
    width: 1654, height: 2339,
    lines: [
      { text: '第一', x: 120, y: 300, w: 82, h: 40, words: [word('第', 120, 300, 40, 40), word('一', 162, 300, 40, 40)] },
      {
        text: '行：左 右', x: 205, y: 300, w: 755, h: 40,
        words: [word('行', 205, 300, 40, 40), word('：', 250, 300, 10, 40), word('左', 300, 300, 80, 40), word('右', 880, 300, 80, 40)],
      },
    ],
  };
  const lines = orderPageLines(page);
  assert.deepEqual(texts(lines), ['第一行：左', '右']);
  assert.deepEqual([lines[0].x, lines[0].w], [120, 260]);
  assert.equal(buildLayout([page]).layoutText, '第一行：左\n右');
});

test('a gutter orders the title, the left column, then the right column', () => {
  const page = {
    width: 600, height: 800,
    lines: [
      line('right row 1', 350, 100, 200), line('left row 2', 50, 140, 200), line('Title', 40, 20, 520),
      line('right row 2', 350, 140, 200), line('left row 1', 50, 100, 200),
    ],
  };
  assert.deepEqual(texts(orderPageLines(page)), ['Title', 'left row 1', 'left row 2', 'right row 1', 'right row 2']);
});

test('without a gutter a single-column page reads top to bottom', () => {
  // Full lines (at least 72 % of the width) with the shorter last lines of two paragraphs between them.
  const page = {
    width: 1000, height: 1400,
    lines: [
      line('full 1', 60, 200, 880), line('full 2', 60, 240, 880), line('short 1', 60, 280, 300),
      line('full 3', 60, 340, 880), line('full 4', 60, 380, 880), line('short 2', 60, 420, 420), line('full 5', 60, 480, 880),
    ].reverse(),
  };
  assert.deepEqual(texts(orderPageLines(page)), ['full 1', 'full 2', 'short 1', 'full 3', 'full 4', 'short 2', 'full 5']);
  assert.equal(buildLayout([page]).layoutText, 'full 1\nfull 2\nshort 1\nfull 3\nfull 4\nshort 2\nfull 5');
});

test('lines of one row go left to right, rows top to bottom', () => {
  const page = {
    width: 1000, height: 1400,
    lines: [line('B', 600, 203, 100, 30), line('C', 100, 260, 100, 30), line('A', 100, 200, 100, 30)],
  };
  assert.deepEqual(texts(orderPageLines(page)), ['A', 'B', 'C']);
});

test('a full-width line reaching above and below the body is output once, among the top lines', () => {
  const page = {
    width: 600, height: 800,
    lines: [
      line('tall box', 20, 80, 560, 300), line('L1', 50, 120, 200), line('L2', 50, 160, 200),
      line('R1', 350, 120, 200), line('R2', 350, 160, 200), line('after', 20, 400, 560),
    ],
  };
  assert.deepEqual(texts(orderPageLines(page)), ['tall box', 'L1', 'L2', 'R1', 'R2', 'after']);
});

test('a full-width line between the columns stands between them', () => {
  const page = {
    width: 600, height: 800,
    lines: [line('L1', 50, 100, 200), line('R1', 350, 100, 200), line('wide', 40, 130, 520), line('L2', 50, 160, 200), line('R2', 350, 160, 200)],
  };
  assert.deepEqual(texts(orderPageLines(page)), ['L1', 'L2', 'wide', 'R1', 'R2']);
});

test('spaces come from the gaps between word boxes', () => {
  assert.equal(lineFromWords([word('第', 0, 0, 20, 30), word('二', 21, 0, 20, 30), word('行', 42, 0, 20, 30)], 30), '第二行');
  assert.equal(lineFromWords([word('fo', 0, 0, 20, 30), word('r', 22, 0, 8, 30), word('you', 40, 0, 30, 30)], 30), 'for you');
  assert.equal(lineFromWords([word('用', 0, 0, 30, 30), word('React', 33, 0, 60, 30), word('开发', 110, 0, 60, 30)], 30), '用React 开发');
  assert.equal(lineFromWords([word(' b ', 50, 0, 10, 20), word('a', 0, 0, 10, 20), word('  ', 20, 0, 5, 20)]), 'a b');
  assert.equal(lineFromWords([], 30, '  前 端  性能 ok '), '前端性能 ok');
  assert.equal(lineFromWords(undefined, 30), '');
});

test('page numbers and texts that are not', () => {
  for (const t of ['12', '· 12 ·', '第 3 页', '第3页/10页', '第 3 页 / 10', 'Page 3 of 10', 'PAGE 7', '3 / 10', '— 4 —']) {
    assert.equal(isPageNumber(t), true, t);
  }
  for (const t of ['正文', '2026 年', '第三章', '', ' · ', '12345', 'page', 'p. 3']) assert.equal(isPageNumber(t), false, t);
});

test('CJK spacing and characters', () => {
  assert.equal(normalizeCjkSpaces(' 优 化\u00A0\u00A0笔记  和   React  \t\nnext \t'), '优化笔记和 React\nnext');
  assert.equal(isCjkChar('中'), true);
  assert.equal(isCjkChar('：'), true);
  assert.equal(isCjkChar('。'), true);
  assert.equal(isCjkChar('a'), false);
  assert.equal(isCjkChar(''), false);
  assert.equal(isCjkChar(undefined), false);
});

test('text-layer pages keep their order and their margins', () => {
  const pages = [
    { width: 0, height: 0, lines: [{ text: 'Header' }, { text: 'b 行' }, { text: 'a 行' }, { text: '1' }] },
    { width: 0, height: 0, lines: [{ text: 'Header' }, { text: '  ' }, { text: 'c' }, { text: '2' }] },
  ];
  assert.equal(buildLayout(pages).layoutText, 'Header\nb 行\na 行\n1\n\nHeader\nc\n2');
  assert.deepEqual(buildLayout([null, { width: 0, height: 0, lines: [] }]), { layoutText: '', plainText: '', lines: 0, pages: 0 });
});

test('inputs are never changed', () => {
  const pages = deepFreeze([
    { width: 600, height: 800, lines: [line('头', 200, 20, 200), line('A', 50, 100, 200), line('B', 350, 100, 200), line('C', 50, 140, 200), line('D', 350, 140, 200)] },
    { width: 600, height: 800, lines: [line('头', 200, 20, 200), { text: 'x', x: null, y: 300, w: 10, h: null, words: [] }] },
  ]);
  const before = JSON.stringify(pages);
  const out = buildLayout(pages);
  assert.equal(out.layoutText, 'A\nC\nB\nD\n\nx');
  orderPageLines(pages[0]);
  dropMargins(pages);
  assert.equal(JSON.stringify(pages), before);
});

test('a recognised two-column scan comes out column by column', () => {
  // Made once from a rendered 1700 x 2400 page by the real ocr_image (tests/fixtures/ocr/make-two-column.mjs).
  const dir = path.join(FIXTURES_DIR, 'ocr');
  const result = JSON.parse(fs.readFileSync(path.join(dir, 'two-column.ocr.json'), 'utf8'));
  const truth = JSON.parse(fs.readFileSync(path.join(dir, 'two-column.truth.json'), 'utf8'));
  const page = {
    width: result.width, height: result.height,
    lines: result.lines.map((l) => ({ ...l, text: lineFromWords(l.words, l.h, l.text) })),
  };
  const out = buildLayout([page]);
  const got = out.layoutText.split('\n');
  const squash = (s) => s.normalize('NFKC').replace(/\s+/g, '');
  // The drawn lines in reading order, aligned with the output in order: nearly all must pair up. Lines
  // read across the gutter, or a column interleaved with the other, pair up with half of them at best.
  const drawn = [truth.title, ...truth.left, ...truth.right].map(squash);
  const read = got.map(squash);
  const paired = alignedPairs(drawn, read);
  assert.ok(paired >= drawn.length - 3, `only ${paired} of ${drawn.length} drawn lines in reading order:\n${out.layoutText}`);
  assert.ok(!got.some((g) => /^-?\s*12\s*-?$/.test(g)), 'the page number is dropped');
  assert.equal(read[0], drawn[0]);
});

// The longest in-order pairing of `a` with `b`, where two lines pair when they are similar.
function alignedPairs(a, b) {
  const dp = Array.from({ length: a.length + 1 }, () => new Array(b.length + 1).fill(0));
  for (let i = 1; i <= a.length; i++) {
    for (let j = 1; j <= b.length; j++) {
      dp[i][j] = Math.max(dp[i - 1][j], dp[i][j - 1], dp[i - 1][j - 1] + (similar(b[j - 1], a[i - 1]) ? 1 : 0));
    }
  }
  return dp[a.length][b.length];
}

// True when b differs from a by at most a tenth of its characters (edit distance).
function similar(a, b) {
  const A = [...a];
  const B = [...b];
  const prev = Array.from({ length: B.length + 1 }, (_, j) => j);
  for (let i = 1; i <= A.length; i++) {
    let diag = prev[0];
    prev[0] = i;
    for (let j = 1; j <= B.length; j++) {
      const up = prev[j];
      prev[j] = Math.min(prev[j] + 1, prev[j - 1] + 1, diag + (A[i - 1] === B[j - 1] ? 0 : 1));
      diag = up;
    }
  }
  return prev[B.length] <= Math.max(1, Math.floor(B.length / 10));
}
