// Where the build and the sources are, for every node test.
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const SOURCE_DIR = process.env.NORVANE_SOURCE_DIR || path.resolve(here, '../..');
export const BUILD_DIR = process.env.NORVANE_BUILD_DIR || path.join(SOURCE_DIR, 'build/test');
export const WEB_DIR = path.join(SOURCE_DIR, 'web');
export const FIXTURES_DIR = path.join(SOURCE_DIR, 'tests/fixtures');
export const bin = (name) => path.join(BUILD_DIR, name);
