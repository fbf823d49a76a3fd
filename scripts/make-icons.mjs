#!/usr/bin/env node
// Draws the PNG icons of web/icons/ from the SVG sources in web/icons/src/. The browser rasterizes each
// source at four times the target size and ImageMagick scales it down, which keeps thin strokes crisp at
// favicon sizes. Run after changing a source; the PNGs are committed.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const dir = path.join(root, 'web/icons');
const src = (name) => fs.readFileSync(path.join(dir, 'src', name), 'utf8');

// file name -> [source, size]
const TARGETS = {
  'brand-icon.png': ['app-icon-small.svg', 96],
  'favicon-v5.png': ['app-icon-small.svg', 64],
  '32x32.png': ['app-icon-small.svg', 32],
  '128x128.png': ['app-icon.svg', 128],
  '128x128@2x.png': ['app-icon.svg', 256],
  'apple-touch-icon-v5.png': ['app-icon-maskable.svg', 180],
  'icon-192-v5.png': ['app-icon.svg', 192],
  'icon-512-v5.png': ['app-icon.svg', 512],
  'icon-192-maskable-v5.png': ['app-icon-maskable.svg', 192],
  'icon-512-maskable-v5.png': ['app-icon-maskable.svg', 512],
};

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'vesko-icons-'));
const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--force-color-profile=srgb'],
});
try {
  const page = await browser.newPage({ deviceScaleFactor: 1 });
  for (const [file, [source, size]] of Object.entries(TARGETS)) {
    const big = size * 4;
    await page.setViewportSize({ width: big, height: big });
    const svg = src(source).replace(/width="512" height="512"/, `width="${big}" height="${big}"`);
    await page.setContent(`<!doctype html><style>html,body{margin:0;background:transparent}svg{display:block}</style>${svg}`);
    const raw = path.join(tmp, file);
    await page.screenshot({ path: raw, omitBackground: true, clip: { x: 0, y: 0, width: big, height: big } });
    execFileSync('convert', [raw, '-filter', 'Lanczos', '-resize', `${size}x${size}`, '-strip',
      '-define', 'png:color-type=6', path.join(dir, file)]);
    console.log(`${file} ${size}x${size}`);
  }
} finally {
  await browser.close();
  fs.rmSync(tmp, { recursive: true, force: true });
}
