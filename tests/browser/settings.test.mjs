// The settings dialog of the real desktop page in chromium against the stand-in's relay and providers:
// the first run, the doors into the dialog, its navigation, the model group (relay address and status,
// own provider, key and model list), the interface, the categories and their prompts, data and sync, and
// the diagnostics.
import test from 'node:test';
import assert from 'node:assert/strict';
import {
  startSuite, openSeeded, K, entryRecord, pageErrors, recordToasts, waitToast, toastsOf, timersRun, frames,
} from '../lib/page-suite.mjs';
import { quotaBody } from '../fixtures/standin.mjs';

const suite = await startSuite({ standin: true });
const s = suite.standin;
const { context, page } = await suite.newPage();
await recordToasts(context);
// Every page of the context counts its short timers (up to a second) from its first script on, so that
// `timersRun` can wait for the start-up's own ones too.
await context.addInitScript(() => {
  const pending = new Set();
  const set = window.setTimeout.bind(window);
  const clear = window.clearTimeout.bind(window);
  window.__timers = pending;
  window.setTimeout = (fn, ms, ...args) => {
    if (!(Number(ms) <= 1000) || typeof fn !== 'function') return set(fn, ms, ...args);
    const id = set(() => { pending.delete(id); fn(...args); }, ms);
    pending.add(id);
    return id;
  };
  window.clearTimeout = (id) => { pending.delete(id); clear(id); };
});

const DLG = '.modal--settings';
const SECRET_KEY = 'glossary_secret_v1';

const relay = (name, extra = {}) => ({ keyMode: 'proxy', relayUrl: s.relayBase(name), deviceId: 'dev-' + name, language: 'zh', theme: 'light', guideStyle: 'off', ...extra });

// Loads the desktop page on `seed` (the interface state says the first run is over unless `ui` says
// otherwise) and makes the controller and the dialog reachable as window.app and window.settings.
async function open({ config = relay('main'), ui = { seenSetup: true }, terms = [], extra = {} } = {}) {
  s.reset();
  await openSeeded(page, suite, { seed: { [K.terms]: terms, [K.config]: config, [K.ui]: ui, ...extra } });
  await page.waitForSelector('#sidebar .cat');
  await page.evaluate(async () => {
    window.app = await import('/js/app.js');
    window.settings = await import('/js/ui/settings.js');
    window.__toasts.length = 0;
  });
  const since = page.consoleLines.length;
  return () => pageErrors(page, since);
}

const openAt = (group, opts) => page.evaluate(([g, o]) => { window.settings.openSettings(g, o); }, [group, opts]);
const shownGroup = () => page.$eval(`${DLG} .settings-nav-item.on`, (t) => t.dataset.settingsTab);
const panel = (id) => `${DLG} #settings-panel-${id}`;
const stored = (key) => page.evaluate((k) => JSON.parse(localStorage.getItem(k)), key);
const setField = async (sel, value) => {
  await page.fill(sel, value);
  await page.$eval(sel, (f) => f.dispatchEvent(new Event('change', { bubbles: true })));
};
const generate = (terms, cat = 'term') => page.evaluate(async ([t, c]) => {
  await window.app.startJob(t, c);
  await window.app.runner.idle();
  return window.app.currentJob().items.map((i) => i.status);
}, [terms, cat]);

test('the first run opens the dialog once, at the model group, and never again after a reload', async () => {
  const errors = await open({ config: { guideStyle: 'off' }, ui: {} });
  await page.waitForSelector(DLG);
  assert.equal(await shownGroup(), 'model');
  assert.equal((await stored(K.ui)).seenSetup, true);
  // With no relay the status row says so and nothing is asked of anyone.
  assert.equal(await page.textContent(`${panel('model')} .svc-status`), '没有配置中继地址');
  await page.click(`${DLG} .modal-foot .btn-primary`);
  assert.equal(await page.$(DLG), null);

  await page.reload();
  await page.waitForSelector('#sidebar .cat');
  // Every short timer of the start-up has run: the first-run opening would have been one of them.
  await timersRun(page);
  assert.equal(await page.$(DLG), null);
  assert.deepEqual(s.log({ route: 'health' }), []);
  assert.deepEqual(errors(), []);
});

