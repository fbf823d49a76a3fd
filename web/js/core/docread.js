// Reads a document file that the user picked or dropped into plain text: text files of many kinds, DOCX
// (a small ZIP reader of its own and the platform's raw-deflate stream), and PDF through PDF.js from the
// page's vendor folder. PDF pages without a text layer (scans) are rendered to PNG and recognised by the
// desktop program's `ocr_image` (the next page rendered while earlier ones are recognised, several at once,
// the answer and each page's events as if read one after another), then rebuilt into a line-faithful layout. What cannot
// be read fails with the sentence to show; nothing is guessed and nothing partial is returned.
import { t } from './i18n.js';
import { hasChannel, invoke, errorText } from './bridge.js';
import { buildLayout, lineFromWords, CJK_GAP_RE } from './ocr-layout.js';

export const TEXT_EXT = [
  'txt', 'text', 'md', 'markdown', 'mdx', 'rst', 'org', 'json', 'jsonc', 'csv', 'tsv', 'log', 'yml', 'yaml',
  'toml', 'ini', 'conf', 'env', 'xml', 'html', 'htm', 'xhtml', 'svg', 'css', 'scss', 'less', 'js', 'mjs', 'cjs',
  'ts', 'tsx', 'jsx', 'vue', 'svelte', 'py', 'rb', 'go', 'rs', 'java', 'kt', 'swift', 'c', 'h', 'cpp', 'hpp',
  'cs', 'php', 'lua', 'r', 'sql', 'sh', 'ps1', 'bat', 'srt', 'vtt', 'ass', 'tex', 'bib', 'adoc', 'wiki',
];

/** The file picker's filter. */
export const ACCEPT = TEXT_EXT.map((e) => '.' + e).join(',') + ',.docx,.pdf';

const DOCX_MIN_CHARS = 20;
const PDF_TEXT_PAGE_MIN = 20; // characters other than white space
const PDF_MIN_CHARS = 20;
const OCR_PAGE_MIN = 2;
export const OCR_MAX_PAGES = 80;
export const OCR_MAX_DIM = 2400;
const OCR_MAX_SCALE = 3;
const OCR_AHEAD_MAX = 8; // scanned pages in recognition at once, at most
const ROW_TOLERANCE = 2.5; // PDF units between baselines of one row

// Bounds against hostile archives: a DOCX has a few dozen parts and its text part is rarely above a few
// megabytes.
const ZIP_MAX_ENTRIES = 10000;
const ZIP_MAX_PART_BYTES = 64 * 1024 * 1024;
const EOCD_SEARCH = 66000;

const VENDOR = new URL('../../vendor/', import.meta.url).href;


/** The text after the last "." of a file name (the whole name when it has none), in lower case. */
export function extOf(name) {
  const s = String(name ?? '');
  const dot = s.lastIndexOf('.');
  return (dot >= 0 ? s.slice(dot + 1) : s).toLowerCase();
}

/** "text", "docx", "pdf", "unsupported-doc", or null. */
export function kindOf(name) {
  const ext = extOf(name);
  if (TEXT_EXT.includes(ext)) return 'text';
  if (ext === 'docx') return 'docx';
  if (ext === 'pdf') return 'pdf';
  if (ext === 'doc') return 'unsupported-doc';
  return null;
}

// A failure whose message is the sentence to show; `key` names the text.
function fail(key, vars) {
  const e = new Error(t(key, vars));
  e.key = key;
  return e;
}

const nonWhiteCount = (s) => s.replace(/\s+/g, '').length;

async function readBytes(file) {
  try {
    return new Uint8Array(await file.arrayBuffer());
  } catch {
    throw new Error('read failed');
  }
}

/**
 * Reads `file` into a DocumentText {text, kind, warn[, layoutText, preserveLines]}. `opts.onProgress`
 * receives {page, total, mode: "ocr"} before a scanned PDF page is recognised and {page, total, mode:
 * "done"} after every PDF page.
 */
export async function readDocument(file, opts = {}) {
  const kind = kindOf(file && file.name);
  if (kind === 'text') return { text: decodeText(await readBytes(file)), kind: 'text', warn: '' };
  if (kind === 'docx') {
    const text = await readDocx(await readBytes(file));
    if ([...text].length < DOCX_MIN_CHARS) throw fail('fileDocxEmpty');
    return { text, kind: 'docx', warn: '' };
  }
  if (kind === 'pdf') return readPdf(file, opts.onProgress);
  if (kind === 'unsupported-doc') throw fail('fileDocUnsupported');
  throw fail('fileUnsupported', { ext: extOf(file && file.name) || '?' });
}

