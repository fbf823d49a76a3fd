// The safe Markdown renderer: hostile input never yields an element, attribute or link of its own, and the
// block and inline rules give the markup the entry views style.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { WEB_DIR } from '../lib/env.mjs';

const { renderMarkdown } = await import(path.join(WEB_DIR, 'js/core/markdown.js'));

// Every element the renderer may write, with the attributes it may carry.
const ALLOWED = {
  p: ['class'], br: [], h1: ['class'], h2: ['class'], h3: ['class'], h4: ['class'], h5: ['class'], h6: ['class'],
  hr: ['class'], pre: ['class', 'data-lang'], code: [], div: ['class'], table: ['class'], thead: [], tbody: [],
  tr: [], th: [], td: [], blockquote: ['class'], ul: ['class'], ol: ['class'], li: [], strong: [], em: [], del: [],
  a: ['href', 'target', 'rel'],
};
const TAG = /<(\/?)([a-zA-Z0-9]+)((?:\s+[a-z-]+="[^"<>]*")*)\s*>/g;

// Checks the markup: only allowed tags and attributes, safe link targets, and no other "<" or ">" at all
// (every other angle bracket of the input must have been escaped).
function assertSafe(html, input) {
  const rest = html.replace(TAG, (whole, close, name, attrs) => {
    const allowed = ALLOWED[name];
    assert.ok(allowed, `element ${name} from ${JSON.stringify(input)}: ${html}`);
    for (const [, attr, value] of attrs.matchAll(/([a-z-]+)="([^"]*)"/g)) {
      assert.ok(allowed.includes(attr), `attribute ${attr} on ${name} from ${JSON.stringify(input)}`);
      if (attr === 'href') assert.match(value, /^(https?|mailto):/i, `href ${value}`);
      if (attr === 'target') assert.equal(value, '_blank');
      if (attr === 'rel') assert.equal(value, 'noopener noreferrer');
    }
    return '';
  });
  assert.doesNotMatch(rest, /[<>]/, `stray angle bracket from ${JSON.stringify(input)}: ${html}`);
}

const HOSTILE = [
  '<script>alert(1)</script>',
  '<img src=x onerror=alert(1)>',
  '<a href="javascript:alert(1)">x</a>',
  '[click](javascript:alert(1))',
  '[click](JaVaScRiPt:alert(1))',
  '[click](data:text/html;base64,PHNjcmlwdD4=)',
  '[click](vbscript:msgbox)',
  '[x](http://a"onmouseover="alert(1))',
  '[x](https://e.com/?a=1&b=<script>)',
  '[<b>lbl</b>](https://e.com)',
  '**<i>bold</i>**',
  '<div><p>unbalanced',
  '</p></div></body>',
  '&lt;script&gt; &amp; &#60;svg onload=1&#62;',
  '```html\n<script>alert(1)</script>\n```',
  '```\n</code></pre><script>x</script>',
  '`<img src=x onerror=alert(1)>`',
  '# <svg onload=alert(1)>',
  '> <iframe src="javascript:1">',
  '- <style>*{}</style>\n- "quoted" \'single\'',
  '| <b>h</b> | x |\n|---|---|\n| <script> | " onclick="1 |',
  '*a <em onclick=1>* ~~<del>~~',
  '\u0000[x](https://a)\u0000',
  'text\u00000\u0000more',
];

test('hostile input: no element, attribute or link target of its own survives', () => {
  for (const input of HOSTILE) assertSafe(renderMarkdown(input), input);
  assert.equal(renderMarkdown('<script>alert(1)</script>'), '<p class="md-p">&lt;script&gt;alert(1)&lt;/script&gt;</p>');
  assert.equal(renderMarkdown('[click](javascript:alert(1))'), '<p class="md-p">click)</p>', 'the target ends at the first ")"');
  assert.equal(renderMarkdown('[x](data:text/html,hi)'), '<p class="md-p">x</p>');
  assert.equal(renderMarkdown('[rel](./local/path)'), '<p class="md-p">rel</p>');
  assert.equal(renderMarkdown('&lt;b&gt;'), '<p class="md-p">&amp;lt;b&amp;gt;</p>', 'entities are shown as written');
  // A NUL cannot forge a placeholder of the inline rules.
  assert.equal(renderMarkdown('`a` x\u00000\u0000'), '<p class="md-p"><code>a</code> x\uFFFD0\uFFFD</p>');
});

test('links: web and mail schemes in any letter case, "&" kept, other rules kept out of the address', () => {
  const cases = [
    ['[Docs](https://e.com/a?x=1&y=2)', '<a href="https://e.com/a?x=1&amp;y=2" target="_blank" rel="noopener noreferrer">Docs</a>'],
    ['[Mail](MAILTO:me@e.com)', '<a href="MAILTO:me@e.com" target="_blank" rel="noopener noreferrer">Mail</a>'],
    ['[h](Http://e.com/**x**_~~y~~)', '<a href="Http://e.com/**x**_~~y~~" target="_blank" rel="noopener noreferrer">h</a>'],
    ['[**b** `c`](http://e.com)', '<a href="http://e.com" target="_blank" rel="noopener noreferrer"><strong>b</strong> <code>c</code></a>'],
    ['[a b](http://e.com/x y)', '[a b](http://e.com/x y)'],
    // Inline code inside an address: no link, the text stays plain and the code span is code.
    ['[docs](https://x.dev/`api`)', '[docs](https://x.dev/<code>api</code>)'],
    ['[a](http://e.com/`x`/y) and [b](http://f.com)', '[a](http://e.com/<code>x</code>/y) and <a href="http://f.com" target="_blank" rel="noopener noreferrer">b</a>'],
  ];
  for (const [input, inner] of cases) assert.equal(renderMarkdown(input), `<p class="md-p">${inner}</p>`, input);
});

