// Bytes between a Chromium page and the disk: writeBlob and a handle read in 8 MiB pieces to the
// end, against OPFS's writable and its file stream in the same page, 256 MiB of random bytes
// (MIB), RUNS times each (default 3). Chromium is started here, headless, with no remote
// debugging and so no DevTools client (one attached copies every WebSocket frame); the page
// (bytes-page/) writes its figures into the host's container, where this script finds them.
// Prints each side's best and median rate, the ratios and the host's peak RSS.
//   node bench/serve/browser-bytes.mjs MEV_APP
// Exits 77 (skipped) without Chromium.

import { spawn } from 'node:child_process';
import { accessSync, constants, existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { delimiter, join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

const app = resolve(process.argv[2] ?? process.env.MEV_APP_PATH ?? '');
const runs = Number(process.env.RUNS ?? 3);
const mib = Number(process.env.MIB ?? 256);
const here = fileURLToPath(new URL('.', import.meta.url));

function browserPath() {
  if (process.env.MEV_BROWSER) return process.env.MEV_BROWSER;
  for (const dir of (process.env.PATH ?? '').split(delimiter)) {
    for (const name of ['chromium', 'chromium-browser', 'google-chrome']) {
      try {
        accessSync(join(dir, name), constants.X_OK);
        return join(dir, name);
      } catch {
        // not here
      }
    }
  }
  return null;
}

function peakMiB(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  return Math.round(Number(/VmHWM:\s+(\d+)/.exec(status)[1]) / 1024);
}

function minMedian(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return [sorted[sorted.length - 1], sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2];
}

const browser = browserPath();
if (!browser) {
  console.error('no chromium on PATH');
  process.exit(77);
}
const temp = mkdtempSync(join(tmpdir(), 'mev-bytes-bench-'));
const container = join(temp, 'container');
const host = spawn(app, ['--serve', '--port', '0', '--container', container, '--www', join(here, 'bytes-page')],
                   { cwd: temp, stdio: ['ignore', 'pipe', 'inherit'] });
const address = await new Promise((done, fail) => {
  createInterface({ input: host.stdout }).on('line', (line) => {
    if (line.startsWith('http://')) done(line.trim());
  });
  host.on('exit', (code) => fail(new Error(`mev-app --serve exited with ${code}`)));
});
const args = ['--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking',
              '--disable-component-update', '--disable-sync', '--disable-dev-shm-usage',
              `--user-data-dir=${join(temp, 'profile')}`, `${address}&mib=${mib}&runs=${runs}`];
if (process.getuid?.() === 0) args.unshift('--no-sandbox');
const chromium = spawn(browser, args, { stdio: 'ignore' });
const resultFile = join(container, 'Documents', 'bench-result.json');
// A benchmark, not a test: it waits for the page by looking for its file now and then.
while (!existsSync(resultFile)) await new Promise((done) => setTimeout(done, 500));
await new Promise((done) => setTimeout(done, 200)); // the file's write has completed by then
const figures = JSON.parse(readFileSync(resultFile, 'utf8'));
const peak = peakMiB(host.pid);
// Chromium writes into its profile until it has gone: the folder is removed after that.
const chromiumGone = new Promise((done) => chromium.on('exit', done));
chromium.kill('SIGTERM');
host.kill('SIGTERM');
await new Promise((done) => host.on('exit', done));
await chromiumGone;
rmSync(temp, { recursive: true, force: true });
if (figures.error) {
  console.error(figures.error);
  process.exit(1);
}
const line = (label, ours, peer) => {
  const [oBest, oMed] = minMedian(figures[ours]);
  const [pBest, pMed] = minMedian(figures[peer]);
  console.log(`${label.padEnd(34)} best ${oBest.toFixed(0).padStart(4)} MiB/s  OPFS ${pBest.toFixed(0).padStart(4)} MiB/s` +
              `  ratio ${(oBest / pBest).toFixed(2)} | median ${oMed.toFixed(0).padStart(4)} MiB/s` +
              `  OPFS ${pMed.toFixed(0).padStart(4)} MiB/s  ratio ${(oMed / pMed).toFixed(2)}`);
};
line(`writeBlob ${mib} MiB`, 'writeBlob', 'opfsWrite');
line(`handle read 8 MiB pieces ${mib} MiB`, 'handleRead', 'opfsRead');
console.log(`host peak RSS ${peak} MiB`);
