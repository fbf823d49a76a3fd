// Helpers for tests and benchmarks of the page store under node: a fresh instance of the page modules per
// call (their module state starts empty, as in a newly loaded page), and a wait until the store's
// background writes have all been answered.
import { register } from 'node:module';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { WEB_DIR } from './env.mjs';

register('./fresh-hooks.mjs', import.meta.url);

let counter = 0;

// Imports the given page modules (paths under web/) as one fresh module graph; answers them in order.
export async function freshModules(...files) {
  const tag = `${process.pid}-${++counter}`;
  const out = [];
  for (const f of files) out.push(await import(pathToFileURL(path.join(WEB_DIR, f)).href + '?fresh=' + tag));
  return out;
}

// Counts the harness calls in flight; `settle()` resolves once none has been open for two event-loop turns
// (a store continuation issues its next command before a turn ends).
export function trackInflight(h) {
  let open = 0;
  const orig = h.invoke.bind(h);
  h.invoke = (cmd, args) => {
    open += 1;
    const p = orig(cmd, args);
    p.then(() => { open -= 1; }, () => { open -= 1; });
    return p;
  };
  const turn = () => new Promise((r) => setImmediate(r));
  return {
    get open() { return open; },
    async settle() {
      for (;;) {
        await turn();
        if (open === 0) {
          await turn();
          if (open === 0) return;
        }
        await new Promise((r) => setTimeout(r, 1));
      }
    },
  };
}

// A Storage of the browser's shape, for tests that put data into "local storage" before the store starts.
export class TestStorage {
  constructor(entries = {}) { this.m = new Map(Object.entries(entries)); }
  get length() { return this.m.size; }
  key(i) { return [...this.m.keys()][i] ?? null; }
  getItem(k) { return this.m.has(k) ? this.m.get(k) : null; }
  setItem(k, v) { this.m.set(String(k), String(v)); }
  removeItem(k) { this.m.delete(k); }
  clear() { this.m.clear(); }
}
