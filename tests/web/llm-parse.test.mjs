// Prompts and answer parsers of the model client against their golden texts.
import test from 'node:test';
import assert from 'node:assert/strict';
import {
  buildMessages, buildTranslateMessages, buildExtractMessages, findRejection, parseSections, stripThinking,
  stripHashLines, parseExtracted, parseBatchLine, MAX_ARTICLE_CHARS,
} from '../../web/js/llm/client.js';
import { promptFor, BUILTIN_CATEGORIES } from '../../web/js/core/categories.js';

const cat = { id: 'term', zh: '术语', en: 'Terms', promptZh: '### 定义\n一句话', promptEn: '### Definition\nOne sentence' };

test('generation prompt: system is the category prompt, user instruction by language', () => {
  const zh = buildMessages('TCP', cat, 'zh');
  assert.deepEqual(zh.map((m) => m.role), ['system', 'user']);
  assert.equal(zh[0].content, promptFor(cat, 'zh'));
  assert.equal(zh[1].content, '请按系统提示词的 Markdown 模板，直接输出「TCP」的词条。输出语言：中文。若这个词是真实的词但所指对象虚构或未知，请在首个标题注明「[虚构]」再按模板填写；若这个词本身就不是可识别的术语（随机字母、拼写错误、无意义组合），只输出一行「[REJECT] 不是可识别的术语」，不要输出模板。禁止任何思考过程、解释、前言或英文备注；正常情况下第一个字符必须是 ### 标题。');
  const en = buildMessages('TCP', cat, 'en');
  assert.equal(en[0].content, promptFor(cat, 'en'));
  assert.equal(en[1].content, 'Produce the entry for "TCP" using the system template. Output language: English. If the term is meaningful but the subject is fictional or unknown, note "[fictional]" in the first heading and fill the template. If the term itself is not a recognisable term (random letters, typos, meaningless strings), output exactly "[REJECT] not a recognisable term" and nothing else. No thinking, no preamble, no notes. Otherwise the first characters must be "### ".');
  // any language other than "en" is Chinese; no category gives an empty system message
  assert.equal(buildMessages('x', cat, 'fr')[1].content, buildMessages('x', cat, 'zh')[1].content.replace('「TCP」', '「x」').replace('「TCP」', '「x」'));
  assert.equal(buildMessages('x', null, 'zh')[0].content, '');
  // every built-in category's prompt carries the refusal rule of its language
  const term = BUILTIN_CATEGORIES.find((c) => c.id === 'term');
  assert.ok(buildMessages('TCP', term, 'zh')[0].content.startsWith('你是术语知识库生成器。'));
  assert.ok(buildMessages('TCP', term, 'zh')[0].content.endsWith('\n[REJECT] 不是可识别的术语\n\n严禁为了"把模板填满"而编造定义、编造来源、编造案例。\n编造的危害远大于拒绝：用户一旦发现你编内容，就再也不会信任这个工具。\n宁可拒绝，也不要猜。'));
  assert.ok(buildMessages('TCP', term, 'en')[0].content.endsWith('they will never trust this tool again. Refuse rather than guess.'));
});

test('translation prompt, with and without target headings', () => {
  const fields = { 定义: '一句话', 案例: '例子' };
  const [sysEn, userEn] = buildTranslateMessages(fields, 'en', ['Definition', 'Example']);
  assert.equal(sysEn.content, 'You are a professional translator for a technical glossary. Translate faithfully; keep code, product names and acronyms unchanged. Output ONLY the translated Markdown, with exactly the same heading structure (translate the headings too). No thinking, no commentary, no notes. Start immediately with "### ".');
  assert.equal(userEn.content, 'Translate the following glossary entry into English, keeping the same headings:\n\nUse EXACTLY these headings, in this order, with no additions or renames: Definition | Example\n\n### 定义\n一句话\n\n### 案例\n例子');
  const [sysZh, userZh] = buildTranslateMessages({ Definition: 'One' }, 'zh');
  assert.equal(sysZh.content, '你是技术词典的专业译者。忠实翻译；代码、产品名、缩写保持原样。只输出翻译后的 Markdown，标题层级与数量必须和原文完全一致（标题也要翻译）。禁止任何思考过程、解释、前言或备注，第一个字符必须是 ### 标题。');
  assert.equal(userZh.content, '把下面这条词条翻译成中文，标题结构保持一致：\n\n### Definition\nOne');
  assert.equal(buildTranslateMessages({ A: 'b' }, 'zh', ['甲'])[1].content, '把下面这条词条翻译成中文，标题结构保持一致：\n\n标题必须严格使用下面这几个，顺序不变，不得新增或改名：甲\n\n### A\nb');
});

