// The settings dialog in the real desktop page (WebKitGTK under Xvfb, SQLite backend) from an empty
// profile, as a new user meets it: the first-run dialog, an own provider and key set in it, the first
// generation going there; the key kept sealed in vesko.db (in the clear nowhere in the profile) and
// used again after a restart.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startXvfb } from '../lib/xvfb.mjs';
import { makeSandbox, sql } from '../lib/norvane.mjs';
import { startWebDriver } from '../lib/webdriver.mjs';
import { startStandin } from '../fixtures/standin.mjs';

const KEY = 'sk-own-7f3c9d1e5a';
const DLG = '.modal--settings';

// Every file under `dir` whose bytes hold `needle`, as paths relative to `dir`.
function filesHolding(dir, needle) {
  const hits = [];
  const want = Buffer.from(needle);
  const walk = (d) => {
    for (const e of fs.readdirSync(d, { withFileTypes: true })) {
      const p = path.join(d, e.name);
      if (e.isDirectory()) walk(p);
      else if (e.isFile() && fs.readFileSync(p).includes(want)) hits.push(path.relative(dir, p));
    }
  };
  walk(dir);
  return hits;
}

test('from an empty profile: the first-run dialog, an own provider and key set in it, the key sealed in vesko.db and used after a restart', async () => {
  const xvfb = await startXvfb();
  const s = await startStandin();
  const sb = makeSandbox();
  const wd = await startWebDriver({ sandbox: sb, display: xvfb.display });
  try {
    s.configure('own', { key: KEY });
    let session = await wd.newSession();
    // The first run opens the dialog by itself, at the model group.
    await session.waitFor(() => !!document.querySelector('.modal--settings .settings-nav-item.on[data-settings-tab="model"]'));
    const el = (css) => session.find(css);
    await session.click(await el(`${DLG} .seg button[data-value="persist"]`));
    await session.waitFor(() => !document.querySelector('.modal--settings .model-own').hidden);

    const base = await el(`${DLG} .model-own input[type="url"]`);
    await session.execute((sel) => { const f = document.querySelector(sel); f.value = ''; f.focus(); }, `${DLG} .model-own input[type="url"]`);
    await session.type(base, s.providerBase('own'));
    const key = await el(`${DLG} .model-own input[type="password"]`);
    await session.click(key);
    await session.type(key, KEY);
    await session.execute(() => { document.activeElement.blur(); });
    await session.waitFor(() => document.getElementById('toast').textContent === '已保存');
    const fetchBtn = await session.execute(() => [...document.querySelectorAll('.modal--settings .model-own button')].findIndex((b) => b.textContent === '拉取模型'));
    assert.ok(fetchBtn >= 0);
    await session.execute((i) => { document.querySelectorAll('.modal--settings .model-own button')[i].click(); }, fetchBtn);
    await session.waitFor(() => document.querySelector('.modal--settings .model-own .test-note').textContent.startsWith('✓'));
    await session.click(await el(`${DLG} .modal-foot .btn-primary`));

    // The first generation, typed into the composer and sent with Enter.
    await session.type(await el('#composer-input'), 'Raft\uE007');
    const generated = await session.waitFor(async () => {
      const app = await import('./js/app.js');
      const job = app.currentJob();
      if (!job || job.items.some((i) => i.status === 'running' || i.status === 'waiting')) return null;
      // the items too, so that a failed generation says why
      return { terms: app.state.terms.map((t) => [t.term, t.error]), items: job.items.map((i) => [i.term, i.status, i.errorKind, i.error]) };
    });
    assert.deepEqual(generated, { terms: [['Raft', null]], items: [['Raft', 'done', null, null]] });
    const chats = s.log({ route: 'chat' });
    assert.deepEqual(chats.map((c) => [c.kind, c.name, c.headers.authorization]), [['provider', 'own', 'Bearer ' + KEY]]);
    assert.deepEqual(s.log({ route: 'models' }).map((r) => r.headers.authorization), ['Bearer ' + KEY]);

    const sealed = sql(sb.dbPath, "SELECT value FROM kv WHERE key='glossary_secret_v1'");
    assert.match(sealed, /^nvsec1:/);
    await session.close();
    // After the program has ended: the clear key is in no file of the profile (database, -wal, -shm,
    // the web view's storage), and the sealing key lives apart from the database.
    assert.deepEqual(filesHolding(sb.root, KEY), []);
    assert.ok(fs.existsSync(path.join(sb.config, 'com.norvane.desktop', 'secret.key')));

    // After a restart the page reads the key back and uses it; the first run is over.
    session = await wd.newSession();
    await session.waitFor(() => !!document.querySelector('#sidebar .item'));
    const again = await session.execute(async () => {
      const app = await import('./js/app.js');
      await app.generateFromText('Paxos');
      await app.runner.idle();
      return { secretSet: app.state.secret.length > 0, mode: app.state.config.keyMode, dialog: !!document.querySelector('.modal--settings') };
    });
    assert.deepEqual(again, { secretSet: true, mode: 'persist', dialog: false });
    assert.deepEqual(s.log({ route: 'chat' }).map((c) => c.headers.authorization), ['Bearer ' + KEY, 'Bearer ' + KEY]);
    await session.close();
    assert.deepEqual(filesHolding(sb.root, KEY), []);
  } finally {
    await wd.stop();
    await s.close();
    await xvfb.stop();
    sb.cleanup();
  }
});