test('the gear button and the comma open and close it; the tabs carry their ids and roles, and the arrows wrap', async () => {
  const errors = await open();
  await page.click('#btn-settings');
  await page.waitForSelector(DLG);
  await page.focus('#settings-tab-quota');
  await page.keyboard.press(',');
  assert.equal(await page.$(DLG), null);
  await page.keyboard.press(',');
  await page.waitForSelector(DLG);
  const tabs = await page.$$eval(`${DLG} .settings-nav-item`, (ts) => ts.map((t) => [t.id, t.getAttribute('role'), t.getAttribute('aria-controls'), t.dataset.settingsTab]));
  assert.deepEqual(tabs.map((t) => t[3]), ['quota', 'model', 'ui', 'prompts', 'data', 'about']);
  for (const [id, role, controls, tab] of tabs) assert.deepEqual([id, role, controls], ['settings-tab-' + tab, 'tab', 'settings-panel-' + tab]);
  assert.equal(await page.$eval(`${DLG} .settings-nav`, (n) => [n.getAttribute('role'), n.getAttribute('aria-label')].join()), 'tablist,设置分组');
  assert.equal(await page.$eval(panel('data'), (p) => [p.getAttribute('role'), p.getAttribute('aria-labelledby'), p.getAttribute('aria-hidden')].join()), 'tabpanel,settings-tab-data,true');

  // Arrow keys move along the tabs and wrap at both ends.
  await page.focus('#settings-tab-quota');
  for (const [key, want] of [['ArrowUp', 'about'], ['ArrowDown', 'quota'], ['ArrowDown', 'model'], ['ArrowUp', 'quota']]) {
    await page.keyboard.press(key);
    assert.equal(await shownGroup(), want, key);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'settings-tab-' + want);
  }
  assert.equal(await page.$eval('#settings-tab-quota', (t) => [t.getAttribute('aria-selected'), t.tabIndex].join()), 'true,0');
  assert.equal(await page.$eval('#settings-tab-model', (t) => [t.getAttribute('aria-selected'), t.tabIndex].join()), 'false,-1');

  // An unknown group keeps the last one; the comma (outside a field) closes it.
  await page.click('#settings-tab-about');
  await openAt('nonsense');
  assert.equal(await shownGroup(), 'about');
  await page.focus('#settings-tab-about');
  await page.keyboard.press(',');
  assert.equal(await page.$(DLG), null);
  await page.click('#btn-settings');
  assert.equal(await shownGroup(), 'about');
  await page.keyboard.press('Escape');
  assert.equal(await page.$(DLG), null);
  assert.deepEqual(errors(), []);
});

test('the meter opens the usage group; the wall\'s own-key choice opens the model group in own-key mode on its key field, and the job goes on with that key', async () => {
  const errors = await open({ config: relay('q') });
  s.configure('own', { key: 'sk-own-1' });
  s.setDevice({ todayTokens: 9800, tokenCap: 10000 });
  await page.evaluate(async () => (await import('/js/ui/quota-ui.js')).refreshQuota(true));
  await page.click('.topbar-actions > .usage-chip');
  await page.waitForSelector(DLG);
  assert.equal(await shownGroup(), 'quota');
  assert.equal(await page.textContent(`${DLG} [data-q-num="tok"]`), '9,800 / 10,000');
  await page.keyboard.press('Escape');

  s.script([{ match: 'Beta', status: 429, body: quotaBody(10000, 10000) }]);
  assert.deepEqual(await generate(['Alpha', 'Beta']), ['done', 'failed']);
  await page.click('.quota-wall .modal-foot .btn-primary');
  await page.waitForFunction(() => document.activeElement && document.activeElement.type === 'password');
  assert.equal(await shownGroup(), 'model');
  assert.equal(await page.$eval(`${panel('model')} .seg button.on`, (b) => b.dataset.value), 'persist');
  assert.equal((await stored(K.config)).keyMode, 'persist');

  await setField(`${panel('model')} .model-own input[type=url]`, s.providerBase('own'));
  await page.fill(`${panel('model')} input[type=password]`, '  sk-own-1 ');
  await page.keyboard.press('Tab');
  await waitToast(page, '已保存');
  await page.keyboard.press('Escape');
  const before = s.log({ route: 'chat' }).length;
  await page.evaluate(async () => { window.app.retryFailed(); await window.app.runner.idle(); });
  const calls = s.log({ route: 'chat' }).slice(before);
  assert.deepEqual(calls.map((c) => [c.kind, c.name, c.headers.authorization]), [['provider', 'own', 'Bearer sk-own-1']]);
  assert.equal(await page.evaluate(() => window.app.state.terms.map((e) => e.term).sort().join()), 'Alpha,Beta');
  assert.equal(await page.$$eval('.modal.quota-wall', (w) => w.length), 0);
  assert.deepEqual(errors(), []);
});

