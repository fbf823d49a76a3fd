// Two devices syncing through one stand-in relay: two real databases through the dispatcher harness, and a
// database with a browser-storage device (either way round). After each scenario both devices hold the
// same live entries with the same content, and nothing a device had saved is lost unless a later write
// replaced it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openDevice } from '../lib/sync-device.mjs';
import { startStandin } from '../fixtures/standin.mjs';

let s;
before(async () => { s = await startStandin(); });
after(async () => { await s.close(); });

// Runs a write once the wall clock has moved past the end of the last one, so that each write is later
// by updatedAt than every write before it (on either device).
let lastWrite = 0;
async function inTurn(write) {
  while (Date.now() <= lastWrite) await new Promise((r) => setImmediate(r));
  const value = await write();
  lastWrite = Date.now();
  return value;
}

for (const [kindA, kindB] of [['sqlite', 'sqlite'], ['sqlite', 'ls'], ['ls', 'sqlite']]) {
  test(`two devices: ${kindA} and ${kindB}`, async (t) => {
    s.reset();
    const A = await openDevice('a', kindA);
    const B = await openDevice('b', kindB);
    const config = { relayUrl: s.relayBase('main'), relayFallbacks: [] };
    const devices = [A, B];
    try {
      const code = await A.newCode();
      await A.code(code);
      await B.code(code);

      // Passes on both, in turn, until a whole round pushes nothing: then each has pulled every row.
      const converge = async () => {
        for (let round = 0; round < 5; round++) {
          let pushed = 0;
          for (const d of devices) {
            const r = await d.sync(config);
            assert.equal(r.ok, true, `${d.name}: ${JSON.stringify(r)}`);
            pushed += r.pushed;
          }
          if (pushed === 0) return;
        }
        assert.fail('the devices did not settle');
      };
      // Both hold the same live entries; `expect` maps each name to its definition.
      const same = async (expect) => {
        const a = await A.live();
        const b = await B.live();
        assert.deepEqual(b, a, 'both devices hold the same entries');
        assert.deepEqual(Object.fromEntries(a.map((e) => [e.term, e.fields['定义']])), expect);
        assert.equal(await A.pending(), 0);
        assert.equal(await B.pending(), 0);
        return a;
      };
      const def = (text) => ({ 定义: text });
      const create = (d, term, text) => inTurn(() => d.create(term, def(text)));
      const edit = (d, term, text) => inTurn(() => d.edit(term, def(text)));
      const remove = (d, term) => inTurn(() => d.remove(term));

      await t.test('create, edit and delete on either side', async () => {
        await create(A, 'x1', 'x1 a');
        await create(A, 'x2', 'x2 a');
        await create(B, 'y1', 'y1 b');
        await A.setArticles([{ id: 'art-1', title: 'From A' }]);
        await converge();
        await same({ x1: 'x1 a', x2: 'x2 a', y1: 'y1 b' });
        assert.deepEqual(await B.articles(), [{ id: 'art-1', title: 'From A' }]);
        await edit(A, 'y1', 'y1 edited by a');
        await remove(B, 'x2');
        await converge();
        await same({ x1: 'x1 a', y1: 'y1 edited by a' });
      });

      await t.test('offline edits on both: each survives, and the later edit of one entry wins', async () => {
        await edit(A, 'x1', 'x1 by a');
        await edit(B, 'y1', 'y1 by b');
        await edit(B, 'x1', 'x1 by b, later');
        await converge();
        await same({ x1: 'x1 by b, later', y1: 'y1 by b' });
      });

      await t.test('a deletion racing an edit: the later of the two wins on both', async () => {
        await edit(A, 'x1', 'edited before the deletion');
        await remove(B, 'x1');
        await converge();
        await same({ y1: 'y1 by b' });
        await create(A, 'z', 'z');
        await converge();
        await remove(B, 'z');
        await edit(A, 'z', 'z edited after the deletion');
        await converge();
        await same({ y1: 'y1 by b', z: 'z edited after the deletion' });
      });

      await t.test('a name collision: both entries stay, the later one keeps the name', async () => {
        const older = await create(A, 'Same', 'from a');
        const newer = await create(B, 'Same', 'from b');
        await converge();
        const live = await same({ y1: 'y1 by b', z: 'z edited after the deletion', Same: 'from b', 'Same (2)': 'from a' });
        assert.equal(live.find((e) => e.term === 'Same').id, newer);
        assert.equal(live.find((e) => e.term === 'Same (2)').id, older);
        assert.ok(!(await A.logs()).some((l) => l.includes('applyRemote 失败')));
      });

      await t.test('an edit made while a pass is in flight is kept and pushed next', async () => {
        await edit(A, 'y1', 'before the pass');
        let release;
        s.script([{ until: new Promise((r) => { release = r; }) }], 'sync');
        const pass = A.sync(config);
        await s.waitFor((e) => e.route === 'sync' && e.endedAt === null && !e.aborted);
        await edit(A, 'y1', 'during the pass');
        release();
        assert.equal((await pass).ok, true);
        const mine = (await A.live()).find((e) => e.term === 'y1');
        assert.equal(mine.fields['定义'], 'during the pass', 'the echo of the earlier push did not replace it');
        assert.equal(await A.pending(), 1, 'and it waits for the next push');
        await converge();
        await same({ y1: 'during the pass', z: 'z edited after the deletion', Same: 'from b', 'Same (2)': 'from a' });
      });

      await t.test('overlapping passes', async () => {
        await edit(A, 'z', 'z once more');
        await create(B, 'w', 'w');
        const answers = await Promise.all([A.sync(config), A.sync(config), B.sync(config), A.sync(config)]);
        assert.ok(answers.every((r) => r.ok), JSON.stringify(answers));
        await converge();
        await same({ y1: 'during the pass', z: 'z once more', Same: 'from b', 'Same (2)': 'from a', w: 'w' });
      });

      await t.test('a relay that hangs, then recovers', async () => {
        await edit(A, 'w', 'w by a while the relay hangs');
        s.script([{ hang: true }], 'sync');
        const set = await A.timersSet();
        const pass = A.sync(config, { manual: true });
        await s.waitFor((e) => e.route === 'sync' && e.endedAt === null && !e.aborted);
        while ((await A.timersSet()) === set) await new Promise((r) => setImmediate(r));
        await A.advance(30000);
        const r = await pass;
        assert.deepEqual([r.ok, r.reason], [false, 'failed']);
        assert.equal((await A.syncState()).lastError, 'no answer within 30 s');
        assert.equal(await A.pending(), 1, 'the edit keeps its mark');
        await converge();
        assert.equal((await A.syncState()).lastError, null);
        await same({ y1: 'during the pass', z: 'z once more', Same: 'from b', 'Same (2)': 'from a', w: 'w by a while the relay hangs' });
      });

      await t.test('a new code carries everything', async () => {
        const fresh = await A.newCode();
        await A.code(fresh);
        await converge(); // B is still on the old code: nothing of A's passes reaches it
        assert.equal(s.syncRows(code).length > 0, true);
        const rows = s.syncRows(fresh);
        const pushed = new Set(rows.filter((r) => r.tbl === 'terms').map((r) => r.id));
        for (const id of await A.allIds()) assert.ok(pushed.has(id), 'every entry row of A went to the new code: ' + id);
        assert.ok(rows.some((r) => r.tbl === 'kv' && r.id === 'glossary_articles_v1'));
        await B.code(fresh);
        await edit(B, 'w', 'w after the new code');
        await converge();
        await same({ y1: 'during the pass', z: 'z once more', Same: 'from b', 'Same (2)': 'from a', w: 'w after the new code' });
        assert.deepEqual(await B.articles(), [{ id: 'art-1', title: 'From A' }]);
      });

      await t.test('a restored backup brings a deleted entry back on both', async () => {
        await A.snapshot();
        await remove(B, 'z');
        await converge();
        await same({ y1: 'during the pass', Same: 'from b', 'Same (2)': 'from a', w: 'w after the new code' });
        assert.equal(await inTurn(() => A.restore()), true);
        await converge();
        await same({ y1: 'during the pass', z: 'z once more', Same: 'from b', 'Same (2)': 'from a', w: 'w after the new code' });
      });
    } finally {
      for (const d of devices) await d.close();
    }
  });
}
