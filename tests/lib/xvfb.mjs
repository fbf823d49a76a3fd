// An Xvfb of the test's own: Xvfb picks a free display and reports it on a pipe (-displayfd), so
// parallel tests never collide. Stopped by its process id.
import { spawn, execFileSync } from 'node:child_process';

export async function startXvfb({ width = 1280, height = 900 } = {}) {
  const proc = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', `${width}x${height}x24`, '-nolisten', 'tcp', '-noreset'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
  });
  let errText = '';
  proc.stderr.on('data', (d) => { errText += d; });
  const display = await new Promise((resolve, reject) => {
    let buf = '';
    const timer = setTimeout(() => reject(new Error('Xvfb did not report a display: ' + errText)), 10000);
    proc.stdio[3].on('data', (d) => {
      buf += d;
      if (buf.includes('\n')) {
        clearTimeout(timer);
        resolve(':' + buf.trim());
      }
    });
    proc.on('exit', (code) => { clearTimeout(timer); reject(new Error(`Xvfb exited (${code}): ${errText}`)); });
  });
  proc.removeAllListeners('exit');
  return {
    display,
    pid: proc.pid,
    async stop() {
      if (proc.exitCode !== null || proc.signalCode !== null) return;
      const done = new Promise((r) => proc.once('exit', r));
      proc.kill('SIGTERM');
      await Promise.race([done, new Promise((r) => setTimeout(r, 3000))]);
      if (proc.exitCode === null && proc.signalCode === null) proc.kill('SIGKILL');
    },
  };
}

// Top-level X windows named `name` on `display`, with their map state, geometry and size hints.
export function windowsNamed(display, name = 'vesko') {
  const env = { ...process.env, DISPLAY: display };
  const tree = execFileSync('xwininfo', ['-root', '-tree'], { env, encoding: 'utf8' });
  const ids = [...tree.matchAll(new RegExp(`^\\s+(0x[0-9a-f]+) "${name}":`, 'gm'))].map((m) => m[1]);
  return ids.map((id) => {
    const info = execFileSync('xwininfo', ['-id', id], { env, encoding: 'utf8' });
    const num = (re) => Number(info.match(re)?.[1]);
    return {
      id,
      mapped: /Map State: IsViewable/.test(info),
      x: num(/Absolute upper-left X:\s+(-?\d+)/),
      y: num(/Absolute upper-left Y:\s+(-?\d+)/),
      width: num(/Width:\s+(\d+)/),
      height: num(/Height:\s+(\d+)/),
      hints: execFileSync('xprop', ['-id', id, 'WM_NORMAL_HINTS'], { env, encoding: 'utf8' }),
    };
  });
}
