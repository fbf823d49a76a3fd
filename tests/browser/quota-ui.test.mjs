// The usage meter and the allowance wall of the real desktop page in chromium against the stand-in
// relay: the meter from the relay's /health figures, one wall for a quota answer during a job with the
// events the relay receives, the two choices, the batch dialog's guard on a fresh or an old record (an
// injected clock), and own-key mode, which never sees the relay's allowance.
import test from 'node:test';
import assert from 'node:assert/strict';
import { startSuite } from '../lib/page-suite.mjs';
import { newPage } from '../lib/browser.mjs';
import { quotaBody } from '../fixtures/standin.mjs';
import { KEYS, loadPage, relayConfig } from '../lib/desktop-page.mjs';

const suite = await startSuite({ standin: true });
const { standin: s, server, browser } = suite;

const { page } = await newPage(browser);
await page.goto(server.url + 'index.html');

// Loads the page with the relay's figures set, waits for its first usage request and answers.
async function open(page, { device, config = {}, ui = {} } = {}) {
  s.reset();
  if (device) s.setDevice(device);
  const errors = await loadPage(page, {
    [KEYS.terms]: [],
    [KEYS.config]: relayConfig(s, 'q', config),
    [KEYS.ui]: { seenSetup: true, ...ui },
  });
  await page.evaluate(async () => {
    window.quota = await import('/js/ui/quota-ui.js');
  });
  return errors;
}

const chip = (p = page) => p.evaluate(() => {
  const c = document.querySelector('.topbar-actions > .usage-chip');
  if (!c) return null;
  return { first: c === c.parentElement.firstElementChild, hidden: c.hidden, cls: c.className, text: c.textContent, title: c.title, color: getComputedStyle(c).color };
});
const walls = (p = page) => p.$$eval('.modal.quota-wall', (ws) => ws.length);
const usageRequests = () => s.log({ route: 'health' }).filter((r) => r.headers['x-device-id'] === 'dev-q');

test('the meter follows the relay\'s figures: hidden below 70 %, the remaining tokens, then "almost out" in the danger colour', async () => {
  const errors = await open(page, { device: { todayTokens: 6999, tokenCap: 10000 } });
  // The first refresh runs by itself once the page is idle.
  await s.waitFor((r) => r.route === 'health' && r.headers['x-device-id'] === 'dev-q');
  await page.waitForFunction(() => window.quota.getQuota() !== null);
  assert.equal((await chip())?.hidden ?? true, true);

  s.setDevice({ todayTokens: 7000, tokenCap: 10000 });
  await page.evaluate(() => window.quota.refreshQuota(true));
  const warnColor = await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--warn').trim());
  assert.equal(warnColor.toUpperCase(), '#8A5A12');
  assert.deepEqual(await chip(), { first: true, hidden: false, cls: 'usage-chip warn', text: '额度剩 3k', title: '今日额度 7k/10k', color: 'rgb(138, 90, 18)' });

  s.setDevice({ todayTokens: 9500, tokenCap: 10000 });
  await page.evaluate(() => window.quota.refreshQuota(true));
  assert.deepEqual(await chip(), { first: true, hidden: false, cls: 'usage-chip danger', text: '额度快用完', title: '今日额度 10k/10k', color: 'rgb(168, 50, 31)' });
  await page.evaluate(() => window.app.setLanguage('en'));
  assert.equal((await chip()).text, 'Almost out');
  await page.evaluate(() => window.app.setLanguage('zh'));

  // A finished entry refreshes the meter.
  const before = usageRequests().length;
  await page.evaluate(() => document.dispatchEvent(new CustomEvent('nv:generated')));
  await s.waitFor(() => usageRequests().length > before);

  // Own-key mode never shows the relay's allowance, and the guard never blocks there.
  s.setDevice({ todayTokens: 10000, tokenCap: 10000 });
  await page.evaluate(() => window.quota.refreshQuota(true));
  assert.equal(await page.evaluate(() => window.quota.quotaExhausted()), true);
  await page.evaluate(() => { window.app.state.config.keyMode = 'persist'; window.app.render(); });
  assert.equal((await chip()).hidden, true);
  assert.equal(await page.evaluate(() => window.quota.quotaExhausted()), false);
  await page.evaluate(() => { window.app.state.config.keyMode = 'proxy'; window.app.render(); });
  assert.equal((await chip()).hidden, false);

  // A click on the meter opens the settings at the usage group.
  await page.evaluate(async () => {
    window.opened = [];
    (await import('/js/ui/settings-link.js')).useSettings({ open: (group) => window.opened.push(group) });
  });
  await page.click('.topbar-actions > .usage-chip');
  await page.waitForFunction(() => window.opened.length === 1);
  assert.deepEqual(await page.evaluate(() => window.opened), ['quota']);
  await page.evaluate(async () => (await import('/js/ui/settings-link.js')).useSettings({}));

  // A record without a cap shows no meter.
  s.setDevice({ todayTokens: 500, tokenCap: 0 });
  await page.evaluate(() => window.quota.refreshQuota(true));
  assert.equal((await chip()).hidden, true);
  assert.deepEqual(errors(), []);
});

