// The model client: error classes, the streamed reader, the relay pick, the two modes against the
// loopback stand-in, and the relay services.
import test, { mock } from 'node:test';
import assert from 'node:assert/strict';
import {
  classifyStatus, classifyError, LLMError, ERR, readEventStream, pickReachableRelay, relayCandidates, useRelay,
  endpoint, chatUrl, hostOf, isAccurateUsage, streamTerm, translateFields, extractTerms, fetchArticle, fetchUsage,
  listModels, buildTranslateMessages,
} from '../../web/js/llm/client.js';
import { startStandin, deadBase } from '../fixtures/standin.mjs';

const s = await startStandin();
test.after(() => s.close());

// nv:quota goes to the document; under node a plain event target stands in for it.
globalThis.document = new EventTarget();
const quotaEvents = [];
document.addEventListener('nv:quota', (e) => quotaEvents.push(e.detail));

const cat = { id: 'term', zh: '术语', en: 'Terms', promptZh: '### 定义\n一句话', promptEn: '### Definition\nOne sentence' };
const relayConfig = (extra = {}) => ({ keyMode: 'proxy', relayUrl: s.relayBase('main'), relayFallbacks: [], deviceId: 'dev-42', apiBaseUrl: s.providerBase('own'), model: 'm1', ...extra });
const ownConfig = (extra = {}) => ({ keyMode: 'persist', relayUrl: s.relayBase('main'), relayFallbacks: [], apiBaseUrl: s.providerBase('own'), model: 'own-model', deviceId: 'dev-42', ...extra });

test('classifyStatus: the tests in their order', () => {
  quotaEvents.length = 0;
  const quotaBody = JSON.stringify({ error: { type: 'quota_exceeded' }, quota: { used: 120, limit: 100 } });
  const cases = [
    [401, quotaBody, 'auth'], [403, '', 'auth'],
    [429, quotaBody, 'quota'], [429, 'QUOTA_EXCEEDED today', 'quota'], [200, 'quota_exceeded', 'quota'], [402, '', 'quota'],
    [429, '', 'rate_limit'], [429, 'slow down', 'rate_limit'],
    [404, '{"type":"not_found_error"}', 'upstream'], [400, 'model is no longer available', 'upstream'],
    [502, 'upstream_error', 'upstream'], [500, '{"base_resp":{"code" : 2069}}', 'upstream'],
    [400, 'The model gpt-9 was not found', 'upstream'], [400, 'model abc notfound', 'upstream'], [503, 'Model temporarily Unavailable', 'upstream'],
    [400, 'model "x" not found', 'server'], [500, '{"code":20690}', 'server'],
    [404, '', 'server'], [500, 'boom', 'server'], [503, '', 'server'], [418, 'teapot', 'server'],
  ];
  for (const [status, body, kind] of cases) {
    const e = classifyStatus(status, body);
    assert.ok(e instanceof LLMError);
    assert.equal(e.kind, kind, `${status} ${body}`);
    assert.equal(e.status, status);
  }
  assert.equal(classifyStatus(403, '').message, 'auth');
  assert.equal(classifyStatus(429, '').message, 'rate');
  assert.equal(classifyStatus(404, '').message, 'HTTP 404');
  assert.equal(classifyStatus(500, 'boom').message, 'boom');
  assert.deepEqual(classifyStatus(429, quotaBody).quota, { used: 120, limit: 100 });
  assert.deepEqual(classifyStatus(429, '{"quota":{"used":"7","limit":null},"e":"quota_exceeded"}').quota, { used: 7, limit: 0 });
  assert.equal(classifyStatus(429, 'quota_exceeded').quota, null);
  assert.equal(classifyStatus(402, '').quota, null);
  // one event per quota classification, with the figures when the body had them
  assert.equal(quotaEvents.length, 4 + 4);
  assert.deepEqual(quotaEvents[0], { kind: 'quota', quota: { used: 120, limit: 100 } });
  assert.deepEqual(quotaEvents[3], { kind: 'quota', quota: null });
});

test('classifyError', () => {
  const own = new LLMError(ERR.auth, 'x');
  assert.equal(classifyError(own), own);
  const abort = new Error('gone'); abort.name = 'AbortError';
  assert.deepEqual([classifyError(abort).kind, classifyError(abort).message], ['timeout', 'timeout']);
  assert.deepEqual([classifyError(new TypeError('fetch failed')).kind, classifyError(new TypeError('')).message], ['network', 'network']);
  assert.deepEqual([classifyError(new Error('odd')).kind, classifyError(new Error('odd')).message], ['server', 'odd']);
  assert.equal(classifyError(null).message, 'unknown');
});

