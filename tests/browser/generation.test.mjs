// Real generation jobs in chromium against the loopback stand-in: the page's store on browser storage,
// the job runner, the model client over cross-origin HTTP with CORS preflights, streamed answers.
import test from 'node:test';
import assert from 'node:assert/strict';
import { startSuite } from '../lib/page-suite.mjs';

// A bare page with the hosts the generation code talks to; the modules are the page's own.
const PAGE = `<!doctype html><html lang="zh-CN"><head><meta charset="utf-8"><title>gen</title></head>
<body><div id="toast" role="status"></div><script type="module">
  const [store, st, gen, toastMod, overlay] = await Promise.all([import('./js/core/store.js'), import('./js/core/state.js'),
    import('./js/app.js'), import('./js/ui/toast.js'), import('./js/ui/overlay.js')]);
  // What the desktop start-up hands in: the page's toast and confirmation dialog.
  gen.useInterface({ toast: toastMod.toast, confirm: overlay.confirmDialog });
  await store.initStore();
  st.loadAll();
  const toasts = [];
  const box = document.getElementById('toast');
  new MutationObserver(() => toasts.push(box.textContent)).observe(box, { childList: true, characterData: true, subtree: true });
  const events = { delta: 0, generated: 0, quota: [] };
  window.addEventListener('nv:delta', () => { events.delta += 1; });
  document.addEventListener('nv:generated', () => { events.generated += 1; });
  document.addEventListener('nv:quota', (e) => events.quota.push(e.detail));
  const sleeps = [];
  // Backoff waits recorded and shortened; their lengths are checked under node on injected time.
  gen.runner.sleep = (ms) => { sleeps.push(ms); return new Promise((r) => setTimeout(r, 5)); };
  window.T = { store, st, gen, toasts, events, sleeps };
  window.ready = true;
</script></body></html>`;

const suite = await startSuite({ pages: { '/gen-test.html': PAGE }, standin: true });
const s = suite.standin;

// One page for every test (a chromium context costs seconds here); each test starts from an empty
// library, no job and fresh counters.
const { page: shared } = await suite.newPage();
await shared.goto(suite.url('gen-test.html'));
await shared.waitForFunction(() => window.ready === true);
async function freshPage() {
  await shared.evaluate(async () => {
    const { st, gen, toasts, events, sleeps } = window.T;
    gen.clearJob();
    await gen.runner.idle();
    st.state.terms = [];
    st.saveTerms();
    st.state.secret = '';
    toasts.length = 0;
    sleeps.length = 0;
    Object.assign(events, { delta: 0, generated: 0, quota: [] });
  });
  return { context: { close: async () => {} }, page: shared };
}

// Configures the page and runs one job to its end; answers what the page then holds.
function runJob(page, { terms, config, secret = '', categoryId = 'term' }) {
  return page.evaluate(async ({ terms, config, secret, categoryId }) => {
    const { st, gen, toasts, events, sleeps } = window.T;
    Object.assign(st.state.config, config);
    st.state.secret = secret;
    st.saveConfig();
    const job = gen.startJob(terms, categoryId);
    await gen.runner.idle();
    return {
      job: JSON.parse(JSON.stringify(job)),
      terms: st.state.terms.map((e) => ({ term: e.term, categoryId: e.categoryId, lang: e.lang, fields: e.fields, usage: e.usage, generationMs: e.generationMs })),
      stored: JSON.parse(localStorage.getItem('glossary_terms_v1') || '[]').map((e) => e.term),
      storedJob: JSON.parse(localStorage.getItem('glossary_job_v1') || 'null'),
      toasts: toasts.slice(),
      events: JSON.parse(JSON.stringify(events)),
      sleeps: sleeps.slice(),
      live: gen.live.size,
    };
  }, { terms, config, secret, categoryId });
}

const relay = (extra = {}) => ({ keyMode: 'proxy', relayUrl: s.relayBase('main'), relayFallbacks: [], deviceId: 'dev-b', language: 'zh', ...extra });

