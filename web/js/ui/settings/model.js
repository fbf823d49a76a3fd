// The model group: how generation reaches a model. Key mode "proxy" goes through the relay (its address,
// and a status check kept for a minute), "persist" straight to an own OpenAI-compatible provider with the
// user's key (base address, presets, key, model, the model list and a connection test).
//
// The key is kept by the store (sealed on the desktop), never in the configuration, and goes nowhere but
// the own base address; no line of this module logs it.
import { state, DEFAULT_CONFIG, saveConfig } from '../../core/state.js';
import { Store } from '../../core/store.js';
import { render } from '../../core/render.js';
import { checkRelayAddress, probeHealth } from '../../core/relay-address.js';
import { relayCandidates, hostOf, listModels, ERR } from '../../llm/client.js';
import { el, button } from '../dom.js';
import { toast } from '../toast.js';
import { ts } from '../i18n.settings.js';
import { section, row, seg, input, statusLine, whileShown } from './parts.js';

/** A relay status result younger than this is shown again instead of checking anew. */
export const PROBE_TTL = 60 * 1000;
/** Each relay candidate's /health gets this long. */
export const PROBE_LIMIT_MS = 6000;
/** The automatic checks start this long after the dialog is built, so that it is in the document. */
export const AUTO_CHECK_DELAY = 80;
/** How long the preset message stays. */
export const PRESET_TOAST_MS = 2600;

/** The provider presets: name and base address on the provider's own API host. */
export const PROVIDER_PRESETS = Object.freeze([
  ['MiniMax', 'https://api.minimaxi.com/v1'],
  ['DeepSeek', 'https://api.deepseek.com/v1'],
  ['Qwen', 'https://dashscope.aliyuncs.com/compatible-mode/v1'],
  ['SiliconFlow', 'https://api.siliconflow.cn/v1'],
  ['OpenAI', 'https://api.openai.com/v1'],
  ['OpenRouter', 'https://openrouter.ai/api/v1'],
]);
const MINIMAX_BASE = PROVIDER_PRESETS[0][1];
/** MiniMax's ".cn" hosts, where its API is not. */
const MINIMAX_CN = /(^|\.)minimaxi?\.cn$/i;

const trimBase = (v) => String(v ?? '').trim().replace(/\/+$/, '');

// The last relay status result: {ok, line, detail, at, bases}; kept for the page's lifetime.
let lastProbe = null;

/** Forgets the kept relay status result (the relay address changed). */
export function forgetProbe() {
  lastProbe = null;
}

function showProbe(value, p) {
  value.textContent = p.line;
  value.style.color = p.ok ? 'var(--ok)' : 'var(--err)';
  value.title = p.detail || '';
}

// The relay counts as up only when /health answers {"ok": true}; the body is read within the same limit.
async function readOk(res) {
  if (!res.ok) {
    res.body?.cancel?.().catch(() => {});
    return false;
  }
  try {
    const body = await res.json();
    return !!body && body.ok === true;
  } catch {
    return false;
  }
}

async function probeOne(base) {
  const r = await probeHealth(base, PROBE_LIMIT_MS, { read: readOk });
  if (r.error !== undefined) return hostOf(base) + (r.timedOut ? ' 无响应' : ' 连不上');
  return r.body ? null : hostOf(base) + ' HTTP ' + r.status;
}

/** The relay status check; writes only into `value` and `btn` while they are shown. */
export async function probeService(value, btn) {
  const bases = relayCandidates(state.config);
  if (!bases.length) {
    value.textContent = ts('diagNoRelay');
    value.style.color = 'var(--err)';
    value.title = '';
    return null;
  }
  const label = btn.textContent;
  btn.disabled = true;
  btn.textContent = ts('checking');
  value.textContent = ts('checking');
  value.style.color = 'var(--text-3)';
  value.title = '';
  const records = [];
  let ok = false;
  for (const base of bases) {
    const failure = await probeOne(base);
    if (failure === null) {
      ok = true;
      break;
    }
    records.push(failure);
  }
  const result = ok
    ? { ok, line: '✓ ' + ts('connOkLine'), detail: '', at: Date.now(), bases: bases.join('\n') }
    : { ok, line: ts('serviceAbnormal'), detail: '全部不可达：' + records.join(' / '), at: Date.now(), bases: bases.join('\n') };
  lastProbe = result;
  showProbe(value, result);
  btn.disabled = false;
  btn.textContent = label;
  return result;
}

