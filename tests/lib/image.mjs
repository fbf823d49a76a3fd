// Reading screenshots back with ImageMagick: the size of a PNG and the colour of one pixel.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { BUILD_DIR } from './env.mjs';

export const SCREENSHOT_DIR = path.join(BUILD_DIR, 'screenshots');

/** Writes a screenshot under build/.../screenshots and answers its path. */
export function saveScreenshot(name, buf) {
  fs.mkdirSync(SCREENSHOT_DIR, { recursive: true });
  const file = path.join(SCREENSHOT_DIR, name);
  fs.writeFileSync(file, buf);
  return file;
}

export function imageSize(file) {
  const [w, h] = execFileSync('identify', ['-format', '%w %h', file], { encoding: 'utf8' }).trim().split(' ').map(Number);
  return { width: w, height: h };
}

/** The pixel at (x, y) as "#RRGGBB". */
export function pixelAt(file, x, y) {
  const out = execFileSync('convert', [file, '-crop', `1x1+${x}+${y}`, '+repage', '-depth', '8', '-alpha', 'off', 'txt:-'], { encoding: 'utf8' });
  const m = out.match(/#([0-9A-F]{6})/i);
  if (!m) throw new Error('no pixel in: ' + out);
  return '#' + m[1].toUpperCase();
}
