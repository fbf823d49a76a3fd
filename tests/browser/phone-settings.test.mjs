// The phone's settings screen in chromium at 390 x 844 with touch, against the stand-in's relay and sync:
// generating, pasting and unlinking a sync code and the pass reports; the relay address row; interface
// choices (the manifest and brand follow the language); install guidance for each kind of browser and the
// browser's install offer used once; the relay probe; the diagnostics with the code masked; clearing with a
// code set.
import test from 'node:test';
import assert from 'node:assert/strict';
import { startSuite } from '../lib/page-suite.mjs';
import { openPhone, pageModules, entry, relayConfig, waitToast } from '../lib/phone.mjs';
import { deadBase } from '../fixtures/standin.mjs';

const suite = await startSuite({ standin: true });
const { standin: s, server, browser } = suite;

const CODE = 'QRSTUVWXYZ23456789ABCDEF';
const seedOf = ({ terms = [], config = {}, sync } = {}) => ({
  glossary_terms_v1: terms,
  glossary_config_v1: relayConfig(s.relayBase('main'), config),
  glossary_ui_v1: { seenSetup: true },
  ...(sync ? { glossary_sync_v1: sync } : {}),
});
const texts = (page, sel) => page.$$eval(sel, (els) => els.map((e) => e.textContent.trim()));
const row = (page, label) => page.$eval('#settings', (root, label) => {
  const r = [...root.querySelectorAll('.srow')].find((x) => x.querySelector('.sl').textContent === label);
  return r ? r.querySelector('.sv').textContent : null;
}, label);
const noErrors = (page) => assert.deepEqual(page.consoleLines.filter((l) => /pageerror|render error|渲染失败|挂载失败/.test(l)), []);

async function pushAs(token, entries) {
  const ops = entries.map((e) => ({ tbl: 'terms', id: e.id, data: e, updated_at: e.updatedAt, deleted_at: null }));
  const r = await fetch(s.relayBase('main') + '/sync', {
    method: 'POST', headers: { 'Content-Type': 'application/json', 'X-Sync-Token': token }, body: JSON.stringify({ since: 0, ops }),
  });
  assert.equal(r.status, 200);
}

test('sync: generate a code and sync; sync now pulls and reloads the list; copy; unlink; paste a code', async () => {
  s.reset();
  const { context, page } = await openPhone(browser, server, { seed: seedOf({ terms: [entry('a', 'Alpha')] }), hold: [80] });
  try {
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: server.url.slice(0, -1) });
    await pageModules(page);
    await page.tap('#btn-settings');
    assert.equal(await page.textContent('#settings-title'), '设置');
    assert.deepEqual(await texts(page, '#settings .sec-h'), ['中继地址', '同步', '界面语言 / 主题', '安装到桌面', '数据', '文章', '关于']);
    await page.tap('#settings .btn.primary:has-text("生成同步码")');
    assert.equal(await waitToast(page, /^同步完成/), '同步完成：↑1 条 · ↓1 条 · 共 1 条');
    const code = await page.evaluate(() => window.m.sync.getSyncState().token);
    assert.match(code, /^[A-HJ-NP-Z2-9]{24}$/);
    const req = s.log({ route: 'sync' }).at(-1);
    assert.equal(req.headers['x-sync-token'], code);
    assert.equal(req.json.since, 0);
    assert.equal(await row(page, '你的同步码'), code.replace(/(.{4})/g, '$1 ').trim());
    assert.equal(await row(page, '上次同步量'), '↑1 ↓1 · 游标 1');
    assert.notEqual(await row(page, '上次同步'), '—');
    assert.equal(await row(page, '同步'), code.replace(/(.{4})/g, '$1 ').slice(0, 9) + '… ↑1 ↓1', 'the about card masks the code');

    // another device adds an entry: sync now pulls it and the list shows it
    await pushAs(code, [entry('r', 'Remote', { at: '2024-05-01T00:00:00.000Z' })]);
    await page.tap('#settings .btn.primary:has-text("立即同步")');
    assert.equal(await waitToast(page, /^同步完成/), '同步完成：↑0 条 · ↓1 条 · 共 2 条');
    await page.tap('#settings .btn:has-text("立即同步")');
    assert.equal(await waitToast(page, /^同步完成/), '同步完成：↑0 条 · ↓0 条 · 共 2 条 · 没有变化');
    await page.tap('#btn-settings-back');
    assert.deepEqual(await page.$$eval('#list .it', (r) => r.map((e) => e.dataset.id).sort()), ['a', 'r']);

    await page.tap('#btn-settings');
    await page.tap('#settings .btn:has-text("复制同步码")');
    await waitToast(page, /已复制/);
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), code);
    // unlink: asked first
    await page.tap('#settings .btn.danger:has-text("解除同步")');
    assert.equal(await page.textContent('.dlg-scrim .dlg-body'), '解除后本机不再同步，云端数据仍保留。确定吗？');
    await page.tap('.dlg-scrim .btn.danger');
    const unlinked = await page.evaluate(() => window.m.sync.getSyncState());
    assert.deepEqual([unlinked.token, unlinked.lastSeq, unlinked.lastAt, unlinked.lastError], ['', 0, null, null]);
    assert.equal(await row(page, '同步'), '未设置');

    // a pasted code: spaces, hyphens and lower case are fine when 16 or more characters remain
    const input = '#settings .code-in';
    await page.fill(input, 'qrst-uvwx yz23 4');
    await page.tap('#settings .btn:has-text("使用")');
    assert.equal(await waitToast(page, /太短/), '同步码太短（至少 16 位）');
    await page.fill(input, code.toLowerCase().replace(/(.{4})/g, '$1-'));
    await page.tap('#settings .btn:has-text("使用")');
    await waitToast(page, /^同步完成/);
    assert.equal(await page.evaluate(() => window.m.sync.getSyncState().token), code);
    assert.equal(s.log({ route: 'sync' }).at(-1).json.since, 0, 'an adopted code starts at cursor 0');
    noErrors(page);
  } finally {
    await context.close();
  }
});

