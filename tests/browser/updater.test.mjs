// The update bar in chromium over a scripted command channel: the silent check six seconds after start,
// manual checks and their toasts, the bar's five states, the progress text, the listener's lifetime, closing
// without cancelling, and screenshots of the bar in its states in both themes.
import test from 'node:test';
import assert from 'node:assert/strict';
import { startSuite, pauseClock } from '../lib/page-suite.mjs';
import { saveScreenshot, pixelAt } from '../lib/image.mjs';

const suite = await startSuite();

// A stand-in for the desktop's command channel. Database commands fail (the store falls back to browser
// storage); the update commands answer from `__up.script[cmd]`: {value}, {error} or 'hold' (a promise the
// test settles through `__up.held`). Every call and every listen/unlisten goes into `__up.log`.
function updateChannel() {
  const listeners = new Map();
  const up = {
    log: [],
    calls: [],
    script: {},
    held: {},
    count: (event) => (listeners.get(event) || new Set()).size,
    emit(event, payload) {
      for (const fn of [...(listeners.get(event) || [])]) fn(payload);
    },
    settle(cmd, how) {
      const h = up.held[cmd].shift();
      if ('error' in how) h.reject(how.error);
      else h.resolve(how.value);
    },
  };
  window.__up = up;
  window.__NORVANE__ = {
    invoke(cmd) {
      if (!/update/.test(cmd)) return Promise.reject('Command ' + cmd + ' not found');
      up.log.push('invoke ' + cmd);
      up.calls.push({ cmd, listening: up.count('update-progress') });
      const q = up.script[cmd] || [];
      if (!q.length) return Promise.reject('no answer scripted for ' + cmd);
      const next = q.shift();
      if (next === 'hold') return new Promise((resolve, reject) => (up.held[cmd] = up.held[cmd] || []).push({ resolve, reject }));
      return 'error' in next ? Promise.reject(next.error) : Promise.resolve(next.value);
    },
    listen(event, handler) {
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      set.add(handler);
      up.log.push('listen ' + event);
      return Promise.resolve(() => {
        if (set.delete(handler)) up.log.push('unlisten ' + event);
      });
    },
    window: { setTitle: () => Promise.resolve(), setTheme: () => Promise.resolve() },
  };
}

const INFO = { version: '0.3.0', currentVersion: '0.2.0', notes: 'Faster lookups.\nA calmer reading view.' };
const MIB = 1048576;

// A page on the scripted channel (or none) with its clock standing still from the start: only runFor
// moves time, so the six-second timer fires exactly when a test says so.
async function open({ channel = true, colorScheme = 'light', script = {} } = {}) {
  const { context, page } = await suite.newPage({ colorScheme });
  // Past the first run: its settings dialog would open over the bar when the clock moves.
  await context.addInitScript(() => {
    if (!localStorage.getItem('glossary_ui_v1')) localStorage.setItem('glossary_ui_v1', JSON.stringify({ seenSetup: true }));
  });
  if (channel) {
    await context.addInitScript(updateChannel);
    await context.addInitScript((s) => { window.__up.script = s; }, script);
  }
  await page.clock.install();
  await pauseClock(page);
  await page.goto(suite.url('index.html'));
  await page.waitForConsole(/\[vesko\] 存储后端：/);
  return { context, page };
}

// Calls one of the module's functions in the page (the same module instance the page's start-up uses).
const updater = (page, name, arg) => page.evaluate(async ([name, arg]) => {
  const m = await import('/js/ui/updater.js');
  const r = await m[name](arg);
  return r instanceof Node ? true : r;
}, [name, arg]);
const script = (page, cmd, ...answers) => page.evaluate(([cmd, answers]) => {
  window.__up.script[cmd] = (window.__up.script[cmd] || []).concat(answers);
}, [cmd, answers]);
const calls = (page, cmd) => page.evaluate((cmd) => window.__up.calls.filter((c) => !cmd || c.cmd === cmd), cmd);
const toastText = (page) => page.evaluate(() => (document.getElementById('toast').classList.contains('show') ? document.getElementById('toast').textContent : ''));
const clearToast = (page) => page.evaluate(() => { const t = document.getElementById('toast'); t.classList.remove('show'); t.textContent = ''; });
const emit = (page, payload) => page.evaluate((p) => window.__up.emit('update-progress', p), payload);
const settle = (page, cmd, how) => page.evaluate(([cmd, how]) => window.__up.settle(cmd, how), [cmd, how]);
const waitCall = (page, cmd, n = 1) => page.waitForFunction(([cmd, n]) => window.__up.calls.filter((c) => c.cmd === cmd).length >= n, [cmd, n]);

