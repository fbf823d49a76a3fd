// The usage meter's and the allowance wall's rules on plain data and injected time: short figures, the
// meter's thresholds, freshness of the cached record, the wall's figures, and the cache's shared request.
import test from 'node:test';
import assert from 'node:assert/strict';
import {
  pctOf, shortNum, fullNum, meterLook, isFresh, exhaustedAt, wallFigures, FRESH_MS,
} from '../../web/js/ui/quota/rules.js';
import { createUsage } from '../../web/js/ui/quota/usage.js';
import { setLang } from '../../web/js/core/i18n.js';

test('short token figures and the share used', () => {
  for (const [n, text] of [[0, '0'], [999, '999'], [999.4, '999'], [1000, '1k'], [1499, '1k'], [1500, '2k'], [999999, '1000k'],
    [1000000, '1M'], [1500000, '1.5M'], [2000000, '2M'], [2049999, '2M'], [12340000, '12.3M']]) {
    assert.equal(shortNum(n), text, String(n));
  }
  for (const [used, cap, share] of [[5, 10, 0.5], [20, 10, 1], [-3, 10, 0], [5, 0, 0], [5, undefined, 0], [5, null, 0], [7000, 10000, 0.7]]) {
    assert.equal(pctOf(used, cap), share, `${used}/${cap}`);
  }
  assert.equal(fullNum(1234567, 'en'), '1,234,567');
  assert.equal(fullNum(200000, 'zh'), '200,000');
});

test('meter: hidden below 70 %, warning with the remaining tokens up to 95 %, then almost out', () => {
  setLang('en');
  try {
    const cases = [
      [{ todayTokens: 6999, tokenCap: 10000 }, null],
      [{ todayTokens: 7000, tokenCap: 10000 }, { cls: 'warn', text: '3k left', title: 'Daily allowance 7k/10k' }],
      [{ todayTokens: 9499, tokenCap: 10000 }, { cls: 'warn', text: '501 left', title: 'Daily allowance 9k/10k' }],
      [{ todayTokens: 9500, tokenCap: 10000 }, { cls: 'danger', text: 'Almost out', title: 'Daily allowance 10k/10k' }],
      [{ todayTokens: 2500000, tokenCap: 2000000 }, { cls: 'danger', text: 'Almost out', title: 'Daily allowance 2.5M/2M' }],
      [{ todayTokens: 9500 }, null],
      [{ todayTokens: 9500, tokenCap: 0 }, null],
      [null, null],
    ];
    for (const [record, look] of cases) assert.deepEqual(meterLook(record), look, JSON.stringify(record));
    setLang('zh');
    assert.deepEqual(meterLook({ todayTokens: 7000, tokenCap: 10000 }), { cls: 'warn', text: '额度剩 3k', title: '今日额度 7k/10k' });
  } finally {
    setLang('zh');
  }
});

test('freshness: a record blocks only within ten minutes of its arrival and only at the cap', () => {
  const at = 1_700_000_000_000;
  const full = { record: { todayTokens: 10000, tokenCap: 10000 }, at };
  const cases = [
    [full, at + 60_000, true],
    [full, at + FRESH_MS - 1, true],
    [full, at + FRESH_MS, false],
    [full, at + 11 * 60_000, false],
    [full, at - 1, false], // a clock set back never blocks
    [{ record: { todayTokens: 9999, tokenCap: 10000 }, at }, at + 1000, false],
    [{ record: { todayTokens: 12000, tokenCap: 10000 }, at }, at + 1000, true],
    [{ record: { todayTokens: 500, tokenCap: 0 }, at }, at + 1000, false],
    [null, at, false],
  ];
  for (const [cached, now, want] of cases) assert.equal(exhaustedAt(cached, now), want, `${JSON.stringify(cached)} at +${now - at}`);
  assert.equal(isFresh(undefined, at), false);
});

test('wall figures: the failure\'s quota, else the detail, else the cached record, else 0', () => {
  const rec = { todayTokens: 150, tokenCap: 200 };
  const cases = [
    [{ quota: { used: 210, limit: 200 } }, rec, { used: 210, cap: 200 }],
    [{ quota: { used: 0, limit: 0 } }, rec, { used: 150, cap: 200 }],
    [{ used: 90, cap: 100 }, rec, { used: 90, cap: 100 }],
    [{ quota: null }, rec, { used: 150, cap: 200 }],
    [{}, null, { used: 0, cap: 0 }],
    [undefined, { todayTokens: 5 }, { used: 5, cap: 0 }],
  ];
  for (const [detail, record, want] of cases) assert.deepEqual(wallFigures(detail, record), want, JSON.stringify(detail));
});

