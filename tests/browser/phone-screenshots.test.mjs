// Screenshots of every phone screen at 390 x 844 in the light and the dark theme (the system scheme,
// followed by the "auto" theme), written to build/.../screenshots/phone-*.png, with the token colours
// checked where each screen must paint them.
import test from 'node:test';
import assert from 'node:assert/strict';
import { startSuite } from '../lib/page-suite.mjs';
import { saveScreenshot, imageSize, pixelAt } from '../lib/image.mjs';
import { openPhone, pageModules, entry, relayConfig } from '../lib/phone.mjs';

const COLOURS = { light: { bg: '#F1EFE9', elev: '#FAF9F5' }, dark: { bg: '#0E0D0B', elev: '#161512' } };

const suite = await startSuite({ standin: true });
const { standin: s, server, browser } = suite;

const now = new Date();
const ago = (h) => new Date(now.getTime() - h * 3600e3).toISOString();
const TERMS = [
  entry('raft', 'Raft', {
    at: ago(1), generationMs: 3400, usage: { prompt_tokens: 180, completion_tokens: 420 }, viewCount: 2,
    fields: { 定义: '一种**共识算法**，把问题拆成领导者选举、日志复制和安全性，比 Paxos 好懂。', 通俗解释: '像一个班选班长：大家听班长的记录，班长不在了就重新选。', 案例: '- etcd 用它保存集群状态\n- Consul 用它选主' },
    versions: {
      zh: { 定义: '一种**共识算法**，把问题拆成领导者选举、日志复制和安全性，比 Paxos 好懂。', 通俗解释: '像一个班选班长：大家听班长的记录，班长不在了就重新选。', 案例: '- etcd 用它保存集群状态\n- Consul 用它选主' },
      en: { Definition: 'A consensus algorithm.' },
    },
  }),
  entry('paxos', 'Paxos', { at: ago(30), fields: { 定义: '最早被证明正确的共识算法之一，以难懂出名。' } }),
  entry('vdb', '向量数据库', { at: ago(50), fields: { 定义: '保存嵌入向量、按相似度检索的数据库。' } }),
  entry('api', 'API', { categoryId: 'abbr', at: ago(3), fields: { 定义: 'Application Programming Interface，应用程序接口。' } }),
  entry('ser', 'serendipity', { categoryId: 'word', at: ago(5), fields: { 定义: '意外发现美好事物的运气。' } }),
  entry('linus', 'Linus Torvalds', { categoryId: 'person', at: ago(80), fields: { 定义: 'Linux 内核与 Git 的作者。' }, error: 'upstream' }),
];
const ARTICLE = '共识算法让一组机器对同一个值达成一致。Raft 把问题拆成领导者选举、日志复制和安全性三部分！Paxos 更早，也更难懂。\n\n我们把向量数据库用在检索里，按意思而不是按字面找资料。';

