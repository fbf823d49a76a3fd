// The page's sync ticks in chromium (browser storage, the relay played by the loopback stand-in). The
// page's timers are caught by an injected clock as the start-up arms them, and fired by the test: no
// request without a code; a tick that pulls reloads `state` and redraws without losing the selection or an
// open edit draft; a failed tick is logged without the code and shows nothing.
import test from 'node:test';
import assert from 'node:assert/strict';
import { startSuite, entryRecord, T0 } from '../lib/page-suite.mjs';

const CODE = 'QRSTUVWXYZ23456789ABCDEF';
const entry = (id, term, text, at = T0) => entryRecord(id, term, 'term', { 定义: text }, { createdAt: at, updatedAt: at });

const suite = await startSuite({ standin: true });
const s = suite.standin;

// A fresh profile on `seed` (storage key -> value). The page's 8 s and 5 min timers are held, not run: the
// test fires them.
async function open(seed) {
  s.reset();
  const { context, page } = await suite.newPage();
  await context.addInitScript((seed) => {
    localStorage.clear();
    for (const [k, v] of Object.entries(seed)) localStorage.setItem(k, JSON.stringify(v));
    window.__held = [];
    const later = window.setTimeout.bind(window);
    const every = window.setInterval.bind(window);
    window.setTimeout = (fn, ms, ...a) => (ms === 8000 ? window.__held.push({ kind: 'once', ms, fn }) : later(fn, ms, ...a));
    window.setInterval = (fn, ms, ...a) => (ms === 300000 ? window.__held.push({ kind: 'every', ms, fn }) : every(fn, ms, ...a));
  }, seed);
  await page.goto(suite.url('index.html'));
  await page.waitForFunction(() => window.__held.length === 2 && !!document.querySelector('#sidebar .cat'));
  await page.evaluate(async () => { window.app = await import('/js/app.js'); });
  return { context, page, fire: (i) => page.evaluate((i) => window.__held[i].fn(), i) };
}

// Another device pushing entries under the code.
async function push(entries) {
  const ops = entries.map((e) => ({ tbl: 'terms', id: e.id, data: e, updated_at: e.updatedAt, deleted_at: null }));
  const r = await fetch(s.relayBase('main') + '/sync', {
    method: 'POST', headers: { 'Content-Type': 'application/json', 'X-Sync-Token': CODE }, body: JSON.stringify({ since: 0, ops }),
  });
  assert.equal(r.status, 200);
}

const seedOf = ({ token = CODE, terms = [entry('a', 'Alpha', 'alpha'), entry('b', 'Beta', 'beta')], ui = {} } = {}) => ({
  glossary_terms_v1: terms,
  glossary_config_v1: { keyMode: 'proxy', relayUrl: s.relayBase('main'), relayFallbacks: [], deviceId: 'dev-tick', language: 'zh', theme: 'light' },
  glossary_ui_v1: { seenSetup: true, expanded: { term: true }, ...ui },
  ...(token ? { glossary_sync_v1: { token, lastSeq: 0 } } : {}),
});

test('the ticks are armed at start: once after 8 s, then every 5 minutes; without a code they send nothing', async () => {
  const { context, page, fire } = await open(seedOf({ token: null }));
  try {
    assert.deepEqual(await page.evaluate(() => window.__held.map((h) => [h.kind, h.ms])), [['once', 8000], ['every', 300000]]);
    assert.equal(await fire(0), null);
    assert.equal(await fire(1), null);
    assert.deepEqual(s.log({ route: 'sync' }), []);
  } finally {
    await context.close();
  }
});

test('a tick that pulls redraws the page and keeps the selection, an open edit draft and a search', async () => {
  const { context, page, fire } = await open(seedOf({ ui: { selectedId: 'a' } }));
  try {
    await page.click('#result .detail-actions .btn-primary');
    const area = page.locator('#edit-form textarea[data-field="定义"]');
    await area.click();
    await area.press('End');
    await area.pressSequentially('，草稿');
    // another device adds an entry and edits Beta
    await push([entry('r', 'Remote', 'from elsewhere', '2024-03-02T00:00:00.000Z'), entry('b', 'Beta', 'beta elsewhere', '2024-03-02T00:00:00.000Z')]);
    const r = await fire(0);
    assert.deepEqual([r.ok, r.pulled], [true, 2], JSON.stringify(r));
    const sidebar = await page.$$eval('#sidebar .item .t', (ts) => ts.map((t) => t.textContent).sort());
    assert.deepEqual(sidebar, ['Alpha', 'Beta', 'Remote'], 'the page was redrawn from the reloaded state');
    assert.equal(await page.evaluate(() => window.app.state.terms.find((t) => t.id === 'b').fields.定义), 'beta elsewhere');
    assert.equal(await page.evaluate(() => window.app.state.ui.selectedId), 'a');
    assert.equal(await area.inputValue(), 'alpha，草稿', 'the draft is still there');
    await area.pressSequentially('续');
    await page.click('#edit-form .btn-primary');
    assert.equal(await page.evaluate(() => window.app.state.terms.find((t) => t.id === 'a').fields.定义), 'alpha，草稿续');
    // the saved edit goes with the next tick
    const r2 = await fire(1);
    assert.equal(r2.pushed, 1);
    assert.equal(s.log({ route: 'sync' }).at(-1).json.ops[0].data.fields.定义, 'alpha，草稿续');
    // a search in progress stays, and its results take in what the pass pulled
    await page.evaluate(() => { window.app.state.ui.keyword = 'elsewhere'; window.app.render(); });
    await push([entry('r2', 'Remote 2', 'also from elsewhere', '2024-03-03T00:00:00.000Z')]);
    assert.equal((await fire(1)).pulled, 1);
    assert.equal(await page.evaluate(() => window.app.state.ui.keyword), 'elsewhere');
    assert.match(await page.textContent('#result'), /Remote 2/);
    assert.deepEqual(page.consoleLines.filter((l) => /pageerror|render error/.test(l)), []);
  } finally {
    await context.close();
  }
});

test('a failed tick is logged without the code and shows nothing', async () => {
  const { context, page, fire } = await open(seedOf());
  try {
    s.script([{ status: 502, body: { error: { message: 'upstream refused ' + CODE } } }], 'sync');
    const r = await fire(0);
    assert.deepEqual([r.ok, r.reason], [false, 'failed']);
    const line = await page.waitForConsole(/\[sync\] tick 失败/);
    assert.match(line, /upstream refused/);
    assert.ok(!page.consoleLines.some((l) => l.includes(CODE)), 'the code is in no console line');
    assert.equal((await page.textContent('#toast')).trim(), '');
    assert.equal(await page.evaluate(() => JSON.parse(localStorage.getItem('glossary_sync_v1')).lastError), 'upstream refused ••••');
  } finally {
    await context.close();
  }
});
