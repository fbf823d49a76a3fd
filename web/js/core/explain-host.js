// The page's half of the local explain service, and the one place where a selected word or passage is
// explained. Two kinds of caller use the same functions:
//
// - the desktop program's local service, through the events `vesko-explain`, `vesko-save` and
//   `vesko-open-term`; the first two are answered with the command `explain_reply`;
// - the page's own views (the Ask popover, the explain-together panel, the article workbench, the phone's
//   reading screen), which call `explainInApp`, `explainBatch`, `saveExplanation` and `modeOf` directly.
//
// The answers (ExplainReply, SaveReply) are passed on by the service unchanged as its HTTP answers.
// Opening an entry (on `vesko-open-term`, and the start-up entry) runs the action that the face starting
// the page registers with `setOpenEntry` before `initExplainHost`.
import { hasChannel, invoke, listen, errorText } from './bridge.js';
import { BUILTIN_CATEGORIES } from './categories.js';
import { errText } from './errtext.js';
import { getLang } from './i18n.js';
import { looksMeaningless, inspectResult } from './sanity.js';
import {
  state, addTerm, updateTerm, setTermVersion, findById, findByKeyLoose, fieldsFor, hasVersion, saveTerms,
} from './state.js';
import { Store } from './store.js';
import { modeOf } from './text.js';
import { isObj, str, hasOwn, cutCodePoints } from './util.js';
import { buildMessages, streamTerm, parseBatchLine, stripThinking } from '../llm/client.js';
import { render } from './render.js';

export { modeOf };

const TAG = '[explain]';
const NO_CHANNEL = 'no_channel';

const langOf = (v) => (v === 'en' ? 'en' : 'zh');
const codePoints = (s) => Array.from(s);

/** A failure record of an explain or save request. */
function failure(kind, message) {
  return { ok: false, kind, message };
}

// Built-in term category: its own template with the refusal rule, never a template the user edited.
const TERM_CATEGORY = BUILTIN_CATEGORIES.find((c) => c.id === 'term');

const SANITY_MESSAGE = { zh: '这不像一个可以解释的词', en: 'This does not look like an explainable term.' };
const EMPTY_TEXT = '没有要解释的文字';
const EMPTY_NAME = '词条名为空';
const BAD_FIELDS = 'fields 必须是「标题 → 文字」的对象';
const MISSING = '没有拿到解释';

// ---------------------------------------------------------------------------------------------------------
// Headings

/** Headings under which saved explanations keep their parts. */
export const SAVE_HEADINGS = Object.freeze({
  term: Object.freeze({
    zh: Object.freeze({ definition: '定义', plain: '通俗解释', example: '案例' }),
    en: Object.freeze({ definition: 'Definition', plain: 'Plain explanation', example: 'Example' }),
  }),
  passage: Object.freeze({
    zh: Object.freeze({ definition: '这段话在说什么', example: '关键概念', plain: '通俗解释', quote: '原文', source: '来源' }),
    en: Object.freeze({ definition: 'What it says', example: 'Key terms', plain: 'Plain language', quote: 'Quote', source: 'Source' }),
  }),
});

// Headings tried, in order, for each answer member.
const LOOKUPS = {
  term: {
    zh: { definition: ['定义', 'Definition'], plain: ['通俗解释', 'Plain explanation'], example: ['案例', 'Example'] },
    en: { definition: ['Definition', '定义'], plain: ['Plain explanation', '通俗解释'], example: ['Example', '案例'] },
  },
  passage: {
    zh: { definition: ['这段话在说什么', 'What it says'], plain: ['通俗解释', 'Plain language'], example: ['关键概念', 'Key terms'] },
    en: { definition: ['What it says', '这段话在说什么'], plain: ['Plain language', '通俗解释'], example: ['Key terms', '关键概念'] },
  },
};

function firstText(fields, headings) {
  if (!isObj(fields)) return null;
  for (const h of headings) {
    if (!hasOwn(fields, h)) continue;
    const v = fields[h];
    if (typeof v === 'string' && v.trim() !== '') return v.trim();
  }
  return null;
}

/** The three answer members from fields, with the lookups of `modes` tried in turn per member. */
function pick(fields, modes, lang) {
  const out = {};
  for (const member of ['definition', 'plain', 'example']) {
    let v = null;
    for (const m of modes) {
      v = firstText(fields, LOOKUPS[m][lang][member]);
      if (v !== null) break;
    }
    out[member] = v;
  }
  return out;
}