test('sync reports: no code, no relay, a failing relay (the reason cut to 70 characters); the row shows the error', async () => {
  s.reset();
  const { context, page } = await openPhone(browser, server, { seed: seedOf(), hold: [80] });
  try {
    await pageModules(page);
    await page.tap('#btn-settings');
    const report = () => page.evaluate(async () => {
      const m = await import('/js/mobile/settings.js');
      await m.runAndReport(null);
      return document.getElementById('toasts').textContent;
    });
    assert.equal(await report(), '同步失败：还没设置同步码');
    await page.evaluate((code) => window.m.sync.patchSync({ token: code, lastSeq: 0 }), CODE);
    await page.evaluate(() => { window.m.app.state.config.relayUrl = ''; });
    assert.equal(await report(), '同步失败：没有可用的中继地址');
    await page.evaluate((base) => { window.m.app.state.config.relayUrl = base; }, s.relayBase('main'));
    const long = 'the relay refused this request because its storage is full and it cannot take more rows now';
    s.script([{ status: 507, body: { error: { message: long } } }], 'sync');
    const t = await report();
    assert.ok(t.startsWith('同步失败：'), t);
    assert.equal(Array.from(t.slice('同步失败：'.length)).length, 70);
    const status = await page.$eval('#settings', (root) => [...root.querySelectorAll('.srow')].find((x) => x.querySelector('.sl').textContent === '上次同步').querySelector('.sv'));
    assert.ok(status);
    assert.equal(await page.$eval('#settings .srow .sv.err', (e) => e.textContent.startsWith('⚠ ')), true);
    assert.ok(!page.consoleLines.some((l) => l.includes(CODE)), 'the code is in no console line');
  } finally {
    await context.close();
  }
});

test('relay address: https or a loopback http only; saved, used by the next pass; cleared', async () => {
  s.reset();
  const { context, page } = await openPhone(browser, server, { seed: seedOf({ config: { relayUrl: '' } }), hold: [80] });
  try {
    await pageModules(page);
    await page.tap('#btn-settings');
    assert.equal(await page.inputValue('#settings .relay-in'), '');
    await page.fill('#settings .relay-in', 'http://relay.example.org/v1');
    await page.tap('#settings .sec:first-child .btn');
    await waitToast(page, /中继地址必须/);
    assert.equal(await page.evaluate(() => window.m.app.state.config.relayUrl), '');
    await page.fill('#settings .relay-in', '  ' + s.relayBase('main') + '/ ');
    await page.tap('#settings .sec:first-child .btn');
    await waitToast(page, /已保存中继地址/);
    assert.equal(await page.evaluate(() => JSON.parse(localStorage.getItem('glossary_config_v1')).relayUrl), s.relayBase('main'));
    assert.equal(await page.inputValue('#settings .relay-in'), s.relayBase('main'));
    // the probe of the next drawing reaches it
    assert.match(await page.evaluate(async () => (await import('/js/mobile/settings-about.js')).probeRelay()), /^✓ \d+ ms$/);
    await page.fill('#settings .relay-in', '');
    await page.tap('#settings .sec:first-child .btn');
    await waitToast(page, /已清除中继地址/);
    assert.equal(await page.evaluate(() => window.m.app.state.config.relayUrl), '');
  } finally {
    await context.close();
  }
});

