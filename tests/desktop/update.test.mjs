// Updates in the real norvane under Xvfb, against a local HTTPS update host signed by the tests' own
// certificate authority and a package signed with the test build's minisign key. Each test runs a copy of
// the build's programs from an install folder of its own; the package holds a norvane that reports the next
// version. The bar checks, downloads with progress events seen in the page and installs; afterwards the new
// version runs from the replaced files. A tampered package leaves the installed files as they were.
import test from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { startXvfb } from '../lib/xvfb.mjs';
import { makeSandbox, until } from '../lib/norvane.mjs';
import { startWebDriver } from '../lib/webdriver.mjs';
import { request } from '../lib/explain-service.mjs';
import { saveScreenshot, pixelAt } from '../lib/image.mjs';
import { BUILD_DIR, bin } from '../lib/env.mjs';
import { startUpdateHost, fixturePaths } from '../fixtures/update-host.mjs';
import { PROJECT_VERSION } from '../lib/version.mjs';

const FIX = fixturePaths(BUILD_DIR);
const NEXT = bin('tests/norvane-next');
const MANIFEST = '/updates/latest.json';
const PACKAGE = '/packages/vesko-linux-x86_64.tar.gz';
const NOTES = '更快的查词。\nA calmer reading view.';

let xvfb;
let host;
let work;
let pkg;        // the signed package: { bytes, signature }
let tampered;   // the same signature over a package with one byte changed
let marking;    // a package whose norvane only records how it was started
let nextVersion;

function signature(bytes) {
  const file = path.join(work, `sign-${process.hrtime.bigint()}`);
  fs.writeFileSync(file, bytes);
  execFileSync('minisign', ['-S', '-s', FIX.minisignKey, '-m', file, '-x', file + '.minisig'], { stdio: 'ignore' });
  return fs.readFileSync(file + '.minisig').toString('base64');
}

