// The page's command channel backed by norvane's real dispatcher and a real SQLite file, for page modules
// tested under node: `installChannel(h)` puts a window.__NORVANE__ of the same shape as the desktop's on
// globalThis.
import { spawn } from 'node:child_process';
import { bin } from './env.mjs';

export async function startHarness(sandbox) {
  const child = spawn(bin('norvane-dispatch-harness'), [], { env: sandbox.env(), stdio: ['pipe', 'pipe', 'pipe'] });
  const pending = new Map();
  let nextId = 1;
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  const logs = [];
  let readyResolve, readyReject;
  const ready = new Promise((res, rej) => { readyResolve = res; readyReject = rej; });
  // Answers can be tens of megabytes on one line: split the byte stream by hand (readline is slow there).
  const onLine = (line) => {
    if (!line.startsWith('{')) { logs.push(line); return; }
    const msg = JSON.parse(line);
    if (msg.ready) { readyResolve(); return; }
    const p = pending.get(msg.id);
    if (!p) return;
    pending.delete(msg.id);
    if (msg.ok) p.resolve(msg.value);
    else p.reject(msg.error);
  };
  let parts = [];
  child.stdout.on('data', (chunk) => {
    let start = 0;
    for (let nl = chunk.indexOf(10); nl !== -1; nl = chunk.indexOf(10, start)) {
      parts.push(chunk.subarray(start, nl));
      onLine(Buffer.concat(parts).toString('utf8'));
      parts = [];
      start = nl + 1;
    }
    if (start < chunk.length) parts.push(chunk.subarray(start));
  });
  child.on('exit', (code) => {
    readyReject(new Error(`harness exited (${code}): ${stderr}`));
    for (const p of pending.values()) p.reject(`harness exited (${code})`);
    pending.clear();
  });
  await ready;
  const calls = [];
  const h = {
    logs,
    calls, // every invoke: {cmd, args}
    invoke(cmd, args = {}) {
      calls.push({ cmd, args });
      const id = nextId++;
      return new Promise((resolve, reject) => {
        pending.set(id, { resolve, reject });
        child.stdin.write(JSON.stringify({ id, cmd, args }) + '\n');
      });
    },
    async stop() {
      if (child.exitCode !== null) return;
      child.stdin.end();
      await new Promise((r) => child.once('exit', r));
    },
  };
  return h;
}

// A window.__NORVANE__ whose invoke goes to the harness. Events can be pushed with `emit`.
export function installChannel(h) {
  const listeners = new Map();
  const channel = {
    invoke: (cmd, args) => h.invoke(cmd, args),
    listen(event, fn) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(fn);
      return Promise.resolve(() => listeners.get(event).delete(fn));
    },
    window: { setTitle: async () => null, setTheme: async () => null },
  };
  if (typeof globalThis.window === 'undefined') globalThis.window = globalThis;
  globalThis.window.__NORVANE__ = channel;
  return {
    channel,
    emit(event, payload) {
      for (const fn of listeners.get(event) || []) fn(payload, event);
    },
    uninstall() {
      delete globalThis.window.__NORVANE__;
    },
  };
}