test('a relay address typed in the dialog is checked, kept and used by generation and sync; its status is kept for a minute', async () => {
  const errors = await open({ config: { guideStyle: 'off', deviceId: 'dev-r' } });
  await openAt('model');
  const address = `${panel('model')} .model-relay input[type=url]`;
  await setField(address, 'http://relay.example.org/v1');
  await waitToast(page, '中继地址必须以 https:// 开头（本机地址可以用 http://）');
  assert.equal((await stored(K.config)).relayUrl ?? '', '');

  await setField(address, '  ' + s.relayBase('r') + '// ');
  await waitToast(page, '已保存中继地址');
  assert.equal((await stored(K.config)).relayUrl, s.relayBase('r'));
  assert.equal(await page.inputValue(address), s.relayBase('r'));
  await page.waitForFunction(() => document.querySelector('.svc-status').textContent === '✓ 连接正常，服务可用');
  const checks = () => s.log({ route: 'health' }).filter((r) => !r.headers['x-device-id']).length;
  const afterFirst = checks();

  // A second opening within the minute shows the result without asking again; a later one asks.
  await page.keyboard.press('Escape');
  await openAt('model');
  assert.equal(await page.textContent('.svc-status'), '✓ 连接正常，服务可用');
  await timersRun(page);
  // A check would have begun by now, and it marks its button at once.
  assert.equal(await page.textContent(`${panel('model')} .model-relay .btn`), '检测');
  assert.equal(await page.textContent('.svc-status'), '✓ 连接正常，服务可用');
  await page.evaluate(() => { const real = Date.now.bind(Date); Date.now = () => real() + 61000; });
  await openAt('model');
  await page.waitForFunction(() => document.querySelector('.svc-status').textContent === '✓ 连接正常，服务可用');
  await s.waitFor(() => checks() >= afterFirst + 3);
  await page.keyboard.press('Escape');

  assert.deepEqual(await generate(['Redis']), ['done']);
  assert.deepEqual(s.log({ route: 'chat' }).map((c) => [c.kind, c.name]), [['relay', 'r']]);
  await openAt('data');
  await page.click(`${panel('data')} .btn-primary:has-text("生成同步码")`);
  await page.waitForFunction(() => window.__toasts.some((t) => t.startsWith('同步完成：↑1 条')));
  assert.match(await page.textContent('.sync-code'), /^[A-Z0-9]{4}( [A-Z0-9]{4}){5}$/);
  assert.deepEqual([...new Set(s.log({ route: 'sync' }).map((r) => r.name))], ['r']);
  assert.deepEqual(errors(), []);
});