// A Response whose body arrives in exactly these byte pieces.
const responseOf = (pieces) => new Response(new ReadableStream({
  start(c) { for (const p of pieces) c.enqueue(p); c.close(); },
}));

test('streamed reader: any split, CRLF, comments, junk, usage last wins, unterminated last line', async () => {
  const sse = [
    ': keep-alive\r\n',
    'data: {"choices":[{"delta":{"role":"assistant","content":null}}]}\r\n\r\n',
    'data:{"choices":[{"delta":{"content":"### 定义\\n"}}]}\n\n',
    'event: message\n',
    'data: not json at all\n\n',
    'data: {"choices":[{"delta":{"content":"中文😀"}}],"usage":{"total_tokens":1}}\r\n\r\n',
    '   data: {"choices":[{"text":" tail"}]}   \n',
    'data: {"choices":[],"usage":null}\n',
    'data: {"choices":[],"usage":{"prompt_tokens":3,"completion_tokens":4,"total_tokens":7}}\n',
    'data: [DONE]\n',
    'data: {"choices":[{"delta":{"content":"LOST"}}]}',
  ].join('');
  const bytes = Buffer.from(sse);
  const expected = '### 定义\n中文😀 tail';
  const check = async (pieces) => {
    const seen = [];
    const r = await readEventStream(responseOf(pieces), (raw) => seen.push(raw));
    assert.equal(r.raw, expected);
    assert.deepEqual(r.usage, { prompt_tokens: 3, completion_tokens: 4, total_tokens: 7 });
    assert.deepEqual(seen, ['### 定义\n', '### 定义\n中文😀', expected]);
  };
  for (let cut = 1; cut < bytes.length; cut++) await check([bytes.subarray(0, cut), bytes.subarray(cut)]);
  await check([...bytes].map((b) => Uint8Array.of(b)));
  // a listener that throws does not end the stream
  const r = await readEventStream(responseOf([bytes]), () => { throw new Error('view bug'); });
  assert.equal(r.raw, expected);
});

test('modes, candidates, chat URL and own-key endpoint rules', () => {
  assert.equal(useRelay({ keyMode: 'proxy', relayUrl: 'https://r/v1' }), true);
  assert.equal(useRelay({ keyMode: 'proxy', relayUrl: '  ' }), false);
  assert.equal(useRelay({ keyMode: 'persist', relayUrl: 'https://r/v1' }), false);
  assert.deepEqual(relayCandidates({ relayUrl: ' https://a/v1/ ', relayFallbacks: ['', 'https://b/v1//', 'https://a/v1', null, 7, 'https://c/v1'] }),
    ['https://a/v1', 'https://b/v1', 'https://c/v1']);
  assert.deepEqual(relayCandidates({}), []);
  assert.equal(chatUrl('https://x/v1/'), 'https://x/v1/chat/completions');
  for (const full of ['https://x/v1/chat/completions', 'https://x/v1/text/chatcompletion_v2', 'https://x/v1/completions', 'https://x/v1/messages']) assert.equal(chatUrl(full), full);
  assert.equal(endpoint({ apiBaseUrl: 'HTTPS://api.x.com/v1/' }), 'HTTPS://api.x.com/v1/chat/completions');
  const fails = [
    [{ apiBaseUrl: '' }, 'no base url'],
    [{ relayUrl: 'https://relay/v1' }, 'no base url'],
    [{ apiBaseUrl: 'api.x.com/v1' }, '地址必须以 http:// 或 https:// 开头：api.x.com/v1'],
    [{ apiBaseUrl: 'https://xxx.com/v1' }, '这个地址还是文档里的占位符，请换成真实地址：https://xxx.com/v1'],
    [{ apiBaseUrl: 'https://your-worker-name.dev/v1' }, /占位符/],
    [{ apiBaseUrl: 'https://<host>/v1' }, /占位符/],
    [{ apiBaseUrl: 'https://你的域名/v1' }, /占位符/],
    [{ apiBaseUrl: 'https://api.EXAMPLE.com/v1' }, /占位符/],
  ];
  for (const [config, message] of fails) assert.throws(() => endpoint(config), (e) => e.kind === 'no_key' && (message instanceof RegExp ? message.test(e.message) : e.message === message));
  assert.doesNotThrow(() => endpoint({ apiBaseUrl: 'https://xxxapi.com/v1' }));
  assert.equal(hostOf('http://127.0.0.1:8080/relay/v1'), '127.0.0.1:8080');
  assert.equal(hostOf('not a url'), 'not a url');
  assert.equal(isAccurateUsage({ prompt_tokens: 10, completion_tokens: 5, total_tokens: 15 }), true);
  assert.equal(isAccurateUsage({ prompt_tokens: 10, completion_tokens: 5, total_tokens: 16 }), false);
  assert.equal(isAccurateUsage({ completion_tokens: 5, total_tokens: 5 }), false);
  assert.equal(isAccurateUsage({ prompt_tokens: null, completion_tokens: 5, total_tokens: 5 }), false);
  assert.equal(isAccurateUsage(null), false);
});

