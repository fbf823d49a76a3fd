// Entry categories and the system prompts that write their entries. A category decides the template the
// model follows and, through its "### " headings, the entry's field names. Every generation prompt gets the
// refusal rule appended here, in one place, so it covers the built-ins, the user's own categories and any
// added later. It depends only on the general helpers (util): it is shared by the desktop page, the phone
// face and node tests.
import { str, isObj } from './util.js';

const lines = (...parts) => parts.join('\n');

// Builds a template: instruction, empty line, each section as "### heading" + guidance + empty line, then
// the closing rule. No line feed after the closing line.
function template(instruction, sections, closing) {
  const out = [instruction, ''];
  for (const [heading, guidance] of sections) out.push('### ' + heading, guidance, '');
  out.push(closing);
  return out.join('\n');
}

/** Appended to every Chinese generation prompt: answer nonsense with the one rejection line. */
export const REJECT_RULE_ZH = lines(
  '',
  '',
  '【最高优先级规则 · 必须遵守】',
  '如果用户给出的词条不是一个真实存在的术语、专有名词、产品、人物或概念',
  '（例如随机字母、键盘乱敲、拼写错误到无法辨认、无意义的字符组合），',
  '你必须【只输出下面这一行】，不要输出模板、不要输出 ### 标题、不要输出任何其它内容：',
  '[REJECT] 不是可识别的术语',
  '',
  '严禁为了"把模板填满"而编造定义、编造来源、编造案例。',
  '编造的危害远大于拒绝：用户一旦发现你编内容，就再也不会信任这个工具。',
  '宁可拒绝，也不要猜。',
);

/** Appended to every English generation prompt. */
export const REJECT_RULE_EN = lines(
  '',
  '',
  '[HIGHEST PRIORITY RULE]',
  'If the given term is not a real term, proper noun, product, person or concept',
  '(e.g. random letters, keyboard mashing, unrecognisable typos, meaningless strings),',
  'you MUST output ONLY this single line, with no template, no "### " heading, nothing else:',
  '[REJECT] not a recognisable term',
  '',
  'Never invent a definition, source or example just to fill the template.',
  'Fabrication is far worse than refusal: once the user catches you making things up,',
  'they will never trust this tool again. Refuse rather than guess.',
);

/** The templates of a category the user adds in the settings: three sections, no instruction or closing. */
export const NEW_CATEGORY_PROMPTS = Object.freeze({
  zh: lines('### 定义', '一句话说明', '', '### 详细说明', '展开解释', '', '### 案例', '具体例子'),
  en: lines('### Definition', 'One sentence', '', '### Details', 'Expanded explanation', '', '### Example', 'A concrete example'),
});

const FENCE = '```';

