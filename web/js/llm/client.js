// The page's only road to language models and to the relay. No document or views: it reads the
// configuration it is handed, talks HTTP through fetch, and answers plain records or throws an LLMError.
// Its one side effect is the `nv:quota` event on the document when an allowance is used up.
//
// Two modes: relay mode (keyMode "proxy" with a relay address: no key and no model are sent, only the
// device id) and own-key mode (straight to the user's provider with the key as a bearer token; the key
// never goes anywhere but the own base address).
//
// The prompts and the parsers of what the model answers are pure functions at the top of this module.
import { promptFor } from '../core/categories.js';
import { isObj, cutCodePoints } from '../core/util.js';
import { relayCandidates, probeHealth } from '../core/relay-address.js';

// ---------------------------------------------------------------------------------------------------
// Prompts and answer parsing

export const MAX_ARTICLE_CHARS = 20000;
/** The rejection marker "[REJECT]" in any letter case. */
const REJECT_RE = /\[REJECT\]/i;

const cutChars = (s, n) => {
  let out = s.slice(0, n);
  if (/[\uD800-\uDBFF]$/.test(out)) out = out.slice(0, -1);
  return out;
};

/** Messages that generate the entry of `term` in `category` (a CategoryRecord) in `lang`. */
export function buildMessages(term, category, lang) {
  const system = category ? promptFor(category, lang) : '';
  const user = lang === 'en'
    ? 'Produce the entry for "' + term + '" using the system template. Output language: English. '
      + 'If the term is meaningful but the subject is fictional or unknown, note "[fictional]" in the first heading and fill the template. '
      + 'If the term itself is not a recognisable term (random letters, typos, meaningless strings), output exactly "[REJECT] not a recognisable term" and nothing else. '
      + 'No thinking, no preamble, no notes. Otherwise the first characters must be "### ".'
    : '请按系统提示词的 Markdown 模板，直接输出「' + term + '」的词条。输出语言：中文。'
      + '若这个词是真实的词但所指对象虚构或未知，请在首个标题注明「[虚构]」再按模板填写；'
      + '若这个词本身就不是可识别的术语（随机字母、拼写错误、无意义组合），只输出一行「[REJECT] 不是可识别的术语」，不要输出模板。'
      + '禁止任何思考过程、解释、前言或英文备注；正常情况下第一个字符必须是 ### 标题。';
  return [{ role: 'system', content: system }, { role: 'user', content: user }];
}

/** Messages that translate an entry's fields into `toLang`, optionally with the exact target headings. */
export function buildTranslateMessages(fields, toLang, targetHeadings) {
  const en = toLang === 'en';
  const source = Object.entries(fields || {}).map(([h, text]) => '### ' + h + '\n' + text).join('\n\n');
  const system = en
    ? 'You are a professional translator for a technical glossary. Translate faithfully; keep code, product names and acronyms unchanged. '
      + 'Output ONLY the translated Markdown, with exactly the same heading structure (translate the headings too). '
      + 'No thinking, no commentary, no notes. Start immediately with "### ".'
    : '你是技术词典的专业译者。忠实翻译；代码、产品名、缩写保持原样。只输出翻译后的 Markdown，标题层级与数量必须和原文完全一致（标题也要翻译）。'
      + '禁止任何思考过程、解释、前言或备注，第一个字符必须是 ### 标题。';
  const rule = Array.isArray(targetHeadings) && targetHeadings.length
    ? '\n\n' + (en ? 'Use EXACTLY these headings, in this order, with no additions or renames: ' : '标题必须严格使用下面这几个，顺序不变，不得新增或改名：')
      + targetHeadings.join(' | ')
    : '';
  const user = (en ? 'Translate the following glossary entry into English, keeping the same headings:' : '把下面这条词条翻译成中文，标题结构保持一致：')
    + rule + '\n\n' + source;
  return [{ role: 'system', content: system }, { role: 'user', content: user }];
}