test('interface: language, theme and text size; the manifest link, brand, sheet and titles follow the language', async () => {
  s.reset();
  const { context, page } = await openPhone(browser, server, { seed: seedOf({ terms: [entry('a', 'Alpha')] }), hold: [80] });
  try {
    await pageModules(page);
    await page.tap('#btn-settings');
    const pressed = () => page.$$eval('#settings .seg', (segs) => segs.map((g) => [...g.querySelectorAll('button')].filter((b) => b.getAttribute('aria-pressed') === 'true').map((b) => b.textContent).join()));
    assert.deepEqual(await pressed(), ['中文', '浅色', '标准']);
    await page.tap('#settings .seg button:has-text("深色")');
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'dark');
    await page.tap('#settings .seg button:has-text("大")');
    assert.equal(await page.evaluate(() => JSON.parse(localStorage.getItem('glossary_config_v1')).fontScale), 3);
    assert.deepEqual(await pressed(), ['中文', '深色', '大']);
    await page.evaluate(() => window.m.app.setFontScale(0));
    await page.evaluate(() => window.m.app.render());
    assert.deepEqual(await pressed(), ['中文', '深色', ''], 'the smallest step is none of the three');

    assert.equal(await page.getAttribute('link[rel="manifest"]', 'href'), 'manifest.json');
    await page.tap('#settings .seg button:has-text("EN")');
    assert.equal(await page.textContent('#settings-title'), 'Settings');
    assert.equal(await page.getAttribute('link[rel="manifest"]', 'href'), 'manifest-en.json');
    assert.equal(await page.getAttribute('#brand-slogan', 'data-lang'), 'en');
    assert.equal(await page.evaluate(() => document.title), 'vesko');
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'en');
    await page.tap('#btn-settings-back');
    await page.tap('#fab-new');
    assert.equal(await page.textContent('#sheet-title'), 'New term');
    assert.equal(await page.textContent('#sheet-go'), 'Generate');
    assert.equal(await page.getAttribute('#sheet-input', 'placeholder'), 'Type a term, one per line; batch supported');
    await page.tap('#sheet-close');
    assert.equal(await page.textContent('#list .grp-name'), 'Terms');
    noErrors(page);
  } finally {
    await context.close();
  }
});