test('extraction prompt: lines, count, article cut', () => {
  const [sys, user] = buildExtractMessages('An article about RAG.', 'Terms', 5, 'en');
  assert.equal(sys.content, [
    'You extract glossary terms. From the article the user gives you, pick the terms most worth keeping in a personal knowledge base.',
    '',
    'Pick only: technical terms, technical abbreviations, product or company names, industry jargon, proper concepts the reader may not know.',
    'Skip: everyday words, generic nouns and verbs ("system", "problem", "method", "use"), ordinary people\'s names.',
    '',
    'Output format (strict; never start a line with - * 1. or similar):',
    'Term | one short sentence saying what it means (max 18 words)',
    '',
    'One per line, at most 5 lines. No numbering, no Markdown, no prefix or suffix.',
    'Never output reasoning, analysis or any commentary — the first character must be the term itself.',
    'If the article truly has nothing worth collecting, output exactly: NONE',
  ].join('\n'));
  assert.equal(user.content, 'Article:\n[ARTICLE START]\nAn article about RAG.\n[ARTICLE END]');
  const [zsys, zuser] = buildExtractMessages('文章', '术语', undefined, 'zh');
  assert.equal(zsys.content, '你是术语抽取助手。从用户给的文章里，找出最值得收录进知识库的术语。\n\n只挑这些：专业名词、技术缩写、产品/公司名、行业黑话、读者可能不熟悉的专有概念。\n跳过这些：日常词汇、泛泛的动词名词（如「系统」「问题」「方法」「使用」）、普通人名。\n\n输出格式（严格遵守，不要在行首加 - * 1. 之类的符号）：\n术语 | 一句话说明它的意思（不超过 22 个字）\n\n一行一个，最多 12 行。不要编号、不要 Markdown、不要任何前后缀。\n禁止输出思考过程、分析过程或任何说明文字 —— 第一个字符就必须是术语本身。\n如果文章里确实没有值得收录的术语，只输出：NONE');
  assert.equal(zuser.content, '文章内容：\n【文章开始】\n文章\n【文章结束】');
  const long = 'a'.repeat(MAX_ARTICLE_CHARS + 50);
  const sent = buildExtractMessages(long, '', 12, 'en')[1].content;
  assert.equal(sent.length, 'Article:\n[ARTICLE START]\n'.length + MAX_ARTICLE_CHARS + '\n[ARTICLE END]'.length);
  // the cut never leaves half a surrogate pair
  const emoji = 'a'.repeat(MAX_ARTICLE_CHARS - 1) + '😀';
  assert.ok(!/[\uD800-\uDBFF]\n/.test(buildExtractMessages(emoji, '', 12, 'en')[1].content));
});

test('rejection marker anywhere, reason cut to 60', () => {
  assert.deepEqual(findRejection('### 定义\nx\n[REJECT] 不是可识别的术语\n### 案例\ny'), { reason: '不是可识别的术语' });
  assert.deepEqual(findRejection('[reject]'), { reason: '' });
  // Text before the marker whose upper case is longer (ß, ﬃ) leaves the reason whole.
  for (const before of ['ß', 'ßß', 'ﬃ', 'ﬁ ', 'Straße: ']) {
    assert.deepEqual(findRejection(before + '[REJECT]不是可识别的术语'), { reason: '不是可识别的术语' }, before);
  }
  assert.deepEqual(findRejection('前言 [Reject]   ' + 'r'.repeat(80) + '\nmore'), { reason: 'r'.repeat(60) });
  assert.equal(findRejection('### 定义\n正常内容'), null);
  assert.equal(findRejection(''), null);
});

