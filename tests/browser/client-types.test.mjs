// The client's declarations under `tsc --strict`: types/client-types.ts holds calls that must
// compile and typos (marked @ts-expect-error) that must not.

import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { SKIP } from './support.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const tsc = join(here, 'node_modules', 'typescript', 'bin', 'tsc');
if (!existsSync(tsc)) {
  console.error('typescript is not installed; run scripts/bootstrap');
  process.exit(SKIP);
}

test('right calls compile and typos do not', () => {
  const run = spawnSync(process.execPath, [
    tsc, '--strict', '--noEmit', '--pretty', 'false', '--target', 'es2022', '--module', 'esnext',
    '--moduleResolution', 'bundler', '--lib', 'es2022,dom',
    join('types', 'node-shim.d.ts'), join('types', 'client-types.ts'),
  ], { cwd: here, encoding: 'utf8', timeout: 120_000 });
  assert.equal(run.status, 0, `tsc failed:\n${run.stdout}${run.stderr}`);
});
