// The guide in the top bar of the real desktop page in chromium (browser storage): the four styles and
// the glow of the "+" button, the layout rule at its edges (window width and gap), a redraw that keeps
// the running animation, and closing it for good.
import test from 'node:test';
import assert from 'node:assert/strict';
import { startSuite, openSeeded } from '../lib/page-suite.mjs';

const K = { config: 'glossary_config_v1', ui: 'glossary_ui_v1' };
// Places are compared to 1/100 px: the box's style texts round the layout's fractions.
const near = (a, b, what) => assert.ok(Math.abs(a - b) < 0.01, `${what}: ${a} vs ${b}`);

const suite = await startSuite();

async function openPage({ config = {}, width = 1180, reducedMotion = 'no-preference' } = {}) {
  const { context, page } = await suite.newPage({ viewport: { width, height: 720 }, reducedMotion });
  await openSeeded(page, suite, {
    seed: {
      [K.config]: { keyMode: 'proxy', relayUrl: '', deviceId: 'dev-guide', language: 'zh', theme: 'light', ...config },
      [K.ui]: { seenSetup: true },
    },
  });
  await page.waitForSelector('#result .home');
  await page.evaluate(async () => {
    window.app = await import('/js/app.js');
    window.guide = await import('/js/ui/guide.js');
  });
  const errors = () => page.consoleLines.filter((l) => /pageerror|render error/.test(l));
  return { context, page, errors };
}

// What the guide shows: hidden or not, its place, the stage's markup and the "+" button's glow classes.
const readGuide = (page) => page.evaluate(() => {
  const box = document.getElementById('guide');
  const brand = document.getElementById('brand').getBoundingClientRect();
  const fab = document.getElementById('btn-new').getBoundingClientRect();
  const r = box.getBoundingClientRect();
  return {
    hidden: box.hidden,
    display: getComputedStyle(box).display,
    left: r.left,
    width: r.width,
    gap: fab.left - 16 - (brand.right + 20),
    brandRight: brand.right,
    stage: [...document.getElementById('guide-stage').querySelectorAll('*')].map((e) => e.getAttribute('class')).filter(Boolean),
    glow: [...document.getElementById('btn-new').classList].filter((c) => c.startsWith('gd-')),
  };
});

test('each style draws its own markup and glow; an unknown style and "off" draw nothing and set no glow', async () => {
  const { context, page, errors } = await openPage();
  let g = await readGuide(page);
  assert.equal(g.hidden, false, 'the default style is drawn');
  assert.deepEqual(g.stage, ['gd', 'gd-stem', 'gd-leaf', 'gd-leaf', 'gd-leaf']);
  assert.deepEqual(g.glow, ['gd-glow-branch']);
  const branch = await page.evaluate(() => {
    const svg = document.querySelector('#guide-stage svg');
    return {
      box: [svg.getAttribute('viewBox'), svg.getAttribute('preserveAspectRatio')],
      stem: svg.querySelector('.gd-stem').getAttribute('d'),
      delays: [...svg.querySelectorAll('.gd-leaf')].map((l) => getComputedStyle(l).animationDelay),
      hiddenFromAt: document.getElementById('guide-stage').getAttribute('aria-hidden'),
    };
  });
  assert.deepEqual(branch, {
    box: ['0 0 240 56', 'none'],
    stem: 'M2 36 C 44 36, 66 18, 110 22 S 186 34, 232 25',
    delays: ['0.14s', '0.5s', '0.86s'],
    hiddenFromAt: 'true',
  });

  const styles = [
    ['sketch', ['gd', 'gd-ink'], ['gd-glow-sketch']],
    ['dot', ['gd', 'gd-streak', 'gd-dot'], ['gd-glow-dot']],
    ['card', ['gd', 'gd-card'], ['gd-glow-card']],
    ['branch', ['gd', 'gd-stem', 'gd-leaf', 'gd-leaf', 'gd-leaf'], ['gd-glow-branch']],
  ];
  for (const [style, stage, glow] of styles) {
    await page.evaluate((s) => { window.app.state.config.guideStyle = s; window.app.render(); }, style);
    g = await readGuide(page);
    assert.deepEqual([g.hidden, g.stage, g.glow], [false, stage, glow], style);
    const anim = await page.evaluate(() => document.getAnimations().filter((a) => a.effect.target.closest?.('#guide-stage')).map((a) => a.animationName).sort());
    assert.ok(anim.length >= 1 && anim.every((n) => n.startsWith('gd-')), `${style}: ${anim}`);
  }
  for (const style of ['sparkle', 'off', '', null, 42]) {
    await page.evaluate((s) => { window.app.state.config.guideStyle = 'card'; window.app.render(); window.app.state.config.guideStyle = s; window.app.render(); }, style);
    g = await readGuide(page);
    assert.deepEqual([g.hidden, g.display, g.glow], [true, 'none', []], String(style));
  }
  assert.deepEqual(errors(), []);
  await context.close();

  // An unknown style stored from the start: nothing drawn, no glow.
  const other = await openPage({ config: { guideStyle: 'sparkle' } });
  g = await readGuide(other.page);
  assert.deepEqual([g.hidden, g.stage, g.glow], [true, [], []]);
  await other.context.close();
});