// A fake fetch for the timing rules: `plan(url)` answers 'hang' (until aborted), 'fail' (a network
// failure) or a status number.
function fakeFetch(plan) {
  const calls = [];
  const fn = (url, init = {}) => {
    calls.push({ url: String(url), init });
    const what = plan(String(url));
    if (what === 'fail') return Promise.reject(new TypeError('fetch failed'));
    if (what === 'hang') {
      return new Promise((_, reject) => {
        const onAbort = () => { const e = new Error('aborted'); e.name = 'AbortError'; reject(e); };
        if (init.signal?.aborted) onAbort(); else init.signal?.addEventListener('abort', onAbort, { once: true });
      });
    }
    if (typeof what === 'function') return Promise.resolve(what());
    return Promise.resolve(new Response('{}', { status: what }));
  };
  fn.calls = calls;
  return fn;
}

async function withFakes(plan, body, now = 1e12) {
  const realFetch = globalThis.fetch;
  const f = fakeFetch(plan);
  globalThis.fetch = f;
  mock.timers.enable({ apis: ['setTimeout', 'Date'], now });
  try {
    await body(f);
  } finally {
    mock.timers.reset();
    globalThis.fetch = realFetch;
  }
}
const flush = async () => { for (let i = 0; i < 20; i++) await Promise.resolve(); };

test('relay pick: probe order, 404 is reachable, 5-second abort, 60-second reuse', async () => {
  const config = { keyMode: 'proxy', relayUrl: 'https://a.test/v1', relayFallbacks: ['https://b.test/v1', 'https://c.test/v1'] };
  await withFakes((u) => (u.startsWith('https://a.test') ? 'hang' : 404), async (f) => {
    const p = pickReachableRelay(config);
    await flush();
    assert.deepEqual(f.calls.map((c) => c.url), ['https://a.test/v1/health']);
    assert.equal(f.calls[0].init.cache, 'no-store');
    assert.equal(f.calls[0].init.headers, undefined);
    mock.timers.tick(4999);
    await flush();
    assert.equal(f.calls.length, 1);
    mock.timers.tick(1);
    assert.equal(await p, 'https://b.test/v1/chat/completions');
    assert.deepEqual(f.calls.map((c) => c.url), ['https://a.test/v1/health', 'https://b.test/v1/health']);
    // within 60 s: no probe
    mock.timers.tick(59999);
    assert.equal(await pickReachableRelay(config), 'https://b.test/v1/chat/completions');
    assert.equal(f.calls.length, 2);
    // a pick that is no longer a candidate is not used
    const p2 = pickReachableRelay({ relayUrl: 'https://c.test/v1' });
    assert.equal(await p2, 'https://c.test/v1/chat/completions');
    assert.equal(f.calls.length, 3);
  });
  await withFakes((u) => (u.startsWith('https://a.test') ? 'fail' : 200), async (f) => {
    assert.equal(await pickReachableRelay(config), 'https://b.test/v1/chat/completions');
    mock.timers.tick(60000);
    assert.equal(await pickReachableRelay(config), 'https://b.test/v1/chat/completions');
    assert.deepEqual(f.calls.map((c) => c.url.split('/')[2]), ['a.test', 'b.test', 'a.test', 'b.test']);
  }, 2e12);
  await withFakes(() => 'fail', async () => {
    await assert.rejects(pickReachableRelay({ relayUrl: 'https://d.test/v1', relayFallbacks: ['https://e.test:8443/v1'] }), (e) => e.kind === 'unreachable'
      && e.message === '中继全部不可达：d.test / e.test:8443（可能是 DNS 被污染）。应急办法：设置 → 「用自己的 Key」，填入 Key 直连（国内直连 MiniMax 实测 99ms）');
    await assert.rejects(pickReachableRelay({ relayUrl: '', relayFallbacks: [] }), (e) => e.kind === 'no_key' && e.message === 'no relay url');
  });
});