/** Messages that extract at most `max` (12) terms from an article; `categoryLabel` is not part of them. */
export function buildExtractMessages(article, categoryLabel, max, lang) {
  const n = max == null ? 12 : max;
  const text = cutChars(String(article ?? ''), MAX_ARTICLE_CHARS);
  if (lang === 'en') {
    const system = [
      'You extract glossary terms. From the article the user gives you, pick the terms most worth keeping in a personal knowledge base.',
      '',
      'Pick only: technical terms, technical abbreviations, product or company names, industry jargon, proper concepts the reader may not know.',
      'Skip: everyday words, generic nouns and verbs ("system", "problem", "method", "use"), ordinary people\'s names.',
      '',
      'Output format (strict; never start a line with - * 1. or similar):',
      'Term | one short sentence saying what it means (max 18 words)',
      '',
      'One per line, at most ' + n + ' lines. No numbering, no Markdown, no prefix or suffix.',
      'Never output reasoning, analysis or any commentary — the first character must be the term itself.',
      'If the article truly has nothing worth collecting, output exactly: NONE',
    ].join('\n');
    return [{ role: 'system', content: system }, { role: 'user', content: 'Article:\n[ARTICLE START]\n' + text + '\n[ARTICLE END]' }];
  }
  const system = [
    '你是术语抽取助手。从用户给的文章里，找出最值得收录进知识库的术语。',
    '',
    '只挑这些：专业名词、技术缩写、产品/公司名、行业黑话、读者可能不熟悉的专有概念。',
    '跳过这些：日常词汇、泛泛的动词名词（如「系统」「问题」「方法」「使用」）、普通人名。',
    '',
    '输出格式（严格遵守，不要在行首加 - * 1. 之类的符号）：',
    '术语 | 一句话说明它的意思（不超过 22 个字）',
    '',
    '一行一个，最多 ' + n + ' 行。不要编号、不要 Markdown、不要任何前后缀。',
    '禁止输出思考过程、分析过程或任何说明文字 —— 第一个字符就必须是术语本身。',
    '如果文章里确实没有值得收录的术语，只输出：NONE',
  ].join('\n');
  return [{ role: 'system', content: system }, { role: 'user', content: '文章内容：\n【文章开始】\n' + text + '\n【文章结束】' }];
}

/**
 * The rejection test: {reason} when the answer carries "[REJECT]" anywhere (any letter case), else null.
 * The marker is found in the answer itself, not in an upper-cased copy, whose length can differ before it.
 */
export function findRejection(raw) {
  const s = String(raw ?? '');
  const m = REJECT_RE.exec(s);
  if (!m) return null;
  const rest = s.slice(m.index + m[0].length).split('\n')[0];
  return { reason: cutCodePoints(rest.trim(), 60) };
}

/** Removes thinking blocks, and everything after an unclosed opening "think…" tag; trims. */
export function stripThinking(text) {
  return String(text ?? '')
    .replace(/<(think|reasoning|reflection|thinking|thought)\b[^>]*>[\s\S]*?<\/\1\s*>/gi, '')
    .replace(/<think[^>]*>[\s\S]*$/i, '')
    .trim();
}

/** Removes separator lines of one to six "#", folds runs of blank lines, trims. */
export function stripHashLines(text) {
  return String(text ?? '')
    .split('\n')
    .filter((line) => !/^\s*#{1,6}\s*$/.test(line))
    .join('\n')
    .replace(/\n{3,}/g, '\n\n')
    .trim();
}

/** Splits a Markdown answer into {fields: heading → text, error: null | "no_template" | "parse"}. */
export function parseSections(text) {
  const body = stripThinking(text);
  const at = body.indexOf('### ');
  if (at < 0) return { fields: {}, error: 'no_template' };
  const fields = {};
  for (const piece of body.slice(at).split(/###\s/)) {
    if (!piece.trim()) continue;
    const lines = piece.split('\n');
    const title = lines[0].trim().replace(/^[#\s]+/, '');
    const content = stripHashLines(lines.slice(1).join('\n'));
    if (!title || !content) continue;
    fields[title] = content;
  }
  if (Object.keys(fields).length === 0) return { fields: {}, error: 'parse' };
  return { fields, error: null };
}

// List markers and numbering before an extracted term. A number counts as numbering only when a full
// stop (not followed by a digit, so "3.5" stays), "、" or a bracket follows it, so names such as 5G keep
// their digits.
const LEAD_MARKERS = /^(?:(?:[-*•·]|\d{1,3}(?:\.(?!\d)|[、)\]])|[.、)\]])\s*)+/u;

