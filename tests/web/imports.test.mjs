// The page's imports point down and never go round in a circle: js/core and js/llm know nothing of the
// controller (js/app) or the views (js/ui, js/mobile); the controller knows nothing of the views; the phone
// face takes only the icons from the desktop views; nothing imports a start-up module. Static, re-exporting and dynamic imports all count, and each must name a file that exists.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { WEB_DIR } from '../lib/env.mjs';

const JS_DIR = path.join(WEB_DIR, 'js');

// The layer of a page module, from its path under js/.
function layerOf(rel) {
  if (rel === 'main.js' || rel.startsWith('mobile/main')) return 'start';
  if (rel === 'app.js' || rel.startsWith('app/')) return 'app';
  const top = rel.split('/')[0];
  return ['core', 'llm', 'ui', 'mobile'].includes(top) ? top : 'other';
}

// Layers each layer must not import.
const FORBIDDEN = {
  core: ['app', 'ui', 'mobile', 'start'],
  llm: ['app', 'ui', 'mobile', 'start'],
  app: ['ui', 'mobile', 'start'],
  ui: ['mobile', 'start'],
  mobile: ['start'],
};
// The model client is the one part of js/llm that js/core may use, and only from these modules.
const CORE_TO_LLM = new Set(['core/explain-host.js>llm/client.js', 'core/articles.js>llm/client.js']);
// The phone face is a face of its own beside the desktop views: of js/ui it shares only the icon drawings.
const MOBILE_FROM_UI = new Set(['ui/icons.js']);

/** Why the import `from` -> `to` (paths under js/) is not allowed, or null when it is. */
function wrongWay(from, to) {
  const a = layerOf(from);
  const b = layerOf(to);
  if ((FORBIDDEN[a] || []).includes(b)) return `${a} imports ${b}`;
  if (a === 'core' && b === 'llm' && !CORE_TO_LLM.has(`${from}>${to}`)) return 'core imports llm beyond the model client';
  if (a === 'mobile' && b === 'ui' && !MOBILE_FROM_UI.has(to)) return 'mobile imports ui beyond the icons';
  return null;
}

/** One cycle of the graph (module -> list of modules) as a path that returns to its start, or null. */
function findCycle(graph) {
  const state = new Map(); // module -> 1 on the stack, 2 done
  const stack = [];
  const visit = (m) => {
    state.set(m, 1);
    stack.push(m);
    for (const n of graph.get(m) || []) {
      if (state.get(n) === 1) return [...stack.slice(stack.indexOf(n)), n];
      if (!state.has(n)) {
        const c = visit(n);
        if (c) return c;
      }
    }
    stack.pop();
    state.set(m, 2);
    return null;
  };
  for (const m of [...graph.keys()].sort()) {
    if (state.has(m)) continue;
    const c = visit(m);
    if (c) return c;
  }
  return null;
}

// Every import specifier of a module's source: import ... from, export ... from, bare import, import().
function specifiersOf(source) {
  const out = [];
  const patterns = [
    /^\s*(?:import|export)\s[^;]*?\sfrom\s*['"]([^'"]+)['"]/gm,
    /^\s*import\s*['"]([^'"]+)['"]/gm,
    /\bimport\(\s*['"]([^'"]+)['"]\s*\)/g,
  ];
  for (const re of patterns) for (const m of source.matchAll(re)) out.push(m[1]);
  return out;
}

function pageModules() {
  const out = [];
  const walk = (dir) => {
    for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
      const p = path.join(dir, e.name);
      if (e.isDirectory()) walk(p);
      else if (e.name.endsWith('.js')) out.push(path.relative(JS_DIR, p).split(path.sep).join('/'));
    }
  };
  walk(JS_DIR);
  return out.sort();
}

function pageGraph() {
  const graph = new Map();
  const unresolved = [];
  for (const rel of pageModules()) {
    const source = fs.readFileSync(path.join(JS_DIR, rel), 'utf8');
    const edges = [];
    for (const spec of specifiersOf(source)) {
      if (!spec.startsWith('.')) {
        unresolved.push(`${rel}: ${spec} is not a relative path`);
        continue;
      }
      const target = path.posix.normalize(path.posix.join(path.posix.dirname(rel), spec));
      if (!fs.existsSync(path.join(JS_DIR, target))) unresolved.push(`${rel}: ${spec} names no file`);
      else edges.push(target);
    }
    graph.set(rel, edges);
  }
  return { graph, unresolved };
}

test('the rules: what may import what, and a cycle is found', () => {
  const cases = [
    ['core/state.js', 'core/store.js', null],
    ['core/explain-host.js', 'app.js', 'core imports app'],
    ['core/explain-host.js', 'ui/toast.js', 'core imports ui'],
    ['core/explain-host.js', 'llm/client.js', null],
    ['core/articles.js', 'llm/client.js', null],
    ['core/state.js', 'llm/client.js', 'core imports llm beyond the model client'],
    ['core/sync/pass.js', 'llm/client.js', 'core imports llm beyond the model client'],
    ['core/explain-host.js', 'llm/jobs.js', 'core imports llm beyond the model client'],
    ['llm/jobs.js', 'app/generate.js', 'llm imports app'],
    ['llm/client.js', 'ui/overlay.js', 'llm imports ui'],
    ['app/generate.js', 'ui/toast.js', 'app imports ui'],
    ['app/generate.js', 'llm/jobs.js', null],
    ['ui/sidebar.js', 'app.js', null],
    ['ui/sidebar.js', 'main.js', 'ui imports start'],
    ['main.js', 'ui/reader.js', null],
    ['mobile/list.js', 'app.js', null],
    ['mobile/list.js', 'core/state.js', null],
    ['mobile/icons.js', 'ui/icons.js', null],
    ['mobile/detail.js', 'ui/detail.js', 'mobile imports ui beyond the icons'],
    ['mobile/shell.js', 'mobile/main.js', 'mobile imports start'],
    ['mobile/main.js', 'mobile/list.js', null],
    ['ui/sidebar.js', 'mobile/list.js', 'ui imports mobile'],
    ['app/generate.js', 'mobile/shell.js', 'app imports mobile'],
  ];
  for (const [from, to, why] of cases) assert.equal(wrongWay(from, to), why, `${from} -> ${to}`);
  const g = (o) => new Map(Object.entries(o));
  assert.equal(findCycle(g({ a: ['b'], b: ['c'], c: [] })), null);
  assert.deepEqual(findCycle(g({ a: ['b'], b: ['c'], c: ['a'] })), ['a', 'b', 'c', 'a']);
  assert.deepEqual(findCycle(g({ a: ['b'], b: ['b'] })), ['b', 'b']);
  assert.deepEqual(specifiersOf("import { a,\n  b } from './x.js';\nexport { c } from '../y.js';\nimport './z.js';\nconst m = () => import('./w.js');"),
    ['./x.js', '../y.js', './z.js', './w.js']);
});

test('the page: every import names a file, points down, and no module imports itself round', () => {
  const { graph, unresolved } = pageGraph();
  assert.ok(graph.size > 30, `only ${graph.size} modules found`);
  assert.deepEqual(unresolved, []);
  const wrong = [];
  for (const [from, edges] of graph) for (const to of edges) {
    const why = wrongWay(from, to);
    if (why) wrong.push(`${from} -> ${to}: ${why}`);
  }
  assert.deepEqual(wrong, []);
  assert.equal(findCycle(graph)?.join(' -> ') ?? null, null);
});
