// vesko with the real norvane beside it, under Xvfb: with no service running the client starts a
// headless norvane itself, detached from its own output, and then looks up, explains and saves through
// it (the page's model calls go to the loopback stand-in); the reference MCP client drives `vesko mcp`
// against the same real service.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { bin } from '../lib/env.mjs';
import { startXvfb } from '../lib/xvfb.mjs';
import { makeSandbox, runProgram, stopPid, holdWriteLock, sql } from '../lib/norvane.mjs';
import { entry, seedEntries, relayConfig } from '../lib/explain-service.mjs';
import { startStandin } from '../fixtures/standin.mjs';
import { PROJECT_VERSION } from '../lib/version.mjs';

let xvfb;
let model;
const sandboxes = [];
const started = new Set();

before(async () => {
  xvfb = await startXvfb();
  model = await startStandin();
});

after(async () => {
  for (const pid of started) await stopPid(pid);
  if (model) await model.close();
  if (xvfb) await xvfb.stop();
  for (const s of sandboxes) s.cleanup();
});

const seeded = [
  entry('e-api', 'API', { 定义: '应用程序编程接口', 通俗解释: '程序之间约好的说话方式', 案例: 'fetch()' }),
  entry('e-rag', 'RAG', { 定义: '检索增强生成' }),
];

async function sandbox() {
  const s = makeSandbox('vesko-real-');
  sandboxes.push(s);
  await seedEntries(s, seeded, { config: relayConfig(model.relayBase(path.basename(s.root))) });
  // A hand-off that the page never answers ends well before the client's own limit.
  s.veskoEnv = s.env({ DISPLAY: xvfb.display, NORVANE_TEST_REPLY_MS: '30000' });
  return s;
}

const vesko = (s, args, opts = {}) => runProgram(bin('vesko'), args, { env: s.veskoEnv, cwd: s.root, timeout: 60000, ...opts });

function exists(pid) {
  try { process.kill(pid, 0); return true; } catch { return false; }
}

// The norvane that vesko started, found through the handshake file it wrote.
function startedBy(s) {
  const hs = JSON.parse(fs.readFileSync(path.join(s.appDir, 'explain.json'), 'utf8'));
  started.add(hs.pid);
  return hs.pid;
}