// UTF-8 unless a byte-order mark says otherwise (Blob.text() would ignore a UTF-16 mark).
function decodeText(bytes) {
  let encoding = 'utf-8';
  if (bytes[0] === 0xff && bytes[1] === 0xfe) encoding = 'utf-16le';
  else if (bytes[0] === 0xfe && bytes[1] === 0xff) encoding = 'utf-16be';
  return new TextDecoder(encoding).decode(bytes);
}

// ---------------------------------------------------------------------------------------------------------
// DOCX

async function readDocx(bytes) {
  const xml = new TextDecoder('utf-8').decode(await zipEntry(bytes, 'word/document.xml'));
  return docxXmlToText(xml);
}

function decodeEntities(s) {
  return s
    .replace(/&lt;/g, '<')
    .replace(/&gt;/g, '>')
    .replace(/&quot;/g, '"')
    .replace(/&apos;/g, "'")
    .replace(/&#(\d+);/g, (_, digits) => {
      const cp = Number(digits);
      // Beyond Unicode, a surrogate or NUL is no character: the replacement character stands in.
      if (!Number.isSafeInteger(cp) || cp === 0 || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return '\uFFFD';
      return String.fromCodePoint(cp);
    })
    .replace(/&amp;/g, '&');
}

/** The main document part's text: paragraphs and rows as lines, cells and tabs as TABs. */
export function docxXmlToText(xml) {
  const text = decodeEntities(
    xml
      .replace(/<w:tab\b[^>]*\/>/g, '\t')
      .replace(/<w:br\b[^>]*\/>/g, '\n')
      .replace(/<\/w:p>/g, '\n')
      .replace(/<\/w:tc>/g, '\t')
      .replace(/<\/w:tr>/g, '\n')
      .replace(/<[^>]*>/g, ''),
  );
  return text.replace(/[ \t]+\n/g, '\n').replace(/\n{3,}/g, '\n\n').trim();
}

/** The bytes of the entry `name` of a ZIP archive, read through its central directory. */
export async function zipEntry(bytes, name) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  let eocd = -1;
  const stop = Math.max(0, bytes.length - EOCD_SEARCH);
  for (let i = bytes.length - 22; i >= stop; i--) {
    if (view.getUint32(i, true) === 0x06054b50) {
      eocd = i;
      break;
    }
  }
  if (eocd < 0) throw new Error('not a zip');
  const count = view.getUint16(eocd + 10, true);
  if (count > ZIP_MAX_ENTRIES) throw new Error('zip has too many entries');
  let at = view.getUint32(eocd + 16, true);
  const decoder = new TextDecoder('utf-8');
  for (let n = 0; n < count; n++) {
    if (view.getUint32(at, true) !== 0x02014b50) break;
    const method = view.getUint16(at + 10, true);
    const size = view.getUint32(at + 20, true);
    const nameLen = view.getUint16(at + 28, true);
    const extraLen = view.getUint16(at + 30, true);
    const commentLen = view.getUint16(at + 32, true);
    const local = view.getUint32(at + 42, true);
    const entryName = decoder.decode(bytes.subarray(at + 46, at + 46 + nameLen));
    if (entryName === name) {
      const start = local + 30 + view.getUint16(local + 26, true) + view.getUint16(local + 28, true);
      if (start + size > bytes.length) throw new RangeError('Offset is outside the bounds of the DataView');
      const data = bytes.subarray(start, start + size);
      if (method === 0) {
        if (data.length > ZIP_MAX_PART_BYTES) throw new Error('zip entry too large: ' + name);
        return data;
      }
      return inflateRaw(data, ZIP_MAX_PART_BYTES, name);
    }
    at += 46 + nameLen + extraLen + commentLen;
  }
  throw new Error('entry not found: ' + name);
}

async function inflateRaw(data, limit, name) {
  const reader = new Blob([data]).stream().pipeThrough(new DecompressionStream('deflate-raw')).getReader();
  const chunks = [];
  let total = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    total += value.length;
    if (total > limit) {
      await reader.cancel().catch(() => {});
      throw new Error('zip entry too large: ' + name);
    }
    chunks.push(value);
  }
  const out = new Uint8Array(total);
  let off = 0;
  for (const c of chunks) {
    out.set(c, off);
    off += c.length;
  }
  return out;
}

// ---------------------------------------------------------------------------------------------------------
// PDF

