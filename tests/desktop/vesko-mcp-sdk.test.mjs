// `vesko mcp` driven by the reference MCP client (the TypeScript SDK over its stdio transport):
// initialize, list the four tools, and call each of them against a stand-in service.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { HEALTH, withClient } from '../lib/vesko.mjs';
import { PROJECT_VERSION } from '../lib/version.mjs';

async function connectSdk(command, env, cwd) {
  const transport = new StdioClientTransport({ command, args: ['mcp'], env, cwd, stderr: 'pipe' });
  let stderr = '';
  transport.stderr.on('data', (d) => { stderr += d; });
  const client = new Client({ name: 'vesko-test', version: '1.0.0' });
  await client.connect(transport);
  return { client, stderr: () => stderr };
}

test('the SDK client initializes, lists the tools and calls each of them', async () => {
  const answers = {
    '/v1/explain': { cached: true, definition: '定义', id: 't1', ok: true, source: 'local', term: 'RAG' },
    '/v1/lookup': { cached: false, hit: false, ok: true, source: 'local' },
    '/v1/save': { id: 't2', ok: true },
  };
  await withClient({ answer: (req) => (answers[req.path] ? { status: 200, body: answers[req.path] } : undefined) }, async (sb, svc) => {
    const { client, stderr } = await connectSdk(sb.vesko, sb.env(), sb.root);
    try {
      assert.deepEqual(client.getServerVersion(), { name: 'vesko', version: PROJECT_VERSION });
      assert.deepEqual(client.getServerCapabilities(), { tools: {} });
      const { tools } = await client.listTools();
      assert.deepEqual(tools.map((t) => t.name), ['vesko_explain', 'vesko_lookup', 'vesko_save', 'vesko_status']);

      const explain = await client.callTool({ name: 'vesko_explain', arguments: { text: 'RAG', lang: 'en' } });
      assert.equal(explain.isError, false);
      assert.deepEqual(JSON.parse(explain.content[0].text), answers['/v1/explain']);
      const lookup = await client.callTool({ name: 'vesko_lookup', arguments: { text: '没有的词' } });
      assert.deepEqual([lookup.isError, JSON.parse(lookup.content[0].text).hit], [false, false]);
      const save = await client.callTool({ name: 'vesko_save', arguments: { term: 'RAG', fields: { 定义: '检索增强生成' } } });
      assert.deepEqual([save.isError, JSON.parse(save.content[0].text).id], [false, 't2']);
      const status = await client.callTool({ name: 'vesko_status', arguments: {} });
      assert.deepEqual([status.isError, JSON.parse(status.content[0].text)], [false, HEALTH]);
      assert.equal((await client.callTool({ name: 'nope', arguments: {} })).content[0].text, 'unknown tool: nope');
      await client.ping();

      assert.deepEqual(svc.calls().map((r) => r.json), [
        { allowCloud: true, context: '', lang: 'en', mode: 'auto', text: 'RAG' },
        { text: '没有的词' },
        { categoryId: 'term', fields: { 定义: '检索增强生成' }, lang: 'zh', term: 'RAG' },
      ]);
    } finally {
      await client.close();
    }
    assert.equal(stderr(), '');
  });
});