test('a quota answer during a job opens exactly one wall; the relay counts it and each choice once', async () => {
  const errors = await open(page, { device: { todayTokens: 1000, tokenCap: 200000 } });
  await page.evaluate(async () => {
    window.door = await import('/js/ui/settings-link.js');
    window.door.useSettings({});
  });
  await page.waitForFunction(() => window.quota.getQuota() !== null);
  const refreshes = usageRequests().length;
  s.script([{ match: 'Beta', status: 429, body: quotaBody(200000, 200000) }]);
  await page.evaluate(() => window.app.startJob(['Alpha', 'Beta', 'Gamma'], 'term'));
  await page.evaluate(() => window.app.runner.idle());
  const job = await page.evaluate(() => { const j = window.app.currentJob(); return { st: j.items.map((i) => i.status), kind: j.items[1].errorKind, paused: j.paused, aborted: j.aborted }; });
  assert.deepEqual(job, { st: ['done', 'failed', 'waiting'], kind: 'quota', paused: true, aborted: true });
  assert.equal(await walls(), 1);
  const wall = await page.evaluate(() => {
    const w = document.querySelector('.modal.quota-wall');
    return {
      title: w.querySelector('.modal-head').textContent,
      main: w.querySelector('.quota-wall-main').textContent,
      bar: [w.querySelector('.quota-meter').className, w.querySelector('.quota-meter > i').style.width],
      note: w.querySelector('.quota-wall-note').textContent,
      foot: w.querySelector('.quota-wall-foot').textContent,
      buttons: [...w.querySelectorAll('.modal-foot button')].map((b) => b.textContent),
    };
  });
  assert.deepEqual(wall, {
    title: '今天的额度用完了',
    main: '200,000 / 200,000',
    bar: ['quota-meter danger', '100%'],
    note: '今天的 200,000 / 200,000 token 免费额度已经用完，明天 0 点恢复。现在填入自己的 Key 就能马上继续。',
    foot: '自己的 Key 不经过我们的服务器，永远不限量。',
    buttons: ['填自己的 Key（免费）', '等明天恢复'],
  });
  await page.waitForFunction(() => document.activeElement.textContent === '填自己的 Key（免费）');
  const shown = await s.waitFor((r) => r.route === 'event' && r.json?.name === 'quota_wall_shown');
  assert.deepEqual(shown.json, { name: 'quota_wall_shown', meta: { used: 200000, cap: 200000 }, app: 'vesko', v: 1 });
  assert.equal(shown.headers['content-type'], 'application/json');
  assert.equal(shown.headers['x-device-id'], undefined, 'the counter is anonymous');
  // Every finished entry refreshed the usage, and so did the wall.
  await s.waitFor(() => usageRequests().length >= refreshes + 2);

  // A second quota failure while the wall is open opens no second wall and is not counted again.
  const same = await page.evaluate(() => {
    const w = document.querySelector('.modal.quota-wall');
    document.dispatchEvent(new CustomEvent('nv:quota', { detail: { kind: 'quota', quota: { used: 1, limit: 2 } } }));
    return w.isConnected && document.querySelectorAll('.modal.quota-wall').length === 1;
  });
  assert.equal(same, true);

  await page.click('.quota-wall .modal-foot .btn-ghost');
  assert.equal(await walls(), 0);
  await s.waitFor((r) => r.route === 'event' && r.json?.name === 'quota_wall_choice');

  // Retry failed runs the stopped job's items on; the relay decides.
  await page.click('#job-panel [data-action="retry"]');
  await page.evaluate(() => window.app.runner.idle());
  assert.deepEqual(await page.evaluate(() => window.app.currentJob().items.map((i) => i.status)), ['done', 'done', 'done']);

  // A failure without figures takes the cached ones; the own-key choice without a settings dialog only
  // closes and counts.
  s.setDevice({ todayTokens: 150000, tokenCap: 200000 });
  await page.evaluate(() => window.quota.refreshQuota(true));
  await page.evaluate(() => document.dispatchEvent(new CustomEvent('nv:quota', { detail: { kind: 'quota', quota: null } })));
  assert.equal(await page.textContent('.quota-wall .quota-wall-main'), '150,000 / 200,000');
  await page.click('.quota-wall .modal-foot .btn-primary');
  assert.equal(await walls(), 0);
  assert.equal(await page.$('.modal--settings'), null);

  // With a settings dialog: it opens at the model group and its key field takes the focus.
  await page.evaluate(async () => {
    const { openDialog } = await import('/js/ui/overlay.js');
    window.opened = [];
    window.door.useSettings({
      open: (group) => {
        window.opened.push(group);
        const body = document.createElement('div');
        body.innerHTML = '<div style="height:1400px"></div><input type="text" id="base"><input type="password" id="key">';
        openDialog({ title: 'settings', className: 'modal--settings', bodyNode: body });
      },
    });
  });
  await page.evaluate(() => document.dispatchEvent(new CustomEvent('nv:quota', { detail: { kind: 'quota' } })));
  await page.click('.quota-wall .modal-foot .btn-primary');
  await page.waitForFunction(() => document.activeElement.id === 'key');
  assert.deepEqual(await page.evaluate(() => window.opened), ['model']);
  assert.equal(await page.evaluate(() => {
    const r = document.getElementById('key').getBoundingClientRect();
    return r.top >= 0 && r.bottom <= window.innerHeight;
  }), true, 'the key field is scrolled into view');
  await page.keyboard.press('Escape');

  // Three walls, three choices: wait, byok, byok, each counted once.
  await page.evaluate(() => document.dispatchEvent(new CustomEvent('nv:quota', { detail: { kind: 'quota' } })));
  const lastShown = await s.waitFor((r) => r.route === 'event' && r.json?.name === 'quota_wall_shown' && s.events('quota_wall_shown').length === 4);
  assert.ok(lastShown);
  assert.deepEqual(s.events('quota_wall_choice').map((e) => e.meta.choice), ['wait', 'byok', 'byok']);
  assert.deepEqual(s.events('quota_wall_shown').map((e) => e.meta), [
    { used: 200000, cap: 200000 }, { used: 150000, cap: 200000 }, { used: 150000, cap: 200000 }, { used: 150000, cap: 200000 },
  ]);
  await page.click('.quota-wall .modal-foot .btn-ghost');
  await page.evaluate(() => window.door.useSettings({}));
  await page.evaluate(() => window.app.clearJob());
  assert.deepEqual(errors(), []);
});