function relayPart() {
  const part = el('div', 'model-relay');
  const value = el('b', 'svc-status', '…');
  const check = button('btn btn-line', ts('check'));
  check.addEventListener('click', () => probeService(value, check));
  part.appendChild(row(ts('serviceStatus'), [value, check]));

  const address = input('url', { value: state.config.relayUrl || '', placeholder: ts('relayPlaceholder'), label: ts('relayUrl') });
  address.addEventListener('change', () => {
    const r = checkRelayAddress(address.value);
    if (!r.ok) {
      toast(ts('relayBad'), 3200);
      return;
    }
    address.value = r.value;
    if (r.value === (state.config.relayUrl || '')) return;
    state.config.relayUrl = r.value;
    saveConfig();
    forgetProbe();
    toast(ts(r.value ? 'relaySaved' : 'relayCleared'));
    render();
    probeService(value, check);
  });
  part.appendChild(row(ts('relayUrl'), [address], ts('relayHint')));

  const bases = relayCandidates(state.config).join('\n');
  if (lastProbe && lastProbe.bases === bases && Date.now() - lastProbe.at < PROBE_TTL) showProbe(value, lastProbe);
  else whileShown(check, AUTO_CHECK_DELAY, () => probeService(value, check));
  return part;
}

function failureText(e, base) {
  let reason;
  if (e && e.kind === ERR.timeout) reason = ts('fetchTimeout');
  else if (e && e.kind === ERR.network) reason = ts('fetchUnreachable', { host: hostOf(base) });
  else if (e && e.kind === ERR.parse) reason = ts('connBad');
  else reason = (e && e.message) || String(e);
  let host = '';
  try {
    host = new URL(base).hostname;
  } catch {
    host = '';
  }
  return '✗ ' + reason + (MINIMAX_CN.test(host) ? '\u3000' + ts('minimaxHint') : '');
}

