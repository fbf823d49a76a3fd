// Test documents made on the spot: ZIP archives and DOCX bodies, DOCX from pandoc, PDFs written by hand
// (a Chinese text with a non-embedded CID font), printed by chromium, or wrapped around page images with
// img2pdf. Every tool gets its arguments as argv, never through a shell.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';

export function tempDir(prefix = 'vesko-docs-') {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

// CRC-32 of a buffer (the ZIP checksum).
const CRC_TABLE = (() => {
  const t = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c >>> 0;
  }
  return t;
})();
function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

/** A ZIP archive of `entries` [{name, data (string or Buffer), method: 0 stored | 8 deflated}]. */
export function makeZip(entries) {
  const locals = [];
  const centrals = [];
  let offset = 0;
  for (const e of entries) {
    const name = Buffer.from(e.name, 'utf8');
    const raw = Buffer.isBuffer(e.data) ? e.data : Buffer.from(e.data, 'utf8');
    const method = e.method ?? 8;
    const data = e.compressed ?? (method === 0 ? raw : zlib.deflateRawSync(raw));
    const crc = crc32(raw);
    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0);
    local.writeUInt16LE(20, 4);
    local.writeUInt16LE(method, 8);
    local.writeUInt32LE(crc, 14);
    local.writeUInt32LE(data.length, 18);
    local.writeUInt32LE(raw.length, 22);
    local.writeUInt16LE(name.length, 26);
    locals.push(local, name, data);
    const central = Buffer.alloc(46);
    central.writeUInt32LE(0x02014b50, 0);
    central.writeUInt16LE(20, 4);
    central.writeUInt16LE(20, 6);
    central.writeUInt16LE(method, 10);
    central.writeUInt32LE(crc, 16);
    central.writeUInt32LE(data.length, 20);
    central.writeUInt32LE(raw.length, 24);
    central.writeUInt16LE(name.length, 28);
    central.writeUInt32LE(offset, 42);
    centrals.push(central, name);
    offset += 30 + name.length + data.length;
  }
  const cd = Buffer.concat(centrals);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(entries.length, 8);
  end.writeUInt16LE(entries.length, 10);
  end.writeUInt32LE(cd.length, 12);
  end.writeUInt32LE(offset, 16);
  return Buffer.concat([...locals, cd, end]);
}

const W_NS = 'http://schemas.openxmlformats.org/wordprocessingml/2006/main';

/** A DOCX whose main part holds `body` (WordprocessingML inside <w:body>). */
export function docxWithBody(body, { method = 8 } = {}) {
  const xml = `<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:document xmlns:w="${W_NS}"><w:body>${body}</w:body></w:document>`;
  return makeZip([
    { name: '[Content_Types].xml', data: '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>', method },
    { name: 'word/document.xml', data: xml, method },
  ]);
}

export const para = (text) => `<w:p><w:r><w:t xml:space="preserve">${text}</w:t></w:r></w:p>`;

/** A DOCX whose document part inflates to `megabytes` MB of spaces (a few hundred KB on disk). */
export function zipBombDocx(megabytes = 80) {
  const raw = Buffer.alloc(megabytes * 1024 * 1024, 0x20);
  const compressed = zlib.deflateRawSync(raw, { level: 9 });
  return makeZip([{ name: 'word/document.xml', data: Buffer.alloc(0), compressed, method: 8 }]);
}

/** A DOCX made by pandoc from Markdown. */
export function pandocDocx(markdown, dir = tempDir()) {
  const md = path.join(dir, 'in.md');
  const out = path.join(dir, 'out.docx');
  fs.writeFileSync(md, markdown);
  execFileSync('pandoc', ['-f', 'markdown', '-t', 'docx', '-o', out, md]);
  return fs.readFileSync(out);
}

/** A PDF wrapping page images (PNG files) with img2pdf, one page each, at `dpi`. */
export function imagesPdf(pngs, { dpi = 150, dir = tempDir() } = {}) {
  const out = path.join(dir, 'scan.pdf');
  execFileSync('img2pdf', ['--imgsize', `${dpi}dpi`, '-o', out, ...pngs]);
  return fs.readFileSync(out);
}

function ucs2Hex(text) {
  let hex = '';
  for (let i = 0; i < text.length; i++) hex += text.charCodeAt(i).toString(16).padStart(4, '0').toUpperCase();
  return hex;
}

/**
 * A one-page PDF of Chinese lines in the non-embedded font STSong-Light (UniGB-UCS2-H): PDF.js needs
 * its CMaps to turn the codes into text.
 */
export function nonEmbeddedCjkPdf(lines) {
  const content = lines.map((l, i) => `BT /F1 20 Tf 60 ${780 - i * 36} Td <${ucs2Hex(l)}> Tj ET`).join('\n');
  const objects = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>',
    `<< /Length ${Buffer.byteLength(content)} >>\nstream\n${content}\nendstream`,
    '<< /Type /Font /Subtype /Type0 /BaseFont /STSong-Light /Encoding /UniGB-UCS2-H /DescendantFonts [6 0 R] >>',
    '<< /Type /Font /Subtype /CIDFontType0 /BaseFont /STSong-Light /CIDSystemInfo << /Registry (Adobe) /Ordering (GB1) /Supplement 4 >> /FontDescriptor 7 0 R /DW 1000 >>',
    '<< /Type /FontDescriptor /FontName /STSong-Light /Flags 6 /FontBBox [-25 -254 1000 880] /ItalicAngle 0 /Ascent 880 /Descent -120 /CapHeight 880 /StemV 93 >>',
  ];
  let out = '%PDF-1.4\n';
  const offsets = [];
  objects.forEach((o, i) => {
    offsets.push(Buffer.byteLength(out));
    out += `${i + 1} 0 obj\n${o}\nendobj\n`;
  });
  const xref = Buffer.byteLength(out);
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const off of offsets) out += `${String(off).padStart(10, '0')} 00000 n \n`;
  out += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(out, 'latin1');
}

/** A PDF printed by chromium (playwright page) from HTML. */
export async function chromiumPdf(browserPage, html, { format = 'A5' } = {}) {
  await browserPage.setContent(html, { waitUntil: 'load' });
  return browserPage.pdf({ format, printBackground: false });
}

/** HTML of `pages` pages (arrays of paragraphs), one printed page each; an empty array is a blank page. */
export function pagedHtml(pages) {
  const body = pages
    .map((ps) => `<section style="break-after: page; height: 10px">${ps.map((p) => `<p>${p}</p>`).join('')}</section>`)
    .join('');
  return `<!doctype html><meta charset="utf-8"><style>body{font-family:'Noto Sans CJK SC',sans-serif;font-size:14px;margin:0}
section:last-child{break-after:auto}</style>${body}`;
}
