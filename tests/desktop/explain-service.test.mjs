// The real `norvane --service` serving its loopback API: under Xvfb (health through curl, lookup of a
// seeded entry, a wrong token, two instances side by side, SIGTERM and the idle exit; explain and save
// answered by the real page, whose model calls go to the loopback stand-in), and with no display at all
// (health, lookup, and explain and save answered `no_webview` at once).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { startXvfb, windowsNamed } from '../lib/xvfb.mjs';
import { makeSandbox, launchNorvane, stopAll, runProgram, sql, until } from '../lib/norvane.mjs';
import { handshakePath, readHandshake, request, entry, seedEntries, relayConfig } from '../lib/explain-service.mjs';
import { startStandin } from '../fixtures/standin.mjs';
import { PROJECT_VERSION } from '../lib/version.mjs';

let xvfb;
const sandboxes = [];

before(async () => {
  xvfb = await startXvfb();
});

after(async () => {
  await stopAll();
  if (xvfb) await xvfb.stop();
  for (const s of sandboxes) s.cleanup();
});

function sandbox() {
  const s = makeSandbox('vesko-explain-');
  sandboxes.push(s);
  return s;
}

// A headless norvane on `s` (several may share one sandbox), once its service serves.
async function start(s, { display = xvfb.display, env = {}, args = [] } = {}) {
  const n = await launchNorvane({ sandbox: s, args: ['--service', ...args], display, env });
  assert.equal(readHandshake(s).port, n.port);
  return n;
}

const seeded = [
  entry('e-api', 'API', { 定义: '应用程序编程接口', 通俗解释: '程序之间约好的说话方式', 案例: 'fetch()' }),
  entry('e-cache', 'Cache', {}, { categoryId: 'abbr', versions: { en: { fields: { Definition: 'A fast store' } } } }),
];

test('health through curl, lookup of a seeded entry, a wrong token, and SIGTERM removing the handshake', async () => {
  const s = sandbox();
  await seedEntries(s, seeded);
  const { proc, port, token, handshake } = await start(s);
  assert.deepEqual(Object.keys(handshake), ['pid', 'port', 'protocol', 'startedAt', 'token', 'version']);
  assert.equal(handshake.pid, proc.pid);
  assert.equal(fs.statSync(handshakePath(s)).mode & 0o777, 0o600);
  assert.ok(!proc.output().includes(token), 'the token never appears in the log');

  const curl = await runProgram('curl', ['-s', '-i', '-H', `X-Vesko-Token: ${token}`, `http://127.0.0.1:${port}/v1/health`]);
  assert.equal(curl.code, 0, curl.stderr);
  const [head, body] = curl.stdout.split('\r\n\r\n');
  assert.match(head, /^HTTP\/1\.1 200 OK\r\nContent-Type: application\/json; charset=utf-8\r\nContent-Length: (\d+)\r\nConnection: close$/);
  assert.equal(Number(/Content-Length: (\d+)/.exec(head)[1]), Buffer.byteLength(body));
  const health = JSON.parse(body);
  assert.deepEqual({ ...health, at: 'x' }, { app: 'vesko', at: 'x', ok: true, pid: proc.pid, protocol: 1, terms: 2, version: PROJECT_VERSION });

  const hit = await request(port, 'POST', '/v1/lookup', { token, body: { text: ' api ' } });
  assert.equal(hit.text,
    '{"cached":true,"definition":"应用程序编程接口","example":"fetch()","hit":true,"id":"e-api","ok":true,' +
    '"plain":"程序之间约好的说话方式","source":"local","term":"API"}');
  const fromVersion = await request(port, 'POST', '/v1/lookup', { token, body: { text: 'CACHE', lang: 'en' } });
  assert.equal(fromVersion.json.definition, 'A fast store');
  const explained = await request(port, 'POST', '/v1/explain', { token, body: { text: 'API', allowCloud: false } });
  assert.equal(explained.json.source, 'local');
  assert.equal(explained.json.truncated, false);

  const wrong = await request(port, 'GET', '/v1/health', { token: token.replace(/.$/, (c) => (c === '0' ? '1' : '0')) });
  assert.equal(wrong.status, 401);
  assert.equal(wrong.text, '{"kind":"auth","message":"token 不对（Vesko 重启过？重新读 explain.json）","ok":false}');
  assert.equal((await request(port, 'GET', '/v1/health')).status, 401);

  const { code } = await proc.stop();
  assert.equal(code, 0);
  assert.ok(!fs.existsSync(handshakePath(s)), 'explain.json is removed at exit');
});

