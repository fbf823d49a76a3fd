// The article library on the page store: twins, titles, the limits of texts, articles and folders, moves,
// and folder deletion that loses no article. Runs without a document, on the store's in-memory fallback.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { freshModules } from '../lib/store-kit.mjs';

async function fresh() {
  const [A, store] = await freshModules('js/core/articles.js', 'js/core/store.js');
  await store.initStore();
  const stored = (key) => store.Store.get(store.KEYS[key], null);
  return { A, S: store.Store, KEYS: store.KEYS, stored };
}

test('adding: a new article at the front, with its title, texts and counts', async () => {
  const { A, stored } = await fresh();
  const a = A.addArticle({ title: '  Intro to Raft  ', url: 'https://e.com/raft', text: 'Raft text', layoutText: 'L', preserveLines: 1, termCount: 5, junk: 'x' });
  assert.equal(a.title, 'Intro to Raft');
  assert.deepEqual([a.url, a.text, a.layoutText, a.plainText, a.preserveLines, a.chars, a.termCount, a.folderId], ['https://e.com/raft', 'Raft text', 'L', 'Raft text', false, 9, 5, null]);
  assert.equal(a.createdAt, a.lastUsedAt);
  assert.equal('junk' in a, false, 'other keys are ignored');
  const b = A.addArticle({ text: '\n  \n  First real line  \nsecond', plainText: 'plain', preserveLines: true });
  assert.equal(b.title, 'First real line');
  assert.deepEqual([b.plainText, b.preserveLines, b.termCount, b.url], ['plain', true, 0, '']);
  assert.equal(A.addArticle({}).title, '未命名文章');
  assert.equal(A.addArticle({ title: 'x'.repeat(100), text: 't' }).title.length, 80);
  assert.deepEqual(A.listArticles().map((r) => r.title).slice(2), ['First real line', 'Intro to Raft'], 'newest first');
  assert.equal(stored('articles').length, 4);
  assert.equal(A.getArticle(b.id).title, 'First real line');
  assert.equal(A.getArticle('nope'), null);
});

test('twins: the same address or the same stored text refreshes the first article', async () => {
  const { A } = await fresh();
  const first = A.addArticle({ title: 'First', url: 'https://e.com/p', text: 'one', termCount: 2 });
  A.addArticle({ title: 'Other', text: 'other' });
  await new Promise((r) => setTimeout(r, 5));
  const again = A.addArticle({ title: 'Second title', url: 'https://e.com/p', text: 'changed', termCount: 9 });
  assert.equal(again.id, first.id);
  assert.deepEqual([again.title, again.text, again.termCount], ['First', 'one', 9]);
  assert.ok(again.lastUsedAt > first.lastUsedAt);
  assert.deepEqual(A.listArticles().map((a) => a.title), ['Other', 'First'], 'the twin keeps its place');

  const long = 'x'.repeat(30000);
  const big = A.addArticle({ text: long });
  assert.deepEqual([big.text.length, big.chars], [20000, 30000]);
  const twin = A.addArticle({ text: long });
  assert.equal(twin.id, big.id, 'compared in the form it would be stored');
  assert.equal(twin.termCount, 0, 'no count given, the count stays');
  assert.equal(A.listArticles().length, 3);
  // Texts written by others (another device, an older version) are cut and made text when written back.
  const { A: A2, S, KEYS } = await fresh();
  S.set(KEYS.articles, [{ id: 'z', title: 'Z', text: 'y'.repeat(25000), layoutText: 5, preserveLines: 'yes', extra: 1 }, 'junk']);
  A2.addArticle({ title: 'new', text: 'n' });
  const z = A2.getArticle('z');
  assert.deepEqual([z.text.length, z.layoutText, z.plainText, z.preserveLines, z.extra], [20000, '5', '', false, 1]);
});

test('limits: 60 articles, the oldest drops off; 40 folders; names cut to 24 and trimmed', async () => {
  const { A } = await fresh();
  for (let i = 0; i < 61; i++) A.addArticle({ title: 'a' + i, text: 'text ' + i });
  const list = A.listArticles();
  assert.equal(list.length, 60);
  assert.equal(list[0].title, 'a60');
  assert.equal(list.at(-1).title, 'a1', 'the article at the end of the list fell off');

  assert.equal(A.addFolder('   '), null);
  const f = A.addFolder('  ' + 'n'.repeat(30) + '  ');
  assert.equal(f.name, 'n'.repeat(24));
  assert.equal(typeof f.id, 'string');
  for (let i = 1; i < 40; i++) assert.ok(A.addFolder('f' + i));
  assert.equal(A.addFolder('forty-first'), null);
  assert.equal(A.listFolders().length, 40);
  assert.equal(A.renameFolder(f.id, '  '), null);
  assert.equal(A.renameFolder('nope', 'x'), null);
  assert.equal(A.renameFolder(f.id, ' Reading ').name, 'Reading');
  assert.equal(A.listFolders()[0].name, 'Reading');
});

test('moves and deletions: unknown folders unfile, deleting a folder loses no article', async () => {
  const { A, stored } = await fresh();
  const a = A.addArticle({ title: 'A', text: 'a' });
  const b = A.addArticle({ title: 'B', text: 'b' });
  const f = A.addFolder('Papers');
  const g = A.addFolder('Later');
  assert.equal(A.moveArticle(a.id, f.id).folderId, f.id);
  assert.equal(A.moveArticle(b.id, f.id).folderId, f.id);
  assert.equal(A.moveArticle(b.id, 'no-such-folder').folderId, null, 'a folder id that names nothing unfiles');
  assert.equal(A.moveArticle(b.id, g.id).folderId, g.id);
  assert.equal(A.moveArticle(b.id, '').folderId, null);
  assert.equal(A.moveArticle('nope', f.id), null);

  A.removeFolder(f.id);
  assert.deepEqual(A.listFolders().map((x) => x.name), ['Later']);
  assert.deepEqual(A.listArticles().map((x) => [x.title, x.folderId]), [['B', null], ['A', null]]);
  A.removeArticle(a.id);
  A.removeArticle('nope');
  assert.deepEqual(stored('articles').map((x) => x.title), ['B']);
  // Lists that are not lists read as empty.
  const { A: A2, S, KEYS } = await fresh();
  S.set(KEYS.articles, { not: 'a list' });
  S.set(KEYS.artFolders, 'nope');
  assert.deepEqual([A2.listArticles(), A2.listFolders()], [[], []]);
});