// What the bar shows: its state and, per the state table, button text and enabled, hint and progress.
function barView(page) {
  return page.evaluate(() => {
    const bars = document.querySelectorAll('.upd-bar');
    if (!bars.length) return null;
    const b = bars[0];
    const q = (s) => b.querySelector(s);
    return {
      count: bars.length,
      state: b.dataset.state,
      title: q('.upd-title').textContent,
      meta: q('.upd-meta').textContent,
      notes: q('.upd-notes') ? q('.upd-notes').textContent : null,
      button: q('.upd-acts button').textContent,
      enabled: !q('.upd-acts button').disabled,
      hint: !q('.upd-hint').hidden,
      progress: !q('.upd-prog').hidden,
      fill: q('.upd-prog-fill').style.width,
      text: q('.upd-prog-meta').textContent,
      close: [q('.upd-x').textContent, q('.upd-x').title],
    };
  });
}

const pick = (v, keys) => Object.fromEntries(keys.map((k) => [k, v[k]]));
const STATE_KEYS = ['state', 'button', 'enabled', 'hint', 'progress'];

test('the silent check runs once, six seconds after start; its failure shows nothing, a manual one tells it', async () => {
  const longError = 'Could not fetch a valid release JSON from the remote: Couldn\'t connect to server: Failed to connect to 127.0.0.1 port 1';
  const { context, page } = await open({ script: { check_update: [{ error: longError }] } });
  try {
    await page.clock.runFor(5999);
    assert.deepEqual(await calls(page, 'check_update'), []);
    await page.clock.runFor(1);
    await waitCall(page, 'check_update');
    assert.equal(await barView(page), null);
    assert.equal(await toastText(page), '');

    // The settings dialog's check asks again and reports the failure with the first 80 characters.
    await script(page, 'check_update', { error: longError });
    assert.equal(await updater(page, 'checkNow'), null);
    assert.equal(await toastText(page), '检查更新失败：' + Array.from(longError).slice(0, 80).join(''));
    assert.equal(await barView(page), null);
    assert.equal((await calls(page, 'check_update')).length, 2);
    assert.deepEqual(page.consoleLines.filter((l) => /pageerror/.test(l)), []);
  } finally {
    await context.close();
  }
});

test('nothing newer: a manual check toasts "up to date"; a second silent check in the same page does nothing', async () => {
  const { context, page } = await open({ script: { check_update: [{ value: null }] } });
  try {
    assert.equal(await updater(page, 'checkNow'), null);
    assert.equal(await toastText(page), '已是最新版本');
    await clearToast(page);
    assert.equal(await updater(page, 'checkUpdate', { silent: true }), null);
    assert.equal(await updater(page, 'checkUpdate'), null);
    await page.clock.runFor(6000); // the start-up check finds the check already made
    assert.equal((await calls(page, 'check_update')).length, 1);
    assert.equal(await toastText(page), '');
    assert.equal(await barView(page), null);
  } finally {
    await context.close();
  }
});

test('without the command channel nothing is checked and nothing shows', async () => {
  const { context, page } = await open({ channel: false });
  try {
    await page.clock.runFor(6000);
    assert.equal(await updater(page, 'checkNow'), null);
    assert.equal(await updater(page, 'checkUpdate', { silent: false }), null);
    assert.equal(await barView(page), null);
    assert.equal(await toastText(page), '');
  } finally {
    await context.close();
  }
});

test('the bar: title, running version, the first 300 characters of the notes; closed, a manual check shows it again', async () => {
  const notes = ('Line one\nline two\n' + 'Lookups are faster and the reading view is calmer. '.repeat(30)).slice(0, 1000);
  const { context, page } = await open({
    script: { check_update: [{ value: { ...INFO, notes } }, { value: { ...INFO, notes: '' } }] },
  });
  try {
    assert.deepEqual(await updater(page, 'checkUpdate', { silent: true }), { ...INFO, notes });
    const v = await barView(page);
    assert.deepEqual(pick(v, ['count', 'title', 'meta', 'close']), { count: 1, title: '有新版本 v0.3.0', meta: '当前 v0.2.0', close: ['✕', '取消'] });
    assert.equal(v.notes, notes.slice(0, 300));
    assert.ok(v.notes.includes('\n'));
    assert.deepEqual(pick(v, STATE_KEYS), { state: 'idle', button: '立即更新', enabled: true, hint: false, progress: false });
    // The notes keep their line breaks and scroll beyond 84 pixels; the card sits 20 px from the corner.
    await page.clock.runFor(1000);
    const box = await page.evaluate(async () => {
      await Promise.all(document.getAnimations().filter((a) => a.effect.getComputedTiming().iterations !== Infinity).map((a) => a.finished.catch(() => {})));
      const n = document.querySelector('.upd-notes');
      const r = document.querySelector('.upd-bar').getBoundingClientRect();
      return { h: n.clientHeight, scroll: n.scrollHeight, ws: getComputedStyle(n).whiteSpace, right: innerWidth - r.right, bottom: innerHeight - r.bottom, width: r.width };
    });
    assert.deepEqual(box, { h: 84, scroll: box.scroll, ws: 'pre-line', right: 20, bottom: 20, width: 328 });
    assert.ok(box.scroll > 84);

    await page.click('.upd-x');
    assert.equal(await barView(page), null);
    await updater(page, 'checkNow');
    const again = await barView(page);
    assert.deepEqual(pick(again, ['count', 'state', 'notes', 'meta']), { count: 1, state: 'idle', notes: null, meta: '当前 v0.2.0' });
    // A bar shown again replaces the one on screen; a missing running version leaves its line empty.
    await updater(page, 'showBar', { version: '0.4.0' });
    assert.deepEqual(pick(await barView(page), ['count', 'title', 'meta']), { count: 1, title: '有新版本 v0.4.0', meta: '' });
  } finally {
    await context.close();
  }
});