// ---------------------------------------------------------------------------------------------------------
// Prompts

const CONTEXT_HEAD = { zh: '上下文（只作参考，不要复述）：', en: 'Context (reference only):' };

const withContext = (body, context, lang) => (context ? body + '\n\n' + CONTEXT_HEAD[lang] + '\n' + context : body);

/** Messages that explain a passage (with optional surrounding context). */
export function passageMessages(text, context, lang) {
  const l = langOf(lang);
  const system = l === 'en'
    ? [
      'You explain a passage the user selected from a transcript.',
      '',
      'Output format (exactly these three H2 headings):',
      '### What it says',
      'One or two sentences on the core meaning',
      '',
      '### Key terms',
      'List the nouns/acronyms that need explaining, one per line: term — one-line meaning (write "none" if there are none)',
      '',
      '### Plain language',
      'Explain it in everyday words, an analogy is welcome',
      '',
      'Rules: explain only the given text, never add facts it does not contain; if it is ambiguous, name both readings; no preamble; under 500 words.',
    ]
    : [
      '你是阅读理解助手。用户给你一段从转写结果里选出来的文字，请解释它在说什么。',
      '',
      '输出格式（严格，只这三个二级标题）：',
      '### 这段话在说什么',
      '用一两句话说清它的核心意思',
      '',
      '### 关键概念',
      '列出其中需要解释的名词/缩写，每个一行，格式：词 —— 一句解释（没有就写「无」）',
      '',
      '### 通俗解释',
      '用大白话把它讲明白，可以打比方',
      '',
      '要求：只解释原文，不要补充原文没有的事实；原文有歧义时写出两种可能；不要寒暄；总长度不超过 900 字。',
    ];
  const user = l === 'en'
    ? 'Passage:\n【BEGIN】\n' + text + '\n【END】'
    : '原文：\n【原文开始】\n' + text + '\n【原文结束】';
  return [{ role: 'system', content: system.join('\n') }, { role: 'user', content: withContext(user, str(context), l) }];
}

/** Messages that explain several passages in one call, one JSON object per line. */
export function batchMessages(texts, context, lang) {
  const l = langOf(lang);
  const n = texts.length;
  const example = l === 'en'
    ? { i: 1, term: 'short label (max 8 words)', definition: 'one sentence saying what it is', plain: 'explain it in everyday words, an analogy is welcome', example: 'one concrete example or a short quote from the text' }
    : { i: 1, term: '这段的短概括（不超过 12 字）', definition: '一句话说清它是什么', plain: '用大白话讲明白，可以打比方', example: '一个具体例子，或原文里的一句引用' };
  const system = l === 'en'
    ? [
      'You explain several passages the user selected from the same article, one by one.',
      '',
      'Output format: one JSON object per line, exactly ' + n + ' lines. No markdown fence, no blank lines, no commentary.',
      JSON.stringify(example),
      '',
      'i runs from 1 to ' + n + ', in the order given below.',
      'Rules: explain only the given text, never add facts it does not contain; every line must be valid JSON; keep each explanation under 80 words.',
    ]
    : [
      '你是阅读助手。用户从同一篇文章里选了若干段文字，请逐段解释。',
      '',
      '输出格式：每段一行 JSON，共 ' + n + ' 行。不要 Markdown 代码块、不要空行、不要解释你的输出。',
      JSON.stringify(example),
      '',
      'i 从 1 到 ' + n + '，顺序与下面的编号一致。',
      '要求：只解释给定文字，不要补充它没有的事实；每行必须是完整、合法的 JSON；一段的解释不超过 120 字。',
    ];
  const blocks = texts.map((t, k) => (l === 'en' ? 'Passage ' + (k + 1) + ':\n' : '文字 ' + (k + 1) + '：\n') + t);
  return [{ role: 'system', content: system.join('\n') }, { role: 'user', content: withContext(blocks.join('\n\n'), str(context), l) }];
}

// ---------------------------------------------------------------------------------------------------------
// The model path

const kindOf = (e) => (e && typeof e.kind === 'string' && e.kind ? e.kind : 'server');

/** The failure record of a thrown model error: its kind (else "server") and that kind's sentence. */
export function thrownFailure(e) {
  const kind = kindOf(e);
  return failure(kind, errText(kind));
}

