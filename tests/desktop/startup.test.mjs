// The real norvane starting in its modes: headless under Xvfb, windowed, without any display, and with a
// broken database file.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startXvfb, windowsNamed } from '../lib/xvfb.mjs';
import { makeSandbox, launchNorvane, runProgram, sql } from '../lib/norvane.mjs';
import { bin } from '../lib/env.mjs';
import { startWebDriver } from '../lib/webdriver.mjs';

// The page's probe of the database through the channel.
const PROBE = /CONSOLE \w+ (\[store\] db_info \{"terms":\d+\}|\[vesko\] 存储后端：sqlite)/;

let xvfb;
test.before(async () => { xvfb = await startXvfb(); });
test.after(async () => { await xvfb?.stop(); });

const veskoWindows = (display) => windowsNamed(display, 'vesko');

test('headless service: ready line, schema, hidden window, page probe, SIGTERM', async () => {
  const n = await launchNorvane({ args: ['--service'], display: xvfb.display, service: false });
  const { sandbox: sb, proc: p } = n;
  try {
    const ready = await p.waitFor(/^\[vesko\] sqlite ready: /);
    assert.equal(ready, `[vesko] sqlite ready: ${sb.dbPath}`);
    await p.waitFor(PROBE);
    assert.equal(sql(sb.dbPath, "SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' ORDER BY name)"),
      'categories,kv,meta,pending_ops,terms');
    assert.equal(sql(sb.dbPath, "SELECT value FROM meta WHERE key='schema_version'"), '1');
    assert.equal(fs.statSync(sb.appDir).mode & 0o777, 0o700);
    assert.deepEqual(veskoWindows(xvfb.display).filter((w) => w.mapped), []);
    const { code, signal } = await p.stop();
    assert.equal(signal, null);
    assert.equal(code, 0);
  } finally {
    await n.stop();
  }
});

test('windowed: 1180x780, centred, never smaller than 900x600', async () => {
  const n = await launchNorvane({ display: xvfb.display, service: false });
  const p = n.proc;
  try {
    await p.waitFor(PROBE);
    const wins = veskoWindows(xvfb.display).filter((w) => w.mapped);
    assert.equal(wins.length, 1, p.output());
    const [w] = wins;
    assert.equal(w.width, 1180);
    assert.equal(w.height, 780);
    // Centred on the 1280x900 screen.
    assert.equal(w.x, 50);
    assert.equal(w.y, 60);
    assert.match(w.hints, /program specified minimum size: 900 by 600/);
    assert.doesNotMatch(w.hints, /maximum size/);
    assert.equal((await p.stop()).code, 0);
  } finally {
    await n.stop();
  }
});

test('without any display', async () => {
  const sb = makeSandbox();
  try {
    const plain = await runProgram(bin('norvane'), [], { env: sb.env(), timeout: 20000 });
    assert.equal(plain.code, 101);
    assert.match(plain.stderr, /cannot open a display/);
    assert.equal(fs.existsSync(sb.dbPath), false);

    // The service still runs its set-up on a plain loop.
    const svc = await launchNorvane({ args: ['--service'], sandbox: sb, service: false });
    try {
      assert.equal(await svc.proc.waitFor(/^\[vesko\] sqlite ready: /), `[vesko] sqlite ready: ${sb.dbPath}`);
      assert.equal(sql(sb.dbPath, "SELECT value FROM meta WHERE key='schema_version'"), '1');
      assert.equal((await svc.stop()).code, 0);
    } finally {
      await svc.stop();
    }
  } finally {
    sb.cleanup();
  }
});

test('a file that is not a database fails the start with 101', async () => {
  const sb = makeSandbox();
  try {
    fs.mkdirSync(sb.appDir, { recursive: true });
    fs.writeFileSync(sb.dbPath, 'x'.repeat(4096));
    const r = await runProgram(bin('norvane'), [], { env: { ...sb.env(), DISPLAY: xvfb.display }, timeout: 30000 });
    assert.equal(r.code, 101);
    assert.match(r.stderr, /^\[vesko\] Failed to setup app: error encountered during setup hook: file is not a database$/m);
    assert.deepEqual(veskoWindows(xvfb.display).filter((w) => w.mapped), []);
  } finally {
    sb.cleanup();
  }
});

test('WEBVIEW2_USER_DATA_FOLDER holds the page storage', async () => {
  const sb = makeSandbox();
  const folder = path.join(sb.root, 'webview-profile');
  const wd = await startWebDriver({ sandbox: sb, display: xvfb.display, env: { WEBVIEW2_USER_DATA_FOLDER: folder } });
  try {
    const s = await wd.newSession();
    assert.equal(await s.url(), 'norvane://localhost/index.html');
    assert.equal((await s.title()).toLowerCase(), 'vesko');
    await s.execute(() => { localStorage.setItem('probe', 'x'.repeat(1000)); return true; });
    await s.close();
    const files = fs.readdirSync(folder, { recursive: true }).map(String);
    assert.ok(files.some((f) => f.startsWith('localstorage')), files.join('\n'));
    // Nothing went to the default profile folder.
    assert.equal(fs.existsSync(path.join(sb.data, 'norvane', 'webview', 'localstorage')), false);
  } finally {
    await wd.stop();
    sb.cleanup();
  }
});

test('a same-origin blob download lands in the home folder under a cleaned name', async () => {
  const sb = makeSandbox();
  const wd = await startWebDriver({ sandbox: sb, display: xvfb.display });
  try {
    const s = await wd.newSession();
    await s.execute(() => {
      const a = document.createElement('a');
      a.href = URL.createObjectURL(new Blob(['{"terms":[]}'], { type: 'application/json' }));
      a.download = '../vesko:backup?.json';
      document.body.appendChild(a);
      a.click();
      return true;
    });
    const want = path.join(sb.home, 'vesko_backup_.json');
    for (let i = 0; i < 100 && !fs.existsSync(want); i++) await new Promise((r) => setTimeout(r, 100));
    assert.equal(fs.readFileSync(want, 'utf8'), '{"terms":[]}');
    assert.equal(await s.url(), 'norvane://localhost/index.html');
    await s.close();
  } finally {
    await wd.stop();
    sb.cleanup();
  }
});