const BUILTINS = [
  {
    id: 'term', zh: '术语', en: 'Terms', icon: 'tag', custom: false,
    promptZh: template(
      '你是术语知识库生成器。严格按下面的 Markdown 模板输出，不要寒暄、不要额外解释。',
      [
        ['定义', '一句话专业定义'],
        ['通俗解释', '大白话类比，通俗易懂'],
        ['案例', '举正反两个具体例子'],
        ['适用场景', '什么情况下会用到'],
      ],
      '要求：容易混淆的相近概念必须区分开；只输出上述 4 个二级标题。',
    ),
    promptEn: template(
      'You are a technical glossary generator. Follow the Markdown template exactly. No preamble, no extra commentary.',
      [
        ['Definition', 'One-sentence professional definition'],
        ['Plain explanation', 'An everyday analogy'],
        ['Example', 'One positive and one negative example'],
        ['When to use', 'Situations where it applies'],
      ],
      'Rules: disambiguate easily confused terms. Output only the 4 headings above.',
    ),
  },
  {
    id: 'word', zh: '单词', en: 'Words', icon: 'abc', custom: false,
    promptZh: template(
      '你是英汉词典生成器。严格按下面模板输出，不要额外解释。',
      [
        ['音标', '英 / 美'],
        ['词性', 'n./v./adj./adv. 等'],
        ['释义', '核心中文释义 1-3 条'],
        ['例句', '1-2 个英文例句 + 中文翻译'],
        ['短语', '常用搭配 / 习语'],
      ],
      '只输出上述 5 个二级标题，控制字数。',
    ),
    promptEn: template(
      "You are a learner's dictionary generator. Follow the template exactly.",
      [
        ['Pronunciation', 'IPA, BrE / AmE'],
        ['Part of speech', 'n./v./adj./adv.\u2026'],
        ['Meaning', 'Core senses, 1-3 items'],
        ['Examples', '1-2 sentences with usage'],
        ['Collocations', 'Common phrases and idioms'],
      ],
      'Output only the 5 headings above. Keep it tight.',
    ),
  },
  {
    id: 'abbr', zh: '缩写', en: 'Acronyms', icon: 'ab', custom: false,
    // The Chinese template asks for the Chinese name and has no example; the English one the reverse.
    promptZh: template(
      '你是缩写展开生成器。必须是真实存在的缩写，不要编造。',
      [
        ['全称', '完整英文表达'],
        ['中文名称', '常用中文翻译'],
        ['定义', '一句话解释它代表什么'],
        ['通俗解释', '大白话类比'],
        ['应用场景', '通常在哪些场景下使用'],
      ],
      '只输出上述 5 个二级标题。',
    ),
    promptEn: template(
      'You are an acronym expander. Never invent acronyms.',
      [
        ['Full form', 'The complete English expression'],
        ['Meaning', 'One sentence on what it denotes'],
        ['Plain explanation', 'An everyday analogy'],
        ['Example', 'A concrete use'],
        ['When to use', 'Common situations where it is used'],
      ],
      'Output only the 5 headings above.',
    ),
  },
  {
    id: 'code', zh: '代码', en: 'Code & API', icon: 'code', custom: false,
    promptZh: template(
      '你是代码 / API 解释器。代码示例必须正确可运行。',
      [
        ['定义', '这是做什么的（库名 / API 端点 / 函数）'],
        ['所属生态', '属于哪个语言 / 库 / 框架'],
        ['通俗解释', '大白话讲它在系统里的角色'],
        ['案例', '最小可运行示例（5-10 行）'],
        ['适用场景', '什么时候用、什么时候不用'],
      ],
      '只输出上述 5 个二级标题。代码放在 ' + FENCE + ' 代码块里。',
    ),
    promptEn: template(
      'You are a code / API explainer. Code samples must be correct and runnable.',
      [
        ['Definition', 'What it is (library, endpoint, function)'],
        ['Ecosystem', 'Language / library / framework it belongs to'],
        ['Plain explanation', 'Its role in a system, in plain words'],
        ['Example', 'Minimal runnable snippet (5-10 lines)'],
        ['When to use', 'When to use it and when not to'],
      ],
      'Output only the 5 headings above. Put code in fenced blocks.',
    ),
  },
  {
    id: 'product', zh: '产品/公司', en: 'Product & Company', icon: 'box', custom: false,
    promptZh: template(
      '你是产品与公司介绍器。信息必须真实，不要编造数据。',
      [
        ['定义', '这个产品 / 公司是做什么的（一句话）'],
        ['公司或团队', '谁做的、什么时候发布 / 成立'],
        ['通俗解释', '大白话讲它的定位与同类差异'],
        ['核心特性', '3-5 个关键能力或产品'],
        ['适用场景', '适合什么人 / 什么场景用'],
      ],
      '只输出上述 5 个二级标题。',
    ),
    promptEn: template(
      'You are a product & company explainer. Be factual; never invent figures.',
      [
        ['Definition', 'What the product/company does, in one sentence'],
        ['Company or team', 'Who built it, when it launched/founded'],
        ['Plain explanation', 'Its positioning and how it differs from peers'],
        ['Key features', '3-5 core capabilities or products'],
        ['When to use', 'Who should use it, and for what'],
      ],
      'Output only the 5 headings above.',
    ),
  },
  {
    id: 'person', zh: '人物', en: 'People', icon: 'user', custom: false,
    promptZh: template(
      '你是人物介绍器。人物必须真实，不要编造。',
      [
        ['简介', '一句话定位（职务 + 贡献领域）'],
        ['主要贡献', '3-5 条关键贡献 / 成就'],
        ['代表作', '重要论文 / 项目 / 公司'],
        ['影响', '对领域的影响'],
        ['相关资源', '主页 / GitHub / 采访链接（如有）'],
      ],
      '只输出上述 5 个二级标题。链接写成 Markdown 链接。',
    ),
    promptEn: template(
      'You are a people profiler. Only real people; never fabricate.',
      [
        ['Summary', 'One-line positioning (role + field)'],
        ['Key contributions', '3-5 achievements'],
        ['Notable work', 'Papers / projects / companies'],
        ['Impact', 'Influence on the field'],
        ['Links', 'Homepage / GitHub / interviews, if any'],
      ],
      'Output only the 5 headings above. Use Markdown links.',
    ),
  },
  {
    id: 'concept', zh: '概念', en: 'Concepts', icon: 'bulb', custom: false,
    promptZh: template(
      '你是抽象概念解释器。',
      [
        ['定义', '一句话专业定义'],
        ['通俗解释', '大白话类比'],
        ['案例', '1-2 个具体例子'],
        ['适用场景', '这个概念在哪些场景被讨论'],
        ['易混淆', '与相似概念的区分'],
      ],
      '只输出上述 5 个二级标题。',
    ),
    promptEn: template(
      'You are an abstract-concept explainer.',
      [
        ['Definition', 'One-sentence professional definition'],
        ['Plain explanation', 'An everyday analogy'],
        ['Example', '1-2 concrete examples'],
        ['When to use', 'Where the concept comes up'],
        ['Easily confused', 'How it differs from similar concepts'],
      ],
      'Output only the 5 headings above.',
    ),
  },
  {
    id: 'passage', zh: '语境', en: 'In context', icon: 'text', custom: false,
    promptZh: template(
      '你是阅读助手。用户给你一段文字（一句或一段话），请解释它在说什么。',
      [
        ['这段话在说什么', '一两句话说清核心意思'],
        ['关键概念', '其中需要解释的名词/缩写，每行一条：词 —— 一句解释（没有就写「无」）'],
        ['通俗解释', '用大白话讲明白，可以打比方'],
      ],
      '要求：只解释原文，不要补充原文没有的事实；原文有歧义时写出两种可能。',
    ),
    promptEn: template(
      'You explain a passage the reader selected.',
      [
        ['What it says', 'One or two sentences on the core meaning'],
        ['Key terms', 'Nouns/acronyms worth explaining, one per line: term — one-line meaning (write "none" if none)'],
        ['Plain language', 'Explain it in everyday words, an analogy is welcome'],
      ],
      'Rules: explain only the given text, never add facts it does not contain; name both readings when ambiguous.',
    ),
  },
  {
    id: 'custom', zh: '自定义', en: 'Custom', icon: 'star', custom: true,
    promptZh: template(
      '你是知识条目生成器。请按下面的 Markdown 模板输出（标题可自行修改）。',
      [
        ['定义', '一句话说明'],
        ['详细说明', '展开解释'],
        ['案例', '具体例子'],
      ],
      '只输出二级标题段落。',
    ),
    promptEn: template(
      'You are a knowledge-entry generator. Follow the Markdown template below (headings are editable).',
      [
        ['Definition', 'One sentence'],
        ['Details', 'Expanded explanation'],
        ['Example', 'A concrete example'],
      ],
      'Output only the heading sections.',
    ),
  },
];

