// The console client's service layer, through the built vesko against a stand-in service on loopback:
// which handshake files it trusts, the exact request bytes, the limits and faults of the answer, the
// 401 object, and how it starts norvane when nothing answers.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { PROJECT_VERSION } from '../lib/version.mjs';
import {
  HEALTH, TOKEN, alive, clientSandbox, closedPort, rawAnswer, startFakeService, withClient,
} from '../lib/vesko.mjs';

const NO_SERVICE = 'Vesko 服务没起来\n';

test('handshake files: only an integer port from 1 to 65535 and a token of 16 bytes or more are used', async () => {
  const svc = await startFakeService({ token: null });
  const good = { pid: 1, protocol: 1, startedAt: '1', version: PROJECT_VERSION };
  const rows = [
    ['the file as norvane writes it', JSON.stringify({ ...good, port: svc.port, token: TOKEN }), true],
    ['a 16-byte token', JSON.stringify({ port: svc.port, token: '0123456789abcdef' }), true],
    ['port 0', JSON.stringify({ port: 0, token: TOKEN }), false],
    ['port 65536', JSON.stringify({ port: 65536, token: TOKEN }), false],
    ['port 8080.5', JSON.stringify({ port: 8080.5, token: TOKEN }), false],
    ['the live port written with a fraction', `{"port":${svc.port}.0,"token":"${TOKEN}"}`, false],
    ['the live port written with an exponent', `{"port":${svc.port}e0,"token":"${TOKEN}"}`, false],
    ['the live port written as a string', JSON.stringify({ port: String(svc.port), token: TOKEN }), false],
    ['a 15-byte token', JSON.stringify({ port: svc.port, token: '0123456789abcde' }), false],
    ['a token that is a number', `{"port":${svc.port},"token":12345678901234567890}`, false],
    ['a token with a line break', JSON.stringify({ port: svc.port, token: TOKEN + '\r\nX-A: b' }), false],
    ['not JSON', `port=${svc.port}`, false],
    ['not UTF-8', Buffer.concat([Buffer.from(`{"port":${svc.port},"token":"${TOKEN}`), Buffer.from([0xff]), Buffer.from('"}')]), false],
  ];
  try {
    for (const [name, content, used] of rows) {
      const sb = clientSandbox();
      try {
        sb.writeHandshake(content);
        const before = svc.requests.length;
        // No norvane beside this copy of vesko: an unusable handshake ends at once with the message.
        const r = await sb.run(['lookup', 'x', '--json']);
        if (used) {
          assert.equal(r.code, 0, name + ': ' + r.stderr);
          assert.equal(svc.requests.length, before + 2, name);
        } else {
          assert.deepEqual([r.code, r.stderr, r.stdout], [1, NO_SERVICE, ''], name);
          assert.equal(svc.requests.length, before, name + ': the service was reached');
        }
      } finally {
        sb.cleanup();
      }
    }
  } finally {
    await svc.close();
  }
});

test('port 65535 is a usable port', async (t) => {
  let svc;
  try { svc = await startFakeService({ port: 65535 }); } catch { t.skip('port 65535 is taken on this machine'); return; }
  const sb = clientSandbox();
  try {
    sb.useService(svc);
    const r = await sb.run(['health']);
    assert.equal(r.code, 0, r.stderr);
    assert.deepEqual(JSON.parse(r.stdout), HEALTH);
  } finally {
    sb.cleanup();
    await svc.close();
  }
});

test('request bytes: one request per exchange, the fixed headers, the body compact with sorted keys', async () => {
  await withClient({}, async (sb, svc) => {
    const head = (method, p, len) => `${method} ${p} HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Vesko-Token: ${TOKEN}\r\n` +
      `Content-Type: application/json\r\nContent-Length: ${len}\r\nConnection: close\r\n\r\n`;
    const post = (p, body) => head('POST', p, Buffer.byteLength(body)) + body;

    assert.equal((await sb.run(['health'])).code, 0);
    assert.deepEqual(svc.requests.map((r) => r.raw), [head('GET', '/v1/health', 0), head('GET', '/v1/health', 0)]);

    const cases = [
      [['lookup', '向量'], post('/v1/lookup', '{"text":"向量"}')],
      [['lookup', ' 带空格 '], post('/v1/lookup', '{"text":" 带空格 "}')],
      [['explain', '  向量数据库\t', '--mode', 'term', '--lang', 'en', '--no-cloud'],
        post('/v1/explain', '{"allowCloud":false,"context":"","lang":"en","mode":"term","text":"向量数据库"}')],
      [['explain', 'say "hi"\\'], post('/v1/explain', '{"allowCloud":true,"context":"","lang":"zh","mode":"auto","text":"say \\"hi\\"\\\\"}')],
      [['save', '--term', 'RAG', '--fields', '{ "定义" : "检索\\n增强", "a": [1, 2.5] }', '--lang', 'en'],
        post('/v1/save', '{"categoryId":"term","fields":{"a":[1,2.5],"定义":"检索\\n增强"},"lang":"en","term":"RAG"}')],
    ];
    for (const [args, expected] of cases) {
      svc.requests.length = 0;
      await sb.run(args);
      assert.equal(svc.requests.length, 2, args.join(' '));
      assert.equal(svc.requests[1].raw, expected, args.join(' '));
    }
  });
});

