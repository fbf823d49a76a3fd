// Starting the real programs in a sandbox of their own: every run gets its own APPDATA, HOME and XDG
// folders, so nothing touches the developer's files and parallel tests never share a database.
// launchNorvane is the one way desktop tests start and end a norvane of their own.
import { spawn, execFile, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { bin } from './env.mjs';

// Longest wait in cleanup for the processes of a sandbox to end; one left running past it is a fault of
// the test that started it, and the folder is removed under it.
const SANDBOX_EXIT_WAIT_MS = 30000;
const SANDBOX_POLL_MS = 25;

/** True while some process other than this one carries `marker` ("APPDATA=<folder>") in its environment. */
function sandboxProcessRuns(marker) {
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name) || Number(name) === process.pid) continue;
    let env;
    try {
      env = fs.readFileSync(`/proc/${name}/environ`, 'latin1');
    } catch {
      continue; // ended meanwhile, or not ours to read
    }
    if (env.split('\0').includes(marker)) return true;
  }
  return false;
}

// Waits (blocking: cleanup runs in synchronous finally blocks) until no process of the sandbox runs.
function waitForSandboxProcesses(marker) {
  const pause = new Int32Array(new SharedArrayBuffer(4));
  const end = Date.now() + SANDBOX_EXIT_WAIT_MS;
  while (sandboxProcessRuns(marker) && Date.now() < end) Atomics.wait(pause, 0, 0, SANDBOX_POLL_MS);
}

export function makeSandbox(prefix = 'vesko-test-') {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  const dirs = {
    root,
    appdata: path.join(root, 'appdata'),
    home: path.join(root, 'home'),
    config: path.join(root, 'config'),
    data: path.join(root, 'data'),
    cache: path.join(root, 'cache'),
  };
  for (const d of Object.values(dirs)) fs.mkdirSync(d, { recursive: true });
  return {
    ...dirs,
    appDir: path.join(dirs.appdata, 'com.norvane.desktop'),
    dbPath: path.join(dirs.appdata, 'com.norvane.desktop', 'vesko.db'),
    env(extra = {}) {
      return {
        PATH: process.env.PATH,
        LANG: 'C.UTF-8',
        APPDATA: dirs.appdata,
        HOME: dirs.home,
        XDG_CONFIG_HOME: dirs.config,
        XDG_DATA_HOME: dirs.data,
        XDG_CACHE_HOME: dirs.cache,
        XDG_RUNTIME_DIR: root,
        DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent',
        WEBKIT_DISABLE_DMABUF_RENDERER: '1',
        NO_AT_BRIDGE: '1',
        ...extra,
      };
    },
    cleanup() {
      // The web view's helper processes of an instance that has just ended may still be writing their
      // caches here for a while: the folder goes once the last process started in it has ended (a
      // folder that still fills again while it is removed is removed again).
      waitForSandboxProcesses(`APPDATA=${dirs.appdata}`);
      fs.rmSync(root, { recursive: true, force: true, maxRetries: 20, retryDelay: 50 });
    },
  };
}

// A running program with its output split into lines. `waitFor(re)` resolves with the first line (past or
// future) that matches.
export class Proc {
  constructor(child) {
    this.child = child;
    this.lines = [];
    this.errLines = [];
    this.waiters = [];
    this.exited = new Promise((resolve) => {
      child.on('exit', (code, signal) => resolve({ code, signal }));
    });
    const feed = (stream, store) => {
      if (!stream) return;
      readline.createInterface({ input: stream }).on('line', (line) => {
        store.push(line);
        for (const w of [...this.waiters]) {
          if (w.re.test(line)) {
            this.waiters.splice(this.waiters.indexOf(w), 1);
            clearTimeout(w.timer);
            w.resolve(line);
          }
        }
      });
    };
    feed(child.stdout, this.lines);
    feed(child.stderr, this.errLines);
  }
  get pid() { return this.child.pid; }
  output() { return this.lines.join('\n') + '\n--- stderr ---\n' + this.errLines.join('\n'); }
  waitFor(re, ms = 20000) {
    const hit = [...this.lines, ...this.errLines].find((l) => re.test(l));
    if (hit) return Promise.resolve(hit);
    return new Promise((resolve, reject) => {
      const w = { re, resolve };
      w.timer = setTimeout(() => {
        this.waiters.splice(this.waiters.indexOf(w), 1);
        reject(new Error(`timed out after ${ms} ms waiting for ${re}\n${this.output()}`));
      }, ms);
      this.waiters.push(w);
      this.exited.then(({ code, signal }) => {
        if (this.waiters.includes(w)) {
          this.waiters.splice(this.waiters.indexOf(w), 1);
          clearTimeout(w.timer);
          reject(new Error(`process ended (${code ?? signal}) before ${re}\n${this.output()}`));
        }
      });
    });
  }
  // SIGTERM, then SIGKILL after `ms`. Resolves with {code, signal}.
  async stop(ms = 5000) {
    if (this.child.exitCode !== null || this.child.signalCode !== null) return this.exited;
    this.child.kill('SIGTERM');
    const t = setTimeout(() => this.child.kill('SIGKILL'), ms);
    const r = await this.exited;
    clearTimeout(t);
    return r;
  }
}

