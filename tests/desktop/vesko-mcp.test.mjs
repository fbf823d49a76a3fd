// The MCP server of the built vesko as a raw transcript: lines in, reply lines out byte for byte, the
// bodies its tool calls send to a stand-in service, and nothing on standard error.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import readline from 'node:readline';
import { HEALTH, clientSandbox, closedPort, TOKEN, withClient } from '../lib/vesko.mjs';
import { PROJECT_VERSION } from '../lib/version.mjs';

const lines = (...msgs) => msgs.map((m) => (typeof m === 'string' ? m : JSON.stringify(m)) + '\n').join('');

async function transcript(sb, input) {
  const r = await sb.run(['mcp'], { input });
  assert.equal(r.code, 0);
  assert.equal(r.stderr, '');
  return r.stdout.split('\n').filter((l, i, all) => i < all.length - 1 || l !== '');
}

const toolText = (line) => {
  const reply = JSON.parse(line);
  return [reply.result.content[0].text, reply.result.isError];
};

test('protocol messages: sorted keys, ids echoed, notifications and junk unanswered', async () => {
  await withClient({}, async (sb, svc) => {
    const out = await transcript(sb, lines(
      { jsonrpc: '2.0', id: 1, method: 'initialize', params: { protocolVersion: '1999-01-01', capabilities: {} } },
      { jsonrpc: '2.0', method: 'notifications/initialized' },
      '',
      '   ',
      'not json at all',
      '[{"jsonrpc":"2.0","id":9,"method":"ping"}]',
      '"a string"',
      { jsonrpc: '2.0', id: null, method: 'ping' },
      { jsonrpc: '2.0', id: 'req-7', method: 'resources/list' },
      { id: { nested: [1] }, method: 42 },
      '\t{"method":"ping","id":3,"jsonrpc":"2.0"}  \r',
      { jsonrpc: '2.0', id: 4, method: 'tools/call' },
    ));
    assert.deepEqual(out, [
      `{"id":1,"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},"protocolVersion":"2024-11-05","serverInfo":{"name":"vesko","version":"${PROJECT_VERSION}"}}}`,
      '{"id":null,"jsonrpc":"2.0","result":{}}',
      '{"error":{"code":-32601,"message":"method not found: resources/list"},"id":"req-7","jsonrpc":"2.0"}',
      '{"error":{"code":-32601,"message":"method not found: "},"id":{"nested":[1]},"jsonrpc":"2.0"}',
      '{"id":3,"jsonrpc":"2.0","result":{}}',
      '{"id":4,"jsonrpc":"2.0","result":{"content":[{"text":"unknown tool: ","type":"text"}],"isError":true}}',
    ]);
    // The call without params still ensured the service first.
    assert.equal(svc.requests.filter((r) => r.path === '/v1/health').length, 1);
  });
});

test('tools/list: the four tools with their schemas, served before initialize', async () => {
  const sb = clientSandbox();
  try {
    const [line] = await transcript(sb, lines({ jsonrpc: '2.0', id: 1, method: 'tools/list' }));
    const { tools } = JSON.parse(line).result;
    assert.deepEqual(tools.map((t) => t.name), ['vesko_explain', 'vesko_lookup', 'vesko_save', 'vesko_status']);
    assert.deepEqual(tools[0].inputSchema, {
      type: 'object',
      properties: {
        text: { type: 'string', description: 'Text to explain (max 2000 chars)' },
        mode: { type: 'string', enum: ['auto', 'term', 'passage'], description: 'Default auto' },
        lang: { type: 'string', enum: ['zh', 'en'], description: 'Explanation language, default zh' },
        allow_cloud: { type: 'boolean', description: 'Allow model calls when the term is not in the dictionary' },
      },
      required: ['text'],
    });
    assert.deepEqual(tools[2].inputSchema.properties.fields,
      { type: 'object', description: 'Field map, e.g. {"定义": "...", "通俗解释": "..."}' });
    assert.deepEqual(tools[3], {
      name: 'vesko_status',
      description: "Report whether Vesko's local service is reachable, its version and how many terms the dictionary holds.",
      inputSchema: { type: 'object', properties: {} },
    });
    assert.equal(tools[1].description, 'Look up a term in the local Vesko dictionary only. Never calls a model.');
    assert.ok(line.indexOf('"description"') < line.indexOf('"inputSchema"') && line.indexOf('"inputSchema"') < line.indexOf('"name"'));
  } finally {
    sb.cleanup();
  }
});