test('own provider: presets, the key kept or removed by the mode, the model list in its three shapes, and the next generation with that model', async () => {
  const errors = await open({ config: relay('main') });
  s.configure('own', { key: 'sk-live' });
  await openAt('model');
  await page.click(`${panel('model')} .seg button[data-value=persist]`);
  assert.deepEqual(await toastsOf(page), [], 'switching without a key says nothing');
  const own = `${panel('model')} .model-own`;

  // A preset sets the base address.
  await page.click(`${own} .provider-chips .chip:has-text("DeepSeek")`);
  await waitToast(page, 'DeepSeek · https://api.deepseek.com/v1（记得点「拉取模型」验证）');
  assert.equal((await stored(K.config)).apiBaseUrl, 'https://api.deepseek.com/v1');
  await setField(`${own} input[type=url]`, ' ');
  assert.equal((await stored(K.config)).apiBaseUrl, 'https://api.minimaxi.com/v1', 'an empty base falls back to the default');
  await setField(`${own} input[type=url]`, s.providerBase('own'));

  // Without a key nothing is fetched.
  await page.click(`${own} button:has-text("拉取模型")`);
  assert.equal(await page.textContent(`${own} .test-note`), '请先填入你自己的 API Key，再点「拉取模型」');
  assert.equal(await page.evaluate(() => document.activeElement.type), 'password');
  assert.deepEqual(s.log({ route: 'models' }), []);

  await setField(`${own} input[type=password]`, 'sk-live');
  await page.click(`${own} button:has-text("测试连接")`);
  await page.waitForFunction((sel) => document.querySelector(sel).textContent.startsWith('✓'), `${own} .test-note`);
  assert.equal(await page.textContent(`${own} .test-note`), '✓ 连接正常 · 2');
  assert.equal(s.log({ route: 'models' })[0].headers.authorization, 'Bearer sk-live');

  const shapes = [
    [{ status: 200, body: [{ id: 'm-one' }, { id: 'm-two' }] }, ['m-one', 'm-two']],
    [{ status: 200, body: { data: [{ id: 'd-one' }, { name: 'd-two' }] } }, ['d-one', 'd-two']],
    [{ status: 200, body: { models: ['x-one', { name: 'x-two' }] } }, ['x-one', 'x-two']],
  ];
  for (const [step, names] of shapes) {
    s.script([step], 'models');
    await page.click(`${own} button:has-text("拉取模型")`);
    await page.waitForFunction((sel) => /^[✓✗]/.test(document.querySelector(sel).textContent), `${own} .test-note`);
    assert.equal(await page.textContent(`${own} .test-note`), `✓ 已拉取 2 个模型 · 当前 ${names[0]}`);
    assert.deepEqual(await page.$$eval(`${own} .model-list option`, (o) => o.map((x) => x.value)), names);
  }
  await page.selectOption(`${own} .model-list select`, 'x-two');
  assert.equal(await page.inputValue(`${own} input[type=text]`), 'x-two');
  assert.equal((await stored(K.config)).model, 'x-two');

  // Failures are lines in the dialog.
  for (const [step, line] of [
    [{ status: 200, body: { data: [] } }, '✗ 这个地址没有返回有效的 /health'],
    [{ status: 503, body: 'down' }, '✗ HTTP 503'],
  ]) {
    s.script([step], 'models');
    await page.click(`${own} button:has-text("测试连接")`);
    await page.waitForFunction(([sel, l]) => document.querySelector(sel).textContent === l, [`${own} .test-note`, line]);
  }

  await page.keyboard.press('Escape');
  assert.deepEqual(await generate(['Kafka']), ['done']);
  const chat = s.log({ route: 'chat' });
  assert.deepEqual(chat.map((c) => [c.kind, c.name, c.headers.authorization, c.json.model]), [['provider', 'own', 'Bearer sk-live', 'x-two']]);

  // Back to the relay: the stored key goes, and the user is told; the mode's key field is empty after.
  await openAt('model');
  await page.click(`${panel('model')} .seg button[data-value=proxy]`);
  await waitToast(page, '已清除本机保存的 Key（切回内置免费额度）');
  assert.equal(await page.evaluate((k) => localStorage.getItem(k), SECRET_KEY), null);
  assert.equal(await page.evaluate(() => window.app.state.secret), '');
  await page.click(`${panel('model')} .seg button[data-value=persist]`);
  assert.equal(await page.inputValue(`${own} input[type=password]`), '');
  assert.deepEqual(errors(), []);
});

test('a stored legacy "session" mode reads as "persist" with its key kept; clearing the key keeps the mode', async () => {
  await page.goto(suite.url('/blank.html'));
  await page.evaluate((k) => sessionStorage.setItem(k, 'sk-tab'), SECRET_KEY);
  const errors = await open({ config: relay('main', { keyMode: 'session', apiBaseUrl: s.providerBase('own') }) });
  await openAt('model');
  assert.equal(await page.$eval(`${panel('model')} .seg button.on`, (b) => b.dataset.value), 'persist');
  assert.equal(await page.inputValue(`${panel('model')} input[type=password]`), 'sk-tab');
  assert.equal((await stored(K.config)).keyMode, 'persist');
  assert.equal(await page.evaluate((k) => localStorage.getItem(k), SECRET_KEY), 'sk-tab');

  await setField(`${panel('model')} input[type=password]`, '   ');
  assert.equal(await page.evaluate((k) => localStorage.getItem(k), SECRET_KEY), null);
  assert.equal((await stored(K.config)).keyMode, 'persist');
  await page.evaluate((k) => sessionStorage.removeItem(k), SECRET_KEY);
  assert.deepEqual(errors(), []);
});

