// The command line of the built vesko against a stand-in service: usage and exit codes, what each
// command sends, its plain and --json output, its failures, blank input and the 2000-character cut.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { clientSandbox, withClient } from '../lib/vesko.mjs';
import { PROJECT_VERSION } from '../lib/version.mjs';

const USAGE = [
  `vesko ${PROJECT_VERSION} —— Vesko 的命令行客户端（能力来自 Vesko 运行时的本地服务）`,
  '',
  '用法：',
  '  vesko health                       看服务状态（版本/协议/词条数）',
  '  vesko lookup <词> [--json]          只查本地词库（命中即 0 token）',
  '  vesko explain <文字|-> [选项]        让 Vesko 解释（词/句/段落；- 表示从 stdin 读）',
  '        --mode auto|term|passage      默认 auto',
  '        --lang zh|en                  默认 zh',
  '        --no-cloud                    只查词库，不调模型',
  '        --json                        输出原始 JSON',
  "  vesko save --term <词> [--fields '<json>'] [--lang zh]",
  '  vesko service                      前台跑无界面服务（一般不用手敲）',
  '  vesko mcp                          以 MCP 服务器（stdio）运行，供 agent 调用',
  '  vesko version',
  '',
  '示例：',
  '  vesko explain "向量数据库"',
  '  echo 一些文字 | vesko explain - --lang en --json',
  `  vesko save --term RAG --fields '{"定义":"检索增强生成"}'`,
  '',
].map((l) => l + '\n').join('');

const EXPLAIN_USAGE = '用法：vesko explain <文字|-> [--mode auto|term|passage] [--lang zh|en] [--no-cloud] [--json]\n';
const SAVE_USAGE = "用法：vesko save --term <词> [--fields '<json>'] [--lang zh]\n";

test('usage, version and unknown commands need no service', async () => {
  const sb = clientSandbox();
  try {
    const rows = [
      [[], 0, USAGE, ''],
      [['help'], 0, USAGE, ''],
      [['--help', 'extra'], 0, USAGE, ''],
      [['-h'], 0, USAGE, ''],
      [['version'], 0, `vesko ${PROJECT_VERSION}\n`, ''],
      [['--version'], 0, `vesko ${PROJECT_VERSION}\n`, ''],
      [['-V', 'x'], 0, `vesko ${PROJECT_VERSION}\n`, ''],
      [['HELP'], 2, USAGE, '未知命令：HELP\n'],
      [['--json'], 2, USAGE, '未知命令：--json\n'],
    ];
    for (const [args, code, stdout, stderr] of rows) {
      const r = await sb.run(args);
      assert.deepEqual([r.code, r.stdout, r.stderr], [code, stdout, stderr], args.join(' '));
    }
  } finally {
    sb.cleanup();
  }
});

test('usage errors end with 1 before any service is looked for', async () => {
  const sb = clientSandbox();
  try {
    const rows = [
      [['lookup'], '用法：vesko lookup <词>\n'],
      [['lookup', '--json'], '用法：vesko lookup <词>\n'],
      [['explain'], EXPLAIN_USAGE],
      [['explain', '--mode'], EXPLAIN_USAGE],
      [['explain', ' \t\u3000\n'], EXPLAIN_USAGE],
      [['save'], SAVE_USAGE],
      [['save', '--term', '   '], SAVE_USAGE],
      [['save', '--fields', '{}', '--term'], SAVE_USAGE],
    ];
    for (const [args, message] of rows) {
      const r = await sb.run(args);
      assert.deepEqual([r.code, r.stdout, r.stderr], [1, '', message], JSON.stringify(args));
    }
    const piped = await sb.run(['explain', '-'], { input: '  \n\t ' });
    assert.deepEqual([piped.code, piped.stderr], [1, EXPLAIN_USAGE]);
    // Standard input that is not UTF-8 counts as empty.
    const broken = await sb.run(['explain', '-'], { input: Buffer.from([0x61, 0xff, 0x62]) });
    assert.deepEqual([broken.code, broken.stderr], [1, EXPLAIN_USAGE]);
  } finally {
    sb.cleanup();
  }
});