test('sections: thinking removed, separators dropped, errors', () => {
  assert.deepEqual(parseSections('<think>\n我应该先想想\n### 假标题\n</think>\n### 定义\n传输控制协议'), { fields: { 定义: '传输控制协议' }, error: null });
  assert.deepEqual(parseSections('<Reasoning step="1">x</reasoning>### 定义\na'), { fields: { 定义: 'a' }, error: null });
  assert.deepEqual(parseSections('### 定义\n内容\n<thinking_more>这里断了 ### 案例\nx'), { fields: { 定义: '内容' }, error: null });
  assert.deepEqual(parseSections('<think>\n想到一半 ### 定义\n'), { fields: {}, error: 'no_template' });
  assert.deepEqual(parseSections('### TCP\n#\n### 定义\n一行内容\n#'), { fields: { 定义: '一行内容' }, error: null });
  assert.deepEqual(parseSections('#### 细节\n文字'), { fields: { 细节: '文字' }, error: null });
  assert.deepEqual(parseSections('前言被丢弃\n### A\n1\n\n\n\n2\n## \n### A\n替换\n### B\n  b  '), { fields: { A: '替换', B: 'b' }, error: null });
  assert.deepEqual(parseSections('### 定义\n\n### 案例\n#\n'), { fields: {}, error: 'parse' });
  assert.deepEqual(parseSections('没有标题'), { fields: {}, error: 'no_template' });
  assert.deepEqual(parseSections('###定义 没有空格'), { fields: {}, error: 'no_template' });
  assert.deepEqual(parseSections('### 定义\r\n一行\r\n### 案例\r\n例子'), { fields: { 定义: '一行', 案例: '例子' }, error: null });
  assert.equal(stripThinking('  <thought>a</thought> b '), 'b');
  assert.equal(stripHashLines('a\n\n###\n\n\n b \n ## \nc\n'), 'a\n\n b \nc');
});

test('extraction lines', () => {
  const en = parseExtracted([
    '<think>Let me see: Foo | bar</think>',
    '1. RAG | retrieval-augmented generation',
    '- "GPT-4o" | a model',
    '* 5G | fifth generation mobile networks',
    'Kubernetes - container orchestration',
    'WebGPU — graphics API',
    'Rust – a language',
    'Vite：a build tool',
    'rag | duplicate in other case',
    'The article talks about many things without a separator',
    'Hello world, what. | skipped for its length in words? no: four words max',
    'TCP/IP, | trailing comma removed',
    'Node.js. | single full stop removed',
    'this is way too many words here | x',
    '2) ' + 'x'.repeat(41) + ' | too long',
    'NONE',
    'After | ignored',
  ].join('\n'), 'en');
  assert.deepEqual(en.map((e) => e.term), ['RAG', 'GPT-4o', '5G', 'Kubernetes', 'WebGPU', 'Rust', 'Vite', 'Hello world, what', 'TCP/IP', 'Node.js']);
  assert.equal(en[0].gloss, 'retrieval-augmented generation');
  assert.equal(parseExtracted('A | b | c', 'en')[0].gloss, 'b c');
  assert.equal(parseExtracted('A | ' + 'g'.repeat(300), 'en')[0].gloss.length, 200);

  const zh = parseExtracted('1、向量数据库｜存放向量的数据库\n「大模型」 | x\n检索增强生成，| 一种方法\n一句话说明。 | 跳过？\n注意力机制：让模型关注重点\nnone\n后面 | 不读', 'zh');
  assert.deepEqual(zh.map((e) => e.term), ['向量数据库', '「大模型」', '检索增强生成', '一句话说明', '注意力机制']);
  assert.equal(parseExtracted('词 | ' + '长'.repeat(100), 'zh')[0].gloss.length, 60);
  // numbering is removed, digits that begin a name stay
  assert.deepEqual(parseExtracted('3.5 | a version\n12. 3D | three dimensions\n4G | mobile', 'en').map((e) => e.term), ['3.5', '3D', '4G']);
});

test('NDJSON lines', () => {
  assert.deepEqual(parseBatchLine('```json {"term":"a","ok":true} ```'), { term: 'a', ok: true });
  assert.deepEqual(parseBatchLine('  {"a":1}  '), { a: 1 });
  assert.deepEqual(parseBatchLine('```JSON\n{"a":2}\n```'), { a: 2 });
  for (const bad of ['{"a":1', '[1,2]', '', 'prose', '{not json}', null, '"{}"']) assert.equal(parseBatchLine(bad), null, String(bad));
});