test('download and install: listener before the call and gone after it, the progress text, the states in order', async () => {
  const { context, page } = await open({
    script: { check_update: [{ value: INFO }], download_update: ['hold'], install_update: ['hold'] },
  });
  try {
    await updater(page, 'checkUpdate');
    await page.evaluate(() => {
      window.__states = [];
      new MutationObserver((recs) => { for (const r of recs) window.__states.push(r.oldValue); })
        .observe(document.querySelector('.upd-bar'), { attributes: true, attributeFilter: ['data-state'], attributeOldValue: true });
    });
    await page.click('.upd-acts button');
    await waitCall(page, 'download_update');
    assert.deepEqual(await calls(page, 'download_update'), [{ cmd: 'download_update', listening: 1 }]);
    let v = await barView(page);
    assert.deepEqual(pick(v, STATE_KEYS), { state: 'downloading', button: '正在下载…', enabled: false, hint: false, progress: true });
    assert.deepEqual([v.fill, v.text], ['0%', '0% · 0.0 / ? MB']);

    // Without a total: "?" and a fill of 0 %; with one, the percentage as received; a missing percent is 0.
    const steps = [
      [{ downloaded: 3 * MIB, percent: 0, total: null }, '0%', '0% · 3.0 / ? MB'],
      [{ downloaded: 5 * MIB + 1, percent: 0, total: 0 }, '0%', '0% · 5.0 / ? MB'],
      [{ downloaded: 1572864, percent: 3, total: 52428800 }, '3%', '3% · 1.5 / 50.0 MB'],
      [{ downloaded: 26214400, total: 52428800 }, '0%', '0% · 25.0 / 50.0 MB'],
      [{ downloaded: 52428800, percent: 100, total: 52428800 }, '100%', '100% · 50.0 / 50.0 MB'],
    ];
    for (const [payload, fill, text] of steps) {
      await emit(page, payload);
      v = await barView(page);
      assert.deepEqual([v.fill, v.text], [fill, text], JSON.stringify(payload));
    }

    await settle(page, 'download_update', { value: { available: true, bytes: 52428800, version: '0.3.0' } });
    await waitCall(page, 'install_update');
    v = await barView(page);
    assert.deepEqual(pick(v, STATE_KEYS), { state: 'installing', button: '正在安装…', enabled: false, hint: false, progress: true });
    assert.deepEqual([v.fill, v.text], ['100%', '100% · 50.0 / 50.0 MB']);
    // Each change's former state: the bar passed through "downloaded" on its way to "installing".
    assert.deepEqual(await page.evaluate(() => window.__states), ['idle', 'downloading', 'downloaded']);
    const log = await page.evaluate(() => window.__up.log.filter((l) => /update/.test(l)));
    assert.deepEqual(log, ['invoke check_update', 'listen update-progress', 'invoke download_update', 'unlisten update-progress', 'invoke install_update']);
    // An event after the download has ended feeds nothing; an answer that comes back leaves the bar installing.
    await emit(page, { downloaded: 1, percent: 1, total: 100 });
    assert.equal((await barView(page)).text, '100% · 50.0 / 50.0 MB');
    await settle(page, 'install_update', { value: true });
    await page.evaluate(() => new Promise((r) => queueMicrotask(r)));
    assert.equal((await barView(page)).state, 'installing');
    await page.click('.upd-acts button', { force: true }); // disabled: nothing happens
    assert.equal((await calls(page)).length, 3);
  } finally {
    await context.close();
  }
});