test('layout: 1080 px shows no guide and 1081 px does; a gap of 96 px is drawn and 95 px is not', async () => {
  {
    const { context, page, errors } = await openPage({ width: 1081 });
    let g = await readGuide(page);
    assert.ok(g.gap >= 96, `gap at 1081 px: ${g.gap}`);
    assert.equal(g.hidden, false);
    near(g.left, g.brandRight + 20, 'left');
    near(g.width, g.gap, 'width');
    // One pixel narrower: hidden on resize, while the glow stays to show that the guide is on.
    await page.setViewportSize({ width: 1080, height: 720 });
    await page.waitForFunction(() => document.getElementById('guide').hidden);
    g = await readGuide(page);
    assert.deepEqual(g.glow, ['gd-glow-branch']);
    await page.evaluate(() => window.app.render());
    assert.equal((await readGuide(page)).hidden, true, 'a redraw keeps it hidden');
    await page.setViewportSize({ width: 900, height: 720 });
    await page.evaluate(() => window.app.render());
    g = await readGuide(page);
    assert.deepEqual([g.hidden, g.glow], [true, ['gd-glow-branch']], 'the glow is kept on a narrow window');
    await page.setViewportSize({ width: 1081, height: 720 });
    await page.waitForFunction(() => !document.getElementById('guide').hidden);
    assert.deepEqual(errors(), []);
    await context.close();
  }
  {
    const { context, page, errors } = await openPage({ width: 1180 });
    // Widen the brand button until the gap before the "+" button is exactly 96 px, then 95 px.
    const setGap = (gap) => page.evaluate((gap) => {
      const brand = document.getElementById('brand');
      const fab = document.getElementById('btn-new').getBoundingClientRect();
      const left = brand.getBoundingClientRect().left;
      brand.style.maxWidth = 'none';
      brand.style.width = `${fab.left - 16 - 20 - gap - left}px`;
      // A click in the guide box lays it out again.
      document.getElementById('guide').click();
    }, gap);
    await setGap(96);
    let g = await readGuide(page);
    assert.equal(g.gap, 96);
    assert.equal(g.hidden, false);
    near(g.width, 96, 'width');
    near(g.left, g.brandRight + 20, 'left');
    await setGap(95);
    g = await readGuide(page);
    assert.equal(g.gap, 95);
    assert.equal(g.hidden, true);
    await page.evaluate(() => window.app.render());
    assert.equal((await readGuide(page)).hidden, true);
    await setGap(96);
    await page.evaluate(() => window.app.render());
    assert.equal((await readGuide(page)).hidden, false, 'a redraw lays it out again');
    assert.deepEqual((await readGuide(page)).glow, ['gd-glow-branch']);
    assert.deepEqual(errors(), []);
    await context.close();
  }
});

test('a redraw keeps the running animation; a language change moves it to the brand\'s new edge', async () => {
  const { context, page, errors } = await openPage();
  const before = await page.evaluate(() => {
    window.stem = document.querySelector('#guide-stage .gd-stem');
    window.stage = document.getElementById('guide-stage');
    window.stemAnim = window.stem.getAnimations()[0];
    window.glowAnim = document.getAnimations().find((a) => a.animationName === 'glow-branch');
    return { t: window.stemAnim.currentTime, left: document.getElementById('guide').getBoundingClientRect().left };
  });
  await page.waitForFunction((t) => window.stemAnim.currentTime > t, before.t);
  await page.evaluate(() => { for (let i = 0; i < 5; i++) window.app.render(); });
  await page.evaluate(async () => {
    window.app.setLanguage('en');
    // The English slogan, as the top bar writes it at a redraw: the brand button changes its width.
    const slogan = document.getElementById('brand-slogan');
    slogan.textContent = 'Understand, not just look up';
    slogan.dataset.lang = 'en';
    await document.fonts.ready;
    window.app.render();
  });
  const after = await page.evaluate(() => ({
    sameStage: window.stage === document.getElementById('guide-stage'),
    sameStem: window.stem === document.querySelector('#guide-stage .gd-stem') && window.stem.isConnected,
    sameAnim: window.stem.getAnimations()[0] === window.stemAnim,
    sameGlow: document.getAnimations().includes(window.glowAnim),
    t: window.stemAnim.currentTime,
    left: document.getElementById('guide').getBoundingClientRect().left,
    brandRight: document.getElementById('brand').getBoundingClientRect().right,
    closeName: document.getElementById('guide-close').getAttribute('aria-label'),
  }));
  assert.deepEqual([after.sameStage, after.sameStem, after.sameAnim, after.sameGlow], [true, true, true, true]);
  assert.ok(after.t > before.t, 'the animation ran on, it did not start again');
  near(after.left, after.brandRight + 20, 'left');
  assert.notEqual(after.left, before.left, 'the English slogan has another width');
  assert.equal(after.closeName, 'Turn off guide animation');
  // A brand button that changes its width without a redraw (a web font arriving late) is followed too.
  await page.evaluate(() => { document.getElementById('brand').style.width = '180px'; });
  await page.waitForFunction(() => {
    const left = document.getElementById('guide').getBoundingClientRect().left;
    return Math.abs(left - (document.getElementById('brand').getBoundingClientRect().right + 20)) < 0.01;
  });
  // Choosing another style does start afresh.
  await page.evaluate(() => { window.app.state.config.guideStyle = 'dot'; window.app.render(); });
  assert.equal(await page.evaluate(() => window.stem.isConnected), false);
  assert.deepEqual(errors(), []);
  await context.close();
});

