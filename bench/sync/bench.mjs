// The sync pass on the desktop store (the real dispatcher and a real SQLite file) against the relay
// stand-in running in a process of its own: a first pull of 5,000 entries into an empty store, and a pass
// with nothing to do on a 10,000-entry store (and the same first pull into browser storage). Page time is the time the page's event loop was busy
// (its own work and its side of the command channel), not the waits for the relay or the database.
// Prints figures; asserts nothing.
import { spawn } from 'node:child_process';
import readline from 'node:readline';
import { performance } from 'node:perf_hooks';
import path from 'node:path';
import { makeSandbox } from '../../tests/lib/norvane.mjs';
import { startHarness, installChannel } from '../../tests/lib/dispatch.mjs';
import { freshModules, trackInflight } from '../../tests/lib/store-kit.mjs';
import { FIXTURES_DIR } from '../../tests/lib/env.mjs';

const PULL = Number(process.env.BENCH_PULL || 5000);
const STORE = Number(process.env.BENCH_ENTRIES || 10000);
const IDLE_PASSES = 15;

// Deterministic entries of about 3 KB (two language versions), as in the store bench.
let seed = 11;
const rnd = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
const ZH = '数据模型缓存网络协议分布式系统接口调用延迟吞吐量一致性事务索引查询优化并发线程锁队列消息存储备份恢复加密签名认证授权'.split('');
const EN = 'data model cache network protocol system interface latency throughput consistency transaction index query optimise concurrent thread lock queue message storage backup restore signature'.split(' ');
const zhText = (n) => Array.from({ length: n }, () => ZH[Math.floor(rnd() * ZH.length)]).join('') + '。';
const enText = (n) => Array.from({ length: n }, () => EN[Math.floor(rnd() * EN.length)]).join(' ') + '.';
function entry(prefix, i) {
  const zh = { 定义: zhText(60), 通俗解释: zhText(100), 案例: zhText(70), 适用场景: zhText(45) };
  const en = { Definition: enText(20), 'Plain explanation': enText(40), Example: enText(28), 'When to use': enText(16) };
  const at = new Date(Date.UTC(2024, 0, 1) + i * 60000).toISOString();
  return {
    id: `${prefix}-${String(i).padStart(8, '0')}`, term: `${prefix}-term-${i}`, categoryId: 'term', lang: 'zh',
    fields: zh, versions: { zh, en }, versionMeta: { en: { origin: 'translated', at, ms: 900 } }, tags: [],
    pinned: false, createdAt: at, updatedAt: at, lastViewedAt: at, viewCount: 1, generationMs: 4200,
    usage: { prompt_tokens: 400, completion_tokens: 600, total_tokens: 1000 }, error: null,
  };
}

// The stand-in in a child process: its work is not the page's.
async function standin() {
  const child = spawn(process.execPath, [path.join(FIXTURES_DIR, 'standin.mjs')], { stdio: ['ignore', 'pipe', 'inherit'] });
  const line = await new Promise((resolve) => readline.createInterface({ input: child.stdout }).once('line', resolve));
  const origin = line.match(/origin=(\S+)/)[1];
  return { base: origin + '/relay/bench/v1', stop: () => new Promise((r) => { child.once('exit', r); child.kill('SIGTERM'); }) };
}

// Another device's push of `n` entries under `code`, in pieces.
async function seedRelay(base, code, prefix, n) {
  for (let i = 0; i < n; i += 1000) {
    const ops = [];
    for (let j = i; j < Math.min(n, i + 1000); j++) {
      const e = entry(prefix, j);
      ops.push({ tbl: 'terms', id: e.id, data: e, updated_at: e.updatedAt, deleted_at: null });
    }
    const r = await fetch(base + '/sync', { method: 'POST', headers: { 'Content-Type': 'application/json', 'X-Sync-Token': code }, body: JSON.stringify({ since: 0, ops }) });
    await r.arrayBuffer();
  }
}

