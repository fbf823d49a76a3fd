// The real desktop page in norvane (WebKitGTK) under Xvfb: boot on the SQLite backend, the window's
// title, icon and title-bar theme, theme switching on a light system, and screenshots of the empty page.
import test from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { startXvfb } from '../lib/xvfb.mjs';
import { makeSandbox, launchNorvane, consoleLine, until } from '../lib/norvane.mjs';
import { startWebDriver } from '../lib/webdriver.mjs';
import { saveScreenshot, imageSize, pixelAt } from '../lib/image.mjs';

let xvfb;
test.before(async () => { xvfb = await startXvfb(); });
test.after(async () => { await xvfb?.stop(); });

const x11 = (cmd, args) => execFileSync(cmd, args, { env: { ...process.env, DISPLAY: xvfb.display }, encoding: 'utf8' });

// The mapped top-level window of norvane: its id, title and title-bar theme variant.
function mainWindow() {
  const ids = [...x11('xwininfo', ['-root', '-tree']).matchAll(/^\s+(0x[0-9a-f]+) "([^"]*)":/gm)].map((m) => m[1]);
  for (const id of ids) {
    if (!/Map State: IsViewable/.test(x11('xwininfo', ['-id', id]))) continue;
    const props = x11('xprop', ['-id', id, '_NET_WM_NAME', 'WM_NAME', '_GTK_THEME_VARIANT']);
    if (!/WM_CLASS|_NET_WM_NAME\(UTF8_STRING\)/.test(props)) continue;
    const title = props.match(/_NET_WM_NAME\(UTF8_STRING\) = "([^"]*)"/)?.[1];
    const variant = props.match(/_GTK_THEME_VARIANT\(UTF8_STRING\) = "([^"]*)"/)?.[1] ?? null;
    return { id, title, variant };
  }
  return null;
}

test('the page boots on SQLite, logs its backend after the store, and titles the window "vesko"', async () => {
  const n = await launchNorvane({ display: xvfb.display, service: false });
  const p = n.proc;
  try {
    await p.waitFor(consoleLine('[vesko] 存储后端：sqlite'));
    const all = [...p.lines, ...p.errLines];
    const ready = all.findIndex((l) => /CONSOLE \w+ \[store\] SQLite 就绪，装载 0 条词条/.test(l));
    const backend = all.findIndex((l) => /CONSOLE \w+ \[vesko\] 存储后端：/.test(l));
    assert.ok(ready >= 0 && ready < backend, p.output());
    assert.equal(all.filter((l) => /CONSOLE \w+ \[vesko\] 存储后端：/.test(l)).length, 1);
    assert.doesNotMatch(p.output(), /CONSOLE ERROR|render error/);
    const w = await until(() => { const m = mainWindow(); return m && m.variant ? m : null; });
    assert.deepEqual(w && [w.title, w.variant], ['vesko', 'light']);
    // The window icon is the application icon drawn for the project, taken from the page's icons.
    assert.match(x11('xprop', ['-id', w.id, '_NET_WM_ICON']).slice(0, 200), /Icon \(128 x 128\)/);
  } finally {
    await n.stop();
  }
});

test('WebKitGTK: dark then auto on a light system leaves the page light; screenshots of the empty page', async () => {
  const sb = makeSandbox();
  const wd = await startWebDriver({ sandbox: sb, display: xvfb.display });
  try {
    const s = await wd.newSession();
    await s.waitFor(() => !!document.documentElement.dataset.theme && !!window.__NORVANE__ && import('./js/app.js').then((m) => m.state.config.deviceId));
    await s.closeFirstRun();
    const theme = (t) => s.execute((t) => import('./js/app.js').then((m) => {
      if (t) m.setTheme(t);
      return [document.documentElement.dataset.theme, document.querySelector('meta[name="theme-color"]').content, m.state.config.theme];
    }), t);
    const variant = (want) => until(() => (mainWindow()?.variant === want ? want : null));

    assert.deepEqual(await theme(null), ['light', '#F1EFE9', 'auto']);
    assert.equal(await s.execute(() => matchMedia('(prefers-color-scheme: dark)').matches), false);
    assert.deepEqual(await theme('dark'), ['dark', '#0E0D0B', 'dark']);
    assert.equal(await variant('dark'), 'dark');
    assert.deepEqual(await theme('auto'), ['light', '#F1EFE9', 'auto']);
    assert.equal(await variant('light'), 'light');

    // The sheets in the product engine: the same token colours as in chromium.
    const COLOURS = { light: { bg: '#F1EFE9', elev: '#FAF9F5' }, dark: { bg: '#0E0D0B', elev: '#161512' } };
    for (const [width, height] of [[1180, 780], [900, 600]]) {
      await s.setWindowRect({ width, height });
      await s.waitFor((w) => window.innerWidth === w, {}, width);
      for (const look of ['light', 'dark']) {
        await theme(look === 'dark' ? 'dark' : 'auto');
        await s.execute(async () => {
          await new Promise((r) => requestAnimationFrame(r));
          await Promise.all(document.getAnimations().filter((a) => a.effect.getComputedTiming().iterations !== Infinity).map((a) => a.finished.catch(() => {})));
        });
        const file = saveScreenshot(`webkitgtk-${width}x${height}-${look}.png`, await s.screenshot());
        const c = COLOURS[look];
        assert.deepEqual(imageSize(file), { width, height });
        assert.equal(pixelAt(file, width - 40, 3), c.elev, `${file}: top bar`);
        assert.equal(pixelAt(file, width - 40, height - 40), c.bg, `${file}: content pane`);
        // Sampled above the storage meter at the foot of the sidebar, left of the content column's text
        // (which the home panel fills once the sidebar is a drawer).
        assert.equal(pixelAt(file, 8, height - 120), width > 900 ? c.elev : c.bg, `${file}: sidebar`);
      }
    }
    await theme('auto');
    await s.close();
  } finally {
    await wd.stop();
    sb.cleanup();
  }
});