test('lookup: the word sent as given, the entry or the miss line, --json pretty', async () => {
  let answer;
  await withClient({ answer: (req) => (req.path === '/v1/lookup' ? { status: 200, body: answer } : undefined) }, async (sb, svc) => {
    const run = async (args, a) => { answer = a; svc.requests.length = 0; return sb.run(args); };

    let r = await run(['lookup', '--json', '向量'], { cached: true, definition: '一组数', hit: true, nested: { b: [1, {}], a: [] }, ok: true });
    assert.equal(svc.calls()[0].body, '{"text":"向量"}');
    assert.equal(r.code, 0);
    assert.equal(r.stdout, '{\n  "cached": true,\n  "definition": "一组数",\n  "hit": true,\n  "nested": {\n    "a": [],\n' +
      '    "b": [\n      1,\n      {}\n    ]\n  },\n  "ok": true\n}\n');

    // "-" and "-x" are words; --anything is an option.
    r = await run(['lookup', '--foo', '-x', 'later'], { hit: false, ok: true });
    assert.equal(svc.calls()[0].json.text, '-x');
    assert.deepEqual([r.code, r.stdout], [0, '词库里没有「-x」\n']);

    r = await run(['lookup', 'rag'], { definition: '检索增强生成', example: 'e.g.', hit: true, ok: true, plain: ' \n ', term: 'RAG' });
    assert.deepEqual([r.code, r.stdout], [0, 'RAG\n定义：检索增强生成\n例子：e.g.\n']);

    r = await run(['lookup', 'rag'], { definition: ' 带空格 ', hit: true, ok: true, plain: 5, term: 7 });
    assert.deepEqual([r.code, r.stdout], [0, 'rag\n定义： 带空格 \n']);

    // An error object of the service is a miss, not a failure.
    r = await run(['lookup', '词'], { kind: 'db', message: '打不开词库：x', ok: false });
    assert.deepEqual([r.code, r.stdout, r.stderr], [0, '词库里没有「词」\n', '']);
    r = await run(['lookup', '词'], [1, 2]);
    assert.deepEqual([r.code, r.stdout], [0, '词库里没有「词」\n']);
  });
});

test('explain: arguments, standard input, the cut, plain output and failures', async () => {
  let answer = { ok: true, term: 't', source: 'local' };
  await withClient({ answer: (req) => (req.path === '/v1/explain' ? { status: 200, body: answer } : undefined) }, async (sb, svc) => {
    const sent = async (args, opts) => { svc.requests.length = 0; const r = await sb.run(args, opts); return [r, svc.calls()[0]?.json]; };

    let [r, body] = await sent(['explain', '--foo', 'bar']);
    assert.deepEqual(body, { allowCloud: true, context: '', lang: 'zh', mode: 'auto', text: '--foo' });
    [r, body] = await sent(['explain', 'abc', '-', 'ignored', '--mode', 'passage', '--json', '--lang'], { input: ' 从标准输入\n' });
    assert.deepEqual(body, { allowCloud: true, context: '', lang: 'zh', mode: 'passage', text: '从标准输入' });
    [r, body] = await sent(['explain', '--mode', '--no-cloud', 'x', '--lang', 'EN']);
    assert.deepEqual(body, { allowCloud: true, context: '', lang: 'EN', mode: '--no-cloud', text: 'x' });

    // 2000 code points after trimming, not bytes; astral characters count once.
    [r, body] = await sent(['explain', '  ' + '向'.repeat(2500)]);
    assert.equal(body.text, '向'.repeat(2000));
    [r, body] = await sent(['explain', '-'], { input: '\u3000' + '😀'.repeat(1999) + 'ab' });
    assert.equal(body.text, '😀'.repeat(1999) + 'a');

    const out = async (a, args = ['explain', 'x']) => { answer = a; return sb.run(args); };
    r = await out({ definition: '定', example: '例', ok: true, plain: '通俗', source: 'local', term: 'API' });
    assert.deepEqual([r.code, r.stdout], [0, 'API（local）\n\n定义：定\n\n通俗解释：通俗\n\n例子：例\n']);
    r = await out({ ok: true, source: 'none' });
    assert.deepEqual([r.code, r.stdout], [0, '（none）\n']);
    r = await out({ ok: true, term: 'x', source: 3, plain: '  ' });
    assert.deepEqual([r.code, r.stdout], [0, 'x（）\n']);

    r = await out({ kind: 'timeout', message: '页面没有在 90 秒内回答', ok: false });
    assert.deepEqual([r.code, r.stdout, r.stderr], [1, '', '页面没有在 90 秒内回答\n']);
    r = await out({ ok: 'true' });
    assert.deepEqual([r.code, r.stderr], [1, '解释失败\n']);
    r = await out('"just a string"');
    assert.deepEqual([r.code, r.stderr], [1, '解释失败\n']);

    // --json prints a failed answer too, and ends with 0.
    r = await out({ kind: 'no_webview', message: 'm', ok: false }, ['explain', '--json', 'x']);
    assert.deepEqual([r.code, r.stdout, r.stderr], [0, '{\n  "kind": "no_webview",\n  "message": "m",\n  "ok": false\n}\n', '']);
  });
});