async function page(sb) {
  const h = await startHarness(sb);
  const tr = trackInflight(h);
  installChannel(h);
  const [st, store, sync] = await freshModules('js/core/state.js', 'js/core/store.js', 'js/core/sync.js');
  const log = console.log;
  console.log = () => {};
  await store.initStore();
  console.log = log;
  st.loadAll();
  return { h, tr, st, sync };
}

// One pass as the desktop tick makes it (state reloaded after a pass that moved anything), with its wall
// time and page time.
async function timedPass(p, config) {
  const elu = performance.eventLoopUtilization();
  const t0 = performance.now();
  const r = await p.sync.runSync(config);
  const passMs = performance.now() - t0;
  if (r.ok && (r.pushed || r.pulled)) p.st.loadAll();
  const wallMs = performance.now() - t0;
  const pageMs = performance.eventLoopUtilization(elu).active;
  return { r, passMs, wallMs, pageMs };
}

const ms = (x) => x.toFixed(1) + ' ms';
const median = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)];

const relay = await standin();
const boxes = [];
try {
  const config = { keyMode: 'proxy', relayUrl: relay.base, relayFallbacks: [] };

  // A first pull of PULL entries into an empty store.
  await seedRelay(relay.base, 'PULLCODEPULLCODEPULLCODE', 'p', PULL);
  const sb1 = makeSandbox('vesko-bench-');
  boxes.push(sb1);
  let p = await page(sb1);
  p.sync.patchSync({ token: 'PULLCODEPULLCODEPULLCODE', lastSeq: 0, lastError: null });
  await p.tr.settle();
  const first = await timedPass(p, config);
  const loaded = p.st.state.terms.length;
  await p.tr.settle();
  await p.h.stop();

  // A store of STORE entries, pulled once; then passes with nothing to do.
  await seedRelay(relay.base, 'IDLECODEIDLECODEIDLECODE', 'q', STORE);
  const sb2 = makeSandbox('vesko-bench-');
  boxes.push(sb2);
  p = await page(sb2);
  p.sync.patchSync({ token: 'IDLECODEIDLECODEIDLECODE', lastSeq: 0, lastError: null });
  await p.tr.settle();
  const big = await timedPass(p, config);
  await p.tr.settle();
  const idle = [];
  let last = null;
  for (let i = 0; i < IDLE_PASSES; i++) {
    const x = await timedPass(p, config);
    last = x.r;
    idle.push(x);
  }
  await p.tr.settle();
  await p.h.stop();
  const idleCount = p.st.state.terms.length;

  // The same first pull into browser storage (the phone face), in memory.
  delete globalThis.window.__NORVANE__;
  const [lst, , lsync] = await freshModules('js/core/state.js', 'js/core/store.js', 'js/core/sync.js');
  lst.loadAll();
  lsync.patchSync({ token: 'PULLCODEPULLCODEPULLCODE', lastSeq: 0, lastError: null });
  const ls = await timedPass({ st: lst, sync: lsync }, config);

  console.log(`sync bench: relay stand-in in its own process; entries of about 3 KB`);
  console.log(`  first pull of ${PULL} entries into an empty desktop store: ${loaded} entries in state`);
  console.log(`    page time ${ms(first.pageMs)}   (target < 3000 ms); wall ${ms(first.wallMs)}, of which the pass ${ms(first.passMs)}`);
  console.log(`  first pull of ${STORE} entries: page time ${ms(big.pageMs)}, wall ${ms(big.wallMs)}`);
  console.log(`  first pull of ${PULL} entries into browser storage: page time ${ms(ls.pageMs)}, wall ${ms(ls.wallMs)} (${lst.state.terms.length} entries)`);
  console.log(`  pass with nothing to do on ${idleCount} entries (${IDLE_PASSES} passes, answer ${JSON.stringify(last)}):`);
  console.log(`    page time median ${ms(median(idle.map((x) => x.pageMs)))}, max ${ms(Math.max(...idle.map((x) => x.pageMs)))}   (target < 50 ms); wall median ${ms(median(idle.map((x) => x.wallMs)))}`);
} finally {
  await relay.stop();
  for (const b of boxes) b.cleanup();
}