test('three terms stream into entries with usage and time; relay mode sends no key and no model', async () => {
  s.reset();
  s.script([{ match: 'TCP', text: '### 定义\nTCP 是传输控制协议，提供可靠的字节流。\n\n### 通俗解释\n像挂号信，丢了会重发。', chunks: 12, delayMs: 2 }]);
  const { context, page } = await freshPage();
  try {
    const r = await runJob(page, { terms: ['TCP', 'UDP', 'QUIC'], config: relay(), secret: 'sk-not-for-the-relay' });
    assert.deepEqual(r.job.items.map((i) => i.status), ['done', 'done', 'done']);
    assert.deepEqual(r.terms.map((e) => e.term).sort(), ['QUIC', 'TCP', 'UDP']);
    const tcp = r.terms.find((e) => e.term === 'TCP');
    assert.deepEqual(tcp.fields, { 定义: 'TCP 是传输控制协议，提供可靠的字节流。', 通俗解释: '像挂号信，丢了会重发。' });
    for (const e of r.terms) {
      assert.ok(e.usage && e.usage.total_tokens > 0, 'usage stored');
      assert.ok(typeof e.generationMs === 'number' && e.generationMs >= 0, 'time stored');
      assert.equal(e.lang, 'zh');
    }
    assert.deepEqual(r.stored.sort(), ['QUIC', 'TCP', 'UDP'], 'written to browser storage');
    assert.equal(r.storedJob.items.every((i) => i.materialized), true);
    assert.ok(r.events.delta >= 12, 'a delta event per streamed chunk');
    assert.equal(r.events.generated, 3);
    assert.equal(r.live, 0);
    assert.ok(r.toasts.includes('全部完成'));
    const chats = s.log({ route: 'chat' });
    assert.equal(chats.length, 3);
    assert.equal(s.log({ route: 'health' }).length, 1, 'one probe, then the pick is reused');
    for (const c of chats) {
      assert.equal(c.headers.authorization, undefined);
      assert.equal(c.headers['x-device-id'], 'dev-b');
      assert.equal('model' in c.json, false);
      assert.match(c.headers.origin, /^http:\/\/127\.0\.0\.1:/);
    }
    assert.ok(s.log({ route: 'preflight' }).length >= 1, 'the cross-origin POST was preflighted');
    assert.ok(!JSON.stringify(s.requests).includes('sk-not-for-the-relay'));
  } finally {
    await context.close();
  }
});

test('a [REJECT] answer fails its item as rejected and stores nothing', async () => {
  s.reset();
  s.script([{ match: 'Zorblax', reject: '不是可识别的术语' }]);
  const { context, page } = await freshPage();
  try {
    const r = await runJob(page, { terms: ['Zorblax', 'Kafka'], config: relay() });
    assert.deepEqual(r.job.items.map((i) => [i.term, i.status, i.errorKind]), [['Zorblax', 'failed', 'rejected'], ['Kafka', 'done', null]]);
    assert.equal(r.job.items[0].error, '模型认为这不是可识别的术语，已拒绝生成：不是可识别的术语');
    assert.deepEqual(r.terms.map((e) => e.term), ['Kafka']);
    assert.deepEqual(r.stored, ['Kafka']);
    assert.equal(s.log({ route: 'chat' }).length, 2, 'the refusal is not retried');
    assert.ok(r.toasts.includes('完成，1 条失败'));
    // the failed items as a download
    const [download] = await Promise.all([page.waitForEvent('download'), page.evaluate(() => window.T.gen.exportFailedList())]);
    assert.equal(download.suggestedFilename(), 'vesko-failed.txt');
    const fs = await import('node:fs');
    assert.equal(fs.readFileSync(await download.path(), 'utf8'), 'Zorblax\trejected\t模型认为这不是可识别的术语，已拒绝生成：不是可识别的术语');
  } finally {
    await context.close();
  }
});

test('a 429 quota answer stops the job and opens the allowance event', async () => {
  s.reset();
  s.script([{ match: 'Second', status: 429, body: { error: { type: 'quota_exceeded', message: 'daily allowance used' }, quota: { used: 200, limit: 200 } } }]);
  const { context, page } = await freshPage();
  try {
    const r = await runJob(page, { terms: ['First', 'Second', 'Third'], config: relay() });
    assert.deepEqual(r.job.items.map((i) => i.status), ['done', 'failed', 'waiting']);
    assert.deepEqual([r.job.aborted, r.job.paused, r.job.abortReason], [true, true, 'quota']);
    assert.equal(r.job.items[1].error, '额度或余额不足，已中止整批；可改用「用自己的 Key」');
    assert.deepEqual(r.events.quota, [{ kind: 'quota', quota: { used: 200, limit: 200 } }]);
    assert.equal(s.log({ route: 'chat' }).length, 2);
    assert.deepEqual(r.terms.map((e) => e.term), ['First']);
  } finally {
    await context.close();
  }
});

