// The program's version as the tests expect the programs to report it: CMake's project(VERSION), the
// one source of the version.
import fs from 'node:fs';
import path from 'node:path';
import { SOURCE_DIR } from './env.mjs';

export function cmakeVersion() {
  const text = fs.readFileSync(path.join(SOURCE_DIR, 'CMakeLists.txt'), 'utf8');
  const m = /^project\(\s*vesko\s+VERSION\s+(\d+\.\d+\.\d+)\b/m.exec(text);
  if (!m) throw new Error('CMakeLists.txt has no project(vesko VERSION x.y.z)');
  return m[1];
}

export const PROJECT_VERSION = cmakeVersion();
