// The home panel: what the entry view shows when no entry is selected. The user sees that the dictionary
// is theirs and that it grows: a nest that grows with the number of entries, the total, four small
// statistics, the last seven days, the motto of the day and a button that starts an article import.
// Every number comes from the entries, the categories and the article library; the panel keeps no state
// and is built afresh at every redraw of the pane, its numbers counting up again each time.
//
// All elements are made with element creation and text content; the one markup inserted as such is the
// nest drawing, constant markup with numbers only (home/nest.js). The figures are in home/stats.js.
import { state, saveUi } from '../core/state.js';
import { listArticles } from '../core/articles.js';
import { localeTag } from '../core/i18n.js';
import { mottoOfDay } from '../core/mottos.js';
import { render } from '../app.js';
import { shellT } from './i18n.shell.js';
import { el, button } from './dom.js';
import { loadWorkbench } from './workbench.js';
import { nestLevel, nestMarkup } from './home/nest.js';
import { homeStats } from './home/stats.js';

export { nestLevel, nestMarkup, twigOffset, seeded, jitter, TWIGS, TWIGS_SHOWN, EGGS } from './home/nest.js';
export { homeStats, barsOf, streakOf, countPerDay } from './home/stats.js';

/** Length of the count-up, in milliseconds. */
export const COUNT_MS = 850;
const REDUCED_MOTION = '(prefers-reduced-motion: reduce)';
const T = (key, vars) => shellT(key, vars);

/** The easing of the count-up: fast at first, slowing to the end. */
export const easeOutCubic = (p) => 1 - Math.pow(1 - p, 3);

// ---- going home ----

/**
 * Goes back to the home panel: no entry selected, no workbench, no language override, no search; saves
 * the interface state and redraws. The brand button's action (wired once through `wireHomeButton`).
 */
export function goHome() {
  const ui = state.ui;
  ui.selectedId = null;
  ui.view = null;
  ui.activeArticleId = null;
  ui.viewLang = null;
  ui.keyword = '';
  saveUi();
  render();
}

/**
 * Makes the brand button (`brand`, else the element of class `brand`) go home. The listener is `goHome`
 * itself, so whoever else attaches `goHome` to the same button adds no second handler.
 */
export function wireHomeButton() {
  if (typeof document === 'undefined') return;
  const brand = document.getElementById('brand') || document.querySelector('.brand');
  if (brand) brand.addEventListener('click', goHome);
}

// ---- building ----

function nest(level) {
  const box = el('div', 'home-nest');
  // Constant markup of the program's own drawing: numbers only.
  box.innerHTML = nestMarkup(level);
  return box;
}

function counter(cls, target, counters) {
  const node = el('span', cls, '0');
  counters.push({ node, target });
  return node;
}

function stat(cls, labelKey, target, counters) {
  const box = el('div', cls);
  box.append(counter('home-stat-n', target, counters), el('span', 'home-stat-label', T(labelKey)));
  return box;
}

function week(days) {
  const box = el('div', 'home-week');
  box.appendChild(el('div', 'home-week-title', T('homeLast7')));
  const bars = el('div', 'home-bars');
  for (const d of days) {
    const col = el('div', 'home-bar' + (d.zero ? ' zero' : ''));
    col.title = d.date + ' · ' + T('nTerms', { n: d.count });
    const track = el('div', 'track');
    const bar = el('i', 'fill');
    bar.style.height = d.height + '%';
    if (!d.zero) bar.style.setProperty('--o', String(d.opacity));
    track.appendChild(bar);
    col.append(track, el('span', 'home-bar-label', d.label));
    bars.appendChild(col);
  }
  box.appendChild(bars);
  return box;
}

function quote() {
  const m = mottoOfDay();
  const docLang = typeof document !== 'undefined' ? String(document.documentElement.lang || '') : '';
  const box = el('div', 'home-quote');
  const open = el('span', '', '❝');
  open.setAttribute('aria-hidden', 'true');
  const close = el('span', '', '❞');
  close.setAttribute('aria-hidden', 'true');
  box.append(open, el('span', 'home-quote-text', docLang.toLowerCase().startsWith('en') ? m.en : m.zh), close);
  return box;
}

function cta(articles) {
  const b = button('home-cta', T('homeCtaImport') + (articles > 0 ? T('homeCtaCount', { n: articles }) : ''));
  b.addEventListener('click', async () => {
    // The workbench module is loaded on the first click.
    const reader = await loadWorkbench();
    if (reader) reader.openReader();
  });
  return b;
}

/**
 * A new home panel from the shared state. The element carries `counters`: each number node with its
 * target, for `animateHome`.
 */
export function buildHome() {
  const s = homeStats(state.terms, listArticles().length, new Date(), localeTag());
  const counters = [];
  const panel = el('section', 'home');
  panel.appendChild(el('h1', 'sr-only', T('homeSrTitle')));

  const hero = el('div', 'home-hero');
  hero.appendChild(nest(nestLevel(s.total)));
  const head = el('div', 'home-head');
  const big = el('div', 'home-big');
  big.append(counter('home-big-n', s.total, counters), el('span', 'home-big-unit', T('homeTerms')));
  head.append(big, el('div', 'home-sub', s.total === 0 ? T('homeEmptyNest') : T('homeSub', { w: s.week, d: s.streak })));
  hero.appendChild(head);
  panel.appendChild(hero);

  const stats = el('div', 'home-stats');
  stats.append(
    stat('home-stat', 'homeCatsStat', s.categories, counters),
    stat('home-stat accent', 'homeWeekStat', s.week, counters),
    stat('home-stat', 'homeStreakStat', s.streak, counters),
    stat('home-stat', 'homeBiStat', s.bilingual, counters),
  );
  panel.appendChild(stats);
  panel.appendChild(week(s.days));
  panel.appendChild(quote());
  panel.appendChild(cta(s.articles));
  panel.counters = counters;
  return panel;
}

// ---- counting up ----

function reducedMotion() {
  try {
    return typeof window !== 'undefined' && typeof window.matchMedia === 'function' && window.matchMedia(REDUCED_MOTION).matches;
  } catch {
    return false;
  }
}

function panelIn(host) {
  if (!host) return null;
  if (Array.isArray(host.counters)) return host;
  const panel = typeof host.querySelector === 'function' ? host.querySelector('.home') : null;
  return panel && Array.isArray(panel.counters) ? panel : null;
}

/**
 * On the next animation frame, counts every number of the panel in `host` (or `host` itself) up from 0
 * to its target over `COUNT_MS`; a target of 0, or the system's reduced-motion setting, writes the target
 * at once. Counting stops for a panel that has left the page.
 */
export function animateHome(host) {
  const panel = panelIn(host);
  if (!panel) return;
  const still = reducedMotion();
  const moving = [];
  for (const c of panel.counters) {
    if (still || !(c.target > 0)) c.node.textContent = String(c.target);
    else moving.push(c);
  }
  if (moving.length === 0) return;
  let start = null;
  const frame = (ts) => {
    if (!panel.isConnected) return;
    if (start === null) start = ts;
    const p = Math.min(1, Math.max(0, (ts - start) / COUNT_MS));
    const k = easeOutCubic(p);
    for (const c of moving) c.node.textContent = String(Math.round(c.target * k));
    if (p < 1) requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
}