test('every phone screen at 390x844, light and dark', async () => {
  for (const scheme of ['light', 'dark']) {
    s.reset();
    let release;
    s.script([{ match: 'Gossip', text: '### 定义\nGossip 协议让节点像传闲话一样扩散消息。', chunks: 4, pauseAfter: 2, release: new Promise((r) => { release = r; }) }]);
    s.script([{ match: '文章', text: 'Raft | 一种共识算法\n日志复制 | 把操作同步到各节点\n向量数据库 | 按相似度检索的数据库' }]);
    s.script([{ match: 'Raft 把问题拆成', text: '### 这段话在说什么\nRaft 把共识问题拆成三块来解决。\n\n### 关键概念\n领导者选举 —— 选出负责协调的节点\n\n### 通俗解释\n把一件难事拆成三件容易的事。' }]);
    const { context, page } = await openPhone(browser, server, {
      colorScheme: scheme, hold: [80, 3000],
      seed: {
        glossary_terms_v1: TERMS,
        glossary_config_v1: relayConfig(s.relayBase('main'), { theme: 'auto' }),
        glossary_ui_v1: { seenSetup: true, composerCategory: 'term' },
        glossary_sync_v1: { token: 'QRSTUVWXYZ23456789ABCDEF', lastSeq: 12, lastAt: ago(2), lastPushed: 3, lastPulled: 5 },
      },
    });
    const shots = [];
    const shot = async (name, { ground = true } = {}) => {
      await page.evaluate(() => document.fonts.ready);
      await page.evaluate(() => Promise.all(document.getAnimations().filter((a) => a.effect && a.effect.getTiming().iterations !== Infinity).map((a) => a.finished.catch(() => {}))));
      const file = saveScreenshot(`phone-${name}-${scheme}.png`, await page.screenshot());
      assert.deepEqual(imageSize(file), { width: 390, height: 844 }, file);
      if (ground) assert.equal(pixelAt(file, 385, 520), COLOURS[scheme].bg, `${file}: the page ground`);
      shots.push(file);
      return file;
    };
    try {
      await pageModules(page);
      assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), scheme);
      await shot('list');
      await page.tap('#btn-search');
      await page.fill('#search', 'Gossip');
      await shot('search-none');
      await page.tap('#btn-search-close');

      await page.tap('.it[data-id="raft"]');
      await shot('detail');
      await page.tap('#detail-acts .btn:first-child');
      await shot('detail-edit');
      await page.tap('#detail-acts .btn:first-child');
      await page.tap('#btn-more');
      await shot('more-menu', { ground: false });
      await page.tap('.dlg-scrim', { position: { x: 5, y: 5 } });
      await page.tap('#btn-back');

      await page.tap('#fab-new');
      await page.fill('#sheet-input', 'Gossip\nCRDT');
      await shot('sheet', { ground: false });
      await page.tap('#sheet-close');
      await page.evaluate(() => window.m.app.startJob(['Gossip', 'CRDT'], 'term'));
      await s.waitFor((e) => e.route === 'chat' && e.chunks >= 2);
      await page.evaluate(() => { window.m.app.state.ui.selectedId = null; window.m.shell.go('detail'); });
      await page.waitForFunction(() => /Gossip/.test(document.querySelector('#detail .fld.live .fb')?.textContent || ''));
      await shot('detail-streaming');
      await page.tap('#btn-back');
      await page.tap('#job .jh');
      await shot('job-strip');
      release();
      await page.evaluate(() => window.m.app.runner.idle());

      await page.tap('#btn-settings');
      await page.evaluate(() => window.__held.filter((h) => h.ms === 80 && h.live).forEach((h) => { h.live = false; h.fn(); }));
      await shot('settings');
      await page.evaluate(() => { const b = document.getElementById('settings'); b.scrollTop = b.scrollHeight; });
      await page.waitForFunction(() => /ms|HTTP|✗/.test(document.getElementById('diag-relay').textContent));
      await shot('settings-about');
      await page.tap('#settings .btn:has-text("立即安装")');
      await shot('install-guidance', { ground: false });
      await page.tap('.dlg-scrim .btn');

      await page.tap('#settings .btn.wide:has-text("导入文章")');
      await page.fill('#import textarea.article', ARTICLE);
      await shot('import');
      await page.tap('#import .find');
      await page.waitForSelector('#import .cands');
      await page.evaluate(() => { document.getElementById('import').scrollTop = 0; });
      await shot('import-candidates');
      await page.evaluate((text) => import('/js/mobile/read.js').then((m) => m.openMobileReader(text, '共识笔记')), ARTICLE);
      await shot('reading');
      await page.tap('.m-sent >> nth=1');
      await page.waitForFunction(() => document.querySelector('.m-src').textContent === '云端生成');
      await shot('reading-drawer', { ground: false });
      assert.deepEqual(page.consoleLines.filter((l) => /pageerror|render error|渲染失败|挂载失败/.test(l)), []);
    } finally {
      await context.close();
    }
    assert.equal(shots.length, 15);
  }
});