test('with no service running, vesko health starts a detached headless norvane; lookup and explain go through it', async () => {
  const s = await sandbox();
  // The client's own start-up poll bounds the wait: an answer at all means norvane answered within it.
  const r = await vesko(s, ['health']);
  assert.equal(r.code, 0, r.stderr);
  assert.equal(r.stderr, '');
  // Standard output holds the health answer and nothing else: none of norvane's log lines.
  const health = JSON.parse(r.stdout);
  assert.deepEqual({ ...health, at: 'x', pid: 0 }, { app: 'vesko', at: 'x', ok: true, pid: 0, protocol: 1, terms: 2, version: PROJECT_VERSION });
  const pid = startedBy(s);
  assert.equal(health.pid, pid);

  // The started program runs on after vesko ended, headless, with its streams on the null device, and
  // with a web-view folder of its own.
  assert.ok(exists(pid));
  assert.equal(fs.readlinkSync(`/proc/${pid}/exe`), fs.realpathSync(bin('norvane')));
  assert.deepEqual(fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').slice(1, -1), ['--service']);
  for (const fd of [0, 1, 2]) assert.equal(fs.readlinkSync(`/proc/${pid}/fd/${fd}`), '/dev/null');
  const environ = fs.readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0');
  assert.ok(environ.includes(`WEBVIEW2_USER_DATA_FOLDER=${path.join(s.appDir, 'wv2-service')}`));
  assert.equal(fs.statSync(s.appDir).mode & 0o777, 0o700);

  // A live service is used as it is: nothing new is started.
  const again = await vesko(s, ['health']);
  assert.equal(JSON.parse(again.stdout).pid, pid);

  const rows = [
    [['lookup', 'api'], 0, 'API\n定义：应用程序编程接口\n通俗解释：程序之间约好的说话方式\n例子：fetch()\n'],
    [['lookup', '没有的词'], 0, '词库里没有「没有的词」\n'],
    [['explain', ' RAG ', '--no-cloud'], 0, 'RAG（local）\n\n定义：检索增强生成\n'],
    [['explain', '没有的词', '--no-cloud'], 0, '没有的词（none）\n'],
  ];
  for (const [args, code, stdout] of rows) {
    const x = await vesko(s, args);
    assert.deepEqual([x.code, x.stdout, x.stderr], [code, stdout, ''], args.join(' '));
  }
  const json = await vesko(s, ['lookup', '--json', 'RAG']);
  assert.deepEqual(JSON.parse(json.stdout), {
    cached: true, definition: '检索增强生成', example: null, hit: true, id: 'e-rag', ok: true, plain: null, source: 'local', term: 'RAG',
  });
  const disabled = await vesko(s, ['explain', '--json', '--no-cloud', '一段没有收录的文字，用来看看']);
  assert.equal(JSON.parse(disabled.stdout).kind, 'cloud_disabled');
});

test('vesko save then vesko lookup find the entry; vesko explain of a new term is answered by the real page', async () => {
  const s = await sandbox();
  const relay = path.basename(s.root);
  const saved = await vesko(s, ['save', '--term', '向量数据库', '--fields', '{"定义":"按相似度检索向量的数据库","案例":"语义搜索"}']);
  assert.equal(saved.code, 0, saved.stderr);
  const id = /^已存入 Vesko：向量数据库（id ([^）]+)）\n$/.exec(saved.stdout)?.[1];
  assert.ok(id, saved.stdout);
  startedBy(s);
  const found = await vesko(s, ['lookup', '向量数据库']);
  assert.deepEqual([found.code, found.stdout, found.stderr], [0, '向量数据库\n定义：按相似度检索向量的数据库\n例子：语义搜索\n', '']);
  assert.equal(JSON.parse((await vesko(s, ['lookup', '--json', '向量数据库'])).stdout).id, id);

  const explained = await vesko(s, ['explain', 'Kubernetes']);
  assert.deepEqual([explained.code, explained.stderr], [0, '']);
  assert.equal(explained.stdout,
    'Kubernetes（cloud）\n\n定义：Kubernetes 是一个用于测试的术语，表示一种明确的技术概念。\n\n' +
    '通俗解释：把 Kubernetes 想成一个工具箱：需要时拿出来用，用完放回去。\n\n例子：团队在项目里使用 Kubernetes 来整理工作流程。\n');
  const chats = model.log({ route: 'chat' }).filter((r) => r.name === relay);
  assert.equal(chats.length, 1);
  assert.match(chats[0].json.messages.at(-1).content, /直接输出「Kubernetes」的词条/);

  // A refusal of the page reaches the terminal as the answer's message with exit code 1.
  const refused = await vesko(s, ['explain', 'asdf']);
  assert.deepEqual([refused.code, refused.stdout, refused.stderr], [1, '', '这不像一个可以解释的词\n']);
  assert.equal(model.log({ route: 'chat' }).filter((r) => r.name === relay).length, 1);
});

test('a vesko save answered as failed is not written by a later save', async () => {
  const s = await sandbox();
  const first = await vesko(s, ['save', '--term', 'Warm-up', '--fields', '{"定义":"starts the service"}']);
  assert.equal(first.code, 0, first.stderr);
  startedBy(s);
  // The sqlite3 program holds the write lock past the busy time-out of the page's write.
  const lock = await holdWriteLock(s.dbPath);
  let failed;
  try {
    failed = await vesko(s, ['save', '--term', 'Locked out', '--fields', '{"定义":"never stored"}']);
  } finally {
    await lock.release();
  }
  assert.equal(failed.code, 1, failed.stdout);
  assert.match(failed.stderr, /database is locked/);
  const fine = await vesko(s, ['save', '--term', 'Saved after', '--fields', '{"定义":"stored"}']);
  assert.equal(fine.code, 0, fine.stderr);
  assert.deepEqual(sql(s.dbPath, 'SELECT term FROM terms WHERE deleted_at IS NULL ORDER BY term').split('\n'),
    ['API', 'RAG', 'Saved after', 'Warm-up']);
  const lookedUp = await vesko(s, ['lookup', '--json', 'Locked out']);
  assert.equal(JSON.parse(lookedUp.stdout).hit, false);
});

test('vesko mcp that starts norvane itself writes only protocol lines and returns without waiting for it', async () => {
  const s = await sandbox();
  const input = [
    { jsonrpc: '2.0', id: 1, method: 'initialize', params: { protocolVersion: '2024-11-05', capabilities: {}, clientInfo: { name: 't', version: '1' } } },
    { jsonrpc: '2.0', method: 'notifications/initialized' },
    { jsonrpc: '2.0', id: 2, method: 'tools/call', params: { name: 'vesko_status', arguments: {} } },
  ].map((m) => JSON.stringify(m) + '\n').join('');
  const r = await vesko(s, ['mcp'], { input });
  assert.equal(r.code, 0);
  assert.equal(r.stderr, '');
  const out = r.stdout.split('\n');
  assert.equal(out.pop(), '');
  assert.equal(out.length, 2, r.stdout);
  const status = JSON.parse(out[1]).result;
  assert.equal(status.isError, false);
  assert.equal(JSON.parse(status.content[0].text).terms, 2);
  assert.ok(exists(startedBy(s)), 'the started norvane keeps running');
});

test('the MCP SDK client calls the four tools against the real service', async () => {
  const s = await sandbox();
  const transport = new StdioClientTransport({ command: bin('vesko'), args: ['mcp'], env: s.veskoEnv, cwd: s.root, stderr: 'pipe' });
  let stderr = '';
  transport.stderr.on('data', (d) => { stderr += d; });
  const client = new Client({ name: 'vesko-test', version: '1.0.0' });
  await client.connect(transport);
  try {
    assert.deepEqual(client.getServerVersion(), { name: 'vesko', version: PROJECT_VERSION });
    const { tools } = await client.listTools();
    assert.deepEqual(tools.map((t) => t.name), ['vesko_explain', 'vesko_lookup', 'vesko_save', 'vesko_status']);

    const status = await client.callTool({ name: 'vesko_status', arguments: {} });
    assert.equal(status.isError, false);
    assert.equal(JSON.parse(status.content[0].text).terms, 2);
    startedBy(s);

    const lookup = await client.callTool({ name: 'vesko_lookup', arguments: { text: 'api' } });
    assert.equal(lookup.isError, false);
    assert.equal(JSON.parse(lookup.content[0].text).id, 'e-api');
    const miss = await client.callTool({ name: 'vesko_lookup', arguments: { text: '没有的词' } });
    assert.deepEqual([miss.isError, JSON.parse(miss.content[0].text).hit], [false, false]);

    const explain = await client.callTool({ name: 'vesko_explain', arguments: { text: 'RAG', mode: 'term', allow_cloud: false } });
    assert.equal(explain.isError, false);
    assert.deepEqual(JSON.parse(explain.content[0].text), {
      cached: true, definition: '检索增强生成', example: null, id: 'e-rag', ok: true, plain: null, source: 'local', term: 'RAG', truncated: false,
    });

    // An empty term is refused by the service itself; the page is not involved.
    const empty = await client.callTool({ name: 'vesko_save', arguments: { term: '  ', fields: {} } });
    assert.equal(empty.isError, true);
    assert.deepEqual(JSON.parse(empty.content[0].text), { kind: 'bad_request', message: 'term 为空', ok: false });
    // A real save is answered by the page once the entry is in the database; lookup then finds it.
    const save = await client.callTool({ name: 'vesko_save', arguments: { term: 'MCP', fields: { 定义: '模型上下文协议' } } });
    assert.equal(save.isError, false, save.content[0].text);
    const saved = JSON.parse(save.content[0].text);
    assert.deepEqual({ ...saved, id: 'x' }, { id: 'x', ok: true, term: 'MCP' });
    const back = await client.callTool({ name: 'vesko_lookup', arguments: { text: 'mcp' } });
    assert.deepEqual(JSON.parse(back.content[0].text), {
      cached: true, definition: '模型上下文协议', example: null, hit: true, id: saved.id, ok: true, plain: null, source: 'local', term: 'MCP',
    });
    // A term the dictionary lacks is explained by the page through the model; a bad fields map is refused.
    const cloud = await client.callTool({ name: 'vesko_explain', arguments: { text: 'Kubernetes', lang: 'en' } });
    assert.equal(cloud.isError, false, cloud.content[0].text);
    const answer = JSON.parse(cloud.content[0].text);
    assert.deepEqual([answer.ok, answer.source, answer.mode, answer.lang, answer.term], [true, 'cloud', 'term', 'en', 'Kubernetes']);
    assert.equal(answer.definition, 'Kubernetes is a term used for testing, naming a well-defined technical idea.');
    const badFields = await client.callTool({ name: 'vesko_save', arguments: { term: 'Odd', fields: { 定义: 42 } } });
    assert.equal(badFields.isError, true);
    assert.equal(JSON.parse(badFields.content[0].text).kind, 'bad_request');
  } finally {
    await client.close();
  }
  assert.equal(stderr, '');
});