test('three 503 answers then a success: four calls, one entry', async () => {
  s.reset();
  s.script([{ status: 503, body: 'upstream busy', times: 3 }]);
  const { context, page } = await freshPage();
  try {
    const r = await runJob(page, { terms: ['Redis'], config: relay() });
    assert.equal(s.log({ route: 'chat' }).length, 4);
    assert.deepEqual([r.job.items[0].status, r.job.items[0].attempts], ['done', 4]);
    assert.deepEqual(r.sleeps, [1000, 2000, 4000]);
    assert.deepEqual(r.terms.map((e) => e.term), ['Redis']);
  } finally {
    await context.close();
  }
});

test('own-key mode sends the key only to the own base address', async () => {
  s.reset();
  s.configure('own', { key: 'sk-own-123' });
  const { context, page } = await freshPage();
  try {
    const config = { keyMode: 'persist', relayUrl: s.relayBase('main'), relayFallbacks: [s.relayBase('spare')], apiBaseUrl: s.providerBase('own'), model: 'own-model', language: 'en' };
    const r = await runJob(page, { terms: ['Docker', 'Podman'], config, secret: 'sk-own-123' });
    assert.deepEqual(r.job.items.map((i) => i.status), ['done', 'done']);
    assert.ok(r.terms.every((e) => e.lang === 'en' && 'Definition' in e.fields));
    const real = s.requests.filter((q) => q.route !== 'preflight');
    assert.equal(real.length, 2);
    for (const q of real) {
      assert.deepEqual([q.kind, q.name, q.route], ['provider', 'own', 'chat']);
      assert.equal(q.headers.authorization, 'Bearer sk-own-123');
      assert.equal(q.json.model, 'own-model');
      assert.equal(q.headers['x-device-id'], undefined);
    }
    assert.equal(s.log({ kind: 'relay' }).length, 0, 'nothing went to a relay');
    // without an own base address nothing is sent at all, the relay address notwithstanding
    const r2 = await runJob(page, { terms: ['Nomad'], config: { apiBaseUrl: '' }, secret: 'sk-own-123' });
    assert.deepEqual([r2.job.items[0].status, r2.job.items[0].errorKind, r2.job.abortReason], ['failed', 'no_key', 'no_key']);
    assert.equal(s.requests.filter((q) => q.route !== 'preflight').length, 2);
  } finally {
    await context.close();
  }
});

test('regeneration asks first, then rewrites the viewed language and keeps the other version', async () => {
  s.reset();
  const { page } = await freshPage();
  const id = await page.evaluate((base) => {
    const { st } = window.T;
    Object.assign(st.state.config, { keyMode: 'proxy', relayUrl: base, relayFallbacks: [], language: 'zh' });
    const e = st.addTerm({ term: 'Kafka', categoryId: 'term', lang: 'zh', fields: { 定义: '旧的中文' } });
    st.setTermVersion(e.id, 'en', { Definition: 'old English' }, {});
    st.saveTerms();
    return e.id;
  }, s.relayBase('main'));
  // declined: nothing happens
  await page.evaluate((id) => { window.T.pending = window.T.gen.regenTerm(id, 'en'); }, id);
  await page.waitForSelector('dialog.modal-dialog');
  assert.equal(await page.textContent('.modal-head'), '将用 AI 重新生成这条词条？');
  assert.equal(await page.textContent('.modal-body'), 'Kafka');
  await page.click('.modal-foot .btn-ghost');
  assert.equal(await page.evaluate(() => window.T.pending), null);
  assert.equal(s.log({ route: 'chat' }).length, 0);
  // confirmed: the English version is regenerated, the Chinese one stays
  await page.evaluate((id) => { window.T.pending = window.T.gen.regenTerm(id, 'en'); }, id);
  await page.waitForSelector('dialog.modal-dialog');
  await page.click('.modal-foot .btn-primary');
  const r = await page.evaluate(async (id) => {
    const { st, gen } = window.T;
    await window.T.pending;
    await gen.runner.idle();
    const e = st.findById(id);
    return { lang: e.lang, en: e.versions.en, zh: e.versions.zh, count: st.state.terms.length };
  }, id);
  const [chat] = s.log({ route: 'chat' });
  assert.match(chat.json.messages[1].content, /^Produce the entry for "Kafka"/);
  assert.equal(r.lang, 'en');
  assert.match(r.en.Definition, /^Kafka is a term/);
  assert.deepEqual(r.zh, { 定义: '旧的中文' });
  assert.equal(r.count, 1);
});