test('the usage section of the settings dialog: unavailable without a record, filled after a refresh', async () => {
  const dead = await s.deadBase('relay', 'gone');
  const errors = await open(page, { config: { relayUrl: dead } });
  await page.evaluate(() => {
    window.toasts = [];
    const box = document.getElementById('toast');
    new MutationObserver(() => { if (box.textContent) window.toasts.push(box.textContent); }).observe(box, { childList: true, characterData: true, subtree: true });
  });
  const section = () => page.evaluate(() => {
    const d = document.querySelector('.modal--settings');
    const row = (k) => [d.querySelector(`[data-q-num="${k}"]`).textContent, d.querySelector(`[data-q-bar="${k}"]`).style.width, d.querySelector(`[data-q-bar-row="${k}"]`).className];
    return { note: d.querySelector('[data-q-note]').textContent, tok: row('tok'), req: row('req') };
  });
  // What the settings dialog does with the section: its own dialog of class modal--settings.
  await page.evaluate(async () => {
    const { openDialog } = await import('/js/ui/overlay.js');
    openDialog({ title: 'settings', className: 'modal--settings', bodyNode: window.quota.buildQuotaSection() });
  });
  assert.deepEqual(await section(), {
    note: '暂时拿不到额度信息（中继不可达），稍后再试。', tok: ['—', '0%', 'qbar'], req: ['—', '0%', 'qbar'],
  });
  assert.deepEqual(await page.$$eval('.modal--settings .quota-actions button', (bs) => bs.map((b) => b.textContent)), ['刷新', '填自己的 API Key']);
  await page.click('.modal--settings .quota-actions button:has-text("刷新")');
  await page.waitForFunction(() => window.toasts.length === 1);
  assert.deepEqual(await page.evaluate(() => window.toasts), ['暂时拿不到额度信息（中继不可达），稍后再试。']);

  s.setDevice({ todayTokens: 195000, tokenCap: 200000, todayRequests: 150, requestCap: 200 });
  await page.evaluate((relay) => { window.app.state.config.relayUrl = relay; }, s.relayBase('q'));
  await page.click('.modal--settings .quota-actions button:has-text("刷新")');
  await page.waitForFunction(() => window.toasts.length === 2);
  assert.equal(await page.evaluate(() => window.toasts[1]), '额度已刷新');
  assert.deepEqual(await section(), {
    note: '', tok: ['195,000 / 200,000', '98%', 'qbar danger'], req: ['150 / 200', '75%', 'qbar warn'],
  });
  // A record that arrives while the dialog is open fills it; a figure without a cap shows only the use.
  s.setDevice({ todayTokens: 4321, tokenCap: 0, todayRequests: 3, requestCap: 200 });
  await page.evaluate(() => window.quota.refreshQuota(true));
  assert.deepEqual(await section(), { note: '', tok: ['4,321 / —', '0%', 'qbar'], req: ['3 / 200', '2%', 'qbar'] });
  await page.keyboard.press('Escape');
  assert.deepEqual(errors(), []);
});