// Starts build/<program> with `args` in `sandbox` on `display` (omit for no display at all).
export function startProgram(program, args, { sandbox, display, env = {}, cwd } = {}) {
  const e = sandbox.env(env);
  if (display) e.DISPLAY = display;
  const child = spawn(bin(program), args, { env: e, cwd: cwd || sandbox.root, stdio: ['ignore', 'pipe', 'pipe'] });
  return new Proc(child);
}

export function startNorvane(args, opts) {
  return startProgram('norvane', args, { ...opts, env: { NORVANE_PAGE_CONSOLE: '1', ...(opts.env || {}) } });
}

// The service's start line, with its port.
const SERVICE_READY = /explain 服务已启动：127\.0\.0\.1:(\d+)（/;

// A sandboxed norvane for one test. It gets a sandbox of its own (or the one given, which it then leaves
// in place), `prepare(sandbox)` runs before the start (seeding the database, say), and unless `service`
// is false the call resolves once the local service serves, with its port and token. `stop()` ends the
// program by its process id (SIGTERM, then SIGKILL) and removes a sandbox of its own; `stopAll()` ends
// every instance still running, for a suite's after hook.
export async function launchNorvane({ args = [], display, env = {}, sandbox, prefix, prepare, service = true, within = 30000 } = {}) {
  const own = !sandbox;
  const sb = sandbox || makeSandbox(prefix);
  let proc;
  const instance = {
    sandbox: sb,
    get proc() { return proc; },
    async stop() {
      launched.delete(instance);
      const r = proc ? await proc.stop() : { code: null, signal: null };
      if (own) sb.cleanup();
      return r;
    },
  };
  launched.add(instance);
  try {
    if (prepare) await prepare(sb);
    proc = startNorvane(args, { sandbox: sb, display: display || undefined, env });
    if (service) {
      const line = await proc.waitFor(SERVICE_READY, within);
      instance.port = Number(SERVICE_READY.exec(line)[1]);
      instance.handshake = JSON.parse(fs.readFileSync(path.join(sb.appDir, 'explain.json'), 'utf8'));
      instance.token = instance.handshake.token;
    }
  } catch (e) {
    await instance.stop();
    throw e;
  }
  return instance;
}

const launched = new Set();

export async function stopAll() {
  for (const instance of [...launched]) await instance.stop();
}

// Ends a program that the test did not start itself (one that vesko started), by its process id.
export async function stopPid(pid, ms = 5000) {
  const alive = () => { try { process.kill(pid, 0); return true; } catch { return false; } };
  if (!alive()) return;
  process.kill(pid, 'SIGTERM');
  const end = Date.now() + ms;
  while (alive() && Date.now() < end) await new Promise((r) => setTimeout(r, 10));
  if (alive()) process.kill(pid, 'SIGKILL');
}

// Runs a program to its end; resolves with {code, stdout, stderr}.
export function runProgram(file, args, { env, input, timeout = 60000, cwd } = {}) {
  return new Promise((resolve) => {
    const child = execFile(file, args, { env, timeout, cwd, maxBuffer: 64 << 20 }, (err, stdout, stderr) => {
      resolve({ code: err ? (typeof err.code === 'number' ? err.code : null) : 0, signal: err?.signal ?? null, stdout, stderr });
    });
    if (input !== undefined) child.stdin.end(input);
  });
}

// The page's console lines as norvane copies them: "<source>:<line>:<col>: CONSOLE <LEVEL> <text>".
export const consoleLine = (text) => new RegExp('CONSOLE \\w+ ' + text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&'));

// A query of a test's database through the sqlite3 program: a row a line, columns split by "|". Like any
// second client of the file it waits while the program holds the write lock (a write of the store can still
// be landing), rather than failing at once with "database is locked".
const SQL_BUSY_MS = 10000;
export const sql = (db, query) => execFileSync('sqlite3',
  ['-batch', '-noheader', '-separator', '|', '-cmd', `.timeout ${SQL_BUSY_MS}`, db, query], { encoding: 'utf8' }).trim();

// Asks `fn` every `interval` ms until it gives a truthy value or `ms` have passed; resolves with its last value.
export async function until(fn, ms = 5000, interval = 100) {
  const end = Date.now() + ms;
  for (;;) {
    const v = fn();
    if (v || Date.now() > end) return v;
    await new Promise((r) => setTimeout(r, interval));
  }
}

// The sqlite3 program holding the write lock of a test's database (an open BEGIN IMMEDIATE) until
// `release()`; resolves once the lock is held. A writer elsewhere then waits out its busy timeout and fails
// with "database is locked".
export async function holdWriteLock(db) {
  const child = spawn('sqlite3', ['-batch', db], { stdio: ['pipe', 'pipe', 'pipe'] });
  let out = '';
  let err = '';
  child.stderr.on('data', (d) => { err += d; });
  const exited = new Promise((r) => child.once('exit', r));
  await new Promise((resolve, reject) => {
    child.stdout.on('data', (d) => {
      out += d;
      if (out.includes('held')) resolve();
    });
    exited.then((code) => reject(new Error(`sqlite3 ended (${code}) before it held the lock: ${err}`)));
    child.stdin.write("PRAGMA busy_timeout=10000;\nBEGIN IMMEDIATE;\nSELECT 'held';\n");
  });
  return {
    async release() {
      child.stdin.end('ROLLBACK;\n');
      await exited;
    },
  };
}