/** The nine built-in categories in their fixed order, with their templates. Read-only. */
export const BUILTIN_CATEGORIES = Object.freeze(BUILTINS.map((c) => Object.freeze({ ...c })));

const BUILTIN_CUSTOM = BUILTIN_CATEGORIES.find((c) => c.id === 'custom');

const copyOf = (c) => ({
  id: c.id, zh: c.zh, en: c.en, icon: c.icon, custom: c.custom === true, promptZh: c.promptZh, promptEn: c.promptEn,
});

/** A fresh array of fresh, writable copies of the built-in categories. */
export function defaultCategories() {
  return BUILTIN_CATEGORIES.map(copyOf);
}


/** Display name of a category: English for "en", else Chinese; an empty name falls back to the other one. */
export function catLabel(cat, lang) {
  if (!isObj(cat)) return '';
  const zh = str(cat.zh);
  const en = str(cat.en);
  return lang === 'en' ? en || zh : zh || en;
}

/**
 * The system prompt that writes an entry of `cat` in `lang`: the template of that language (the other
 * language's when it is empty) followed by the refusal rule of the language asked for. An empty template
 * gives an empty prompt, without the rule.
 */
export function promptFor(cat, lang) {
  if (!isObj(cat)) return '';
  const zh = str(cat.promptZh);
  const en = str(cat.promptEn);
  const tpl = lang === 'en' ? en || zh : zh || en;
  if (!tpl) return '';
  return tpl + (lang === 'en' ? REJECT_RULE_EN : REJECT_RULE_ZH);
}

/**
 * The category list to use, from whatever was saved: always the nine built-ins first in their fixed order
 * (with the saved names and templates laid over them), then the user's own categories in saved order.
 */
export function mergeCategories(saved) {
  if (!Array.isArray(saved) || saved.length === 0) return defaultCategories();

  // A later record with the same id wins but keeps the place of the first (Map keeps insertion order).
  const byId = new Map();
  for (const rec of saved) {
    if (!isObj(rec)) continue;
    const id = rec.id;
    if (typeof id !== 'string' || id === '') continue;
    byId.set(id, rec);
  }

  const out = [];
  for (const b of BUILTIN_CATEGORIES) {
    const s = byId.get(b.id);
    byId.delete(b.id);
    if (!s) {
      out.push(copyOf(b));
      continue;
    }
    out.push({
      id: b.id,
      zh: str(s.zh) || b.zh,
      en: str(s.en) || b.en,
      icon: b.icon,
      custom: b.custom === true,
      // Only a missing template falls back: a template the user emptied stays empty.
      promptZh: typeof s.promptZh === 'string' ? s.promptZh : b.promptZh,
      promptEn: typeof s.promptEn === 'string' ? s.promptEn : b.promptEn,
    });
  }

  for (const [id, s] of byId) {
    out.push({
      id,
      zh: str(s.zh) || '未命名',
      en: str(s.en) || str(s.zh) || 'Untitled',
      icon: str(s.icon) || 'star',
      custom: true,
      promptZh: str(s.promptZh) || BUILTIN_CUSTOM.promptZh,
      promptEn: str(s.promptEn) || BUILTIN_CUSTOM.promptEn,
    });
  }
  return out;
}