test('tool calls: the bodies sent, the defaults, and the answers as tool results', async () => {
  const answers = {
    '/v1/explain': { cached: false, ok: true, source: 'none', term: 'x' },
    '/v1/lookup': { cached: false, hit: false, ok: true, source: 'local' },
    '/v1/save': { kind: 'bad_request', message: 'term 为空', ok: false },
  };
  await withClient({ answer: (req) => (answers[req.path] ? { status: 200, body: answers[req.path] } : undefined) }, async (sb, svc) => {
    const call = (id, name, args) => ({ jsonrpc: '2.0', id, method: 'tools/call', params: args === undefined ? { name } : { name, arguments: args } });
    const long = 'a'.repeat(3000);
    const out = await transcript(sb, lines(
      call(1, 'vesko_explain', { text: '  词\n', allow_cloud: 'false' }),
      call(2, 'vesko_explain', { text: long, mode: 'passage', lang: 'en', allow_cloud: false }),
      call(3, 'vesko_explain', { text: 5, mode: 1, lang: null }),
      call(4, 'vesko_lookup', { text: ' 向量 ', lang: 'en' }),
      call(5, 'vesko_save', { term: ' ', fields: null }),
      call(6, 'vesko_save', { term: 'RAG', lang: 'en' }),
      call(7, 'vesko_save', { term: 'RAG', fields: ['x'], lang: 3 }),
      call(8, 'vesko_status', { ignored: true }),
      call(9, 'vesko_lookup', 'not an object'),
      call(10, 'vesko_lookup'),
    ));
    const bodies = svc.calls().map((r) => [r.path, r.json]);
    assert.deepEqual(bodies, [
      ['/v1/explain', { allowCloud: true, context: '', lang: 'zh', mode: 'auto', text: '词' }],
      ['/v1/explain', { allowCloud: false, context: '', lang: 'en', mode: 'passage', text: long }],
      ['/v1/explain', { allowCloud: true, context: '', lang: 'zh', mode: 'auto', text: '' }],
      ['/v1/lookup', { text: '向量' }],
      ['/v1/save', { categoryId: 'term', fields: null, lang: 'zh', term: ' ' }],
      ['/v1/save', { categoryId: 'term', fields: {}, lang: 'en', term: 'RAG' }],
      ['/v1/save', { categoryId: 'term', fields: ['x'], lang: 'zh', term: 'RAG' }],
      ['/v1/lookup', { text: '' }],
      ['/v1/lookup', { text: '' }],
    ]);
    // Every tool call ensures the service anew.
    assert.equal(svc.requests.filter((r) => r.path === '/v1/health').length, 11); // ten probes and the status call
    assert.equal(out.length, 10);
    assert.deepEqual(toolText(out[0]), ['{\n  "cached": false,\n  "ok": true,\n  "source": "none",\n  "term": "x"\n}', false]);
    assert.deepEqual(toolText(out[3]), ['{\n  "cached": false,\n  "hit": false,\n  "ok": true,\n  "source": "local"\n}', false]);
    assert.deepEqual(toolText(out[4]), ['{\n  "kind": "bad_request",\n  "message": "term 为空",\n  "ok": false\n}', true]);
    assert.deepEqual(toolText(out[7]), [JSON.stringify(HEALTH, null, 2), false]);
    assert.match(out[4], /^\{"id":5,"jsonrpc":"2\.0","result":\{"content":\[\{"text":".*","type":"text"\}\],"isError":true\}\}$/);
  });
});