test('120-second limit and fetchUsage 5-second abort (injected time)', async () => {
  await withFakes(() => 'hang', async (f) => {
    const p = streamTerm({ term: 'x', category: cat, lang: 'zh', config: ownConfig({ apiBaseUrl: 'https://own.test/v1' }), secret: 'k' });
    await flush();
    assert.equal(f.calls.length, 1);
    mock.timers.tick(119999);
    await flush();
    mock.timers.tick(1);
    await assert.rejects(p, (e) => e.kind === 'timeout' && e.message === '请求超过 120 秒被中止');
  });
  await withFakes((u) => (u.includes('slow') ? 'hang' : () => new Response(JSON.stringify({ device: { todayTokens: 9 } }))), async (f) => {
    const p = fetchUsage({ relayUrl: 'https://slow.test/v1', relayFallbacks: ['https://fast.test/v1'], deviceId: 'd' });
    await flush();
    mock.timers.tick(5000);
    assert.deepEqual(await p, { todayTokens: 9 });
    assert.deepEqual(f.calls.map((c) => [c.url, c.init.headers['X-Device-Id']]), [['https://slow.test/v1/health', 'd'], ['https://fast.test/v1/health', 'd']]);
  });
});

test('relay mode: no key, no model, device id; result parsed with usage', async () => {
  s.reset();
  const deltas = [];
  const r = await streamTerm({ term: 'TCP', category: cat, lang: 'zh', config: relayConfig(), secret: 'sk-must-not-travel', onDelta: (raw) => deltas.push(raw) });
  assert.equal(r.error, null);
  assert.match(r.fields['定义'], /^TCP /);
  assert.ok(r.usage.total_tokens > 0);
  assert.ok(r.ms >= 0);
  assert.equal(deltas.at(-1), r.raw);
  const [probe, chat] = s.requests;
  assert.equal(probe.route, 'health');
  assert.equal(probe.headers['x-device-id'], undefined);
  assert.equal(chat.route, 'chat');
  assert.equal(chat.headers.authorization, undefined);
  assert.equal(chat.headers['x-device-id'], 'dev-42');
  assert.deepEqual(Object.keys(chat.json), ['messages', 'stream', 'stream_options', 'temperature', 'max_tokens']);
  assert.deepEqual([chat.json.stream, chat.json.stream_options, chat.json.temperature, chat.json.max_tokens], [true, { include_usage: true }, 0.6, 3000]);
  assert.ok(!JSON.stringify(s.requests).includes('sk-must-not-travel'));
});

test('own-key mode: key only to the own base; checks before any traffic', async () => {
  s.reset();
  s.configure('own', { key: 'sk-own' });
  const r = await streamTerm({ term: 'TCP', category: cat, lang: 'en', config: ownConfig(), secret: ' sk-own ', temperature: 0, maxTokens: 0 });
  assert.match(r.fields.Definition, /^TCP /);
  assert.equal(s.requests.length, 1);
  const [chat] = s.requests;
  assert.equal(chat.kind, 'provider');
  assert.equal(chat.headers.authorization, 'Bearer sk-own');
  assert.equal(chat.headers['x-device-id'], undefined);
  assert.deepEqual([chat.json.model, chat.json.temperature, chat.json.max_tokens], ['own-model', 0, 3000]);
  // an empty model is not sent
  await streamTerm({ term: 'TCP', category: cat, lang: 'en', config: ownConfig({ model: '' }), secret: 'sk-own' });
  assert.equal('model' in s.requests[1].json, false);

  s.reset();
  const fails = [
    [ownConfig(), '', 'missing key'],
    [relayConfig({ relayUrl: '' }), '', 'missing key'],
    [ownConfig({ apiBaseUrl: '' }), 'sk-own', 'no base url'],
    [ownConfig({ apiBaseUrl: 'ftp://x/v1' }), 'sk-own', /^地址必须以/],
  ];
  for (const [config, secret, message] of fails) {
    await assert.rejects(streamTerm({ term: 'x', category: cat, lang: 'zh', config, secret }),
      (e) => e.kind === 'no_key' && (message instanceof RegExp ? message.test(e.message) : e.message === message));
  }
  assert.equal(s.requests.length, 0);
});

