// The program reads the page's load of the live entries ahead while it starts (src/norvane/store/
// read_ahead.h); that read helps only while its text is, character for character, the one the page's
// store sends. The two are spelled apart (the page has no build step), so this holds them together.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { SOURCE_DIR } from '../lib/env.mjs';

test('the entries read ahead are the ones the page store loads', async () => {
  const header = fs.readFileSync(path.join(SOURCE_DIR, 'src/norvane/store/read_ahead.h'), 'utf8');
  const native = /kSql = "([^"]*)";/.exec(header)?.[1];
  const { SELECT_LIVE_TERMS } = await import(path.join(SOURCE_DIR, 'web/js/core/store/sql.js'));
  assert.equal(native, SELECT_LIVE_TERMS);
});
