// Prints the round trip of /v1/lookup (a local hit) beside /v1/health from one loopback client, 200 lookups
// sent at once (latency and the program's descriptors on the dictionary before and after), and the
// program's CPU time while one connection trickles a request body, against `norvane --service` on a
// dictionary of 10,000 entries. The 200 at once are sent twice over: by node's HTTP client (whose own
// work on 200 sockets is part of what it measures) and by norvane-burst-client, one epoll loop in C++
// whose figures are the service's; the latter five times, with the first and the median burst shown.
// The program comes from NORVANE_BENCH_BIN (default: the product build, else the test build); the
// entries are written through the test build's dispatcher harness.
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../..');
process.env.NORVANE_SOURCE_DIR ||= root;
process.env.NORVANE_BUILD_DIR ||= path.join(root, 'build/test');

const { makeSandbox, startProgram } = await import('../../tests/lib/norvane.mjs');
const { startXvfb } = await import('../../tests/lib/xvfb.mjs');
const { readHandshake, request, entry, seedEntries } = await import('../../tests/lib/explain-service.mjs');

const ENTRIES = 10000;
const ROUNDS = Number(process.env.NORVANE_BENCH_ROUNDS || 2000);
const CONCURRENT = 200;

function norvaneBin() {
  if (process.env.NORVANE_BENCH_BIN) return process.env.NORVANE_BENCH_BIN;
  const product = path.join(root, 'build/norvane');
  return fs.existsSync(product) ? product : path.join(process.env.NORVANE_BUILD_DIR, 'norvane');
}

// Descriptors of process `pid` open on the dictionary file or its side files.
function dictionaryFds(pid, dbPath) {
  let n = 0;
  for (const fd of fs.readdirSync(`/proc/${pid}/fd`)) {
    try {
      if (fs.readlinkSync(`/proc/${pid}/fd/${fd}`).startsWith(dbPath)) n++;
    } catch {
      // closed meanwhile
    }
  }
  return n;
}

// User plus system CPU time of process `pid`, in milliseconds.
function cpuMs(pid) {
  const fields = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return ((Number(fields[11]) + Number(fields[12])) * 1000) / 100;  // utime, stime in ticks of 1/100 s
}

// One connection sends a head of some 19 KB announcing a 65536-byte body, then the body a byte per write
// for `seconds`; answers the bytes trickled.
async function trickle(port, token, seconds) {
  const sock = net.connect(port, '127.0.0.1');
  sock.setNoDelay(true);
  await new Promise((r) => sock.once('connect', r));
  const closed = new Promise((r) => sock.once('close', r));
  sock.on('error', () => {});
  sock.write(`POST /v1/lookup HTTP/1.1\r\nX-Vesko-Token: ${token}\r\nContent-Length: 65536\r\n` +
    `X-Pad: ${'p'.repeat(19000)}\r\n\r\n`);
  const end = Date.now() + seconds * 1000;
  let sent = 0;
  while (Date.now() < end && !sock.destroyed) {
    sock.write('x');
    sent++;
    await new Promise((r) => setTimeout(r, 1));
  }
  sock.destroy();
  await closed;
  return sent;
}

const pct = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
const fmt = (ms) => ms.toFixed(3).padStart(8);

async function timed(fn) {
  const t0 = process.hrtime.bigint();
  const r = await fn();
  return [Number(process.hrtime.bigint() - t0) / 1e6, r];
}