test('own-key mode: a provider\'s quota failure fails the item but opens no wall', async () => {
  const errors = await open(page, { config: { keyMode: 'persist', apiBaseUrl: s.providerBase('own') } });
  await page.evaluate(() => { window.app.state.secret = 'sk-own'; });
  s.script([{ match: 'Alpha', status: 402, body: 'insufficient credit' }]);
  await page.evaluate(() => window.app.startJob(['Alpha'], 'term'));
  await page.evaluate(() => window.app.runner.idle());
  assert.deepEqual(await page.evaluate(() => window.app.currentJob().items.map((i) => [i.status, i.errorKind])), [['failed', 'quota']]);
  assert.equal(await walls(), 0);
  assert.equal(s.log({ route: 'event' }).length, 0);
  await page.evaluate(() => window.app.clearJob());
  assert.deepEqual(errors(), []);
});

test('the batch dialog on a used-up allowance: a fresh record opens the wall and keeps the text, an old one lets the job start', async () => {
  const { context, page: p } = await newPage(browser);
  try {
    await p.clock.install();
    await p.goto(server.url + 'index.html');
    await open(p, { device: { todayTokens: 10000, tokenCap: 10000 } });
    await p.waitForFunction(() => window.quota.getQuota() !== null);
    assert.equal(await p.evaluate(() => window.quota.quotaExhausted()), true);

    await p.keyboard.press('n');
    await p.fill('#batch-input', 'Alpha\nBeta');
    const before = usageRequests().length;
    await p.press('#batch-input', 'Enter');
    assert.equal(await walls(p), 1);
    assert.equal(await p.$('#batch-input'), null, 'the wall replaced the dialog');
    assert.equal(await p.evaluate(() => window.app.currentJob()), null);
    await s.waitFor(() => usageRequests().length > before, 10000);
    await p.click('.quota-wall .modal-foot .btn-ghost');

    // The text comes back with the dialog.
    await p.keyboard.press('n');
    assert.equal(await p.inputValue('#batch-input'), 'Alpha\nBeta');

    // Eleven minutes later the record no longer blocks: the job starts and the relay decides.
    const now = await p.evaluate(() => Date.now());
    await p.clock.setSystemTime(now + 11 * 60 * 1000);
    assert.equal(await p.evaluate(() => window.quota.quotaExhausted()), false);
    await p.press('#batch-input', 'Enter');
    assert.deepEqual(await p.evaluate(() => window.app.currentJob().items.map((i) => i.term)), ['Alpha', 'Beta']);
    await p.evaluate(() => window.app.runner.idle());
    assert.deepEqual(await p.evaluate(() => window.app.currentJob().items.map((i) => [i.status, i.errorKind])), [['failed', 'quota'], ['waiting', null]]);
    assert.equal(await walls(p), 1, 'the relay\'s refusal opens the wall');
  } finally {
    await context.close();
  }
});