test('install: the guidance for each kind of browser; the browser\'s offer is used once; none when standalone', async () => {
  s.reset();
  const UAS = [
    ['Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) AppleWebKit/605.1.15 Mobile/15E148 MicroMessenger/8.0.40', 'wechat', '当前在微信/内置浏览器里'],
    ['Mozilla/5.0 (Linux; Android 14) AppleWebKit/537.36 Chrome/120 Mobile Safari/537.36 qq/14.0', 'wechat', '当前在微信/内置浏览器里'],
    ['Mozilla/5.0 (iPad; CPU OS 17_0 like Mac OS X) AppleWebKit/605.1.15 Version/17.0 Mobile/15E148 Safari/604.1', 'ios', '点底部的「分享」按钮'],
    ['Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 Chrome/120 Mobile Safari/537.36', 'android', '点 Chrome 右上角「⋮」'],
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 Chrome/120 Safari/537.36', 'manual', '点浏览器右上角的菜单'],
  ];
  const { context: c1, page: p1 } = await openPhone(browser, server, { seed: seedOf(), hold: [80] });
  try {
    await p1.tap('#btn-settings');
    for (const [userAgent, kind, start] of UAS) {
      await p1.evaluate((ua) => Object.defineProperty(navigator, 'userAgent', { get: () => ua, configurable: true }), userAgent);
      assert.equal(await p1.evaluate(async () => (await import('/js/mobile/install.js')).installKind()), kind, userAgent);
      await p1.tap('#settings .btn:has-text("立即安装")');
      assert.equal(await p1.getAttribute('.dlg-scrim .dlg', 'data-kind'), kind);
      assert.equal(await p1.textContent('.dlg-scrim .dlg-title'), '安装到桌面');
      assert.ok((await p1.textContent('.dlg-scrim .dlg-body')).startsWith(start), kind);
      await p1.tap('.dlg-scrim .btn:has-text("知道了")');
      assert.equal(await p1.$$eval('.dlg-scrim', (x) => x.length), 0);
    }
  } finally {
    await c1.close();
  }

  // the browser offers installation: its own dialog once, the guidance after that
  const { context, page } = await openPhone(browser, server, { seed: seedOf(), hold: [80] });
  try {
    await page.evaluate(() => {
      window.__prompts = 0;
      const e = new Event('beforeinstallprompt', { cancelable: true });
      e.prompt = async () => { window.__prompts += 1; };
      e.userChoice = Promise.resolve({ outcome: 'accepted' });
      window.__offer = e;
      document.addEventListener('nv:installable', () => { window.__installable = true; });
      window.dispatchEvent(e);
    });
    assert.equal(await page.evaluate(() => window.__offer.defaultPrevented && window.__installable), true, 'no banner of the browser\'s own');
    assert.equal(await page.evaluate(async () => (await import('/js/mobile/install.js')).installKind()), 'prompt');
    await page.tap('#btn-settings');
    await page.tap('#settings .btn:has-text("立即安装")');
    await waitToast(page, /正在安装/);
    assert.equal(await page.evaluate(() => window.__prompts), 1);
    assert.equal(await page.$$eval('.dlg-scrim', (x) => x.length), 0);
    await page.tap('#settings .btn:has-text("立即安装")');
    assert.equal(await page.getAttribute('.dlg-scrim .dlg', 'data-kind'), 'manual');
    assert.equal(await page.evaluate(() => window.__prompts), 1, 'the offer works once');
    await page.tap('.dlg-scrim', { position: { x: 5, y: 5 } });
    // installed during this visit: the card goes
    await page.evaluate(() => window.dispatchEvent(new Event('appinstalled')));
    assert.ok(!(await texts(page, '#settings .sec-h')).includes('安装到桌面'));
  } finally {
    await context.close();
  }
  const standalone = await openPhone(browser, server, { seed: seedOf(), hold: [80] });
  try {
    await standalone.context.addInitScript(() => Object.defineProperty(navigator, 'standalone', { value: true }));
    await standalone.page.reload();
    await standalone.page.waitForConsole(/\[mobile\] 就绪/);
    await standalone.page.tap('#btn-settings');
    assert.ok(!(await texts(standalone.page, '#settings .sec-h')).includes('安装到桌面'));
    assert.equal(await row(standalone.page, '运行环境'), 'PWA');
  } finally {
    await standalone.context.close();
  }
});