test('the real page answers: explain of an unknown term through the model, asdf refused, a save that lookup then finds', async () => {
  const model = await startStandin();
  try {
    const s = sandbox();
    await seedEntries(s, seeded, { config: relayConfig(model.relayBase('desk')) });
    const { proc, port, token } = await start(s);
    // The first hand-off after a headless start waits until the page listens.
    const long = { token, timeout: 60000 };

    const r = await request(port, 'POST', '/v1/explain', { ...long, body: { text: ' Kubernetes ', mode: 'auto', lang: 'zh' } });
    assert.equal(r.status, 200, r.text);
    const { usage, ms, ...rest } = r.json;
    assert.deepEqual(rest, {
      ok: true, term: 'Kubernetes', cached: false, source: 'cloud', lang: 'zh', mode: 'term', suspicious: false,
      definition: 'Kubernetes 是一个用于测试的术语，表示一种明确的技术概念。',
      plain: '把 Kubernetes 想成一个工具箱：需要时拿出来用，用完放回去。',
      example: '团队在项目里使用 Kubernetes 来整理工作流程。',
    }, proc.output());
    assert.ok(usage.total_tokens > 0 && Number.isFinite(ms));
    const chats = model.log({ route: 'chat' });
    assert.equal(chats.length, 1);
    assert.equal(chats[0].headers.origin, 'norvane://localhost');
    assert.equal(chats[0].headers['x-device-id'], 'desktop-test');
    assert.match(chats[0].json.messages.at(-1).content, /直接输出「Kubernetes」的词条/);

    const refused = await request(port, 'POST', '/v1/explain', { ...long, body: { text: 'asdf', lang: 'en' } });
    assert.equal(refused.text, '{"kind":"sanity","message":"This does not look like an explainable term.","ok":false}');
    assert.equal(model.log({ route: 'chat' }).length, 1, 'no model call for asdf');

    const saved = await request(port, 'POST', '/v1/save', {
      ...long, body: { term: ' 向量数据库 ', fields: { 定义: '存放向量并按相似度检索的数据库', 通俗解释: '按意思找东西的仓库' }, lang: 'zh', categoryId: 'term' },
    });
    assert.equal(saved.status, 200);
    assert.equal(saved.json.ok, true, saved.text);
    assert.equal(saved.json.term, '向量数据库');
    // Answered after the write: the row is in vesko.db at once.
    const [term, cat, lang, fields] = sql(s.dbPath, `SELECT term, category_id, lang, fields FROM terms WHERE id='${saved.json.id.replace(/'/g, "''")}' AND deleted_at IS NULL`).split('|');
    assert.deepEqual([term, cat, lang, JSON.parse(fields)], ['向量数据库', 'term', 'zh', { 定义: '存放向量并按相似度检索的数据库', 通俗解释: '按意思找东西的仓库' }]);
    const hit = await request(port, 'POST', '/v1/lookup', { token, body: { text: '向量数据库' } });
    assert.equal(hit.text, `{"cached":true,"definition":"存放向量并按相似度检索的数据库","example":null,"hit":true,"id":"${saved.json.id}","ok":true,` +
      '"plain":"按意思找东西的仓库","source":"local","term":"向量数据库"}');
    const bad = await request(port, 'POST', '/v1/save', { ...long, body: { term: 'Broken', fields: ['not', 'a', 'map'] } });
    assert.equal(bad.json.kind, 'bad_request');
    assert.equal((await request(port, 'GET', '/v1/health', { token })).json.terms, 3);
    await proc.stop();
  } finally {
    await model.close();
  }
});

// The page's interface state as written through to vesko.db.
const uiRow = (s) => {
  const v = sql(s.dbPath, "SELECT value FROM kv WHERE key='glossary_ui_v1'");
  return v ? JSON.parse(v) : null;
};

test('the real page opens the start-up entry and the entries that /v1/open names', async () => {
  const s = sandbox();
  await seedEntries(s, seeded);
  const { proc, port, token } = await start(s, { args: ['--term=e-cache'] });
  assert.ok(await until(() => uiRow(s)?.selectedId === 'e-cache', 20000), JSON.stringify(uiRow(s)) + proc.output());
  const opened = await request(port, 'POST', '/v1/open', { token, body: { termId: 'e-api' } });
  assert.equal(opened.text, '{"focused":true,"ok":true,"termId":"e-api"}');
  assert.ok(await until(() => uiRow(s)?.selectedId === 'e-api', 20000), JSON.stringify(uiRow(s)));
  await request(port, 'POST', '/v1/open', { token, body: { termId: 'no-such-entry' } });
  // The page takes events in order, and the open event went out before its answer: once the page has
  // answered a later save (refused, so it writes nothing), it has handled the open.
  const barrier = await request(port, 'POST', '/v1/save', { token, timeout: 60000, body: { term: 'Broken', fields: ['not', 'a', 'map'] } });
  assert.equal(barrier.json.kind, 'bad_request');
  assert.equal(uiRow(s).selectedId, 'e-api', 'an unknown id changes nothing');
  await proc.stop();

  const other = await start(s, { args: ['--term=missing-id'] });
  await other.proc.waitFor(/CONSOLE \w+ \[explain\] --term 指定的词条不存在：missing-id$/, 20000);
  await other.proc.stop();
});