test('answers that are results: rejected, no_template, parse', async () => {
  s.reset();
  s.script([{ reject: '不是可识别的术语' }, { text: '我不知道' }, { text: '### 定义\n\n### 案例\n#' }, { text: '### 定义\nok\n[REJECT] late refusal' }]);
  const call = () => streamTerm({ term: 'qz', category: cat, lang: 'zh', config: relayConfig() });
  const a = await call();
  assert.deepEqual([a.error, a.rejectReason, a.fields], ['rejected', '不是可识别的术语', {}]);
  assert.equal(a.raw, '[REJECT] 不是可识别的术语');
  assert.ok(a.usage);
  assert.deepEqual([(await call()).error, (await call()).error], ['no_template', 'parse']);
  const d = await call();
  assert.deepEqual([d.error, d.rejectReason, d.fields], ['rejected', 'late refusal', {}]);
});

test('failures through real HTTP', async () => {
  s.reset();
  quotaEvents.length = 0;
  const long = 'x'.repeat(300) + 'quota_exceeded';
  s.script([
    { status: 401, body: { error: { message: 'bad key' } } },
    { status: 429, body: { error: { type: 'quota_exceeded' }, quota: { used: 50, limit: 50 } } },
    { status: 429, body: long },
    { status: 503, body: '' },
    { status: 404, body: { error: { type: 'not_found_error', message: 'model gone' } } },
    { text: 'abcdefghijklmnopqrstuvwxyz', chunks: 6, abortAfter: 3 },
    { destroy: true },
  ]);
  const call = (config = relayConfig(), secret) => streamTerm({ term: 't', category: cat, lang: 'zh', config, secret }).then(() => null, (e) => e);
  const e1 = await call();
  assert.deepEqual([e1.kind, e1.status], ['auth', 401]);
  assert.match(e1.message, /bad key/);
  const e2 = await call();
  assert.deepEqual([e2.kind, e2.quota], ['quota', { used: 50, limit: 50 }]);
  assert.deepEqual(quotaEvents, [{ kind: 'quota', quota: { used: 50, limit: 50 } }]);
  const e3 = await call();
  assert.equal(e3.kind, 'rate_limit', 'quota_exceeded past the first 300 characters is not seen');
  assert.equal(e3.message.length, 300);
  const e4 = await call();
  assert.deepEqual([e4.kind, e4.message], ['server', 'HTTP 503']);
  assert.equal((await call()).kind, 'upstream');
  assert.equal((await call()).kind, 'network', 'a stream cut off mid-way');
  const e7 = await call();
  assert.equal(e7.kind, 'unreachable', 'relay picked, then the chat connection fails');
  assert.match(e7.message, new RegExp('^内置服务 127\\.0\\.0\\.1:' + s.port + ' 在当前网络连不上'));
  s.script({ destroy: true });
  const e8 = await call(ownConfig(), 'k');
  assert.deepEqual([e8.kind, e8.message], ['network', '连不上 127.0.0.1:' + s.port + '（地址写错 / 服务不存在 / 被跨域拦截 / 网络不通）']);
  // no relay answers its probe
  const dead = await deadBase();
  const e9 = await call(relayConfig({ relayUrl: dead, relayFallbacks: [await deadBase('relay', 'dead2')] }));
  assert.equal(e9.kind, 'unreachable');
  assert.match(e9.message, /^中继全部不可达：127\.0\.0\.1:\d+ \/ 127\.0\.0\.1:\d+（/);
  // the caller's signal aborts a hanging call as a timeout
  s.script({ hang: true });
  const ac = new AbortController();
  const pending = streamTerm({ term: 't', category: cat, lang: 'zh', config: relayConfig(), signal: ac.signal }).then(() => null, (e) => e);
  await s.waitFor((r) => r.route === 'chat' && r.status === 0 && !r.aborted);
  ac.abort();
  const e10 = await pending;
  assert.deepEqual([e10.kind, e10.message], ['timeout', '请求超过 120 秒被中止']);
});

