// The loopback stand-in speaks what the page relies on: CORS preflights, the event-stream form of chat
// completions, scripted failures, the relay's health/usage/fetch/sync answers, and a standalone mode.
import test from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import path from 'node:path';
import { FIXTURES_DIR } from '../lib/env.mjs';
import { startStandin, connectStandin, deadBase } from '../fixtures/standin.mjs';

const s = await startStandin();
test.after(() => s.close());
test.beforeEach(() => s.reset());

const chat = (base, body, headers = {}) => fetch(base + '/chat/completions', {
  method: 'POST', headers: { 'Content-Type': 'application/json', ...headers }, body: JSON.stringify(body),
});
const genBody = (term) => ({ messages: [{ role: 'system', content: '' }, { role: 'user', content: `请按系统提示词的 Markdown 模板，直接输出「${term}」的词条。` }], stream: true });

function readEvents(text) {
  return text.split(/\r?\n/).filter((l) => l.startsWith('data:')).map((l) => l.slice(5).trim());
}

test('preflight allows the page headers from any origin', async () => {
  const r = await fetch(s.relayBase() + '/chat/completions', {
    method: 'OPTIONS',
    headers: { Origin: 'norvane://localhost', 'Access-Control-Request-Method': 'POST', 'Access-Control-Request-Headers': 'content-type,x-device-id' },
  });
  assert.equal(r.status, 204);
  assert.equal(r.headers.get('access-control-allow-origin'), 'norvane://localhost');
  for (const h of ['Content-Type', 'Authorization', 'X-Device-Id', 'X-Sync-Token']) assert.match(r.headers.get('access-control-allow-headers'), new RegExp(h));
  assert.equal(s.log({ route: 'preflight' }).length, 1);
});