let pdfLoad = null; // the first loading attempt stands for the page's lifetime

function loadScript(src) {
  return new Promise((resolve, reject) => {
    const s = document.createElement('script');
    s.src = src;
    s.onload = () => resolve();
    s.onerror = () => reject(new Error('script failed: ' + src));
    (document.head || document.documentElement).appendChild(s);
  });
}

// PDF.js with its real worker. Without a worker PDF.js would fall back to parsing on the page's own
// thread; that fallback counts as a failed load.
function loadPdfJs() {
  if (!pdfLoad) {
    pdfLoad = (async () => {
      let lib = globalThis.pdfjsLib;
      if (!lib) {
        if (typeof document === 'undefined') throw new Error('no document');
        await loadScript(VENDOR + 'pdf.min.js');
        lib = globalThis.pdfjsLib;
        if (!lib) throw new Error('no pdfjsLib');
      }
      if (!lib.GlobalWorkerOptions.workerSrc) lib.GlobalWorkerOptions.workerSrc = VENDOR + 'pdf.worker.min.js';
      const worker = new lib.PDFWorker({ name: 'docread' });
      await worker.promise;
      if (!worker._webWorker) {
        worker.destroy();
        throw new Error('PDF.js fell back to its fake worker');
      }
      return { lib, worker };
    })().catch((e) => {
      console.error('[docread] PDF.js failed to load:', errorText(e));
      throw fail('filePdfLibFailed');
    });
  }
  return pdfLoad;
}

// Groups positioned items into rows: an item joins the first row whose baseline is within
// ROW_TOLERANCE of its own (a row keeps its first item's baseline); rows top first.
function groupRows(items) {
  const rows = [];
  for (const item of items) {
    let row = rows.find((r) => Math.abs(r.y - item.y) < ROW_TOLERANCE);
    if (!row) {
      row = { y: item.y, items: [] };
      rows.push(row);
    }
    row.items.push(item);
  }
  return rows.sort((a, b) => b.y - a.y);
}

const rowText = (r) => r.items.sort((a, b) => a.x - b.x).map((i) => i.str).join('').replace(/\s+/g, ' ').trim();
const rowsText = (rows) => rows.map(rowText).filter(Boolean);

/**
 * Text items in reading order: rows by baseline (top first), items by x within a row. A page set in two
 * columns (columnSplit) reads its left column, then its right one, each by the same rows rule; what
 * spans both columns above or below them reads before or after them.
 */
export function pdfRows(items) {
  const placed = [];
  for (const item of items || []) {
    if (!item || typeof item.str !== 'string' || !item.str || !item.transform) continue;
    const width = item.width === undefined || item.width === null ? NaN : Number(item.width);
    placed.push({ x: Number(item.transform[4]), y: Number(item.transform[5]), width, str: item.str });
  }
  const rows = groupRows(placed);
  const split = columnSplit(rows);
  if (!split) return rowsText(rows).join('\n');
  const { gutter, first, last } = split;
  const body = rows.slice(first, last + 1).flatMap((r) => r.items);
  const left = body.filter((i) => i.x + i.width / 2 < gutter);
  const right = body.filter((i) => i.x + i.width / 2 >= gutter);
  return [
    ...rowsText(rows.slice(0, first)), ...rowsText(groupRows(left)), ...rowsText(groupRows(right)),
    ...rowsText(rows.slice(last + 1)),
  ].join('\n');
}

// The column test. A page is set in two columns when a vertical gutter of at least COLUMN_GUTTER_MIN
// units in the middle of its text is crossed by no item in its body (the rows between the first and the
// last row that does not cross it; a title or a footer across the page may lie outside), and on each
// side at least COLUMN_MIN_ROWS rows, most of them (COLUMN_FILLED_SHARE) filling their own column to
// COLUMN_FILL of its width: running text does, the cells of a two-column table mostly do not. Items
// without a width cannot be placed against a gutter, so a page with any of them is never split.
const COLUMN_GUTTER_MIN = 8;
const COLUMN_MIN_ROWS = 3;
const COLUMN_FILL = 0.7;
const COLUMN_FILLED_SHARE = 0.6;
const COLUMN_MIDDLE = [0.2, 0.8]; // where the gutter may lie, as shares of the text's width
// Rows that may cross a candidate gutter (titles, footers); the body must still be free of them.
const COLUMN_SPANNING_ROWS = (rows) => Math.max(2, rows / 4);

