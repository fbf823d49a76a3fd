#!/usr/bin/env node
// Writes the phone web app as a folder ready for a static https host (`make phone`):
//
//   node scripts/make-phone.mjs [--out DIR]      (default: build/phone)
//
// The build label is "v<version>-<commit>": the version from CMake's project(VERSION), the one source of
// the version, and the commit of the source tree (with "-dirty.<UTC time>" when the tree holds changes
// that are not committed, so that two such copies never share a label). The label goes into the page's
// build marker, `version.json` and the service worker, and as a version query onto the page's entry
// resources (its style sheets and start-up script), so that no cache between the host and the phone can
// serve an old file under a new page. The folder holds the phone page twice, as mobile.html and as
// index.html, so that the app opens at the folder's own address (the manifests' start_url "./"); the
// desktop page is not part of it.
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';

const SOURCE = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const WEB = path.join(SOURCE, 'web');
const NEEDED = ['vendor/pdf.min.js', 'vendor/pdf.worker.min.js', 'assets/fonts'];
const ENTRY_RESOURCES = ['./styles/fonts.css', './styles/tokens.css', './styles/mobile.css', './js/mobile/main.js'];
const LEAVE_OUT = new Set(['index.html']);

function fail(msg) {
  process.stderr.write('[phone] ' + msg + '\n');
  process.exit(1);
}

export function projectVersion(cmakeText) {
  const m = /^project\(\s*vesko\s+VERSION\s+(\d+\.\d+\.\d+)\b/m.exec(cmakeText);
  if (!m) throw new Error('CMakeLists.txt has no project(vesko VERSION x.y.z)');
  return m[1];
}

function git(args) {
  return execFileSync('git', args, { cwd: SOURCE, encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }).trim();
}

function commitPart(now) {
  let commit;
  try {
    commit = git(['rev-parse', '--short=12', 'HEAD']);
  } catch {
    fail('the source tree is no git checkout: the build label needs its commit');
  }
  const dirty = git(['status', '--porcelain']) !== '';
  return dirty ? `${commit}-dirty.${now.toISOString().replace(/[-:]/g, '').replace(/\.\d+Z$/, 'Z')}` : commit;
}

function replaceOnce(text, from, to, where) {
  const at = text.indexOf(from);
  if (at < 0 || text.indexOf(from, at + from.length) >= 0) fail(`${where}: expected exactly one "${from}"`);
  return text.slice(0, at) + to + text.slice(at + from.length);
}

function copyTree(from, to) {
  fs.mkdirSync(to, { recursive: true });
  for (const e of fs.readdirSync(from, { withFileTypes: true })) {
    if (e.name.startsWith('.')) continue;
    const a = path.join(from, e.name);
    const b = path.join(to, e.name);
    if (e.isDirectory()) copyTree(a, b);
    else if (e.isFile()) fs.copyFileSync(a, b);
  }
}

export function phonePage(html, label) {
  let out = replaceOnce(html, '<meta name="app-build" content="dev">', `<meta name="app-build" content="${label}">`, 'mobile.html');
  for (const r of ENTRY_RESOURCES) out = replaceOnce(out, `"${r}"`, `"${r}?v=${encodeURIComponent(label)}"`, 'mobile.html');
  return out;
}

function main() {
  const i = process.argv.indexOf('--out');
  const out = path.resolve(i > 0 && process.argv[i + 1] ? process.argv[i + 1] : path.join(SOURCE, 'build/phone'));
  for (const n of NEEDED) {
    if (!fs.existsSync(path.join(WEB, n))) fail(`web/${n} is missing: run scripts/bootstrap first`);
  }
  if (out === WEB || out.startsWith(WEB + path.sep)) fail('the output folder must lie outside web/');
  const now = new Date();
  const version = projectVersion(fs.readFileSync(path.join(SOURCE, 'CMakeLists.txt'), 'utf8'));
  const label = `v${version}-${commitPart(now)}`;
  if (!/^[A-Za-z0-9.-]+$/.test(label)) fail('unexpected build label ' + label);

  fs.rmSync(out, { recursive: true, force: true });
  fs.mkdirSync(out, { recursive: true });
  for (const e of fs.readdirSync(WEB, { withFileTypes: true })) {
    if (e.name.startsWith('.') || LEAVE_OUT.has(e.name)) continue;
    const from = path.join(WEB, e.name);
    if (e.isDirectory()) copyTree(from, path.join(out, e.name));
    else if (e.isFile()) fs.copyFileSync(from, path.join(out, e.name));
  }
  const page = phonePage(fs.readFileSync(path.join(WEB, 'mobile.html'), 'utf8'), label);
  fs.writeFileSync(path.join(out, 'mobile.html'), page);
  fs.writeFileSync(path.join(out, 'index.html'), page);
  const worker = replaceOnce(fs.readFileSync(path.join(WEB, 'service-worker.js'), 'utf8'), "const BUILD = 'dev';",
    `const BUILD = '${label}';`, 'service-worker.js');
  fs.writeFileSync(path.join(out, 'service-worker.js'), worker);
  fs.writeFileSync(path.join(out, 'version.json'), JSON.stringify({ build: label, sw: label, at: now.toISOString() }) + '\n');
  process.stdout.write(`[phone] wrote ${path.relative(process.cwd(), out) || '.'} (build ${label})\n`);
}

if (process.argv[1] && fileURLToPath(import.meta.url) === path.resolve(process.argv[1])) main();