// Explains one text through the model. Errors of the call are thrown to the caller.
async function explainCore({ text, mode, lang, context, signal }) {
  const term = String(text ?? '').trim();
  const l = langOf(lang);
  const m = mode === 'passage' ? 'passage' : 'term';
  if (term === '') return failure('bad_request', EMPTY_TEXT);
  if (m === 'term' && looksMeaningless(term).bad) return failure('sanity', SANITY_MESSAGE[l]);

  const passage = m === 'passage';
  const r = await streamTerm({
    messages: passage ? passageMessages(term, context, l) : buildMessages(term, TERM_CATEGORY, l),
    temperature: passage ? 0.3 : 0.5,
    maxTokens: passage ? 1200 : 2000,
    config: state.config,
    secret: state.secret,
    signal,
  });
  const got = pick(r.fields, [m], l);
  if (got.definition === null && got.plain === null) return failure('parse', errText(r.error));
  let suspicious = false;
  if (!passage) {
    try {
      suspicious = !!inspectResult({ term, text: stripThinking(r.raw) }).suspicious;
    } catch {
      suspicious = false;
    }
  }
  return {
    ok: true,
    term,
    definition: got.definition,
    plain: got.plain,
    example: got.example,
    cached: false,
    source: 'cloud',
    lang: l,
    mode: m,
    usage: r.usage ?? null,
    ms: Number.isFinite(r.ms) ? r.ms : 0,
    suspicious,
  };
}

// ---------------------------------------------------------------------------------------------------------
// In-page explanation

// The library's answer for a text: the first entry (any category) with that name, letter case ignored,
// that has a definition or a plain explanation in the asked language; else null.
function libraryAnswer(text, mode, lang) {
  const name = text.toLowerCase();
  for (const entry of state.terms) {
    if (!entry || typeof entry.term !== 'string' || entry.term.trim().toLowerCase() !== name) continue;
    const got = pick(fieldsFor(entry, lang), ['term', 'passage'], lang);
    if (got.definition === null && got.plain === null) continue;
    return {
      ok: true, source: 'local', cached: true, term: entry.term,
      definition: got.definition, plain: got.plain, example: got.example, id: entry.id, mode, lang,
    };
  }
  return null;
}

function callLang(opt) {
  return langOf(opt === 'en' || opt === 'zh' ? opt : getLang());
}

/** Explains a text in the page: a library entry first, then the model (whose errors are thrown). */
export async function explainInApp(text, { mode, lang, context } = {}) {
  const s = String(text ?? '').trim();
  const l = callLang(lang);
  const m = mode ? (mode === 'passage' ? 'passage' : 'term') : modeOf(s);
  const hit = s ? libraryAnswer(s, m, l) : null;
  if (hit) return hit;
  return explainCore({ text: s, mode: m, lang: l, context: str(context) });
}

// ---------------------------------------------------------------------------------------------------------
// Explain together


function batchRecord(line, item, lang) {
  const label = str(line.term).trim();
  return {
    ok: true,
    source: 'cloud',
    term: cutCodePoints(label || item.text, 120),
    definition: str(line.definition).trim(),
    plain: str(line.plain).trim(),
    example: str(line.example).trim(),
    mode: item.mode,
    lang,
  };
}

/**
 * Explains several passages of one article: library hits at once, the rest in one model call read line
 * by line as it streams, then at most three single calls for what the batch left out. `onItem(id, result)`
 * is called once per item; the answer lists {id, text, result} in input order.
 */