function columnSplit(rows) {
  const items = rows.flatMap((r) => r.items);
  if (items.length === 0 || !items.every((i) => Number.isFinite(i.width) && i.width > 0 && Number.isFinite(i.x))) {
    return null;
  }
  const minX = Math.min(...items.map((i) => i.x));
  const maxX = Math.max(...items.map((i) => i.x + i.width));
  const span = maxX - minX;
  if (!(span > 0)) return null;
  const crosses = (r, x) => r.items.some((i) => i.x < x && i.x + i.width > x);
  // Candidate gutters: runs of whole units in the middle crossed by no more rows than the few that may
  // span the page at its top and bottom; the widest run wins.
  const lo = minX + span * COLUMN_MIDDLE[0];
  const hi = minX + span * COLUMN_MIDDLE[1];
  let best = null;
  let run = null;
  for (let x = Math.ceil(lo); x <= hi + 1; x++) {
    const open = x <= hi && crossingRows(rows, x, crosses) <= COLUMN_SPANNING_ROWS(rows.length);
    if (open) run = run ? { from: run.from, to: x } : { from: x, to: x };
    if ((!open || x > hi) && run) {
      if (run.to - run.from >= COLUMN_GUTTER_MIN && (!best || run.to - run.from > best.to - best.from)) best = run;
      run = null;
    }
  }
  if (!best) return null;
  const gutter = (best.from + best.to) / 2;
  const across = rows.map((r) => r.items.some((i) => i.x < best.to && i.x + i.width > best.from));
  const first = across.indexOf(false);
  const last = across.lastIndexOf(false);
  if (first < 0 || across.slice(first, last + 1).some(Boolean)) return null;
  const body = rows.slice(first, last + 1).flatMap((r) => r.items);
  const sides = [body.filter((i) => i.x + i.width / 2 < gutter), body.filter((i) => i.x + i.width / 2 >= gutter)];
  for (const [n, side] of sides.entries()) {
    const sideRows = groupRows(side);
    if (sideRows.length < COLUMN_MIN_ROWS) return null;
    // A column reaches from its outer edge to the middle of the gutter.
    const width = n === 0 ? gutter - Math.min(...side.map((i) => i.x)) : Math.max(...side.map((i) => i.x + i.width)) - gutter;
    const filled = sideRows.filter((r) => {
      const l = Math.min(...r.items.map((i) => i.x));
      const rt = Math.max(...r.items.map((i) => i.x + i.width));
      return rt - l >= COLUMN_FILL * width;
    }).length;
    if (filled < COLUMN_FILLED_SHARE * sideRows.length) return null;
  }
  return { gutter, first, last };
}

function crossingRows(rows, x, crosses) {
  let n = 0;
  for (const r of rows) if (crosses(r, x)) n++;
  return n;
}

