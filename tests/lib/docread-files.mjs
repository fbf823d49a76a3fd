// The documents that the chromium and the desktop tests of document reading both read, made on the spot
// (chromium prints the text PDFs), with what each must give.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { tempDir, pandocDocx, docxWithBody, para, zipBombDocx, nonEmbeddedCjkPdf, imagesPdf, chromiumPdf, pagedHtml } from './docs.mjs';
import { renderScanPage } from './scan-page.mjs';

export const DOCX_MARKDOWN = '# 前端性能\n\n缓存是提升网页性能最直接的手段。\n\nA service worker sits between the page and the network.\n\n| 名称 | Name |\n|---|---|\n| 缓存 | cache |\n';
export const DOCX_TEXT = '前端性能\n缓存是提升网页性能最直接的手段。\nA service worker sits between the page and the network.\n名称\n\tName\n\n缓存\n\tcache';

export const TEXT_PDF_PAGES = [
  ['前端性能优化笔记', '缓存是最直接的手段', 'Cache-Control 决定保存多久'],
  ['第二页：懒加载与预加载', 'Measure before you optimise'],
];
export const TEXT_PDF_TEXT = TEXT_PDF_PAGES.map((p) => p.join('\n')).join('\n\n');

export const CJK_PDF_LINES = ['不嵌入字体的中文文档', '需要字符映射表才能读出文字', '第三行２０２４年'];

// A page set in two columns under a title across both, and a two-column table: the first reads left
// column then right column, the second row by row.
export const COLUMN_TITLE = '双栏排版的文章 Two Columns';
export const COLUMN_PARAGRAPHS = [
  '左栏第一段：缓存是提升网页性能最直接的手段，浏览器会根据响应头决定资源能保存多久，过期之后再向服务器确认。',
  'The left column goes on in English: a service worker sits between the page and the network and answers from its cache.',
  '左栏第三段：懒加载把不在视口里的图片推迟到需要时才下载，首屏因此更快出现，也节省了移动网络的流量。',
  '右栏第一段：代码分割通过动态导入把大包拆成小块，路由切换时再按需加载，首次下载的体积因此变小。',
  'The right column in English: measure before you optimise, since the slowest part is rarely the one you expect it to be.',
  '右栏第三段：数据库索引就像书的目录，查询时不必逐页翻找，而是直接跳到相应的位置，索引太多也会拖慢写入。',
];
export const TABLE_ROWS = [['名称', 'Name'], ['缓存', 'cache'], ['懒加载', 'lazy loading'], ['索引', 'index']];

const columnsHtml = () => `<!doctype html><meta charset="utf-8"><style>body{font-family:'Noto Sans CJK SC',sans-serif;
font-size:13px;margin:0}.cols{column-count:2;column-gap:36px}p{margin:0 0 8px}</style><h1 style="font-size:20px">${COLUMN_TITLE}</h1>
<div class="cols">${COLUMN_PARAGRAPHS.map((p) => `<p>${p}</p>`).join('')}</div>`;
const tableHtml = () => `<!doctype html><meta charset="utf-8"><style>body{font-family:'Noto Sans CJK SC',sans-serif;
font-size:14px;margin:0}td{padding:2px 40px 2px 0}</style><p>术语对照表，左边是中文，右边是英文。</p><table>${TABLE_ROWS.map(([a, b]) => `<tr><td>${a}</td><td>${b}</td></tr>`).join('')}</table>`;

export const SCAN_PARAGRAPHS = [
  '扫描件里的文字由本机识别。每一行都保持原来的位置，便于对照检查。',
  'Scanned pages are read line by line, and the lines keep their order.',
  '缓存、懒加载和代码分割是最常见的三种网页性能优化手段。',
];

/** Makes every document into a temporary folder; `browser` (playwright) prints the text PDFs. */
export async function makeDocuments(browser) {
  const dir = tempDir('vesko-docread-');
  const ctx = await browser.newContext();
  const printer = await ctx.newPage();
  try {
    const scanPng = path.join(dir, 'scan.png');
    const scanTruth = renderScanPage(scanPng, {
      columns: 1, width: 1000, height: 1400, point: 30, step: 50, title: '扫描文档 Scanned Document',
      pageNumber: '3', paragraphs: SCAN_PARAGRAPHS,
    });
    const tiny = path.join(dir, 'tiny.png');
    execFileSync('convert', ['-size', '120x160', 'xc:white', '-font', 'Noto-Sans-CJK-SC', '-pointsize', '20', '-fill', 'black', '-annotate', '+20+80', '扫描', tiny]);

    const longPages = Array.from({ length: 100 }, (_, i) => (i === 84 ? [] : [`第${i + 1}页的正文内容，这一行已经超过二十个字符。`]));
    const docs = {
      docx: { name: '笔记.docx', bytes: pandocDocx(DOCX_MARKDOWN, dir) },
      textPdf: { name: 'notes.pdf', bytes: await chromiumPdf(printer, pagedHtml(TEXT_PDF_PAGES)) },
      cjkPdf: { name: 'cjk.pdf', bytes: nonEmbeddedCjkPdf(CJK_PDF_LINES) },
      scanPdf: { name: 'scan.pdf', bytes: imagesPdf([scanPng], { dpi: 100, dir }), truth: scanTruth },
      bomb: { name: 'bomb.docx', bytes: zipBombDocx(80) },
      charRef: {
        name: 'refs.docx',
        bytes: docxWithBody(para('超出范围的字符引用&#1114112;和&#99999999999;之间，&#65;与&#20013;照常。')),
      },
      columnsPdf: { name: 'columns.pdf', bytes: await chromiumPdf(printer, columnsHtml()) },
      tablePdf: { name: 'table.pdf', bytes: await chromiumPdf(printer, tableHtml()) },
      longTextPdf: { name: 'long.pdf', bytes: await chromiumPdf(printer, pagedHtml(longPages)) },
      manyScans: { name: 'many.pdf', bytes: imagesPdf(Array(81).fill(tiny), { dpi: 72, dir }) },
      sixScans: { name: 'six.pdf', bytes: imagesPdf(Array(6).fill(tiny), { dpi: 72, dir }) },
    };
    return docs;
  } finally {
    await ctx.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

export const b64 = (buf) => Buffer.from(buf).toString('base64');