test('language and theme redraw the page and the dialog; the guide can be turned off and on with its style', async () => {
  const errors = await open({ config: relay('main', { guideStyle: 'sketch' }) });
  await openAt('ui');
  await page.click(`${panel('ui')} .seg button[data-value=en]`);
  await page.waitForFunction(() => document.querySelector('#dlg-title').textContent === 'Settings');
  assert.equal(await shownGroup(), 'ui');
  assert.equal(await page.textContent('#settings-tab-data'), 'Data');
  assert.equal(await page.evaluate(() => document.documentElement.lang), 'en');
  assert.equal(await page.textContent('#brand-slogan'), 'Understand, not just look up');
  await page.click(`${panel('ui')} .seg button[data-value=dark]`);
  assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'dark');
  assert.equal((await stored(K.config)).theme, 'dark');

  const guide = panel('ui');
  await page.click(`${guide} button[data-value=off]`);
  assert.deepEqual([(await stored(K.config)).guideStyle, (await stored(K.config)).guideLast], ['off', 'sketch']);
  assert.equal(await page.$eval(`${panel('ui')} .seg button[data-value=card]`, (b) => b.closest('.row').hidden), true);
  await page.click(`${guide} button[data-value=on]`);
  assert.equal((await stored(K.config)).guideStyle, 'sketch');
  await page.click(`${panel('ui')} .seg button[data-value=card]`);
  assert.deepEqual([(await stored(K.config)).guideStyle, (await stored(K.config)).guideLast], ['card', 'card']);
  await page.click(`${panel('ui')} .seg button[data-value=zh]`);
  await page.waitForFunction(() => document.querySelector('#dlg-title').textContent === '设置');
  assert.deepEqual(errors(), []);
});