// Radicals that share their glyph with an ideograph in common CJK fonts, paired with that ideograph
// (tests/tools/cjk-radicals.mjs derives the pairs from Noto Sans CJK SC). PDF writers that map glyphs
// back to text often pick the radical, so a printed 第二页 would read 第⼆⻚.
const RADICAL_PAIRS =
  '⺂乛⺃乚⺅亻⺉刂⺋㔾⺏尣⺐尢⺒巳⺓幺⺔彑⺕彐⺖忄⺘扌⺙攵⺛旡⺞歺⺟母⺠民⺡氵⺣灬⺤爫⺦丬⺨犭⺭礻⺯糹⺰纟⺱罓⺳㓁⺹耂⺺肀⺾艹⻂衤⻅见⻆角⻈讠⻉贝⻋车⻌辶⻐钅⻑長⻒镸⻓长⻔门⻖阝⻘青⻙韦⻚页⻛风⻜飞⻝食⻟飠⻠饣⻢马⻣骨⻤鬼⻥鱼⻦鸟⻧卤⻨麦⻩黄' +
  '⻪黾⻫斉⻬齐⻮齿⻯竜⻰龙⻱龜⻲亀⻳龟⼀一⼁丨⼂丶⼃丿⼄乙⼅亅⼆二⼇亠⼈人⼉儿⼊入⼋八⼌冂⼍冖⼎冫⼏几⼐凵⼑刀⼒力⼓勹⼔匕⼕匚⼖匸⼗十⼘卜⼙卩⼚厂⼛厶⼜又⼝口⼞囗⼟土⼠士⼡夂⼢夊⼣夕⼤大⼥女⼦子⼧宀⼨寸⼩小⼪尢⼫尸⼬屮⼭山⼮巛⼯工⼰己⼱巾⼲干' +
  '⼳幺⼴广⼵廴⼶廾⼷弋⼸弓⼺彡⼻彳⼼心⼽戈⼾户⼿手⽀支⽁攴⽂文⽃斗⽄斤⽅方⽆无⽇日⽈曰⽉月⽊木⽋欠⽌止⽍歹⽎殳⽏毋⽐比⽑毛⽒氏⽓气⽔水⽕火⽖爪⽗父⽘爻⽙爿⽚片⽛牙⽜牛⽝犬⽞玄⽟玉⽠瓜⽡瓦⽢甘⽣生⽤用⽥田⽦疋⽧疒⽨癶⽩白⽪皮⽫皿⽬目⽭矛⽮矢⽯石' +
  '⽰示⽱禸⽲禾⽳穴⽴立⽵竹⽶米⽷糸⽸缶⽹网⽺羊⽻羽⽼老⽽而⽿耳⾀聿⾁肉⾂臣⾃自⾄至⾅臼⾆舌⾇舛⾈舟⾉艮⾊色⾋艸⾌虍⾍虫⾎血⾏行⾐衣⾑襾⾒見⾔言⾕谷⾖豆⾗豕⾘豸⾙貝⾚赤⾛走⾜足⾝身⾞車⾟辛⾠辰⾡辵⾢邑⾣酉⾤釆⾥里⾦金⾧長⾨門⾩阜⾪隶⾫隹⾬雨⾭靑' +
  '⾮非⾯面⾰革⾱韋⾲韭⾳音⾴頁⾵風⾶飛⾷食⾸首⾹香⾺馬⾼高⾽髟⾾鬥⾿鬯⿀鬲⿁鬼⿂魚⿃鳥⿄鹵⿅鹿⿆麥⿇麻⿈黃⿉黍⿊黑⿋黹⿌黽⿍鼎⿎鼓⿏鼠⿑齊⿒齒⿓龍⿕龠';
const RADICALS = new Map();
for (let i = 0; i + 1 < RADICAL_PAIRS.length; i += 2) RADICALS.set(RADICAL_PAIRS[i], RADICAL_PAIRS[i + 1]);

/**
 * Radicals become their ideographs; letter spacing between CJK characters goes; spaces before line ends
 * go; at most one empty line.
 */
export function cleanPdfText(text) {
  return text
    .replace(/[\u2E80-\u2FDF]/g, (c) => RADICALS.get(c) || c)
    .replace(CJK_GAP_RE, '$1')
    .replace(/[ \t]+\n/g, '\n')
    .replace(/\n{3,}/g, '\n\n')
    .trim();
}

async function readPdf(file, onProgress) {
  const { lib, worker } = await loadPdfJs();
  const bytes = await readBytes(file);
  const task = lib.getDocument({
    data: bytes,
    worker,
    isEvalSupported: false,
    cMapUrl: VENDOR + 'cmaps/',
    cMapPacked: true,
    standardFontDataUrl: VENDOR + 'standard_fonts/',
  });
  let doc;
  try {
    doc = await task.promise;
  } catch (e) {
    task.destroy();
    throw new Error(errorText(e));
  }
  const report = (p) => {
    if (typeof onProgress === 'function') onProgress(p);
  };
  try {
    const total = doc.numPages;
    const pages = [];
    let recognised = 0;
    let sent = 0; // pages sent to recognition; the limit counts these
    // Pipeline: the next page is rendered while earlier ones are being recognised, at most `ahead` at
    // once. Each page's "done" is reported, and its result kept, in page order through one chain, so the
    // answer and the events of each page are those of reading the pages one after another. After a
    // failure nothing more is sent or reported, and answers still in flight are ignored.
    const ahead = ocrPagesAhead();
    let failed = false;
    const running = new Set();
    let chain = Promise.resolve();
    const settle = (n, result) => {
      chain = chain.then(() => result).then((r) => {
        pages.push(r.page);
        if (r.recognised) recognised++;
        report({ page: n, total, mode: 'done' });
      });
      chain.catch(() => { failed = true; });
    };
    // A failure of the loop itself comes after whatever an earlier page's recognition failed with.
    const failWith = async (e) => {
      failed = true;
      await chain;
      throw e;
    };
    for (let n = 1; n <= total && !failed; n++) {
      try {
        const page = await doc.getPage(n);
        try {
          const content = await page.getTextContent();
          const text = cleanPdfText(pdfRows(content.items));
          if (nonWhiteCount(text) >= PDF_TEXT_PAGE_MIN) {
            settle(n, { page: { width: 0, height: 0, lines: text.split('\n').map((line) => ({ text: line })) } });
            continue;
          }
          if (sent >= OCR_MAX_PAGES) throw fail('ocrTooManyPages', { n: OCR_MAX_PAGES });
          if (failed) break;
          sent++;
          report({ page: n, total, mode: 'ocr' });
          const png = await renderForOcr(page);
          if (failed) break;
          const job = recognisePng(png).then((r) => (r ? { page: r, recognised: true } : { page: { width: 0, height: 0, lines: [] } }));
          settle(n, job);
          running.add(job);
          job.then(() => running.delete(job), () => running.delete(job));
        } finally {
          page.cleanup();
        }
      } catch (e) {
        await failWith(e);
      }
      while (running.size >= ahead && !failed) await Promise.race(running).catch(() => {});
    }
    await chain;
    if (recognised === 0) {
      const text = cleanPdfText(pages.map((p) => p.lines.map((l) => l.text).join('\n')).join('\n\n'));
      if (nonWhiteCount(text) < PDF_MIN_CHARS) throw fail('filePdfEmpty');
      return { text, kind: 'pdf', warn: t('filePdfWarn') };
    }
    const layout = buildLayout(pages);
    if (!layout.layoutText) throw fail('ocrNoText');
    return {
      text: layout.plainText, layoutText: layout.layoutText, preserveLines: true, kind: 'pdf', warn: t('filePdfOcrWarn'),
    };
  } finally {
    doc.destroy().catch(() => {});
  }
}