test('tool failures: no service, a failed exchange, an answer without ok', async () => {
  const sb = clientSandbox();
  try {
    const call = { jsonrpc: '2.0', id: 1, method: 'tools/call', params: { name: 'vesko_status' } };
    let [line] = await transcript(sb, lines(call));
    assert.equal(line, '{"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"Vesko service is not available","type":"text"}],"isError":true}}');
  } finally {
    sb.cleanup();
  }
  let reply;
  await withClient({ answer: (req) => (req.path === '/v1/lookup' ? reply : undefined) }, async (s) => {
    const call = { jsonrpc: '2.0', id: 2, method: 'tools/call', params: { name: 'vesko_lookup', arguments: { text: 'x' } } };
    reply = null;
    assert.deepEqual(toolText((await transcript(s, lines(call)))[0]), ['响应没有头体分隔', true]);
    reply = { status: 200, body: [1] };
    assert.deepEqual(toolText((await transcript(s, lines(call)))[0]), ['[\n  1\n]', true]);
    reply = { status: 401, body: {} };
    assert.deepEqual(toolText((await transcript(s, lines(call)))[0]),
      ['{\n  "kind": "auth",\n  "message": "token 不对（Vesko 可能刚重启），重试一次",\n  "ok": false\n}', true]);
  });
});

test('input limits: an over-long line is skipped, a line that is not UTF-8 ends the server', async () => {
  const sb = clientSandbox();
  try {
    const big = JSON.stringify({ jsonrpc: '2.0', id: 'big', method: 'ping', params: { pad: 'x'.repeat(9 << 20) } });
    const input = Buffer.concat([
      Buffer.from(lines({ jsonrpc: '2.0', id: 1, method: 'ping' }, big, { jsonrpc: '2.0', id: 2, method: 'ping' })),
      Buffer.from('{"jsonrpc":"2.0","id":3,"method":"ping","x":"'), Buffer.from([0xc3, 0x28]), Buffer.from('"}\n'),
      Buffer.from(lines({ jsonrpc: '2.0', id: 4, method: 'ping' })),
    ]);
    const out = await transcript(sb, input);
    assert.deepEqual(out, ['{"id":1,"jsonrpc":"2.0","result":{}}', '{"id":2,"jsonrpc":"2.0","result":{}}']);
    // The last line needs no line feed.
    assert.deepEqual(await transcript(sb, '{"jsonrpc":"2.0","id":5,"method":"ping"}'), ['{"id":5,"jsonrpc":"2.0","result":{}}']);
  } finally {
    sb.cleanup();
  }
});

test('input that ends during a tool call: the call finishes and its reply is written', async () => {
  await withClient({
    answer: async (req) => {
      if (req.path !== '/v1/lookup') return undefined;
      await new Promise((r) => setTimeout(r, 700));
      return { status: 200, body: { hit: false, ok: true } };
    },
  }, async (sb) => {
    const child = spawn(sb.vesko, ['mcp'], { env: sb.env(), stdio: ['pipe', 'pipe', 'pipe'] });
    let err = '';
    child.stderr.on('data', (d) => { err += d; });
    const got = [];
    readline.createInterface({ input: child.stdout }).on('line', (l) => got.push(l));
    child.stdin.end(lines({ jsonrpc: '2.0', id: 1, method: 'tools/call', params: { name: 'vesko_lookup', arguments: { text: 'x' } } }));
    const code = await new Promise((r) => child.on('close', r));
    assert.equal(code, 0);
    assert.equal(err, '');
    assert.equal(got.length, 1);
    assert.equal(JSON.parse(got[0]).result.isError, false);
  });
});

test('a stale handshake with no norvane beside: each call reports the service unavailable', async () => {
  const sb = clientSandbox();
  try {
    sb.writeHandshake({ port: await closedPort(), token: TOKEN });
    const call = (id) => ({ jsonrpc: '2.0', id, method: 'tools/call', params: { name: 'vesko_lookup', arguments: { text: 'x' } } });
    const out = await transcript(sb, lines(call(1), call(2)));
    assert.deepEqual(out.map((l) => toolText(l)), [['Vesko service is not available', true], ['Vesko service is not available', true]]);
  } finally {
    sb.cleanup();
  }
});
