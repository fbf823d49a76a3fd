// Running the console client against a stand-in of norvane's local service: a loopback HTTP server that
// records every request byte for byte and answers whatever the test scripts, and a sandbox whose own
// folder holds a copy of vesko (and, when asked, the fake norvane that reports how it was started), so
// that nothing real is ever started behind the test's back.
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { bin } from './env.mjs';
import { makeSandbox, runProgram } from './norvane.mjs';
import { PROJECT_VERSION } from './version.mjs';

export const TOKEN = 'a1b2c3d4e5f60718293a4b5c6d7e8f90';
export const HEALTH = { app: 'vesko', at: '1700000000', ok: true, pid: 4242, protocol: 1, terms: 7, version: PROJECT_VERSION };

// An HTTP answer as raw bytes: the status line as given, a JSON or raw body.
export function rawAnswer(statusLine, body) {
  const text = typeof body === 'string' || Buffer.isBuffer(body) ? body : JSON.stringify(body);
  const bytes = Buffer.from(text);
  return Buffer.concat([
    Buffer.from(`${statusLine}\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: ${bytes.length}\r\nConnection: close\r\n\r\n`),
    bytes,
  ]);
}

function complete(buf) {
  const sep = buf.indexOf('\r\n\r\n');
  if (sep < 0) return null;
  const head = buf.subarray(0, sep).toString('latin1');
  const m = /\r\ncontent-length:\s*(\d+)/i.exec(head);
  const len = m ? Number(m[1]) : 0;
  if (buf.length < sep + 4 + len) return null;
  const [method, target] = head.split('\r\n')[0].split(' ');
  const headers = {};
  for (const line of head.split('\r\n').slice(1)) {
    const i = line.indexOf(':');
    headers[line.slice(0, i).toLowerCase()] = line.slice(i + 1).trim();
  }
  const body = buf.subarray(sep + 4, sep + 4 + len).toString('utf8');
  return { method, path: target, headers, body, json: body ? JSON.parse(body) : undefined, raw: buf.toString('utf8') };
}

// The stand-in service. `answer(req)` returns a Buffer (sent as it is, then the connection closes), an
// object {status, body} (sent as JSON), null (closed without a byte), or undefined (the default: health
// with `ok` true, everything else 404; a token other than `token` gets 401 unless `token` is null).
// `requests` holds every request read.
export async function startFakeService({ answer = () => undefined, port = 0, token = TOKEN } = {}) {
  const requests = [];
  const server = net.createServer((sock) => {
    let buf = Buffer.alloc(0);
    let done = false;
    sock.on('error', () => {});
    sock.on('data', async (d) => {
      if (done) return;
      buf = Buffer.concat([buf, d]);
      const req = complete(buf);
      if (!req) return;
      done = true;
      requests.push(req);
      let a = await answer(req);
      if (a === undefined) {
        if (token !== null && req.headers['x-vesko-token'] !== token) a = { status: 401, body: { kind: 'auth', message: 'token 不对', ok: false } };
        else if (req.method === 'GET' && req.path === '/v1/health') a = { status: 200, body: HEALTH };
        else a = { status: 404, body: { kind: 'bad_request', message: '没有这个接口', ok: false } };
      }
      if (a === null) { sock.end(); return; }
      if (!Buffer.isBuffer(a)) a = rawAnswer(`HTTP/1.1 ${a.status} X`, a.body);
      sock.end(a);
    });
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', resolve);
  });
  return {
    port: server.address().port,
    token: token ?? TOKEN,
    requests,
    // The requests other than the health probes.
    calls: () => requests.filter((r) => r.path !== '/v1/health'),
    close: () => new Promise((r) => server.close(r)),
  };
}

// A port on 127.0.0.1 that nothing listens on.
export async function closedPort() {
  const s = net.createServer();
  await new Promise((r) => s.listen(0, '127.0.0.1', r));
  const { port } = s.address();
  await new Promise((r) => s.close(r));
  return port;
}

// A sandbox with a folder of its own holding a copy of vesko and, with `fakeNorvane`, the stand-in
// norvane under the name the client looks for.
export function clientSandbox({ fakeNorvane = false } = {}) {
  const sb = makeSandbox('vesko-client-');
  const binDir = path.join(sb.root, 'bin');
  fs.mkdirSync(binDir);
  fs.copyFileSync(bin('vesko'), path.join(binDir, 'vesko'));
  fs.chmodSync(path.join(binDir, 'vesko'), 0o755);
  if (fakeNorvane) {
    fs.copyFileSync(bin('vesko-fake-norvane'), path.join(binDir, 'norvane'));
    fs.chmodSync(path.join(binDir, 'norvane'), 0o755);
  }
  return {
    ...sb,
    vesko: path.join(binDir, 'vesko'),
    reportPath: path.join(sb.root, 'fake-report.json'),
    handshakePath: path.join(sb.appDir, 'explain.json'),
    writeHandshake(content) {
      fs.mkdirSync(sb.appDir, { recursive: true, mode: 0o700 });
      fs.writeFileSync(this.handshakePath, typeof content === 'string' ? content : JSON.stringify(content));
    },
    useService(svc) {
      this.writeHandshake({ pid: 1, port: svc.port, protocol: 1, startedAt: '1', token: svc.token, version: PROJECT_VERSION });
    },
    run(args, { input, env = {}, timeout = 60000 } = {}) {
      return runProgram(this.vesko, args, { env: sb.env(env), input, timeout, cwd: sb.root });
    },
    report() {
      try { return JSON.parse(fs.readFileSync(this.reportPath, 'utf8')); } catch { return null; }
    },
  };
}

// Runs `fn` with a fresh client sandbox and stand-in service, cleaning both up afterwards.
export async function withClient(opts, fn) {
  const sb = clientSandbox(opts);
  const svc = await startFakeService(opts);
  sb.useService(svc);
  try {
    return await fn(sb, svc);
  } finally {
    await svc.close();
    sb.cleanup();
  }
}

export function alive(pid) {
  try { process.kill(pid, 0); return true; } catch { return false; }
}