test('about: the probe reports the first reachable relay and stops; the diagnostics show two groups of the code', async () => {
  s.reset();
  const dead1 = await deadBase('relay', 'd1');
  const dead2 = await deadBase('relay', 'd2');
  const { context, page } = await openPhone(browser, server, {
    seed: seedOf({ config: { relayUrl: dead1, relayFallbacks: [s.relayBase('main'), s.relayBase('other')] }, sync: { token: CODE, lastSeq: 7, lastPushed: 2, lastPulled: 3 } }),
    hold: [80],
  });
  try {
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: server.url.slice(0, -1) });
    await pageModules(page);
    await page.tap('#btn-settings');
    assert.equal(await row(page, '中继连通'), '…', 'until the probe has run');
    assert.equal(await row(page, '版本'), 'dev');
    assert.equal(await row(page, '运行环境'), 'Browser');
    assert.equal(await row(page, '离线缓存'), '未启用（开发构建，或浏览器尚未接管）');
    assert.equal(await row(page, '数据'), '浏览器本地存储 · 0');
    assert.equal(await row(page, '同步'), 'QRST UVWX… ↑2 ↓3');
    // the probe runs 80 ms after the drawing; the first base is down, the second answers, the third is never asked
    await page.evaluate(() => window.__held.filter((h) => h.ms === 80 && h.live).slice(0, -1).forEach((h) => { h.live = false; }));
    const held = await page.evaluate(() => window.__held.filter((h) => h.ms === 80 && h.live).length);
    assert.equal(held, 1);
    await page.evaluate(async () => { const h = window.__held.find((x) => x.ms === 80 && x.live); h.live = false; await h.fn(); });
    await page.waitForFunction(() => /^✓ \d+ ms$/.test(document.getElementById('diag-relay').textContent));
    assert.equal(s.log({ route: 'health', name: 'main' }).length, 1);
    assert.equal(s.log({ route: 'health', name: 'other' }).length, 0);
    assert.equal(await page.getAttribute('#diag-relay', 'class'), 'sv ok');
    // an error status ends the probe too
    s.configure('main', { health: { status: 503 } });
    assert.equal(await page.evaluate(async () => (await import('/js/mobile/settings-about.js')).probeRelay()), 'HTTP 503');
    // two bases down: the row ends with the second one's error
    await page.evaluate(([a, b]) => { Object.assign(window.m.app.state.config, { relayUrl: a, relayFallbacks: [b] }); }, [dead1, dead2]);
    const last = await page.evaluate(async () => (await import('/js/mobile/settings-about.js')).probeRelay());
    assert.match(last, /^✗ .{1,34}$/u);

    await page.tap('#settings .btn:has-text("复制诊断信息")');
    await waitToast(page, /已复制/);
    const diag = (await page.evaluate(() => navigator.clipboard.readText())).split('\n');
    assert.deepEqual(diag.map((l) => l.split('=')[0]), ['build', 'env', 'sw', 'relay', 'store', 'terms', 'token', 'cursor', 'lastSync', 'lastError', 'lang', 'ua']);
    assert.deepEqual(diag.slice(0, 3), ['build=dev', 'env=Browser', 'sw=none']);
    assert.equal(diag[3], 'relay=' + last);
    assert.deepEqual(diag.slice(4, 11), ['store=ls', 'terms=0', 'token=QRST UVWX…', 'cursor=7', 'lastSync=-', 'lastError=-', 'lang=zh']);
    assert.ok(diag[11].length <= 3 + 90);
    assert.ok(!diag.join('\n').includes(CODE.slice(8)), 'no more of the code than two groups');
  } finally {
    await context.close();
  }
});

test('data: the size and count; clearing with a code set keeps the cloud copy and the next sync brings it back', async () => {
  s.reset();
  const terms = [entry('a', 'Alpha'), entry('b', 'Beta')];
  await pushAs(CODE, terms); // the entries came from the other device
  const { context, page } = await openPhone(browser, server, { seed: seedOf({ terms, sync: { token: CODE, lastSeq: 0 } }), hold: [80] });
  try {
    await pageModules(page);
    await page.tap('#btn-settings');
    await page.tap('#settings .btn.primary:has-text("立即同步")');
    await waitToast(page, /^同步完成：↑0 条 · ↓2/);
    const label = await page.$eval('#settings', (root) => [...root.querySelectorAll('.srow')].find((r) => r.querySelector('.sl').textContent.startsWith('词库占用')).textContent);
    assert.match(label, /^词库占用 \d+\.\d KB（浏览器本地存储）2 条词条$/);
    // two confirmations: the phone's promise, then the shared clear's own
    await page.tap('#settings .btn.danger:has-text("清空所有词条")');
    assert.equal(await page.textContent('.dlg-scrim .dlg-body'), '会清空本机所有词条。云端和另一台设备的数据不受影响，下次同步会重新拉回来。确定吗？');
    await page.tap('.dlg-scrim .btn.danger');
    await page.waitForSelector('.dlg-scrim .dlg-body:has-text("确认清空所有词条")');
    await page.tap('.dlg-scrim .btn.danger');
    await waitToast(page, /已清空/);
    assert.equal(await page.evaluate(() => window.m.app.state.terms.length), 0);
    assert.equal(await row(page, '上次同步量'), '↑0 ↓2 · 游标 0');
    await page.tap('#settings .btn.primary:has-text("立即同步")');
    await waitToast(page, /^同步完成：↑0 条 · ↓2 条 · 共 2 条/);
    assert.equal(s.syncRows(CODE).filter((r) => r.deleted_at).length, 0, 'nothing was deleted in the cloud');
    await page.tap('#btn-settings-back');
    assert.deepEqual(await page.$$eval('#list .it', (r) => r.map((e) => e.dataset.id).sort()), ['a', 'b']);
    noErrors(page);
  } finally {
    await context.close();
  }
});
