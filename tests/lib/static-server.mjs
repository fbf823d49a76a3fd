// A small static server for the page folder on 127.0.0.1, for browser tests in chromium (the page then
// runs without the command channel, on browser storage).
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import { WEB_DIR } from './env.mjs';

const TYPES = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8', '.json': 'application/json', '.svg': 'image/svg+xml', '.png': 'image/png',
  '.ico': 'image/x-icon', '.woff2': 'font/woff2', '.woff': 'font/woff', '.webmanifest': 'application/manifest+json',
  '.txt': 'text/plain; charset=utf-8', '.bcmap': 'application/octet-stream', '.pfb': 'application/octet-stream',
  '.pdf': 'application/pdf', '.docx': 'application/vnd.openxmlformats-officedocument.wordprocessingml.document',
};

// `extra` maps URL paths to {type, body} or to a function (req, res) for test-only routes. `setRoot(dir)`
// serves another folder from then on; `setOffline(true)` makes every request fail at the connection (the
// socket is destroyed), as when the device is offline, until `setOffline(false)`. `hold(pathname)` keeps
// requests for that path unanswered until its `release()`, which answers them as they would have been.
export async function startStaticServer({ root: firstRoot = WEB_DIR, extra = {} } = {}) {
  let root = firstRoot;
  let offline = false;
  const held = new Map(); // pathname -> answers waiting for release
  const server = http.createServer((req, res) => {
    if (offline) { req.socket.destroy(); return undefined; }
    const waiting = held.get(new URL(req.url, 'http://localhost').pathname);
    if (waiting) { waiting.push(() => answer(req, res)); return undefined; }
    return answer(req, res);
  });
  function answer(req, res) {
    if (offline) { req.socket.destroy(); return undefined; }
    const url = new URL(req.url, 'http://localhost');
    const route = extra[url.pathname];
    if (typeof route === 'function') return route(req, res);
    if (route) {
      res.writeHead(200, { 'Content-Type': route.type || 'text/plain', 'Cache-Control': 'no-store' });
      return res.end(route.body);
    }
    let rel = decodeURIComponent(url.pathname).replace(/^\/+/, '');
    if (rel === '' || rel.endsWith('/')) rel += 'index.html';
    const file = path.resolve(root, rel);
    if (!file.startsWith(path.resolve(root) + path.sep)) { res.writeHead(403); return res.end(); }
    fs.readFile(file, (err, data) => {
      if (err) { res.writeHead(404); return res.end('not found'); }
      res.writeHead(200, { 'Content-Type': TYPES[path.extname(file).toLowerCase()] || 'application/octet-stream', 'Cache-Control': 'no-store' });
      res.end(data);
    });
    return undefined;
  }
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const { port } = server.address();
  return {
    port,
    url: `http://127.0.0.1:${port}/`,
    setRoot: (dir) => { root = dir; },
    setOffline: (on) => { offline = !!on; if (offline) server.closeAllConnections?.(); },
    hold: (pathname) => {
      const waiting = [];
      held.set(pathname, waiting);
      return { release: () => { if (held.get(pathname) === waiting) held.delete(pathname); for (const go of waiting.splice(0)) go(); } };
    },
    close: () => new Promise((r) => { server.closeAllConnections?.(); server.close(() => r()); }),
  };
}
