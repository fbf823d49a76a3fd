// The version has one source, project(VERSION) in CMakeLists.txt: the native programs take it from the
// build, and the files that cannot (the page has no build step, npm reads package.json) spell it by hand.
// Every such spelling equals CMake's, and no other file of the product spells it. (Tests may use version
// texts as data, such as the versions a comparison is tried on; those that mean the programs' own
// version take it from tests/lib/version.mjs.)
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { SOURCE_DIR } from '../lib/env.mjs';
import { PROJECT_VERSION } from '../lib/version.mjs';

const read = (rel) => fs.readFileSync(path.join(SOURCE_DIR, rel), 'utf8');

// The files that spell the version, and how to find it in each.
const SPELLINGS = [
  ['package.json', () => JSON.parse(read('package.json')).version],
  ['package-lock.json', () => JSON.parse(read('package-lock.json')).version],
  ['package-lock.json (the root package)', () => JSON.parse(read('package-lock.json')).packages[''].version],
  ['web/index.html (app-build)', () => /<meta name="app-build" content="v(\d+\.\d+\.\d+)\b/.exec(read('web/index.html'))?.[1]],
];
// Files the sweep below leaves alone: CMake's own line, the spellings above, and what is not ours.
const SKIP_FILES = new Set(['CMakeLists.txt', 'package.json', 'package-lock.json', 'web/index.html']);
const SKIP_DIRS = new Set(['.git', 'node_modules', 'build', 'web/vendor', 'web/assets/fonts', 'tests']);
const TEXT = /\.(c|cc|cpp|h|hpp|in|txt|cmake|js|mjs|json|webmanifest|html|css|md|sh|py)$|^(Makefile|run|bootstrap|run-all|with-xvfb)$/;

function* files(rel = '') {
  for (const e of fs.readdirSync(path.join(SOURCE_DIR, rel), { withFileTypes: true })) {
    const p = rel ? `${rel}/${e.name}` : e.name;
    if (e.isDirectory()) {
      if (!SKIP_DIRS.has(p) && !e.name.startsWith('.')) yield* files(p);
    } else if (e.isFile() && TEXT.test(e.name)) {
      yield p;
    }
  }
}

test('every hand-written spelling of the version is CMake\'s', () => {
  assert.match(PROJECT_VERSION, /^\d+\.\d+\.\d+$/);
  for (const [where, get] of SPELLINGS) assert.equal(get(), PROJECT_VERSION, where);
});

test('no other file of the product spells the version', () => {
  const exact = new RegExp(`(^|[^0-9.])${PROJECT_VERSION.replace(/\./g, '\\.')}(?![0-9]|\\.[0-9])`);
  const found = [];
  for (const f of files()) {
    if (SKIP_FILES.has(f)) continue;
    read(f).split('\n').forEach((line, i) => {
      if (exact.test(line)) found.push(`${f}:${i + 1}: ${line.trim().slice(0, 120)}`);
    });
  }
  assert.deepEqual(found, [], 'use the build\'s version (native code) or add the file above');
});

test('the page and the native sources hold no version of another value', () => {
  // A version-like literal where a version is written: "version", "app-build", a "v" before it, or a
  // quoted x.y.z in native code. Third-party pins (package.json) and the icons' path data are not such.
  const where = /(?:version|VERSION|app-build)["'\s:=]*["']?v?(\d+\.\d+\.\d+)\b|\bv(\d+\.\d+\.\d+)\b/g;
  const quoted = /"(\d+\.\d+\.\d+)"/g;
  const other = [];
  for (const f of files()) {
    if (!f.startsWith('web/') && !f.startsWith('src/')) continue;
    const text = read(f);
    for (const m of text.matchAll(where)) {
      const v = m[1] || m[2];
      if (v !== PROJECT_VERSION) other.push(`${f}: ${m[0]}`);
    }
    if (f.startsWith('src/')) for (const m of text.matchAll(quoted)) other.push(`${f}: ${m[0]}`);
  }
  assert.deepEqual(other, []);
});