test('closing: saved at once with its toast; after a reload no guide and no glow', async () => {
  const { context, page, errors } = await openPage({ config: { guideStyle: 'card' } });
  assert.equal(await page.getAttribute('#guide-close', 'aria-label'), '关闭引导动画');
  assert.equal(await page.textContent('#guide-close'), '×');
  // Invisible and not clickable until the pointer is over the guide box.
  assert.deepEqual(await page.evaluate(() => {
    const s = getComputedStyle(document.getElementById('guide-close'));
    return [s.opacity, s.pointerEvents];
  }), ['0', 'none']);
  await page.evaluate(() => {
    window.boxClicks = 0;
    document.getElementById('guide').addEventListener('click', () => { window.boxClicks += 1; });
  });
  await page.hover('#guide');
  await page.click('#guide-close');
  const r = await page.evaluate(() => ({
    hidden: document.getElementById('guide').hidden,
    glow: [...document.getElementById('btn-new').classList].filter((c) => c.startsWith('gd-')),
    stored: JSON.parse(localStorage.getItem('glossary_config_v1')).guideStyle,
    toast: [document.getElementById('toast').textContent, document.getElementById('toast').classList.contains('show')],
    boxClicks: window.boxClicks,
  }));
  assert.deepEqual(r, { hidden: true, glow: [], stored: 'off', toast: ['已关闭引导动画，可在设置里重新打开', true], boxClicks: 0 });
  await page.evaluate(() => window.app.render());
  assert.equal((await readGuide(page)).hidden, true);

  await page.reload();
  await page.waitForSelector('#result .home');
  const g = await readGuide(page);
  assert.deepEqual([g.hidden, g.stage, g.glow], [true, [], []]);
  assert.deepEqual(errors(), []);
  await context.close();
});

test('with reduced motion nothing moves: each style stands drawn, the ring and the breathing stop', async () => {
  const { context, page, errors } = await openPage({ reducedMotion: 'reduce' });
  const still = {};
  for (const style of ['branch', 'sketch', 'dot', 'card']) {
    still[style] = await page.evaluate((s) => {
      window.app.state.config.guideStyle = s;
      window.app.render();
      const stage = document.getElementById('guide-stage');
      const w = stage.getBoundingClientRect().width;
      const look = (sel) => {
        const el = stage.querySelector(sel);
        const c = getComputedStyle(el);
        const r = el.getBoundingClientRect();
        return { anim: c.animationName, opacity: c.opacity, dash: c.strokeDashoffset, centre: Math.round(r.left + r.width / 2 - stage.getBoundingClientRect().left - w / 2), share: Math.round((r.width / w) * 100) };
      };
      const fab = document.getElementById('btn-new');
      const out = { fab: [getComputedStyle(fab).animationName, getComputedStyle(fab, '::after').animationName] };
      if (s === 'branch') Object.assign(out, { stem: look('.gd-stem'), leaf: look('.gd-leaf') });
      if (s === 'sketch') Object.assign(out, { ink: look('.gd-ink') });
      if (s === 'dot') Object.assign(out, { dot: look('.gd-dot'), streak: look('.gd-streak') });
      if (s === 'card') Object.assign(out, { card: look('.gd-card') });
      return out;
    }, style);
  }
  for (const s of Object.values(still)) assert.deepEqual(s.fab, ['none', 'none']);
  const pick = (o, ...keys) => Object.fromEntries(keys.map((k) => [k, o[k]]));
  assert.deepEqual(pick(still.branch.stem, 'anim', 'opacity', 'dash'), { anim: 'none', opacity: '1', dash: '0px' });
  assert.deepEqual(pick(still.branch.leaf, 'anim', 'opacity'), { anim: 'none', opacity: '0.9' });
  assert.deepEqual(pick(still.sketch.ink, 'anim', 'opacity', 'dash'), { anim: 'none', opacity: '1', dash: '0px' });
  assert.deepEqual(pick(still.dot.dot, 'anim', 'opacity', 'centre'), { anim: 'none', opacity: '0.85', centre: 0 });
  assert.deepEqual(pick(still.dot.streak, 'anim', 'opacity', 'share'), { anim: 'none', opacity: '0.5', share: 50 });
  assert.deepEqual(pick(still.card.card, 'anim', 'opacity', 'centre'), { anim: 'none', opacity: '0.85', centre: 0 });
  assert.deepEqual(errors(), []);
  await context.close();
});