// A request the test answers by hand.
function manualFetch() {
  const calls = [];
  const fetch = () => new Promise((resolve, reject) => calls.push({ resolve, reject }));
  return { calls, fetch };
}

test('the cache: a refresh in flight is shared unless forced, failures keep the record, older answers lose', async () => {
  let clock = 1000;
  const drawn = [];
  const f = manualFetch();
  const u = createUsage({ fetch: f.fetch, now: () => clock, onRecord: (r) => drawn.push(r.todayTokens) });
  assert.equal(u.get(), null);

  const a = u.refresh();
  const b = u.refresh(false);
  assert.equal(a, b, 'the second refresh shares the first');
  assert.equal(f.calls.length, 1);
  f.calls[0].resolve({ todayTokens: 10, tokenCap: 100 });
  assert.deepEqual(await a, { todayTokens: 10, tokenCap: 100 });
  assert.equal(u.receivedAt(), 1000);
  assert.equal(u.busy(), false);

  // A forced refresh starts its own request; the slower, older one that ends later does not win.
  clock = 2000;
  const older = u.refresh();
  const newer = u.refresh(true);
  assert.equal(f.calls.length, 3);
  f.calls[2].resolve({ todayTokens: 30, tokenCap: 100 });
  await newer;
  f.calls[1].resolve({ todayTokens: 20, tokenCap: 100 });
  assert.deepEqual(await older, { todayTokens: 30, tokenCap: 100 });
  assert.deepEqual(drawn, [10, 30]);

  // Nothing, or a failure, leaves the record in place.
  const none = u.refresh();
  f.calls[3].resolve(null);
  assert.equal((await none).todayTokens, 30);
  const failed = u.refresh();
  f.calls[4].reject(new Error('offline'));
  assert.equal((await failed).todayTokens, 30);
  assert.equal(u.receivedAt(), 2000);

  // The guard follows the injected clock.
  const full = u.refresh(true);
  f.calls[5].resolve({ todayTokens: 100, tokenCap: 100 });
  await full;
  assert.equal(u.exhausted(), true);
  clock += FRESH_MS;
  assert.equal(u.exhausted(), false);
});

test('the event counter: the relay base\'s /event with the name and figures, nothing without an address, failures ignored', async () => {
  const { reportEvent } = await import('../../web/js/ui/quota/events.js');
  const { state } = await import('../../web/js/core/state.js');
  const sent = [];
  const realFetch = globalThis.fetch;
  try {
    globalThis.fetch = (url, init) => { sent.push({ url, ...init }); return Promise.reject(new TypeError('offline')); };
    for (const relayUrl of ['', '   ']) {
      state.config.relayUrl = relayUrl;
      reportEvent('quota_wall_shown', { used: 1, cap: 2 });
    }
    assert.equal(sent.length, 0);
    state.config.relayUrl = ' https://relay.test/v1// ';
    reportEvent('quota_wall_shown', { used: 10, cap: 20 });
    reportEvent('quota_wall_choice', null);
    assert.deepEqual(sent.map((r) => [r.url, r.method, r.headers['Content-Type'], r.keepalive, JSON.parse(r.body)]), [
      ['https://relay.test/v1/event', 'POST', 'application/json', true, { name: 'quota_wall_shown', meta: { used: 10, cap: 20 }, app: 'vesko', v: 1 }],
      ['https://relay.test/v1/event', 'POST', 'application/json', true, { name: 'quota_wall_choice', meta: {}, app: 'vesko', v: 1 }],
    ]);
    globalThis.fetch = () => { throw new Error('blocked'); };
    assert.doesNotThrow(() => reportEvent('quota_wall_choice', { choice: 'wait' }));
    await new Promise((r) => setImmediate(r)); // the rejected request above is caught, not left unhandled
  } finally {
    globalThis.fetch = realFetch;
    state.config.relayUrl = '';
  }
});