/** Reads "term | gloss" lines of an extraction answer into [{term, gloss}]. */
export function parseExtracted(text, lang) {
  const en = lang === 'en';
  const out = [];
  const seen = new Set();
  for (const rawLine of stripThinking(text).split('\n')) {
    const line = rawLine.trim().replace(LEAD_MARKERS, '');
    if (!line) continue;
    if (/^none$/i.test(line)) break;
    let parts;
    if (/[|｜]/.test(line)) parts = line.split(/\s*[|｜]\s*/);
    else parts = line.split(/\s+[-—–]\s+|\s*：\s*/);
    if (parts.length < 2) continue;
    let term = parts[0].trim().replace(/^["'“”]+|["'“”]+$/g, '').trim();
    if (en) term = term.replace(/(?:[,;:!?]+|\.)$/, '').trim();
    else term = term.replace(/[。，、；！？]/g, '').trim();
    const gloss = cutCodePoints(parts.slice(1).join(' ').trim(), en ? 200 : 60);
    if (!term || Array.from(term).length > 40 || /[。，、；！？]$/.test(term) || term.split(/\s+/).length > 4) continue;
    const key = term.toLowerCase();
    if (seen.has(key)) continue;
    seen.add(key);
    out.push({ term, gloss });
  }
  return out;
}

/** One NDJSON line (optionally in a code fence) → its object, or null. */
export function parseBatchLine(line) {
  const s = String(line ?? '').trim().replace(/^```(?:json)?/i, '').replace(/```$/, '').trim();
  if (!s.startsWith('{') || !s.endsWith('}')) return null;
  try {
    const v = JSON.parse(s);
    return isObj(v) ? v : null;
  } catch {
    return null;
  }
}

// ---------------------------------------------------------------------------------------------------
// Errors

export const ERR = Object.freeze({
  noKey: 'no_key',
  auth: 'auth',
  quota: 'quota',
  rate: 'rate_limit',
  upstream: 'upstream',
  server: 'server',
  network: 'network',
  timeout: 'timeout',
  noTemplate: 'no_template',
  parse: 'parse',
  unreachable: 'unreachable',
});

export class LLMError extends Error {
  /**
   * @param {string} kind one of ERR
   * @param {string} message technical text for diagnostics (never shown as such)
   * @param {{status?: number, quota?: {used:number, limit:number}|null}} [extra]
   */
  constructor(kind, message, extra = {}) {
    super(message);
    this.name = 'LLMError';
    this.kind = kind;
    if (extra.status !== undefined) this.status = extra.status;
    if (kind === ERR.quota) this.quota = extra.quota ?? null;
  }
}

/** A retired or unknown model, reported by a relay or provider. */
export const UPSTREAM_GONE_RE = /no longer available|not_found_error|upstream_error|"code"\s*:\s*2069(?!\d)|\bmodel[^"]{0,40}?(?:not\s*found|unavailable)/i;

const num = (v) => {
  if (typeof v === 'number') return Number.isFinite(v) ? v : 0;
  if (typeof v === 'string' && v.trim() !== '' && Number.isFinite(Number(v))) return Number(v);
  return 0;
};

function quotaInfo(body) {
  try {
    const j = JSON.parse(body);
    const q = j && typeof j === 'object' ? j.quota : null;
    if (!q || typeof q !== 'object') return null;
    return { used: num(q.used), limit: num(q.limit) };
  } catch {
    return null;
  }
}

function dispatchQuota(quota) {
  try {
    if (typeof document !== 'undefined' && document && typeof document.dispatchEvent === 'function') {
      document.dispatchEvent(new CustomEvent('nv:quota', { detail: { kind: ERR.quota, quota } }));
    }
  } catch { /* a listener's failure is not the caller's */ }
}

/** The error for an HTTP failure with `body` (the first 300 characters of the answer). */
export function classifyStatus(status, body) {
  const b = String(body ?? '');
  if (status === 401 || status === 403) return new LLMError(ERR.auth, b || 'auth', { status });
  if (/quota_exceeded/i.test(b)) {
    const quota = quotaInfo(b);
    dispatchQuota(quota);
    return new LLMError(ERR.quota, b, { status, quota });
  }
  if (status === 402) {
    dispatchQuota(null);
    return new LLMError(ERR.quota, b || 'quota', { status, quota: null });
  }
  if (status === 429) return new LLMError(ERR.rate, b || 'rate', { status });
  if (UPSTREAM_GONE_RE.test(b)) return new LLMError(ERR.upstream, b || 'HTTP ' + status, { status });
  return new LLMError(ERR.server, b || 'HTTP ' + status, { status });
}

/** Any thrown value as an LLMError. */
export function classifyError(err) {
  if (err instanceof LLMError) return err;
  if (err && err.name === 'AbortError') return new LLMError(ERR.timeout, 'timeout');
  if (err instanceof TypeError) return new LLMError(ERR.network, err.message || 'network');
  return new LLMError(ERR.server, (err && err.message) || 'unknown');
}

// ---------------------------------------------------------------------------------------------------
// Modes, relays and endpoints

const CALL_LIMIT_MS = 120000;
const PROBE_LIMIT_MS = 5000;
const PICK_KEEP_MS = 60000;
const USAGE_LIMIT_MS = 5000;
const MODELS_LIMIT_MS = 8000;

const text = (v) => (typeof v === 'string' ? v : v == null ? '' : String(v));
const trimBase = (v) => text(v).trim().replace(/\/+$/, '');

/** True when calls go through the relay: key mode "proxy" and a relay address. */
export function useRelay(config) {
  return !!config && config.keyMode === 'proxy' && text(config.relayUrl).trim() !== '';
}

export { relayCandidates };

/** The URL's host with port, or the text itself when it is no URL. */
export function hostOf(url) {
  try {
    return new URL(url).host;
  } catch {
    return text(url);
  }
}

/** A base address as a chat URL: a pasted full endpoint stays, anything else gets /chat/completions. */
export function chatUrl(base) {
  const b = trimBase(base);
  return /\/(chat\/completions|chatcompletion_v2|completions|messages)$/.test(b) ? b : b + '/chat/completions';
}

/**
 * The chat URL of the own provider. There is no fallback to a relay address, so the user's key can only
 * go to the address the user gave for it.
 */
export function endpoint(config) {
  const base = trimBase(config?.apiBaseUrl);
  if (!base) throw new LLMError(ERR.noKey, 'no base url');
  if (!/^https?:\/\//i.test(base)) throw new LLMError(ERR.noKey, '地址必须以 http:// 或 https:// 开头：' + base);
  if (/[<>]|\bxxx\b|your-worker|你的|example\.com/i.test(base)) throw new LLMError(ERR.noKey, '这个地址还是文档里的占位符，请换成真实地址：' + base);
  return chatUrl(base);
}

// Aborts `ctl` when `signal` aborts; answers the function that unlinks them.
function link(signal, ctl) {
  if (!signal) return () => {};
  if (signal.aborted) {
    ctl.abort();
    return () => {};
  }
  const onAbort = () => ctl.abort();
  signal.addEventListener('abort', onAbort, { once: true });
  return () => signal.removeEventListener('abort', onAbort);
}

const abortError = () => {
  const e = new Error('aborted');
  e.name = 'AbortError';
  return e;
};

// Any HTTP answer means reachable; only a network failure or the 5-second limit mean not.
async function probeBase(base, signal) {
  return (await probeHealth(base, PROBE_LIMIT_MS, { signal })).error === undefined;
}

// The last relay base that answered its probe, and when it was chosen; shared by every call of the page.
let relayPick = { base: null, at: 0 };

/** The chat URL of a reachable relay: the pick of the last 60 seconds, else the first that answers. */
export async function pickReachableRelay(config, signal) {
  const candidates = relayCandidates(config);
  if (!candidates.length) throw new LLMError(ERR.noKey, 'no relay url');
  if (relayPick.base && Date.now() - relayPick.at < PICK_KEEP_MS && candidates.includes(relayPick.base)) return chatUrl(relayPick.base);
  for (const base of candidates) {
    if (await probeBase(base, signal)) {
      relayPick = { base, at: Date.now() };
      return chatUrl(base);
    }
    if (signal?.aborted) throw abortError();
  }
  throw new LLMError(ERR.unreachable, '中继全部不可达：' + candidates.map(hostOf).join(' / ') + '（可能是 DNS 被污染）。'
    + '应急办法：设置 → 「用自己的 Key」，填入 Key 直连（国内直连 MiniMax 实测 99ms）');
}

// ---------------------------------------------------------------------------------------------------
// Streamed chat

/**
 * Reads a server-sent-events body: {raw, usage}. `onDelta(raw)` after every event that adds text.
 * Lines are split at line feeds (a CR before it is trimmed away); a last line without its line feed is
 * not processed.
 */
export async function readEventStream(res, onDelta) {
  let raw = '';
  let usage = null;
  if (!res.body) return { raw, usage };
  const reader = res.body.getReader();
  const decoder = new TextDecoder('utf-8');
  let buf = '';
  const handle = (line) => {
    const l = line.trim();
    if (!l.startsWith('data:')) return;
    const data = l.slice(5).trim();
    if (data === '[DONE]') return;
    let ev;
    try {
      ev = JSON.parse(data);
    } catch {
      return;
    }
    if (!ev || typeof ev !== 'object') return;
    if (ev.usage != null) usage = ev.usage;
    const first = Array.isArray(ev.choices) ? ev.choices[0] : null;
    let delta = '';
    if (first && typeof first === 'object') {
      if (first.delta && typeof first.delta.content === 'string') delta = first.delta.content;
      else if (typeof first.text === 'string') delta = first.text;
    }
    if (delta) {
      raw += delta;
      if (onDelta) {
        try { onDelta(raw); } catch (e) { console.error('[llm] delta listener failed', e); }
      }
    }
  };
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    buf += decoder.decode(value, { stream: true });
    let nl;
    while ((nl = buf.indexOf('\n')) >= 0) {
      handle(buf.slice(0, nl));
      buf = buf.slice(nl + 1);
    }
  }
  return { raw, usage };
}

/**
 * One streamed chat completion → StreamResult {raw, fields, error, rejectReason?, usage, ms}.
 * Without `messages`, the generation prompt for term, category and lang is sent.
 */
export async function streamTerm({ term, category, lang, config, secret, onDelta, signal, messages, temperature, maxTokens } = {}) {
  const ctl = new AbortController();
  const timer = setTimeout(() => ctl.abort(), CALL_LIMIT_MS);
  const unlink = link(signal, ctl);
  try {
    const relay = useRelay(config);
    const key = text(secret).trim();
    if (!relay && !key) throw new LLMError(ERR.noKey, 'missing key');
    const headers = { 'Content-Type': 'application/json' };
    if (relay) headers['X-Device-Id'] = text(config.deviceId);
    else headers.Authorization = 'Bearer ' + key;
    const t0 = Date.now();
    const url = relay ? await pickReachableRelay(config, ctl.signal) : endpoint(config);
    const host = hostOf(url);
    const body = {};
    const model = text(config?.model).trim();
    if (!relay && model) body.model = model;
    body.messages = messages || buildMessages(term, category, lang);
    body.stream = true;
    body.stream_options = { include_usage: true };
    body.temperature = typeof temperature === 'number' ? temperature : 0.6;
    body.max_tokens = maxTokens || 3000;

    let res;
    try {
      res = await fetch(url, { method: 'POST', headers, body: JSON.stringify(body), signal: ctl.signal });
    } catch (e) {
      if (ctl.signal.aborted || e?.name === 'AbortError') throw new LLMError(ERR.timeout, '请求超过 120 秒被中止');
      if (e instanceof TypeError) {
        throw relay
          ? new LLMError(ERR.unreachable, '内置服务 ' + host + ' 在当前网络连不上（可能是 DNS 被污染）。应急办法：设置 → 用自己的 Key，填入 Key 直连')
          : new LLMError(ERR.network, '连不上 ' + host + '（地址写错 / 服务不存在 / 被跨域拦截 / 网络不通）');
      }
      throw classifyError(e);
    }
    if (!res.ok) {
      let bodyText = '';
      try { bodyText = await res.text(); } catch { bodyText = ''; }
      const msg = res.type === 'opaque' || res.status === 0 ? '连不上 ' + host + '（该地址不返回跨域许可）' : bodyText.slice(0, 300);
      throw classifyStatus(res.status, msg);
    }
    const { raw, usage } = await readEventStream(res, onDelta);
    const ms = Date.now() - t0;
    const rejection = findRejection(raw);
    if (rejection) return { raw, fields: {}, error: 'rejected', rejectReason: rejection.reason, usage, ms };
    const { fields, error } = parseSections(raw);
    return { raw, fields, error, usage, ms };
  } catch (e) {
    throw classifyError(e);
  } finally {
    clearTimeout(timer);
    unlink();
  }
}

/** Translates an entry's fields into `toLang` (temperature 0.2); a StreamResult. */
export function translateFields({ fields, toLang, targetHeadings, config, secret, onDelta, signal } = {}) {
  return streamTerm({ messages: buildTranslateMessages(fields, toLang, targetHeadings), temperature: 0.2, config, secret, onDelta, signal });
}

/** Extracts candidate terms from an article → ExtractResult {raw, terms, usage, ms}. */
export async function extractTerms({ article, categoryLabel, max = 12, lang = 'zh', config, secret, onDelta, signal } = {}) {
  const r = await streamTerm({
    messages: buildExtractMessages(article, categoryLabel, max, lang), temperature: 0.2, maxTokens: 1600, config, secret, onDelta, signal,
  });
  return { raw: r.raw, terms: parseExtracted(r.raw, lang), usage: r.usage, ms: r.ms };
}

// ---------------------------------------------------------------------------------------------------
// Relay services

/** Fetches a web page through the relay → {text, title?, url?}. The caller sets the time limit. */
export async function fetchArticle({ url, config, signal } = {}) {
  const candidates = relayCandidates(config);
  if (!candidates.length) throw new LLMError(ERR.unreachable, 'no relay configured');
  let last;
  for (const base of candidates) {
    let res;
    try {
      res = await fetch(base + '/fetch?url=' + encodeURIComponent(text(url)), { headers: { 'X-Device-Id': text(config?.deviceId) }, signal });
    } catch (e) {
      last = e;
      continue;
    }
    let json = null;
    try { json = await res.json(); } catch { json = null; }
    if (!res.ok) {
      const msg = (json && json.error && typeof json.error.message === 'string' && json.error.message) || 'HTTP ' + res.status;
      throw new LLMError(res.status === 429 ? ERR.rate : ERR.server, msg, { status: res.status });
    }
    if (!json || typeof json.text !== 'string' || !json.text) throw new LLMError(ERR.server, 'empty body', { status: res.status });
    const out = { text: json.text };
    if (json.title != null) out.title = json.title;
    if (json.url != null) out.url = json.url;
    return out;
  }
  throw last;
}

/** The device's usage record from the first relay that gives one, or null. Never throws. */
export async function fetchUsage(config) {
  for (const base of relayCandidates(config)) {
    const ctl = new AbortController();
    const timer = setTimeout(() => ctl.abort(), USAGE_LIMIT_MS);
    try {
      const res = await fetch(base + '/health', { headers: { 'X-Device-Id': text(config?.deviceId) }, cache: 'no-store', signal: ctl.signal });
      const json = await res.json();
      if (json && typeof json === 'object' && json.device && typeof json.device === 'object') return json.device;
    } catch {
      /* next candidate */
    } finally {
      clearTimeout(timer);
    }
  }
  return null;
}

/**
 * The model names a relay (key mode "proxy": relayUrl) or the own provider (apiBaseUrl, with the key)
 * offers. Throws an LLMError: no_key when there is no address (nothing is sent), timeout after 8 s,
 * network, server "HTTP <status>" for a failed answer, parse for an answer without names.
 */
export async function listModels(config, secret) {
  const proxy = config?.keyMode === 'proxy';
  const base = trimBase(proxy ? config?.relayUrl : config?.apiBaseUrl);
  if (!base) throw new LLMError(ERR.noKey, proxy ? 'no relay url' : 'no base url');
  const headers = {};
  const key = text(secret).trim();
  if (!proxy && key) headers.Authorization = 'Bearer ' + key;
  const ctl = new AbortController();
  const timer = setTimeout(() => ctl.abort(), MODELS_LIMIT_MS);
  try {
    const res = await fetch(base + '/models', { headers, cache: 'no-store', signal: ctl.signal });
    if (!res.ok) throw new LLMError(ERR.server, 'HTTP ' + res.status, { status: res.status });
    const json = await res.json();
    const list = Array.isArray(json) ? json : Array.isArray(json?.data) ? json.data : Array.isArray(json?.models) ? json.models : [];
    const names = list.map((m) => (m && typeof m === 'object' ? text(m.id ?? m.name ?? '') || String(m) : text(m))).filter(Boolean);
    if (!names.length) throw new LLMError(ERR.parse, 'empty model list');
    return names;
  } catch (e) {
    throw classifyError(e);
  } finally {
    clearTimeout(timer);
  }
}

/** True when prompt, completion and total are all present and add up. */
export function isAccurateUsage(usage) {
  if (!usage || typeof usage !== 'object') return false;
  const { prompt_tokens: p, completion_tokens: c, total_tokens: t } = usage;
  if (p == null || c == null || t == null) return false;
  return p + c === t;
}