test('blocks: fences, headings, rules, tables, quotes, lists and paragraphs', () => {
  const cases = [
    // fences: the tag is the leading word run of the info string; an unclosed block runs to the end
    ['```c++\nint a<b;\n```', '<pre class="md-pre" data-lang="c"><code>int a&lt;b;</code></pre>'],
    ['``` python\nprint(1)\n```\nafter', '<pre class="md-pre" data-lang="python"><code>print(1)</code></pre><p class="md-p">after</p>'],
    ['```js\n**not bold** `x`\n\n<tag>', '<pre class="md-pre" data-lang="js"><code>**not bold** `x`\n\n&lt;tag&gt;</code></pre>'],
    ['```\nplain\n  ```  ', '<pre class="md-pre"><code>plain</code></pre>'],
    // headings
    ['  ## Indented', '<h2 class="md-h2">Indented</h2>'],
    ['###### Six **b**', '<h6 class="md-h6">Six <strong>b</strong></h6>'],
    ['####### Seven', '<p class="md-p">####### Seven</p>'],
    ['#NoSpace', '<p class="md-p">#NoSpace</p>'],
    ['# ', '<h1 class="md-h1"></h1>'],
    // rules
    ['---', '<hr class="md-hr">'],
    [' * * *', '<ul class="md-list"><li><em> </em></li></ul>'],
    ['___  ', '<hr class="md-hr">'],
    ['-*-', '<p class="md-p">-*-</p>'],
    // tables: missing cells are empty, extra cells dropped, alignment colons ignored
    ['| a | b |\n|:--|--:|\n| 1 |\n| 1 | 2 | 3 |\nafter',
      '<div class="md-table-wrap"><table class="md-table"><thead><tr><th>a</th><th>b</th></tr></thead><tbody>' +
      '<tr><td>1</td><td></td></tr><tr><td>1</td><td>2</td></tr></tbody></table></div><p class="md-p">after</p>'],
    ['a | b\n--|--', '<div class="md-table-wrap"><table class="md-table"><thead><tr><th>a</th><th>b</th></tr></thead><tbody></tbody></table></div>'],
    ['a | b\n- | -', '<p class="md-p">a | b</p><ul class="md-list"><li>| -</li></ul>'],
    // quotations join their lines with one space
    ['> one\n>two\n>  three', '<blockquote class="md-quote">one two  three</blockquote>'],
    // lists flatten nesting; the first marker decides the kind
    ['1. first\n- second', '<ol class="md-list"><li>first</li><li>second</li></ol>'],
    ['- a\n  2) b\n+ c', '<ul class="md-list"><li>a</li><li>b</li><li>c</li></ul>'],
    ['3.5 million', '<p class="md-p">3.5 million</p>'],
    ['**bold** start', '<p class="md-p"><strong>bold</strong> start</p>'],
    // paragraphs keep line breaks; a rule or table line below paragraph text stays inside it
    ['one\ntwo\n---\na | b', '<p class="md-p">one<br>two<br>---<br>a | b</p>'],
    ['para\n# head\n- item\n> q', '<p class="md-p">para</p><h1 class="md-h1">head</h1><ul class="md-list"><li>item</li></ul><blockquote class="md-quote">q</blockquote>'],
    ['p1\n\n\np2', '<p class="md-p">p1</p><p class="md-p">p2</p>'],
    // line ends
    ['a\r\nb\rc', '<p class="md-p">a<br>b<br>c</p>'],
    ['', ''],
    ['  \n\t\n', ''],
  ];
  for (const [input, html] of cases) assert.equal(renderMarkdown(input), html, JSON.stringify(input));
  for (const v of [null, undefined]) assert.equal(renderMarkdown(v), '');
  assert.equal(renderMarkdown(42), '<p class="md-p">42</p>');
});

test('inline rules: code shows what was written, bold, italics, strike-through', () => {
  const cases = [
    ['`a < b` and `&`', '<code>a &lt; b</code> and <code>&amp;</code>'],
    ['`x\ny`', '<code>x<br>y</code>'],
    ['**b** *i* ~~s~~', '<strong>b</strong> <em>i</em> <del>s</del>'],
    ['*a*b* c', '<em>a</em>b* c'],
    ['2*3*4 and **', '2<em>3</em>4 and **'],
    ['*not\nitalic*', '*not<br>italic*'],
    ['***x***', '<em><strong>x</strong></em>'],
    ['`**x**`', '<code>**x**</code>'],
    ['~~a~b~~', '~~a~b~~'],
  ];
  for (const [input, inner] of cases) assert.equal(renderMarkdown(input), `<p class="md-p">${inner}</p>`, JSON.stringify(input));
});

test('any input ends: a long hostile document renders in one pass', () => {
  const doc = Array.from({ length: 2000 }, (_, i) => ['```', '# h', '| a |', '|--|', '> q', '- l', '***', 'p *x*'][i % 8]).join('\n');
  const start = performance.now();
  const html = renderMarkdown(doc);
  assert.ok(performance.now() - start < 500);
  assertSafe(html, 'long document');
});