test('two instances side by side each answer with their own token; the first exit leaves the second its file', async () => {
  const s = sandbox();
  const a = await start(s);
  const b = await start(s);
  assert.notEqual(a.port, b.port);
  assert.notEqual(a.token, b.token);
  assert.equal(readHandshake(s).token, b.token, 'the file describes the newest instance');
  for (const [inst, other] of [[a, b], [b, a]]) {
    const ok = await request(inst.port, 'GET', '/v1/health', { token: inst.token });
    assert.equal(ok.status, 200);
    assert.equal(ok.json.pid, inst.proc.pid);
    assert.equal((await request(inst.port, 'GET', '/v1/health', { token: other.token })).status, 401);
  }
  await a.proc.stop();
  assert.equal(readHandshake(s).token, b.token, 'the older instance does not remove the newer one\'s file');
  assert.equal((await request(b.port, 'GET', '/v1/health', { token: b.token })).status, 200);
  await b.proc.stop();
  assert.ok(!fs.existsSync(handshakePath(s)));
});

test('a headless instance with a short idle limit exits by itself', async () => {
  // The watchdog's limit itself, and that requests keep an instance alive, are shown on a clock of the
  // test's own in the native service tests; here the real program ends itself and cleans up.
  const s = sandbox();
  const { proc, port } = await start(s, { env: { NORVANE_TEST_IDLE_MS: '1500', NORVANE_TEST_WATCH_MS: '200' } });
  assert.equal((await request(port, 'GET', '/v1/health', { token: 'wrong' })).status, 401);
  let timer;
  const { code } = await Promise.race([proc.exited, new Promise((r) => { timer = setTimeout(() => r({ code: 'hung' }), 30000); })]);
  clearTimeout(timer);
  assert.equal(code, 0);
  assert.ok(proc.lines.includes('[vesko] 无界面服务空闲 5 分钟，退出'), proc.output());
  assert.ok(!fs.existsSync(handshakePath(s)));
});

test('/v1/open brings the window of a headless instance forward', async () => {
  // That the watchdog then stops watching is shown on the test's clock in the native service tests.
  const s = sandbox();
  const { proc, port, token } = await start(s);
  assert.deepEqual(windowsNamed(xvfb.display).filter((w) => w.mapped), [], 'headless: no window shown');
  const opened = await request(port, 'POST', '/v1/open', { token, body: {} });
  assert.equal(opened.text, '{"focused":true,"ok":true}');
  assert.ok(await until(() => windowsNamed(xvfb.display).some((w) => w.mapped), 20000), proc.output());
  assert.equal((await request(port, 'GET', '/v1/health', { token })).status, 200);
  await proc.stop();
});

test('without any display: health and lookup are served, explain and save answer no_webview at once', async () => {
  const s = sandbox();
  await seedEntries(s, seeded);
  // The hand-off would wait ten minutes for a page: answered at once, the requests need no such wait.
  const { proc, port, token } = await start(s, { display: null, env: { NORVANE_TEST_REPLY_MS: '600000' } });
  assert.equal((await request(port, 'GET', '/v1/health', { token })).json.terms, 2);
  assert.equal((await request(port, 'POST', '/v1/lookup', { token, body: { text: 'API' } })).json.id, 'e-api');
  for (const [route, body] of [['/v1/explain', { text: 'something unknown' }], ['/v1/save', { term: 'New', fields: {} }]]) {
    const r = await request(port, 'POST', route, { token, body, timeout: 30000 });
    assert.equal(r.status, 200);
    assert.equal(r.json.ok, false);
    assert.equal(r.json.kind, 'no_webview');
    assert.match(r.json.message, /^页面不可用：/);
  }
  const opened = await request(port, 'POST', '/v1/open', { token, body: { termId: 'e-api' } });
  assert.equal(opened.text, '{"focused":true,"ok":true,"termId":"e-api"}');
  await proc.stop();
  assert.ok(!fs.existsSync(handshakePath(s)));
});
