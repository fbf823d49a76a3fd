// The statistics dialog: size of the library, spread over the categories, token use and storage, and the
// corpus export.
import { state, hasVersion } from '../core/state.js';
import { Store, storeBackend } from '../core/store.js';
import { t, localeTag } from '../core/i18n.js';
import { MIB, DAY_MS } from '../core/util.js';
import { listArticles } from '../core/articles.js';
import { exportCorpus } from '../app.js';
import { openDialog } from './overlay.js';
import { el, button, addIcon } from './dom.js';


const num = (v) => typeof v === 'number' && Number.isFinite(v);

/** Tokens an entry used: the usage's total, else prompt plus completion (0 when those are not numbers). */
function tokensOf(usage) {
  if (!usage || typeof usage !== 'object') return 0;
  if (num(usage.total_tokens) && usage.total_tokens !== 0) return usage.total_tokens;
  return num(usage.prompt_tokens) && num(usage.completion_tokens) ? usage.prompt_tokens + usage.completion_tokens : 0;
}

/** The figures of the dialog, from the state, the article library and the store. */
export function collectStats(now = Date.now()) {
  const terms = state.terms;
  const days = new Set();
  for (let k = 0; k < 7; k++) days.add(new Date(now - k * DAY_MS).toISOString().slice(0, 10));
  const perCategory = new Map(state.categories.map((c) => [c.id, 0]));
  const used = new Set();
  let bilingual = 0;
  let tokens = 0;
  let week = 0;
  for (const e of terms) {
    used.add(e.categoryId);
    if (hasVersion(e, 'zh') && hasVersion(e, 'en')) bilingual += 1;
    tokens += tokensOf(e.usage);
    if (days.has(String(e.createdAt ?? '').slice(0, 10))) week += 1;
    if (perCategory.has(e.categoryId)) perCategory.set(e.categoryId, perCategory.get(e.categoryId) + 1);
  }
  return {
    total: terms.length,
    categories: used.size,
    bilingual,
    tokens,
    week,
    articles: listArticles().length,
    bytes: Number(Store.usageBytes()) || 0,
    byCategory: state.categories.map((c) => ({ id: c.id, name: c.zh || c.en || String(c.id), count: perCategory.get(c.id) })),
  };
}

function card(value, text, accent) {
  const c = el('div', 'stat-cell' + (accent ? ' accent' : ''));
  c.append(el('div', '', value), el('div', '', text));
  return c;
}

/** Collects the figures and opens the dialog. */
export function openStats() {
  const s = collectStats();
  const fmt = (n) => n.toLocaleString(localeTag());
  const body = el('div', 'stats');

  const cards = el('div', 'stat-cards');
  cards.append(
    card(fmt(s.total), t('totalTerms'), true),
    card(fmt(s.categories), t('homeCats')),
    card(fmt(s.bilingual), t('homeBiStat')),
    card(fmt(s.tokens), t('totalTokens')),
  );
  body.appendChild(cards);

  const bySec = el('div', 'section');
  bySec.appendChild(el('div', 'eyebrow', t('byCategory')));
  const bars = el('div', 'bar-list');
  const most = Math.max(1, ...s.byCategory.map((c) => c.count));
  for (const c of s.byCategory) {
    const row = el('div', 'bar-row');
    row.title = c.name + ' · ' + c.count;
    const track = el('div', 'bar-track');
    const fill = el('div', 'bar-fill');
    fill.style.width = Math.round((c.count / most) * 100) + '%';
    track.appendChild(fill);
    row.append(el('span', 'bar-name', c.name), track, el('span', 'bar-num', c.count));
    bars.appendChild(row);
  }
  bySec.appendChild(bars);
  body.appendChild(bySec);

  const dataSec = el('div', 'section');
  dataSec.appendChild(el('div', 'eyebrow', t('data')));
  const kv = el('div', 'kv');
  kv.append(
    el('span', '', t('capacityLabel')), el('span', '', (s.bytes / MIB).toFixed(1) + ' MB'),
    el('span', '', t('articles')), el('span', '', s.articles),
    el('span', '', t('homeWeekStat')), el('span', '', s.week),
    el('span', '', t('storeLabel')), el('span', '', t(storeBackend() === 'sqlite' ? 'storeSqlite' : 'storeBrowser')),
  );
  dataSec.appendChild(kv);
  body.appendChild(dataSec);

  return openDialog({
    title: t('stats'),
    className: 'modal--wide',
    bodyNode: body,
    foot: '',
    onOpen(cardEl, close) {
      const foot = cardEl.querySelector('.modal-foot');
      const closeBtn = button('btn btn-ghost', t('close'));
      closeBtn.addEventListener('click', () => close());
      foot.appendChild(closeBtn);
      const exp = addIcon(button('btn btn-line'), 'download');
      exp.appendChild(el('span', '', t('exportCorpus')));
      exp.addEventListener('click', () => {
        close();
        exportCorpus();
      });
      foot.appendChild(exp);
    },
  });
}