test('categories: an edited prompt reaches the model; adding, renaming and deleting, with the name clash on deletion', async () => {
  const terms = [
    entryRecord('t1', 'Kafka'), entryRecord('t2', 'Kafka (Terms)'),
    entryRecord('c1', 'Kafka', 'custom_aaaaaa'), entryRecord('c2', 'Flink', 'custom_aaaaaa'),
  ];
  const cats = [{ id: 'custom_aaaaaa', zh: '流处理', en: 'Streams', icon: 'star', custom: true, promptZh: '### 定义\n一句话', promptEn: '### Definition\nOne' }];
  const errors = await open({ terms, extra: { [K.categories]: cats, [K.ui]: { seenSetup: true, composerCategory: 'custom_aaaaaa' } } });
  await openAt('prompts');
  const P = panel('prompts');
  await page.click(`${P} .tabs button[data-cat=custom_aaaaaa]`);
  await setField(`${P} textarea`, '### 定义\n一句话\n\n### 出处\n标记-PROMPT-EDITED');
  await page.keyboard.press('Escape');
  assert.deepEqual(await generate(['Storm'], 'custom_aaaaaa'), ['done']);
  assert.match(s.log({ route: 'chat' })[0].json.messages[0].content, /标记-PROMPT-EDITED/);

  // Renaming: to its own name changes nothing, to another category's name is refused, in the other
  // language the same name is allowed.
  await openAt('prompts');
  const name = `${P} .row input[type=text]`;
  await setField(name, '术语');
  await waitToast(page, '已经有同名分类了');
  assert.equal(await page.inputValue(name), '流处理');
  await setField(name, 'Terms');
  assert.equal(await page.textContent(`${P} .tabs button[data-cat=custom_aaaaaa]`), 'Terms');
  await setField(name, '');
  await waitToast(page, '分类名不能为空');
  assert.equal(await page.inputValue(name), 'Terms');

  // Adding: a duplicate is refused; a new one gets a fresh id and the templates, and becomes the edited one.
  const add = `${P} input[placeholder="新分类名称"]`;
  await page.fill(add, '单词');
  await page.press(add, 'Enter');
  await waitToast(page, '已经有同名分类了');
  await page.fill(add, '论文');
  await page.click(`${P} button:has-text("+ 新增分类")`);
  await waitToast(page, '已新增分类「论文」');
  const added = (await stored(K.categories)).find((c) => c.zh === '论文');
  assert.match(added.id, /^custom_[0-9a-f]{6}$/);
  assert.deepEqual([added.en, added.custom, added.icon, added.promptEn.split('\n')[0]], ['论文', true, 'star', '### Definition']);
  assert.equal(await page.$eval(`${P} .tabs button.on`, (b) => b.dataset.cat), added.id);

  // Deleting, cancelled: the dialog comes back at the group, nothing changed.
  await page.click(`${P} .tabs button[data-cat=custom_aaaaaa]`);
  await page.click(`${P} .btn-danger:has-text("删除分类")`);
  await page.click('.modal--confirm .btn-ghost');
  await page.waitForSelector(DLG);
  assert.equal(await shownGroup(), 'prompts');
  assert.equal((await stored(K.categories)).some((c) => c.id === 'custom_aaaaaa'), true);

  // Confirmed: the entries move to "term" with a new change time; a name "term" holds is renamed with the
  // old category's name, numbered while that is taken too.
  await page.click(`${P} .tabs button[data-cat=custom_aaaaaa]`);
  await page.click(`${P} .btn-danger:has-text("删除分类")`);
  await page.click('.modal--confirm .btn-danger-solid');
  await waitToast(page, '分类已删除');
  await page.waitForSelector(DLG);
  const list = (await stored(K.terms)).map((e) => [e.id.length > 3 ? 'new' : e.id, e.term, e.categoryId, e.updatedAt > '2025']).sort();
  assert.deepEqual(list, [
    ['c1', 'Kafka (Terms) 2', 'term', true], ['c2', 'Flink', 'term', true],
    ['new', 'Storm', 'term', true],
    ['t1', 'Kafka', 'term', false], ['t2', 'Kafka (Terms)', 'term', false],
  ]);
  assert.equal((await stored(K.ui)).composerCategory, 'term');
  assert.equal((await stored(K.categories)).some((c) => c.id === 'custom_aaaaaa'), false);
  // Every later save still lands.
  assert.deepEqual(await generate(['Pulsar']), ['done']);
  assert.deepEqual(errors(), []);
});