const sandbox = makeSandbox('vesko-bench-');
let xvfb;
let proc;
try {
  const entries = [];
  for (let i = 0; i < ENTRIES; i++) {
    entries.push(entry(`id-${i}`, `term-${i}`, { 定义: `definition ${i}`, 通俗解释: `plain ${i}`, 案例: `example ${i}` },
      { categoryId: i % 3 ? 'term' : 'abbr', updatedAt: new Date(Date.UTC(2024, 0, 1) + i * 1000).toISOString() }));
  }
  await seedEntries(sandbox, entries);

  let display;
  try {
    xvfb = await startXvfb();
    display = xvfb.display;
  } catch {
    display = undefined;  // no Xvfb: the display-less service serves the same routes
  }
  const bin = norvaneBin();
  const { spawn } = await import('node:child_process');
  const { Proc } = await import('../../tests/lib/norvane.mjs');
  const env = sandbox.env(display ? { DISPLAY: display } : {});
  proc = new Proc(spawn(bin, ['--service'], { env, cwd: sandbox.root, stdio: ['ignore', 'pipe', 'pipe'] }));
  await proc.waitFor(/explain 服务已启动/, 30000);
  const { port, token } = readHandshake(sandbox);

  const health = () => request(port, 'GET', '/v1/health', { token });
  const lookup = (i) => request(port, 'POST', '/v1/lookup', { token, body: { text: `TERM-${i}` } });
  const fdsStart = dictionaryFds(proc.child.pid, sandbox.dbPath);
  const socketsStart = fs.readdirSync(`/proc/${proc.child.pid}/fd`).filter((fd) => {
    try { return fs.readlinkSync(`/proc/${proc.child.pid}/fd/${fd}`).startsWith('socket:'); } catch { return false; }
  }).length;
  const h0 = await health();
  if (h0.json?.terms !== ENTRIES) throw new Error(`expected ${ENTRIES} entries, health says ${h0.text}`);

  // Warm-up, then health and lookup alternately so both see the same machine state.
  for (let i = 0; i < 200; i++) { await health(); await lookup(i); }
  const th = [], tl = [];
  let misses = 0;
  for (let i = 0; i < ROUNDS; i++) {
    const [a] = await timed(health);
    th.push(a);
    const [b, r] = await timed(() => lookup((i * 7919) % ENTRIES));
    tl.push(b);
    if (r.json?.hit !== true) misses++;
  }
  th.sort((x, y) => x - y);
  tl.sort((x, y) => x - y);

  const pid = proc.child.pid;
  const fdsBefore = dictionaryFds(pid, sandbox.dbPath);
  const [wall, results] = await timed(() =>
    Promise.allSettled(Array.from({ length: CONCURRENT }, (_, i) => timed(() => lookup(i * 37)))));
  const answered = results.filter((r) => r.status === 'fulfilled' && r.value[1].status === 200 && r.value[1].json?.hit === true);
  const ct = answered.map((r) => r.value[0]).sort((x, y) => x - y);
  const fdsAfter = dictionaryFds(pid, sandbox.dbPath);

  // The same burst from the epoll client, once the service's connections from the last one have gone.
  const sockets = () => fs.readdirSync(`/proc/${pid}/fd`).filter((fd) => {
    try { return fs.readlinkSync(`/proc/${pid}/fd/${fd}`).startsWith('socket:'); } catch { return false; }
  }).length;
  const settled = async (count) => {
    for (let i = 0; i < 500 && sockets() > count; i++) await new Promise((r) => setTimeout(r, 10));
  };
  const { execFileSync } = await import('node:child_process');
  const burstBin = path.join(process.env.NORVANE_BUILD_DIR, 'bench', 'norvane-burst-client');
  await settled(socketsStart);
  const bursts = [];
  for (let i = 0; i < 5; i++) {
    const out = JSON.parse(execFileSync(burstBin, [String(port), token, String(CONCURRENT), '37']).toString());
    const ms = out.ms.sort((x, y) => x - y);
    bursts.push({ hits: out.hits, p50: ms.length ? pct(ms, 50) : NaN, p99: ms.length ? pct(ms, 99) : NaN });
    await settled(socketsStart);
  }
  const byP99 = [...bursts].sort((x, y) => x.p99 - y.p99);

  const TRICKLE_S = 3;
  const cpu0 = cpuMs(pid);
  const trickled = await trickle(port, token, TRICKLE_S);
  const cpuTrickle = cpuMs(pid) - cpu0;

  console.log(`local service round trips (${bin.startsWith(path.join(root, 'build/test')) ? 'test build' : 'product build'}, ` +
    `${display ? 'headless under Xvfb' : 'no display'}, ${ENTRIES} entries, ${ROUNDS} requests each, one connection per request)`);
  console.log('                 median      p90      p99      max   (ms)');
  console.log(`  /v1/health   ${fmt(pct(th, 50))} ${fmt(pct(th, 90))} ${fmt(pct(th, 99))} ${fmt(th[th.length - 1])}`);
  console.log(`  /v1/lookup   ${fmt(pct(tl, 50))} ${fmt(pct(tl, 90))} ${fmt(pct(tl, 99))} ${fmt(tl[tl.length - 1])}`);
  console.log(`  lookup / health at the median: ${(pct(tl, 50) / pct(th, 50)).toFixed(2)}x; lookups that missed: ${misses}`);
  console.log(`  one lookup at a time: p50 ${pct(tl, 50).toFixed(2)} ms, p99 ${pct(tl, 99).toFixed(2)} ms`);
  console.log(`${CONCURRENT} lookups at once: ${answered.length} answered, ${CONCURRENT - answered.length} lost; ` +
    `wall ${wall.toFixed(1)} ms, p50 ${ct.length ? pct(ct, 50).toFixed(2) : '-'} ms, ` +
    `p99 ${ct.length ? pct(ct, 99).toFixed(2) : '-'} ms`);
  const b = (x) => `${x.hits} hits, p50 ${x.p50.toFixed(2)} ms, p99 ${x.p99.toFixed(2)} ms`;
  console.log(`${CONCURRENT} lookups at once from one epoll loop (norvane-burst-client), five bursts: ` +
    `first ${b(bursts[0])}; median ${b(byP99[2])}`);
  console.log(`  descriptors on vesko.db: ${fdsStart} at start-up, ${fdsBefore} before the ${CONCURRENT}, ${fdsAfter} after ` +
    '(a pooled connection holds up to 3: the file, its log, its shared memory)');
  console.log(`one connection trickling a body (19 KB head, then ${trickled} writes of one byte over ${TRICKLE_S} s): ` +
    `service CPU ${cpuTrickle.toFixed(0)} ms`);
} finally {
  if (proc) await proc.stop();
  if (xvfb) await xvfb.stop();
  sandbox.cleanup();
}