test('answers: size limit, head and status line, JSON body, 401, and errors that never carry the token', async () => {
  const MiB = 1048576;
  // An answer of exactly `total` bytes, head and body together, whose body is valid JSON.
  const sized = (total) => {
    const headText = 'HTTP/1.1 200 OK\r\n\r\n';
    const shell = '{"ok":true,"pad":""}';
    return Buffer.from(headText + shell.replace('""', '"' + 'x'.repeat(total - headText.length - shell.length) + '"'));
  };
  const rows = [
    ['exactly 1 MiB', sized(MiB), 0, (out) => assert.equal(JSON.parse(out).pad.length, MiB - 39)],
    ['one byte more', sized(MiB + 1), 1, '响应过大\n'],
    ['status +200', rawAnswer('HTTP/1.1 +200 OK', { hit: false, ok: true }), 0, (out) => assert.equal(JSON.parse(out).hit, false)],
    ['status -1', rawAnswer('HTTP/1.1 -1 OK', { ok: true }), 1, '响应状态行不合法\n'],
    ['status 70000', rawAnswer('HTTP/1.1 70000 OK', { ok: true }), 1, '响应状态行不合法\n'],
    ['a one-word status line', rawAnswer('HTTP/1.1', { ok: true }), 1, '响应状态行不合法\n'],
    ['closed without a byte', null, 1, '响应没有头体分隔\n'],
    ['no separator', Buffer.from('HTTP/1.1 200 OK\r\n{"ok":true}'), 1, '响应没有头体分隔\n'],
    ['a body that is not JSON', rawAnswer('HTTP/1.1 200 OK', '<html>'), 1, /^响应不是 JSON：\S.*\n$/],
    ['two JSON values', rawAnswer('HTTP/1.1 200 OK', '{} {}'), 1, /^响应不是 JSON：\S.*\n$/],
    ['white space around the value', rawAnswer('HTTP/1.1 200 OK', ' \r\n{"ok":1}\n\t'), 0, (out) => assert.equal(out, '{\n  "ok": 1\n}\n')],
    ['401 with a JSON body', rawAnswer('HTTP/1.1 401 Unauthorized', { kind: 'x', message: 'y', ok: true }), 0,
      (out) => assert.deepEqual(JSON.parse(out), { kind: 'auth', message: 'token 不对（Vesko 可能刚重启），重试一次', ok: false })],
    ['401 without a JSON body', rawAnswer('HTTP/1.1 401 Unauthorized', 'denied'), 1, /^响应不是 JSON：/],
    ['503 with an error object', rawAnswer('HTTP/1.1 503 Service Unavailable', { kind: 'db', message: '打不开词库：x', ok: false }), 0,
      (out) => assert.equal(JSON.parse(out).kind, 'db')],
    ['a body echoing the token', rawAnswer('HTTP/1.1 200 OK', `bad ${TOKEN} bad`), 1,
      (out, err) => { assert.match(err, /^响应不是 JSON：/); assert.ok(!err.includes(TOKEN), err); }],
  ];
  let current;
  await withClient({ answer: (req) => (req.path === '/v1/lookup' ? current : undefined) }, async (sb) => {
    for (const [name, answer, code, check] of rows) {
      current = answer;
      const r = await sb.run(['lookup', '--json', 'x']);
      assert.equal(r.code, code, `${name}: ${r.stderr}`);
      if (typeof check === 'function') check(r.stdout, r.stderr);
      else if (check instanceof RegExp) assert.match(r.stderr, check, name);
      else assert.deepEqual([r.stderr, r.stdout], [check, ''], name);
    }
  });
});

test('a service that never answers fails the health probe', async () => {
  // The probe's wait of 3 s (each path's wait) is checked in the native client tests (tests/native/vesko).
  await withClient({ answer: () => new Promise(() => {}) }, async (sb) => {
    const r = await sb.run(['health']);
    assert.deepEqual([r.code, r.stderr], [1, 'Vesko 服务没起来（找不到可执行文件，或启动失败）\n']);
  });
});