test('default chat answer streams an entry for the asked term, with usage last and [DONE]', async () => {
  const r = await chat(s.relayBase(), genBody('TCP'), { 'X-Device-Id': 'dev-1' });
  assert.equal(r.status, 200);
  assert.match(r.headers.get('content-type'), /text\/event-stream/);
  const ev = readEvents(await r.text());
  assert.equal(ev.at(-1), '[DONE]');
  const objs = ev.slice(0, -1).map((e) => JSON.parse(e));
  const text = objs.map((o) => o.choices[0]?.delta?.content || '').join('');
  assert.match(text, /^### 定义\nTCP /);
  assert.ok(objs.at(-1).usage.total_tokens > 0);
  const [entry] = s.log({ route: 'chat' });
  assert.equal(entry.kind, 'relay');
  assert.equal(entry.headers['x-device-id'], 'dev-1');
  assert.ok(entry.lastByteAt >= entry.firstByteAt && entry.endedAt);
  // relay chats count against the device's usage
  const h = await (await fetch(s.relayBase() + '/health', { headers: { 'X-Device-Id': 'dev-1' } })).json();
  assert.equal(h.device.todayRequests, 1);
  assert.equal((await (await fetch(s.relayBase() + '/health')).json()).device, undefined);
});

test('scripted steps: times, match, errors, reject, byte chunks, abort', async () => {
  s.script([{ status: 503, body: 'busy', times: 2 }, { match: 'B', reject: 'nonsense' }, { text: '### 定义\n中文', byteChunk: 3 }]);
  assert.equal((await chat(s.relayBase(), genBody('A'))).status, 503);
  assert.equal((await chat(s.relayBase(), genBody('A'))).status, 503);
  // the reject step waits for a request that matches; the byte-chunk step serves A
  const a = readEvents(await (await chat(s.relayBase(), genBody('A'))).text());
  assert.equal(JSON.parse(a[0]).choices[0].delta.content, '### 定义\n中文');
  const b = readEvents(await (await chat(s.relayBase(), genBody('B'))).text());
  assert.equal(JSON.parse(b[0]).choices[0].delta.content, '[REJECT] nonsense');
  s.script({ text: 'abcdefghij', chunks: 5, abortAfter: 2 });
  const r = await chat(s.relayBase(), genBody('C'));
  await assert.rejects(r.text());
});

test('own provider demands its key; hang ends when the client aborts', async () => {
  s.configure('own', { key: 'sk-1' });
  assert.equal((await chat(s.providerBase(), genBody('X'), { Authorization: 'Bearer nope' })).status, 401);
  assert.equal((await chat(s.providerBase(), genBody('X'), { Authorization: 'Bearer sk-1' })).status, 200);
  s.script({ hang: true });
  const ac = new AbortController();
  setTimeout(() => ac.abort(), 50);
  await assert.rejects(fetch(s.relayBase() + '/chat/completions', { method: 'POST', body: '{}', signal: ac.signal }), { name: 'AbortError' });
  const hung = await s.waitFor((e) => e.route === 'chat' && e.aborted, 2000);
  assert.equal(hung.status, 0);
});

test('health per base, dead base, fetch and sync', async () => {
  s.configure('b404', { health: { status: 404 } });
  assert.equal((await fetch(s.relayBase('b404') + '/health')).status, 404);
  await assert.rejects(fetch((await deadBase()) + '/health'), TypeError);
  s.setPage('https://example.org/a', { text: 'body', title: 'T' });
  const f = await fetch(s.relayBase() + '/fetch?url=' + encodeURIComponent('https://example.org/a'));
  assert.deepEqual(await f.json(), { text: 'body', title: 'T' });
  assert.equal((await fetch(s.relayBase() + '/fetch?url=x')).status, 404);

  const sync = (token, body) => fetch(s.relayBase() + '/sync', { method: 'POST', headers: { 'Content-Type': 'application/json', ...(token ? { 'X-Sync-Token': token } : {}) }, body: JSON.stringify(body) }).then(async (r) => ({ status: r.status, json: await r.json() }));
  assert.equal((await sync(null, { since: 0, ops: [] })).status, 401);
  const op = (id, at, data) => ({ tbl: 'terms', id, data, updated_at: at, deleted_at: null });
  let r = await sync('T1', { since: 0, ops: [op('a', '2024-01-02T00:00:00.000Z', { term: 'new' }), op('b', '2024-01-01T00:00:00.000Z', { term: 'b' })] });
  assert.deepEqual(r.json.changes.map((c) => [c.id, c.server_seq]), [['a', 1], ['b', 2]]);
  // an older write of a loses; it is numbered all the same, and the winning row comes back to the loser
  r = await sync('T1', { since: 2, ops: [op('a', '2024-01-01T00:00:00.000Z', { term: 'old' })] });
  assert.deepEqual(r.json.changes.map((c) => [c.id, c.server_seq, c.data.term]), [['a', 1, 'new']]);
  assert.equal(r.json.serverSeq, 3);
  // an accepted push comes back under its new number, with the rows numbered after `since`
  r = await sync('T1', { since: 3, ops: [op('b', '2024-01-03T00:00:00.000Z', { term: 'b2' }), op('c', '2024-01-01T00:00:00.000Z', { term: 'c' })] });
  assert.deepEqual(r.json.changes.map((c) => [c.id, c.server_seq]), [['b', 4], ['c', 5]]);
  assert.deepEqual(s.syncRows('T1').map((c) => [c.id, c.server_seq]), [['a', 1], ['b', 4], ['c', 5]]);
  r = await sync('T1', { since: 0, ops: [] });
  assert.equal(r.json.changes.find((c) => c.id === 'a').data.term, 'new');
  assert.deepEqual((await sync('T2', { since: 0, ops: [] })).json.changes, []);
});

test('standalone process prints its port and takes operations over HTTP', async () => {
  const child = spawn(process.execPath, [path.join(FIXTURES_DIR, 'standin.mjs')], { stdio: ['ignore', 'pipe', 'inherit'] });
  try {
    const line = await new Promise((resolve, reject) => {
      let out = '';
      child.stdout.on('data', (d) => { out += d; if (out.includes('\n')) resolve(out.split('\n')[0]); });
      child.once('exit', () => reject(new Error('stand-in exited')));
    });
    const m = line.match(/^standin port=(\d+) origin=(\S+)$/);
    assert.ok(m, line);
    const c = connectStandin(m[2]);
    await c.script([{ status: 429, body: { error: { type: 'quota_exceeded' }, quota: { used: 5, limit: 5 } } }]);
    const r = await chat(c.relayBase(), genBody('Q'));
    assert.equal(r.status, 429);
    assert.equal((await r.json()).quota.used, 5);
    const log = await c.requests();
    assert.equal(log.length, 1);
    assert.equal(log[0].route, 'chat');
  } finally {
    child.kill('SIGTERM');
  }
});