test('failures: the error state and its toast, retry, "nothing newer" back to idle, a failed install', async () => {
  const { context, page } = await open({
    script: {
      check_update: [{ value: INFO }],
      download_update: [{ error: 'Download request failed with status: 404 Not Found' }, { value: { available: false } }, { value: { available: true, bytes: 1000, version: '0.3.0' } }],
      install_update: [{ error: 'install: Permission denied' }],
    },
  });
  try {
    await updater(page, 'checkUpdate');
    await page.click('.upd-acts button');
    await page.waitForFunction(() => document.querySelector('.upd-bar').dataset.state === 'error');
    assert.deepEqual(pick(await barView(page), STATE_KEYS), { state: 'error', button: '重试下载', enabled: true, hint: false, progress: false });
    assert.equal(await toastText(page), '检查更新失败：Download request failed with status: 404 Not Found');
    assert.equal(await page.evaluate(() => window.__up.count('update-progress')), 0);

    await page.click('.upd-acts button');
    await page.waitForFunction(() => document.querySelector('.upd-bar').dataset.state === 'idle');
    assert.deepEqual(pick(await barView(page), STATE_KEYS), { state: 'idle', button: '立即更新', enabled: true, hint: false, progress: false });
    assert.equal(await toastText(page), '已是最新版本');

    await page.click('.upd-acts button');
    await waitCall(page, 'install_update');
    await page.waitForFunction(() => document.querySelector('.upd-bar').dataset.state === 'error');
    assert.equal(await toastText(page), '检查更新失败：install: Permission denied');
    assert.equal(await page.evaluate(() => window.__up.count('update-progress')), 0);
  } finally {
    await context.close();
  }
});

test('closing the bar mid-download stops listening and cancels nothing; a later download is fed alone', async () => {
  const { context, page } = await open({
    script: {
      check_update: [{ value: INFO }, { value: INFO }],
      download_update: ['hold', 'hold'],
      install_update: ['hold'],
    },
  });
  try {
    await updater(page, 'checkUpdate');
    await page.click('.upd-acts button');
    await waitCall(page, 'download_update');
    await page.click('.upd-x');
    assert.equal(await barView(page), null);
    assert.equal(await page.evaluate(() => window.__up.count('update-progress')), 0);

    // A new bar and a new download while the first still runs: only the new one listens.
    await updater(page, 'checkNow');
    await page.click('.upd-acts button');
    await waitCall(page, 'download_update', 2);
    assert.equal(await page.evaluate(() => window.__up.count('update-progress')), 1);
    await emit(page, { downloaded: MIB, percent: 10, total: 10 * MIB });
    assert.equal((await barView(page)).text, '10% · 1.0 / 10.0 MB');

    // The first download goes on to its install; the bar on screen is not touched by it.
    await settle(page, 'download_update', { value: { available: true, bytes: 10 * MIB, version: '0.3.0' } });
    await waitCall(page, 'install_update');
    const v = await barView(page);
    assert.deepEqual([v.count, v.state, v.text], [1, 'downloading', '10% · 1.0 / 10.0 MB']);
    assert.equal(await page.evaluate(() => window.__up.count('update-progress')), 1);
  } finally {
    await context.close();
  }
});

test('screenshots of the bar in its states, light and dark', async () => {
  const COLOURS = { light: { elev: '#FAF9F5' }, dark: { elev: '#161512' } };
  for (const scheme of ['light', 'dark']) {
    const { context, page } = await open({
      colorScheme: scheme,
      script: {
        check_update: [{ value: INFO }],
        download_update: ['hold', { error: 'Download request failed with status: 404 Not Found' }],
        install_update: ['hold'],
      },
    });
    try {
      await page.evaluate(() => document.fonts.ready);
      const shot = async (name) => {
        await page.clock.runFor(1000); // the entrance and the fill's transition end
        await page.evaluate(() => Promise.all(document.getAnimations().filter((a) => a.effect.getComputedTiming().iterations !== Infinity).map((a) => a.finished.catch(() => {}))));
        const file = saveScreenshot(`chromium-update-${name}-${scheme}.png`, await page.screenshot());
        const box = await page.evaluate(() => {
          const r = document.querySelector('.upd-bar').getBoundingClientRect();
          return { x: Math.round(r.left), y: Math.round(r.top), w: Math.round(r.width), h: Math.round(r.height) };
        });
        // The card's surface just inside its left edge, below the rounded corner.
        assert.equal(pixelAt(file, box.x + 4, box.y + Math.round(box.h / 2)), COLOURS[scheme].elev, `${file}: card`);
        return file;
      };
      await updater(page, 'checkUpdate');
      await shot('idle');
      await page.click('.upd-acts button');
      await waitCall(page, 'download_update');
      await emit(page, { downloaded: 22 * MIB, percent: 42, total: 52428800 });
      await shot('downloading');
      await settle(page, 'download_update', { value: { available: true, bytes: 52428800, version: '0.3.0' } });
      await waitCall(page, 'install_update');
      await shot('installing');
      await settle(page, 'install_update', { error: 'install: Permission denied' });
      await page.waitForFunction(() => document.querySelector('.upd-bar').dataset.state === 'error');
      await shot('error');
    } finally {
      await context.close();
    }
  }
});