export async function explainBatch(items, { lang, context, signal, onItem } = {}) {
  const l = callLang(lang);
  const ctx = str(context);
  const list = [];
  (Array.isArray(items) ? items : []).forEach((it, pos) => {
    const rec = isObj(it) ? it : {};
    const text = String(rec.text ?? '').trim();
    if (!text) return;
    const mode = rec.mode ? (rec.mode === 'passage' ? 'passage' : 'term') : modeOf(text);
    list.push({ id: rec.id ?? pos, text, mode, result: null });
  });
  const report = (item, result) => {
    item.result = result;
    if (typeof onItem !== 'function') return;
    try {
      onItem(item.id, result);
    } catch (e) {
      console.error(TAG, 'onItem 失败', e);
    }
  };

  const misses = [];
  for (const item of list) {
    const hit = libraryAnswer(item.text, item.mode, l);
    if (hit) report(item, hit);
    else misses.push(item);
  }

  if (misses.length) {
    let read = 0; // complete lines already read
    const readLines = (raw, all) => {
      const lines = String(raw ?? '').split('\n');
      const upto = all ? lines.length : lines.length - 1;
      for (; read < upto; read++) {
        const obj = parseBatchLine(lines[read]);
        if (!obj) continue;
        const i = obj.i;
        if (!Number.isInteger(i) || i < 1 || i > misses.length) continue;
        const item = misses[i - 1];
        if (item.result) continue;
        if (str(obj.definition).trim() === '' && str(obj.plain).trim() === '') continue;
        report(item, batchRecord(obj, item, l));
      }
    };
    try {
      const r = await streamTerm({
        messages: batchMessages(misses.map((m) => m.text), ctx, l),
        temperature: 0.3,
        maxTokens: 2600,
        config: state.config,
        secret: state.secret,
        signal,
        onDelta: (raw) => readLines(raw, false),
      });
      readLines(r.raw, true);
    } catch (e) {
      console.warn(TAG, '批量调用失败', errorText(e));
    }

    let singles = 0;
    for (const item of misses) {
      if (item.result) continue;
      if (singles >= 3 || (signal && signal.aborted)) break;
      singles += 1;
      let result;
      try {
        result = await explainCore({ text: item.text, mode: item.mode, lang: l, context: ctx, signal });
      } catch (e) {
        result = thrownFailure(e);
      }
      report(item, result);
    }
    for (const item of misses) if (!item.result) report(item, failure('missing', MISSING));
  }

  return list.map((item) => ({ id: item.id, text: item.text, result: item.result }));
}

// ---------------------------------------------------------------------------------------------------------
// Saving

// Keys that name object machinery rather than a heading; never copied into an entry.
const MACHINERY = new Set(['__proto__', 'constructor', 'prototype']);

// The fields of a save as heading → text; null when they are not of that shape (missing or null: none).
function cleanFields(fields) {
  if (fields === undefined || fields === null) return {};
  if (!isObj(fields)) return null;
  const out = {};
  for (const key of Object.keys(fields)) {
    if (MACHINERY.has(key)) continue;
    const v = fields[key];
    if (typeof v !== 'string') return null;
    out[key] = v;
  }
  return out;
}

function existingEntry(name, categoryId) {
  const loose = findByKeyLoose(name, categoryId);
  if (loose) return loose;
  const lower = name.toLowerCase();
  return state.terms.find((t) => t && t.categoryId === categoryId && typeof t.term === 'string' && t.term.toLowerCase() === lower) || null;
}

// Writes a save into the library (not yet to storage); the entry, or a failure record. `undo`, when
// given, receives what the save replaces: `before` (null for a new entry).
function putEntry({ term, fields, lang, categoryId } = {}, undo = null) {
  const name = typeof term === 'string' ? term.trim() : '';
  if (!name) return failure('bad_request', EMPTY_NAME);
  const clean = cleanFields(fields);
  if (!clean) return failure('bad_request', BAD_FIELDS);
  const l = langOf(lang);
  const cat = typeof categoryId === 'string' && categoryId !== '' ? categoryId : 'term';
  const found = existingEntry(name, cat);
  if (undo) {
    undo.before = found
      ? { fields: found.fields, lang: found.lang, versions: found.versions, updatedAt: found.updatedAt }
      : null;
  }
  if (found) {
    updateTerm(found.id, { fields: clean, lang: l });
    if (hasVersion(found, l)) setTermVersion(found.id, l, { ...clean });
    return found;
  }
  return addTerm({ term: name, categoryId: cat, lang: l, fields: clean }) || failure('bad_request', EMPTY_NAME);
}

/** Saves an entry into the library (one entry per name within a category) → SaveReply. */
export function saveInApp(record) {
  const entry = putEntry(record);
  if (entry.ok === false) return entry;
  saveTerms();
  render();
  return { ok: true, id: entry.id, term: entry.term };
}

/** Saves an explanation as an entry: the passage or the explained term, with its parts as sections. */
export function saveExplanation({ text, result, mode, lang, source } = {}) {
  const l = langOf(lang);
  const r = isObj(result) ? result : {};
  const s = String(text ?? '').trim();
  const m = mode || r.mode || modeOf(s);
  const passage = m === 'passage';
  const h = SAVE_HEADINGS[passage ? 'passage' : 'term'][l];
  const parts = passage
    ? [[h.definition, r.definition], [h.example, r.example], [h.plain, r.plain], [h.quote, s], [h.source, source]]
    : [[h.definition, r.definition], [h.plain, r.plain], [h.example, r.example]];
  const fields = {};
  for (const [heading, value] of parts) if (typeof value === 'string' && value.trim() !== '') fields[heading] = value;
  let name;
  if (passage) {
    const chars = codePoints(s);
    name = chars.length > 20 ? chars.slice(0, 20).join('') + '…' : s;
  } else {
    name = str(r.term).trim() || s;
  }
  return saveInApp({ term: name, fields, lang: l, categoryId: passage ? 'passage' : 'term' });
}

