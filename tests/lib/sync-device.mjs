// Devices for the sync simulation: each one a worker thread (sync-device-worker.mjs) with its own page
// modules, on a real database of its own through the dispatcher harness ("sqlite") or on browser storage
// ("ls"). `device.<op>(...args)` runs an operation of the worker and resolves with its answer.
import { Worker } from 'node:worker_threads';
import { makeSandbox } from './norvane.mjs';
import { WEB_DIR } from './env.mjs';

export async function openDevice(name, backend) {
  const sb = makeSandbox('vesko-sync-' + name + '-');
  const worker = new Worker(new URL('./sync-device-worker.mjs', import.meta.url), {
    workerData: { backend, env: sb.env(), webDir: WEB_DIR },
  });
  const pending = new Map();
  let next = 1;
  let failed = null;
  const ready = new Promise((resolve, reject) => {
    worker.on('message', (m) => {
      if (m.ready) return resolve(m);
      const p = pending.get(m.id);
      if (!p) return;
      pending.delete(m.id);
      if (m.ok) p.resolve(m.value);
      else p.reject(new Error(`${name}: ${m.error}`));
    });
    worker.on('error', (e) => { failed = e; reject(e); for (const p of pending.values()) p.reject(e); });
  });
  const started = await ready;
  if (started.backend !== backend) throw new Error(`${name}: started on ${started.backend}, not ${backend}`);
  const call = (op, ...args) => {
    if (failed) return Promise.reject(failed);
    const id = next++;
    return new Promise((resolve, reject) => {
      pending.set(id, { resolve, reject });
      worker.postMessage({ id, op, args });
    });
  };
  return new Proxy({ name, backend, sandbox: sb }, {
    get(target, prop) {
      if (prop in target) return target[prop];
      if (prop === 'then') return undefined;
      if (prop === 'close') {
        return async () => {
          await call('stop').catch(() => {});
          await worker.terminate();
          sb.cleanup();
        };
      }
      return (...args) => call(prop, ...args);
    },
  });
}