test('data and sync: a manual backup of an empty library, the restore asked first; a sync code made, pasted and unlinked, and the reports of a pass', async () => {
  const errors = await open({ config: relay('main') });
  await openAt('data');
  const D = panel('data');
  assert.equal(await page.$eval(`${D} button:has-text("恢复上一版")`, (b) => b.disabled), true);
  await page.click(`${D} button:has-text("立即备份")`);
  await waitToast(page, '已备份 0 条词条');
  assert.equal((await stored('glossary_snapshot_v1')).label, 'manual');
  await page.click(`${D} button:has-text("恢复上一版")`);
  await page.waitForSelector('.modal--confirm');
  await page.click('.modal--confirm .btn-ghost');
  await page.waitForSelector(DLG);
  assert.equal(await shownGroup(), 'data');

  // Pasting: 15 characters are refused, a code with spaces and hyphens is taken and a pass runs.
  const paste = `${D} input[placeholder="或粘贴已有的同步码…"]`;
  await page.fill(paste, 'abcd-efgh ijkl-mno');
  await page.click(`${D} button:has-text("使用")`);
  await waitToast(page, '同步码太短（至少 16 位）');
  await page.fill(paste, 'abcd-efgh ijkl-mnop');
  await page.click(`${D} button:has-text("使用")`);
  await page.waitForFunction(() => window.__toasts.some((t) => t.startsWith('同步完成：')));
  await page.waitForFunction(() => document.querySelector('.sync-code').textContent === 'ABCD EFGH IJKL MNOP');
  assert.equal(s.log({ route: 'sync' })[0].headers['x-sync-token'], 'ABCDEFGHIJKLMNOP');
  assert.notEqual(await page.textContent(`${D} .sync-grid .sync-row b`), '—', 'the last pass\'s time');

  // The diagnostics: eleven lines, the code masked, no key.
  await page.evaluate(() => { window.app.state.secret = 'sk-never-shown'; });
  const diag = await page.evaluate(async () => (await import('/js/ui/settings/about.js')).diagnostics());
  const lines = diag.split('\n');
  assert.deepEqual(lines.map((l) => l.split('=')[0]), ['build', 'env', 'sw', 'relay', 'store', 'terms', 'token', 'cursor', 'lastSync', 'lastError', 'ua']);
  assert.equal(lines[0], 'build=v0.2.0 · release');
  assert.equal(lines[1], 'env=Browser');
  assert.equal(lines[4], 'store=ls');
  assert.equal(lines[6], 'token=ABCD EFGH…');
  assert.doesNotMatch(diag, /IJKL|ABCDEFGH|sk-never-shown/);
  await page.evaluate(() => { window.app.state.secret = ''; });

  // A failing pass reports its reason; unlinking asks first. The page's own sync tick (eight seconds
  // after start, on the real clock) may run a pass of its own in this stretch on a slow machine, so the
  // relay fails two passes: whichever of them the tick takes, the pass asked for here fails too.
  s.script([{ status: 500, body: { error: 'relay down' }, times: 2 }], 'sync');
  await page.click(`${D} button:has-text("立即同步")`);
  await page.waitForFunction(() => window.__toasts.some((t) => t.startsWith('同步失败：')));
  await page.click(`${D} .btn-danger:has-text("解除同步")`);
  await page.click('.modal--confirm .btn-danger-solid');
  await page.waitForSelector(DLG);
  assert.equal(await page.textContent(`${D} .sync-code`), '还没有同步码');
  assert.equal((await stored('glossary_sync_v1')).token, '');
  await page.click(`${D} button:has-text("立即同步")`);
  await waitToast(page, '同步失败：还没设置同步码');
  await frames(page);
  assert.deepEqual(errors(), []);
});

test('every network check ends on its own: a relay and a provider that never answer, on the page\'s clock', async () => {
  const { context: ctx, page: p } = await suite.newPage();
  try {
    s.reset();
    s.configure('mute', { health: { hang: true } });
    await p.clock.install();
    await openSeeded(p, suite, { seed: { [K.config]: relay('mute', { apiBaseUrl: s.providerBase('mute') }), [K.ui]: { seenSetup: true } } });
    await p.waitForSelector('#sidebar .cat');
    await p.evaluate(async () => (await import('/js/ui/settings.js')).openSettings('about'));
    const plainHealth = () => s.log({ route: 'health', name: 'mute' }).filter((r) => !r.headers['x-device-id']);
    await p.clock.runFor(100);
    // The model group's status check and the about group's relay test are both waiting on the relay.
    await s.waitFor(() => plainHealth().length >= 2);
    assert.equal(await p.textContent('#settings-panel-about .kv b:last-of-type'), '检测中…');
    await p.clock.runFor(6000);
    await p.waitForFunction(() => document.querySelector('#settings-panel-about .kv b:last-of-type').textContent !== '检测中…');
    assert.equal(await p.textContent('#settings-panel-about .kv b:last-of-type'), '✗ 6 秒无响应');
    await p.waitForFunction(() => document.querySelector('.svc-status').textContent === '状态异常');
    assert.equal(await p.getAttribute('.svc-status', 'title'), '全部不可达：' + new URL(s.relayBase('mute')).host + ' 无响应');

    // The model list gives up after eight seconds.
    await p.evaluate(async () => (await import('/js/ui/settings.js')).openSettings('model', { ownKey: true }));
    await p.fill('.model-own input[type=password]', 'sk-x');
    s.script([{ hang: true }], 'models');
    await p.click('.model-own button:has-text("测试连接")');
    await s.waitFor((r) => r.route === 'models');
    await p.clock.runFor(8000);
    await p.waitForFunction(() => document.querySelector('.model-own .test-note').textContent.startsWith('✗'));
    assert.equal(await p.textContent('.model-own .test-note'), '✗ 8 秒无响应（服务不可达 / DNS 被污染）');
    assert.equal(await p.$eval('.model-own button:nth-of-type(2)', (b) => b.disabled), false);
  } finally {
    await ctx.close();
  }
});
