// Prints the radical-to-ideograph pairs that web/js/core/docread.js uses to repair PDF text layers: the
// code points of the Kangxi radicals and the CJK radicals supplement that share their glyph with a unified
// ideograph in Noto Sans CJK SC. PDFs printed with that font often map such glyphs back to the radical
// (第⼆⻚ for 第二页). Usage: node tests/tools/cjk-radicals.mjs /usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc
import fs from 'node:fs';

const buf = fs.readFileSync(process.argv[2]);
const u16 = (o) => buf.readUInt16BE(o);
const u32 = (o) => buf.readUInt32BE(o);
const faces = buf.toString('latin1', 0, 4) === 'ttcf' ? Array.from({ length: u32(8) }, (_, i) => u32(12 + 4 * i)) : [0];

function tables(off) {
  const t = {};
  for (let i = 0; i < u16(off + 4); i++) {
    const r = off + 12 + 16 * i;
    t[buf.toString('latin1', r, r + 4)] = u32(r + 8);
  }
  return t;
}

function fullNames(off) {
  const strings = off + u16(off + 4);
  const out = [];
  for (let i = 0; i < u16(off + 2); i++) {
    const r = off + 6 + 12 * i;
    if (u16(r) !== 3 || u16(r + 6) !== 4) continue;
    const b = Buffer.from(buf.subarray(strings + u16(r + 10), strings + u16(r + 10) + u16(r + 8)));
    out.push(b.swap16().toString('utf16le'));
  }
  return out;
}

// The Unicode (3, 10) format-12 subtable as code point -> glyph.
function cmap(off) {
  for (let i = 0; i < u16(off + 2); i++) {
    const r = off + 4 + 8 * i;
    if (u16(r) !== 3 || u16(r + 2) !== 10) continue;
    const st = off + u32(r + 4);
    const map = new Map();
    for (let g = 0; g < u32(st + 12); g++) {
      const q = st + 16 + 12 * g;
      for (let c = u32(q); c <= u32(q + 4); c++) map.set(c, u32(q + 8) + c - u32(q));
    }
    return map;
  }
  throw new Error('no format-12 cmap');
}

for (const face of faces) {
  const t = tables(face);
  if (!fullNames(t.name).some((n) => / SC\b/.test(n))) continue;
  const map = cmap(t.cmap);
  const ideograph = new Map();
  for (const [c, g] of map) {
    if ((c >= 0x4e00 && c <= 0x9fff) || (c >= 0x3400 && c <= 0x4dbf)) if (!ideograph.has(g)) ideograph.set(g, c);
  }
  const pairs = [...map].filter(([c, g]) => c >= 0x2e80 && c <= 0x2fdf && ideograph.has(g)).sort((a, b) => a[0] - b[0]);
  console.log(pairs.map(([c, g]) => String.fromCodePoint(c) + String.fromCodePoint(ideograph.get(g))).join(''));
  break;
}