test.before(async () => {
  xvfb = await startXvfb();
  work = fs.mkdtempSync(path.join(BUILD_DIR, 'update-test-'));
  const stage = path.join(work, 'stage');
  fs.mkdirSync(stage);
  fs.copyFileSync(NEXT, path.join(stage, 'norvane'));
  fs.copyFileSync(bin('vesko'), path.join(stage, 'vesko'));
  fs.chmodSync(path.join(stage, 'norvane'), 0o755);
  fs.chmodSync(path.join(stage, 'vesko'), 0o755);
  execFileSync('tar', ['-czf', path.join(work, 'pkg.tar.gz'), '-C', stage, 'norvane', 'vesko']);
  const bytes = fs.readFileSync(path.join(work, 'pkg.tar.gz'));
  pkg = { bytes, signature: signature(bytes) };
  const bad = Buffer.from(bytes);
  bad[Math.floor(bad.length / 2)] ^= 0x01;
  tampered = { bytes: bad, signature: pkg.signature };
  // The version the test build compiled into norvane-next.
  nextVersion = fs.readFileSync(path.join(BUILD_DIR, 'CMakeCache.txt'), 'utf8').match(/^NORVANE_NEXT_VERSION:INTERNAL=(.*)$/m)?.[1];
  fs.writeFileSync(path.join(stage, 'norvane'), '#!/bin/sh\necho "started:$*" > "$(dirname "$0")/started.part" && mv "$(dirname "$0")/started.part" "$(dirname "$0")/started"\n', { mode: 0o755 });
  execFileSync('tar', ['-czf', path.join(work, 'marking.tar.gz'), '-C', stage, 'norvane', 'vesko']);
  const mbytes = fs.readFileSync(path.join(work, 'marking.tar.gz'));
  marking = { bytes: mbytes, signature: signature(mbytes) };
  host = await startUpdateHost({ cert: FIX.cert, key: FIX.key });
});
test.after(async () => {
  await host?.close();
  await xvfb?.stop();
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

function manifest(version, sig) {
  return { version, notes: NOTES, pub_date: '2025-03-01T10:00:00Z', platforms: { 'linux-x86_64-tar': { url: host.url(PACKAGE), signature: sig } } };
}
function serve(version, { bytes, signature: sig }, pkgSpec = {}) {
  host.route(MANIFEST, { body: JSON.stringify(manifest(version, sig)), type: 'application/json' });
  host.route(PACKAGE, { body: bytes, chunk: 256 * 1024, ...pkgSpec });
}

// An install folder holding copies of the build's programs.
function installFolder(sb) {
  const dir = path.join(sb.root, 'install');
  fs.mkdirSync(dir);
  for (const name of ['norvane', 'vesko']) {
    fs.copyFileSync(bin(name), path.join(dir, name));
    fs.chmodSync(path.join(dir, name), 0o755);
  }
  return dir;
}

const handshake = (sb) => {
  try { return JSON.parse(fs.readFileSync(path.join(sb.appDir, 'explain.json'), 'utf8')); } catch { return null; }
};
const gone = (pid) => {
  try { return fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1][0] === 'Z'; } catch { return true; }
};

async function start(sb, dir, args = []) {
  const wd = await startWebDriver({ sandbox: sb, display: xvfb.display, args, env: { NORVANE_TEST_UPDATE_ENDPOINT: host.url(MANIFEST) } });
  const s = await wd.newSession({ binary: path.join(dir, 'norvane') });
  await s.waitFor(() => !!window.__NORVANE__ && import('./js/app.js').then((m) => !!m.state.config.deviceId));
  await s.closeFirstRun();
  const first = await until(() => handshake(sb), 20000);
  assert.ok(first, 'the first instance wrote its handshake');
  // Progress events as the page receives them, copied to the program's output.
  await s.execute(() => import('./js/core/bridge.js').then((b) => b.listen('update-progress', (p) => console.log('[test] progress ' + JSON.stringify(p)))).then(() => true));
  return { wd, s, first };
}

// Waits for the instance that replaced `first`, checks that it runs the new version from `dir`, and
// stops it.
async function expectNewInstance(sb, dir, first, wd) {
  const next = await until(() => { const h = handshake(sb); return h && h.pid !== first.pid ? h : null; }, 60000, 100);
  assert.ok(next, 'a new instance wrote its handshake\n' + wd.output());
  try {
    assert.equal(next.version, nextVersion);
    const health = await request(next.port, 'GET', '/v1/health', { token: next.token });
    assert.equal(health.json.version, nextVersion);
    assert.equal(health.json.pid, next.pid);
    assert.equal(fs.realpathSync(`/proc/${next.pid}/exe`), fs.realpathSync(path.join(dir, 'norvane')));
    // Started in the mode of the instance it replaced: a window, so no --service.
    assert.deepEqual(fs.readFileSync(`/proc/${next.pid}/cmdline`, 'utf8').split('\0').filter(Boolean).slice(1), []);
    assert.ok(await until(() => gone(first.pid), 20000), 'the old instance has ended');
    assert.ok(fs.readFileSync(path.join(dir, 'norvane')).equals(fs.readFileSync(NEXT)), 'norvane is the packaged one');
    assert.ok(fs.readFileSync(path.join(dir, 'vesko')).equals(fs.readFileSync(bin('vesko'))), 'vesko is the packaged one');
    assert.equal(fs.statSync(path.join(dir, 'norvane')).mode & 0o7777, 0o755);
    assert.deepEqual(fs.readdirSync(dir).sort(), ['norvane', 'vesko'], 'nothing left beside the programs');
    assert.match(wd.output(), new RegExp(`\\[vesko\\] update ${nextVersion.replace(/\./g, '\\.')} installed; the new norvane has started`));
  } finally {
    try { process.kill(next.pid, 'SIGTERM'); } catch { /* already gone */ }
    await until(() => gone(next.pid), 20000);
  }
  return next;
}

const progressSeen = (wd) => [...wd.output().matchAll(/\[test\] progress (\{[^\n]*\})/g)].map((m) => JSON.parse(m[1]));

test('from the bar: check, download with progress seen in the page, install; the new version runs from the replaced files', async () => {
  assert.match(nextVersion, /^0\.2\.\d+$/);
  assert.notEqual(nextVersion, PROJECT_VERSION);
  const sb = makeSandbox();
  const dir = installFolder(sb);
  serve(nextVersion, pkg);
  const { wd, s, first } = await start(sb, dir);
  try {
    const info = await s.execute(() => import('./js/ui/updater.js').then((m) => m.checkNow()));
    assert.deepEqual(info, { currentVersion: PROJECT_VERSION, notes: NOTES, version: nextVersion });
    assert.deepEqual(await s.execute(() => [document.querySelectorAll('.upd-bar').length, document.querySelector('.upd-title').textContent, document.querySelector('.upd-notes').textContent]),
      [1, `有新版本 v${nextVersion}`, NOTES]);
    await s.click(await s.find('.upd-acts button'));
    await expectNewInstance(sb, dir, first, wd);

    // Every chunk reached the page: counts rising to the package's size, its total and percentages.
    const seen = progressSeen(wd);
    assert.ok(seen.length >= 2, wd.output());
    let last = 0;
    for (const p of seen) {
      assert.deepEqual(Object.keys(p), ['downloaded', 'percent', 'total']);
      assert.ok(p.downloaded > last);
      last = p.downloaded;
      assert.equal(p.total, pkg.bytes.length);
      assert.equal(p.percent, Math.floor((Math.min(p.downloaded, p.total) * 100) / p.total));
    }
    assert.equal(last, pkg.bytes.length);
    const req = host.requests.filter((r) => r.path === PACKAGE).at(-1);
    assert.deepEqual([req.accept, req.userAgent], ['application/octet-stream', `norvane-updater/${PROJECT_VERSION}`]);
  } finally {
    await wd.stop();
    sb.cleanup();
  }
});

test('install_update with nothing downloaded checks, downloads without progress events and installs', async () => {
  const sb = makeSandbox();
  const dir = installFolder(sb);
  serve(nextVersion, pkg);
  const { wd, s, first } = await start(sb, dir);
  try {
    await s.execute(() => { import('./js/core/bridge.js').then((b) => b.invoke('install_update')); return true; });
    await expectNewInstance(sb, dir, first, wd);
    // The old process has ended, so everything it printed is in: no progress event reached the page.
    assert.deepEqual(progressSeen(wd), []);
  } finally {
    await wd.stop();
    sb.cleanup();
  }
});

test('before it ends for an install, a headless instance removes its handshake file and starts the new program with --service', async () => {
  const sb = makeSandbox();
  const dir = installFolder(sb);
  serve(nextVersion, marking);
  const { wd, s, first } = await start(sb, dir, ['--service']);
  try {
    await s.execute(() => { import('./js/core/bridge.js').then((b) => b.invoke('install_update')); return true; });
    assert.ok(await until(() => gone(first.pid), 60000, 100), 'the instance has ended\n' + wd.output());
    // The started program is a script that writes no handshake: the file is gone, not left behind.
    assert.equal(fs.existsSync(path.join(sb.appDir, 'explain.json')), false);
    assert.ok(await until(() => fs.existsSync(path.join(dir, 'started')), 20000));
    assert.equal(fs.readFileSync(path.join(dir, 'started'), 'utf8'), 'started:--service\n');
  } finally {
    await wd.stop();
    sb.cleanup();
  }
});

test('a tampered package: the bar shows the error and the installed files stay byte for byte; screenshots of the bar', async () => {
  const sb = makeSandbox();
  const dir = installFolder(sb);
  const before = Object.fromEntries(['norvane', 'vesko'].map((n) => [n, fs.readFileSync(path.join(dir, n))]));
  const { wd, s, first } = await start(sb, dir);
  const COLOURS = { light: '#FAF9F5', dark: '#161512' };
  const shot = async (name, look) => {
    await s.execute(async () => {
      await new Promise((r) => requestAnimationFrame(r));
      await Promise.all(document.getAnimations().filter((a) => a.effect.getComputedTiming().iterations !== Infinity).map((a) => a.finished.catch(() => {})));
      return true;
    });
    const file = saveScreenshot(`webkitgtk-update-${name}-${look}.png`, await s.screenshot());
    const box = await s.execute(() => {
      const r = document.querySelector('.upd-bar').getBoundingClientRect();
      return { x: Math.round(r.left), y: Math.round(r.top), h: Math.round(r.height) };
    });
    assert.equal(pixelAt(file, box.x + 4, box.y + Math.round(box.h / 2)), COLOURS[look], `${file}: card`);
  };
  const bar = () => s.execute(() => {
    const b = document.querySelector('.upd-bar');
    return b && { state: b.dataset.state, text: b.querySelector('.upd-prog-meta').textContent, button: b.querySelector('.upd-acts button').textContent };
  });
  try {
    for (const look of ['light', 'dark']) {
      await s.execute((t) => import('./js/app.js').then((m) => { m.setTheme(t); return true; }), look === 'dark' ? 'dark' : 'auto');
      let release;
      const hold = new Promise((r) => { release = r; });
      const at = Math.floor(tampered.bytes.length * 0.4);
      serve(nextVersion, tampered, { hold, holdAfter: at });
      await s.execute(() => import('./js/ui/updater.js').then((m) => m.checkNow()));
      await shot('idle', look);
      await s.click(await s.find('.upd-acts button'));
      const held = await s.waitFor(() => {
        const b = document.querySelector('.upd-bar');
        return b.dataset.state === 'downloading' && /^(39|40)% /.test(b.querySelector('.upd-prog-meta').textContent) && b.querySelector('.upd-prog-meta').textContent;
      }, { timeout: 30000 });
      assert.match(held, /^(39|40)% · \d+\.\d \/ \d+\.\d MB$/);
      await shot('downloading', look);
      release();
      await s.waitFor(() => document.querySelector('.upd-bar').dataset.state === 'error', { timeout: 30000 });
      const after = await bar();
      assert.deepEqual([after.state, after.button], ['error', '重试下载']);
      assert.equal(await s.execute(() => document.getElementById('toast').textContent), '检查更新失败：the package signature does not match the package');
      await shot('error', look);
    }
    // With nothing parked, install_update downloads again and fails the same check; nothing newer: false.
    host.route(PACKAGE, { body: tampered.bytes });
    const invoke = (cmd) => s.execute((cmd) => import('./js/core/bridge.js').then((b) => b.invoke(cmd)).then((v) => ({ v }), (e) => ({ e })), cmd);
    assert.deepEqual(await invoke('install_update'), { e: 'the package signature does not match the package' });
    serve(PROJECT_VERSION, pkg);
    assert.deepEqual(await invoke('check_update'), { v: null });
    assert.deepEqual(await invoke('install_update'), { v: false });
    assert.deepEqual(await invoke('download_update'), { v: { available: false } });

    for (const [name, bytes] of Object.entries(before)) assert.ok(fs.readFileSync(path.join(dir, name)).equals(bytes), `${name} unchanged`);
    assert.deepEqual(fs.readdirSync(dir).sort(), ['norvane', 'vesko']);
    assert.equal(handshake(sb).pid, first.pid, 'the same instance still serves');
    assert.equal(gone(first.pid), false);
    await s.close();
  } finally {
    await wd.stop();
    sb.cleanup();
  }
});