test('translation and extraction calls', async () => {
  s.reset();
  const tr = await translateFields({ fields: { 定义: '一句话' }, toLang: 'en', targetHeadings: ['Definition'], config: relayConfig() });
  assert.deepEqual(Object.keys(tr.fields), ['Definition']);
  const chat = s.log({ route: 'chat' })[0];
  assert.deepEqual(chat.json.messages, buildTranslateMessages({ 定义: '一句话' }, 'en', ['Definition']));
  assert.deepEqual([chat.json.temperature, chat.json.max_tokens], [0.2, 3000]);
  s.script({ text: '<think>RAG | no</think>\n1. RAG | retrieval-augmented generation\n2. LoRA | low-rank adapters\n[REJECT] ignored here' });
  const ex = await extractTerms({ article: 'text', categoryLabel: 'Terms', lang: 'en', config: relayConfig() });
  assert.deepEqual(ex.terms.map((t) => t.term), ['RAG', 'LoRA']);
  assert.ok(ex.usage && ex.ms >= 0 && ex.raw.includes('RAG'));
  const ech = s.log({ route: 'chat' })[1];
  assert.deepEqual([ech.json.temperature, ech.json.max_tokens], [0.2, 1600]);
  assert.match(ech.json.messages[0].content, /at most 12 lines/);
});

test('page fetch through the relay', async () => {
  s.reset();
  const dead = await deadBase();
  s.setPage('https://news.test/a?b=1', { text: 'Article body', title: 'T', url: 'https://news.test/final' });
  const config = relayConfig({ relayUrl: dead, relayFallbacks: [s.relayBase('main'), s.relayBase('second')] });
  assert.deepEqual(await fetchArticle({ url: 'https://news.test/a?b=1', config }), { text: 'Article body', title: 'T', url: 'https://news.test/final' });
  const [req] = s.log({ route: 'fetch' });
  assert.equal(new URLSearchParams(req.query).get('url'), 'https://news.test/a?b=1');
  assert.equal(req.headers['x-device-id'], 'dev-42');
  // an error answer stops at once, without the next relay
  await assert.rejects(fetchArticle({ url: 'https://news.test/missing', config }), (e) => e.kind === 'server' && e.message === 'page not found');
  assert.equal(s.log({ route: 'fetch', name: 'second' }).length, 0);
  s.script([{ status: 429, body: {} }, { status: 200, body: { title: 'no text' } }], 'fetch');
  await assert.rejects(fetchArticle({ url: 'x', config }), (e) => e.kind === 'rate_limit' && e.message === 'HTTP 429');
  await assert.rejects(fetchArticle({ url: 'x', config }), (e) => e.kind === 'server' && e.message === 'empty body');
  await assert.rejects(fetchArticle({ url: 'x', config: relayConfig({ relayUrl: dead }) }), TypeError);
  await assert.rejects(fetchArticle({ url: 'x', config: { relayUrl: '' } }), (e) => e.kind === 'unreachable' && e.message === 'no relay configured');
});

test('usage record and model list', async () => {
  s.reset();
  s.setDevice({ todayTokens: 1234, tokenCap: 5000 });
  const dead = await deadBase();
  const usage = await fetchUsage(relayConfig({ relayUrl: dead, relayFallbacks: [s.relayBase('main')] }));
  assert.equal(usage.todayTokens, 1234);
  assert.equal(s.log({ route: 'health' })[0].headers['x-device-id'], 'dev-42');
  assert.equal(await fetchUsage({ relayUrl: '', relayFallbacks: [] }), null);
  s.script({ status: 500, body: 'down' }, 'health');
  assert.equal(await fetchUsage(relayConfig()), null);

  s.reset();
  assert.deepEqual(await listModels(relayConfig(), 'sk-x'), ['standin-small', 'standin-large']);
  assert.equal(s.requests[0].headers.authorization, undefined);
  s.configure('own', { key: 'sk-own', models: ['own-a'] });
  assert.deepEqual(await listModels(ownConfig(), 'sk-own'), ['own-a']);
  assert.equal(s.requests[1].headers.authorization, 'Bearer sk-own');
  s.script([{ status: 200, body: [{ name: 'n1' }, 'plain'] }, { status: 200, body: { models: [{ id: 'm' }] } }, { status: 500, body: 'x' }, { status: 200, body: { data: [] } }], 'models');
  assert.deepEqual(await listModels(relayConfig()), ['n1', 'plain']);
  assert.deepEqual(await listModels(relayConfig()), ['m']);
  await assert.rejects(listModels(relayConfig()), (e) => e.kind === 'server' && e.message === 'HTTP 500');
  await assert.rejects(listModels(relayConfig()), (e) => e.kind === 'parse');
  const before = s.requests.length;
  await assert.rejects(listModels({ keyMode: 'proxy', relayUrl: '' }), (e) => e.kind === 'no_key');
  await assert.rejects(listModels({ keyMode: 'persist', apiBaseUrl: '', relayUrl: s.relayBase() }, 'sk'), (e) => e.kind === 'no_key');
  assert.equal(s.requests.length, before);
});