// ---------------------------------------------------------------------------------------------------------
// Requests of the local service

async function reply(reqId, payload) {
  try {
    await invoke('explain_reply', { reqId, payload });
  } catch (e) {
    console.warn(TAG, 'reply 失败', errorText(e));
  }
}

async function onExplain(req) {
  const p = isObj(req) ? req : {};
  let answer;
  try {
    answer = await explainCore({
      text: str(p.text),
      mode: p.mode === 'passage' ? 'passage' : 'term',
      lang: langOf(p.lang),
      context: str(p.context),
    });
  } catch (e) {
    answer = thrownFailure(e);
  }
  await reply(p.reqId, answer);
}

// What a service save sets of an entry: a later edit of the entry changes it.
const savedContent = (t) => JSON.stringify([t.term, t.categoryId, t.lang, t.fields, t.versions]);

// Takes back a service save whose write failed, so that "failed" means not saved: a new entry leaves the
// library, an existing one gets back what the save replaced. An entry edited again since the save keeps
// that edit (which is written with the next save, as every edit of the page is).
function undoSave(entry, before, after) {
  return (cached) => {
    if (savedContent(entry) !== after) return;
    if (before) {
      Object.assign(entry, before);
    } else {
      for (const list of new Set([state.terms, cached])) {
        if (!Array.isArray(list)) continue;
        const at = list.indexOf(entry);
        if (at !== -1) list.splice(at, 1);
      }
      if (state.ui && state.ui.selectedId === entry.id) state.ui.selectedId = null;
    }
    render();
  };
}

// A service save is answered once the write has reached the database; a save that did not reach it is
// taken back before any later write.
async function onSave(req) {
  const p = isObj(req) ? req : {};
  let answer;
  try {
    const undo = {};
    const entry = putEntry({ term: p.term, fields: p.fields, lang: p.lang, categoryId: p.categoryId }, undo);
    if (entry.ok === false) {
      answer = entry;
    } else {
      saveTerms();
      render();
      const written = await Store.entryWritten(entry, { undo: undoSave(entry, undo.before, savedContent(entry)) });
      answer = written.ok ? { ok: true, id: entry.id, term: entry.term } : failure('db', written.error);
    }
  } catch (e) {
    answer = failure('db', errorText(e));
  }
  await reply(p.reqId, answer);
}

// "Open this entry": the controller's action, registered by the face that starts the page.
let openEntry = null;

/** Registers the action that opens an entry by id; call it before initExplainHost. */
export function setOpenEntry(fn) {
  openEntry = typeof fn === 'function' ? fn : null;
}

function open(id) {
  if (openEntry) openEntry(id);
  else console.warn(TAG, '没有打开词条的动作：' + id);
}

function onOpenTerm(req) {
  const id = isObj(req) ? req.termId : null;
  if (typeof id === 'string' && id !== '' && findById(id)) open(id);
}

async function openStartupTerm() {
  let id;
  try {
    id = await invoke('take_startup_term', {});
  } catch {
    return;
  }
  if (typeof id !== 'string' || id === '') return;
  if (findById(id)) open(id);
  else console.warn(TAG, '--term 指定的词条不存在：' + id);
}

/**
 * Subscribes to the local service's events and opens the start-up entry. Answers {ok: true}, or
 * {ok: false, why} with "no_channel" (the phone, a plain browser) or "listen_failed".
 */
export async function initExplainHost() {
  if (!hasChannel()) return { ok: false, why: NO_CHANNEL };
  const handlers = [
    ['vesko-explain', (p) => { onExplain(p); }],
    ['vesko-save', (p) => { onSave(p); }],
    ['vesko-open-term', onOpenTerm],
  ];
  for (const [event, fn] of handlers) {
    try {
      await listen(event, fn);
    } catch (e) {
      console.error(TAG, '事件注册失败', errorText(e));
      return { ok: false, why: 'listen_failed' };
    }
  }
  await openStartupTerm();
  return { ok: true };
}