function ownPart() {
  const part = el('div', 'model-own');
  const cfg = state.config;

  const base = input('url', { value: cfg.apiBaseUrl || '', placeholder: MINIMAX_BASE, label: ts('apiBase') });
  base.addEventListener('change', () => {
    const v = base.value.trim() || DEFAULT_CONFIG.apiBaseUrl;
    base.value = v;
    state.config.apiBaseUrl = v;
    saveConfig();
  });
  part.appendChild(row(ts('apiBase'), [base]));

  const chips = el('div', 'provider-chips');
  for (const [name, url] of PROVIDER_PRESETS) {
    const chip = button('chip', name);
    chip.addEventListener('click', () => {
      base.value = url;
      state.config.apiBaseUrl = url;
      saveConfig();
      toast(ts('presetPicked', { name, url }), PRESET_TOAST_MS);
    });
    chips.appendChild(chip);
  }
  part.appendChild(chips);

  const key = input('password', {
    value: state.secret || Store.loadSecret('persist') || '',
    placeholder: ts('keyPlaceholder'),
    label: ts('apiKey'),
  });
  key.addEventListener('change', () => {
    state.secret = key.value.trim();
    key.value = state.secret;
    saveConfig();
    Store.saveSecret(state.secret, state.config.keyMode).then((kept) => toast(ts(kept ? 'saved' : 'keyNotSaved')));
  });
  part.appendChild(row(ts('apiKey'), [key]));

  const model = input('text', { value: cfg.model || '', placeholder: ts('modelPlaceholder'), label: ts('model') });
  model.addEventListener('change', () => {
    model.value = model.value.trim();
    state.config.model = model.value;
    saveConfig();
  });
  const fetchBtn = button('btn btn-line', ts('fetchModels'));
  const testBtn = button('btn btn-line', ts('testConn'));
  part.appendChild(row(ts('model'), [model, fetchBtn, testBtn]));
  const place = el('div', 'model-list');
  part.appendChild(place);
  const status = statusLine();
  part.appendChild(status);

  const showList = (names) => {
    const pick = el('select', 'select');
    pick.setAttribute('aria-label', ts('model'));
    for (const n of names) {
      const o = el('option', '', n);
      o.value = n;
      pick.appendChild(o);
    }
    const current = state.config.model;
    pick.value = names.includes(current) ? current : names[0];
    pick.addEventListener('change', () => {
      state.config.model = pick.value;
      model.value = pick.value;
      saveConfig();
    });
    place.replaceChildren(pick);
    return pick.value;
  };

  const load = async (btn, showing) => {
    const proxy = state.config.keyMode === 'proxy';
    const secret = state.secret || key.value.trim();
    if (!proxy && !secret) {
      status.show(ts('needKeyFirst'), 'err');
      key.focus();
      return;
    }
    const from = trimBase(proxy ? state.config.relayUrl : state.config.apiBaseUrl);
    const label = btn.textContent;
    btn.disabled = true;
    btn.textContent = ts('fetching');
    status.show(from + ' …');
    try {
      const names = await listModels({ ...state.config, apiBaseUrl: from, relayUrl: from }, proxy ? '' : secret);
      if (showing) status.show('✓ ' + ts('modelsFetched', { n: names.length, m: showList(names) }), 'ok');
      else status.show('✓ ' + ts('testOk') + ' · ' + names.length, 'ok');
    } catch (e) {
      status.show(failureText(e, from), 'err');
    } finally {
      btn.disabled = false;
      btn.textContent = label;
    }
  };
  fetchBtn.addEventListener('click', () => load(fetchBtn, true));
  testBtn.addEventListener('click', () => load(testBtn, false));
  part.keyField = key;
  return part;
}

// A stored legacy mode "session" becomes "persist", the key of the tab's session store carried over;
// so does a key left in the session store by a mode that was turned into "persist" on loading.
function carryLegacyKey() {
  const cfg = state.config;
  if (cfg.keyMode !== 'session' && !(cfg.keyMode === 'persist' && !state.secret && Store.loadSecret('session'))) return;
  const carried = state.secret || Store.loadSecret('session') || Store.loadSecret('persist') || '';
  cfg.keyMode = 'persist';
  state.secret = carried;
  saveConfig();
  Store.saveSecret(carried, 'persist');
}

/** Switches the key mode as the segments do; answers whether a stored key was removed. */
export function switchKeyMode(mode) {
  const carried = state.secret || Store.loadSecret('persist') || Store.loadSecret('session') || '';
  state.config.keyMode = mode;
  state.secret = mode === 'proxy' ? '' : carried;
  saveConfig();
  Store.saveSecret(state.secret, mode);
  const removed = mode === 'proxy' && !!carried;
  if (removed) toast(ts('keyCleared'));
  render();
  return removed;
}

/** The model group's section; with `ownKey` the own-key part is chosen first (the own-key shortcut). */
export function buildModelSection({ ownKey = false } = {}) {
  carryLegacyKey();
  if (ownKey && state.config.keyMode !== 'persist') switchKeyMode('persist');
  const sec = section(ts('apiSection'));
  const relay = relayPart();
  const own = ownPart();
  const show = () => {
    const proxy = state.config.keyMode === 'proxy';
    relay.hidden = !proxy;
    own.hidden = proxy;
  };
  const modes = seg([['proxy', ts('keyModeProxy')], ['persist', ts('keyModePersist')]], state.config.keyMode, (mode, box) => {
    if (mode === state.config.keyMode) return;
    switchKeyMode(mode);
    own.keyField.value = state.secret;
    box.mark(mode);
    show();
  });
  sec.appendChild(row(null, [modes]));
  sec.append(relay, own);
  show();
  return sec;
}