test('no norvane beside the client: every command that needs the service fails at once', async () => {
  const sb = clientSandbox();
  try {
    sb.writeHandshake({ port: await closedPort(), token: TOKEN });
    const rows = [
      [['health'], 'Vesko 服务没起来（找不到可执行文件，或启动失败）\n'],
      [['lookup', '向量'], NO_SERVICE],
      [['explain', '向量'], NO_SERVICE],
      [['save', '--term', 'x'], NO_SERVICE],
      [['service'], '找不到 Vesko 主程序\n'],
    ];
    for (const [args, message] of rows) {
      const t0 = Date.now();
      const r = await sb.run(args);
      assert.deepEqual([r.code, r.stderr, r.stdout], [1, message, ''], args.join(' '));
      assert.ok(Date.now() - t0 < 1500, `${args[0]} took ${Date.now() - t0} ms`);
    }
  } finally {
    sb.cleanup();
  }
});

function sessionOf(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[3]);
}

test('a stale handshake: norvane is started headless, detached, and polled for until it answers', async () => {
  const svc = await startFakeService();
  const sb = clientSandbox({ fakeNorvane: true });
  let report;
  try {
    sb.writeHandshake({ pid: 1, port: await closedPort(), protocol: 1, startedAt: '1', token: TOKEN, version: PROJECT_VERSION });
    const fresh = JSON.stringify({ pid: 2, port: svc.port, protocol: 1, startedAt: '2', token: TOKEN, version: PROJECT_VERSION });
    const r = await sb.run(['health'], {
      env: { VESKO_FAKE_REPORT: sb.reportPath, VESKO_FAKE_HANDSHAKE: fresh, VESKO_FAKE_DELAY_MS: '800', WEBVIEW2_USER_DATA_FOLDER: '/elsewhere' },
    });
    assert.equal(r.code, 0, r.stderr);
    assert.deepEqual(JSON.parse(r.stdout), HEALTH);
    assert.equal(r.stderr, '');
    // The started program keeps running (it stays 20 s): the client answered without waiting for it, and
    // did not share its output.
    report = sb.report();
    assert.ok(report, 'the fake norvane wrote no report');
    assert.ok(alive(report.pid), 'the started program is gone');
    assert.deepEqual(report.args, ['--service']);
    assert.deepEqual(report.stdio, ['/dev/null', '/dev/null', '/dev/null']);
    assert.deepEqual(report.otherFds, []);
    assert.notEqual(report.sid, sessionOf(process.pid));
    assert.equal(report.sid, sessionOf(report.pid));
    // Its web view gets a folder of its own, created private together with the application-data folder.
    const wv = path.join(sb.appDir, 'wv2-service');
    assert.equal(report.webviewFolder, wv);
    assert.ok(fs.statSync(wv).isDirectory());
    assert.equal(fs.statSync(sb.appDir).mode & 0o777, 0o700);
    assert.equal(fs.statSync(wv).mode & 0o777, 0o700);
  } finally {
    if (report && alive(report.pid)) process.kill(report.pid, 'SIGKILL');
    sb.cleanup();
    await svc.close();
  }
});

test('a fresh application-data folder is created 0700 by the client', async () => {
  const sb = clientSandbox({ fakeNorvane: true });
  let report;
  try {
    fs.rmSync(sb.appdata, { recursive: true, force: true });
    const svc = await startFakeService();
    const fresh = JSON.stringify({ port: svc.port, token: TOKEN });
    const r = await sb.run(['lookup', '--json', 'x'], { env: { VESKO_FAKE_REPORT: sb.reportPath, VESKO_FAKE_HANDSHAKE: fresh } });
    await svc.close();
    report = sb.report();
    assert.equal(r.code, 0, r.stderr);
    for (const d of [sb.appdata, sb.appDir, path.join(sb.appDir, 'wv2-service')]) {
      assert.equal(fs.statSync(d).mode & 0o777, 0o700, d);
    }
  } finally {
    if (report && alive(report.pid)) process.kill(report.pid, 'SIGKILL');
    sb.cleanup();
  }
});

test('vesko service starts norvane on the console without a web-view folder and returns at once', async () => {
  const sb = clientSandbox({ fakeNorvane: true });
  try {
    const r = await sb.run(['service'], { env: { VESKO_FAKE_REPORT: sb.reportPath, VESKO_FAKE_LINGER_MS: '0' } });
    assert.equal(r.code, 0, r.stderr);
    assert.match(r.stdout, /^已启动 Vesko 无界面服务\n/m);
    // The program shares the console: its own lines reach the same output.
    assert.match(r.stdout, /fake norvane on stdout/);
    assert.match(r.stderr, /fake norvane on stderr/);
    const report = sb.report();
    assert.deepEqual(report.args, ['--service']);
    assert.equal(report.webviewFolder, null);
    assert.equal(fs.existsSync(path.join(sb.appDir, 'wv2-service')), false);
  } finally {
    sb.cleanup();
  }
});
