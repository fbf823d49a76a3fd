// Talking to norvane's local service from tests and benchmarks: the handshake file, plain HTTP requests
// on 127.0.0.1, and seeding entries into a sandbox's vesko.db through the real database commands.
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { startHarness } from './dispatch.mjs';

export function handshakePath(sandbox) {
  return path.join(sandbox.appDir, 'explain.json');
}

export function readHandshake(sandbox) {
  return JSON.parse(fs.readFileSync(handshakePath(sandbox), 'utf8'));
}

// One request on a fresh connection. Resolves with {status, headers, text, json}; rejects when the
// service closes without answering.
export function request(port, method, urlPath, { token, body, agent = false, timeout = 10000 } = {}) {
  return new Promise((resolve, reject) => {
    const data = body === undefined ? undefined : Buffer.from(typeof body === 'string' ? body : JSON.stringify(body));
    const headers = {};
    if (token !== undefined) headers['X-Vesko-Token'] = token;
    if (data) {
      headers['Content-Type'] = 'application/json';
      headers['Content-Length'] = data.length;
    }
    const req = http.request({ host: '127.0.0.1', port, method, path: urlPath, headers, agent, timeout }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => {
        const text = Buffer.concat(chunks).toString('utf8');
        let parsed;
        try { parsed = JSON.parse(text); } catch { parsed = undefined; }
        resolve({ status: res.statusCode, headers: res.headers, text, json: parsed });
      });
      res.on('error', reject);
    });
    req.on('timeout', () => req.destroy(new Error('request timed out')));
    req.on('error', reject);
    if (data) req.write(data);
    req.end();
  });
}

// A dictionary entry row; `fields` and `versions` are objects.
export function entry(id, term, fields, { categoryId = 'term', lang = 'zh', versions = {}, updatedAt } = {}) {
  return { id, term, fields, categoryId, lang, versions, updatedAt: updatedAt || '2024-01-01T00:00:00.000Z' };
}

// The page's settings for calls to the stand-in relay at `relayBase` (a base address of
// tests/fixtures/standin.mjs), for `seedEntries`.
export function relayConfig(relayBase, extra = {}) {
  return { keyMode: 'proxy', relayUrl: relayBase, relayFallbacks: [], deviceId: 'desktop-test', language: 'zh', ...extra };
}

// Creates the sandbox's vesko.db through the program's own set-up and writes `entries` in one batch;
// with `config`, also the page's stored settings (the row the page's store reads at start).
export async function seedEntries(sandbox, entries, { config } = {}) {
  const h = await startHarness(sandbox);
  try {
    const sql =
      'INSERT INTO terms(id, term, category_id, lang, fields, versions, created_at, updated_at, dirty) ' +
      'VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?7, 0)';
    const stmts = entries.map((e) => [
      sql,
      [e.id, e.term, e.categoryId, e.lang, JSON.stringify(e.fields), JSON.stringify(e.versions), e.updatedAt],
    ]);
    if (config) {
      stmts.push([
        'INSERT INTO kv(key, value, updated_at, dirty) VALUES (?1, ?2, ?3, 0)',
        ['glossary_config_v1', JSON.stringify(config), '2024-01-01T00:00:00.000Z'],
      ]);
    }
    await h.invoke('db_batch', { stmts });
  } finally {
    await h.stop();
  }
}