test('explain: a 401 reports the client-side authentication message', async () => {
  await withClient({ answer: (req) => (req.path === '/v1/explain' ? { status: 401, body: { ok: false } } : undefined) }, async (sb) => {
    const r = await sb.run(['explain', 'x']);
    assert.deepEqual([r.code, r.stderr], [1, 'token 不对（Vesko 可能刚重启），重试一次\n']);
  });
});

test('save: options, fields of any JSON kind, the confirmation and failures', async () => {
  let answer = { id: 't_1', ok: true };
  await withClient({ answer: (req) => (req.path === '/v1/save' ? { status: 200, body: answer } : undefined) }, async (sb, svc) => {
    const sent = async (args) => { svc.requests.length = 0; const r = await sb.run(args); return [r, svc.calls()[0]?.json]; };

    let [r, body] = await sent(['save', '--term', ' RAG ', '--fields', '{"定义":"检索增强生成"}', '--lang', 'en', 'stray']);
    assert.deepEqual(body, { categoryId: 'term', fields: { 定义: '检索增强生成' }, lang: 'en', term: ' RAG ' });
    assert.deepEqual([r.code, r.stdout], [0, '已存入 Vesko： RAG （id t_1）\n']);

    [r, body] = await sent(['save', '--term', 'x', '--fields', 'not json']);
    assert.deepEqual(body.fields, {});
    [r, body] = await sent(['save', '--term', 'x', '--fields', '[1,"a"]']);
    assert.deepEqual(body.fields, [1, 'a']);
    [r, body] = await sent(['save', '--term', 'x', '--fields', '"text"', '--lang']);
    assert.deepEqual([body.fields, body.lang], ['text', 'zh']);

    answer = { id: 42, ok: true };
    r = await sb.run(['save', '--term', 'x']);
    assert.deepEqual([r.code, r.stdout], [0, '已存入 Vesko：x（id ）\n']);
    answer = { kind: 'bad_request', message: 'term 为空', ok: false };
    r = await sb.run(['save', '--term', 'x']);
    assert.deepEqual([r.code, r.stdout, r.stderr], [1, '', 'term 为空\n']);
    answer = { ok: false, message: 9 };
    r = await sb.run(['save', '--term', 'x']);
    assert.deepEqual([r.code, r.stderr], [1, '保存失败\n']);
  });
});

test('health prints the answer as pretty JSON', async () => {
  await withClient({}, async (sb) => {
    const r = await sb.run(['health', 'ignored']);
    assert.equal(r.code, 0);
    assert.equal(r.stdout, '{\n  "app": "vesko",\n  "at": "1700000000",\n  "ok": true,\n  "pid": 4242,\n  "protocol": 1,\n' +
      `  "terms": 7,\n  "version": "${PROJECT_VERSION}"\n}\n`);
  });
});