/** The size of the canvas a page is rendered on for recognition: longer side at most 2400 pixels. */
export function ocrCanvasSize(width, height) {
  const scale = Math.min(OCR_MAX_SCALE, OCR_MAX_DIM / Math.max(width, height));
  const side = (v) => Math.min(OCR_MAX_DIM, Math.max(1, Math.ceil(v * scale)));
  return { scale, width: side(width), height: side(height) };
}

// Scanned pages rendered ahead of their recognition: as many as the desktop program recognises at once
// (it sizes its pool by the cores), within OCR_AHEAD_MAX.
function ocrPagesAhead() {
  const cores = typeof navigator !== 'undefined' && Number(navigator.hardwareConcurrency) > 0 ? Number(navigator.hardwareConcurrency) : 2;
  return Math.max(2, Math.min(OCR_AHEAD_MAX, cores));
}

// Renders a scanned page for recognition: the PNG as Base64.
async function renderForOcr(page) {
  if (!hasChannel()) throw fail('ocrDesktopOnly');
  const natural = page.getViewport({ scale: 1 });
  const size = ocrCanvasSize(natural.width, natural.height);
  const viewport = page.getViewport({ scale: size.scale });
  const canvas = document.createElement('canvas');
  canvas.width = size.width;
  canvas.height = size.height;
  let png = '';
  try {
    const ctx = canvas.getContext('2d', { alpha: false });
    if (!ctx) throw fail('ocrUnavailable');
    ctx.fillStyle = '#ffffff';
    ctx.fillRect(0, 0, size.width, size.height);
    await page.render({ canvasContext: ctx, viewport }).promise;
    const url = canvas.toDataURL('image/png');
    const comma = url.indexOf(',');
    png = comma >= 0 ? url.slice(comma + 1) : '';
  } finally {
    canvas.width = 0;
    canvas.height = 0;
  }
  if (!png) throw fail('ocrUnavailable');
  return png;
}

// Has the desktop program recognise a rendered page and turns its lines into an OcrPage; null when the
// page holds fewer than two characters.
async function recognisePng(png) {
  let result;
  try {
    result = await invoke('ocr_image', { pngBase64: png });
  } catch (e) {
    const text = errorText(e);
    if (/ocr|language/i.test(text) || text.includes('语言')) {
      const err = new Error(t('ocrUnavailable') + '：' + text);
      err.key = 'ocrUnavailable';
      throw err;
    }
    throw e;
  }
  const lines = [];
  for (const l of (result && result.lines) || []) {
    const text = lineFromWords(l.words, l.h, l.text);
    if (!text.trim()) continue;
    lines.push({ text, x: l.x, y: l.y, w: l.w, h: l.h, words: l.words });
  }
  if (nonWhiteCount(lines.map((l) => l.text).join('')) < OCR_PAGE_MIN) return null;
  return { width: (result && result.width) || 0, height: (result && result.height) || 0, lines };
}
