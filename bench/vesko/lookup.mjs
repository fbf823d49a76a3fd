// Prints the wall time of `vesko lookup` against a running headless norvane, side by side with curl
// making the same lookup request in the same run, and the cold path (no service running: vesko starts
// norvane and waits for its first answer) next to norvane's own start-up to its first health answer.
import { spawnSync, execFile } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { bin } from '../../tests/lib/env.mjs';
import { makeSandbox, startProgram } from '../../tests/lib/norvane.mjs';
import { startXvfb } from '../../tests/lib/xvfb.mjs';

const WARM_RUNS = Number(process.env.BENCH_WARM_RUNS || 40);
const COLD_RUNS = Number(process.env.BENCH_COLD_RUNS || 5);
const WORD = '向量';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const ms = (t0) => Number(process.hrtime.bigint() - t0) / 1e6;
const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2; };
const pct = (xs, p) => { const s = [...xs].sort((a, b) => a - b); return s[Math.min(s.length - 1, Math.floor(p * s.length))]; };
const fmt = (x) => x.toFixed(1).padStart(8);

function readHandshake(sb) {
  try { return JSON.parse(fs.readFileSync(path.join(sb.appDir, 'explain.json'), 'utf8')); } catch { return null; }
}

function health(hs) {
  return new Promise((resolve) => {
    const req = http.get({ host: '127.0.0.1', port: hs.port, path: '/v1/health', headers: { 'X-Vesko-Token': hs.token }, timeout: 1000 }, (res) => {
      let body = '';
      res.on('data', (d) => { body += d; });
      res.on('end', () => { try { resolve(JSON.parse(body).ok === true); } catch { resolve(false); } });
    });
    req.on('error', () => resolve(false));
    req.on('timeout', () => { req.destroy(); resolve(false); });
  });
}

// Waits until the handshake names `pid` (any pid when omitted) and its service answers health.
async function waitServing(sb, pid, limitMs = 30000) {
  const t0 = Date.now();
  while (Date.now() - t0 < limitMs) {
    const hs = readHandshake(sb);
    if (hs && (pid === undefined || hs.pid === pid) && (await health(hs))) return hs;
    await sleep(5);
  }
  throw new Error('norvane did not start serving');
}

// Stops a norvane that vesko started, found by the pid in its handshake; any other process is left alone.
async function stopPid(pid) {
  let exe = '';
  try { exe = fs.readlinkSync(`/proc/${pid}/exe`); } catch { return; }
  if (path.basename(exe) !== 'norvane') return;
  try { process.kill(pid, 'SIGTERM'); } catch { return; }
  for (let i = 0; i < 500; i++) {
    try { process.kill(pid, 0); } catch { return; }
    await sleep(10);
  }
  try { process.kill(pid, 'SIGKILL'); } catch { /* gone */ }
}

function runTimed(file, args, env) {
  return new Promise((resolve) => {
    const t0 = process.hrtime.bigint();
    execFile(file, args, { env }, (err, stdout) => resolve({ ms: ms(t0), ok: !err, stdout }));
  });
}

const xvfb = await startXvfb();
const sb = makeSandbox('vesko-bench-');
const env = sb.env({ DISPLAY: xvfb.display });
const serviceEnv = { ...env, WEBVIEW2_USER_DATA_FOLDER: path.join(sb.appDir, 'wv2-service') };
try {
  // Warm: one headless norvane serves every request.
  const norvane = startProgram('norvane', ['--service'], { sandbox: sb, display: xvfb.display, env: { WEBVIEW2_USER_DATA_FOLDER: serviceEnv.WEBVIEW2_USER_DATA_FOLDER } });
  const hs = await waitServing(sb, norvane.pid);
  const curlArgs = ['-s', '-X', 'POST', '-H', `X-Vesko-Token: ${hs.token}`, '-H', 'Content-Type: application/json',
    '--data-binary', JSON.stringify({ text: WORD }), `http://127.0.0.1:${hs.port}/v1/lookup`];
  const vesko = [];
  const curl = [];
  for (let i = 0; i < WARM_RUNS + 3; i++) {
    let t0 = process.hrtime.bigint();
    const v = spawnSync(bin('vesko'), ['lookup', '--json', WORD], { env });
    const tv = ms(t0);
    t0 = process.hrtime.bigint();
    const c = spawnSync('curl', curlArgs, { env });
    const tc = ms(t0);
    if (v.status !== 0 || c.status !== 0) throw new Error(`lookup failed: ${v.stderr} ${c.stderr}`);
    if (i >= 3) { vesko.push(tv); curl.push(tc); }
  }
  await norvane.stop();

  // Cold: norvane's own start-up to its first health answer, next to vesko starting it on demand.
  const floor = [];
  const cold = [];
  for (let i = 0; i < COLD_RUNS; i++) {
    const t0 = process.hrtime.bigint();
    const p = startProgram('norvane', ['--service'], { sandbox: sb, display: xvfb.display, env: { WEBVIEW2_USER_DATA_FOLDER: serviceEnv.WEBVIEW2_USER_DATA_FOLDER } });
    await waitServing(sb, p.pid);
    floor.push(ms(t0));
    await p.stop();

    const r = await runTimed(bin('vesko'), ['lookup', '--json', WORD], env);
    if (!r.ok) throw new Error('cold lookup failed');
    cold.push(r.ms);
    const started = readHandshake(sb);
    if (started) await stopPid(started.pid);
  }

  console.log(`vesko lookup against a running service (${WARM_RUNS} runs each, ms; vesko probes /v1/health first, as every command does)`);
  console.log('              median     p90     min');
  console.log(`vesko lookup ${fmt(median(vesko))}${fmt(pct(vesko, 0.9))}${fmt(Math.min(...vesko))}`);
  console.log(`curl         ${fmt(median(curl))}${fmt(pct(curl, 0.9))}${fmt(Math.min(...curl))}`);
  console.log(`ratio vesko/curl (median): ${(median(vesko) / median(curl)).toFixed(2)}x   (target 1.3x)`);
  console.log(`cold path (${COLD_RUNS} runs each, ms)`);
  console.log(`norvane --service to first health ${fmt(median(floor))}  (runs: ${floor.map((x) => x.toFixed(0)).join(' ')})`);
  console.log(`vesko lookup, no service running  ${fmt(median(cold))}  (runs: ${cold.map((x) => x.toFixed(0)).join(' ')})`);
  console.log(`ratio cold/start-up (median): ${(median(cold) / median(floor)).toFixed(2)}x   (target 1.5x)`);
} finally {
  const left = readHandshake(sb);
  if (left) await stopPid(left.pid);
  await xvfb.stop();
  sb.cleanup();
}
