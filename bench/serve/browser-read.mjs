// Reads through the browser transport against the same reads over stdio from Node.js:
//   (f) "readFile" of a 100 MiB file as base64 into a page  vs  the same through mev-node.js
//   (g) "readFileInChunks" of 256 MiB in 1 MiB chunks      vs  the same through mev-node.js
// One `mev-app --serve` with one Chromium page, and one `mev-app --stdio` driven by Node, both
// kept for every run; the sides take turns, RUNS times (default 5). Each time runs from the call
// to the last result in the client, the message parsed. Prints min and median of both sides,
// the ratios (browser over stdio) and each host's peak RSS.
//   node bench/serve/browser-read.mjs MEV_APP
// Exits 77 (skipped) without Chromium or playwright-core (tests/browser/node_modules).

import { spawn } from 'node:child_process';
import { closeSync, mkdirSync, openSync, readFileSync, writeFileSync, writeSync } from 'node:fs';
import { randomBytes } from 'node:crypto';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

import { launchBrowser, tempDirectory } from '../../tests/browser/support.mjs';
import { startHost } from '../../web/mev-node.js';

const app = resolve(process.argv[2] ?? process.env.MEV_APP_PATH ?? '');
const runs = Number(process.env.RUNS ?? 5);
const here = fileURLToPath(new URL('.', import.meta.url));

function writeRandomFile(path, mib) {
  const fd = openSync(path, 'w');
  const block = randomBytes(1 << 20);
  for (let i = 0; i < mib; i += 1) writeSync(fd, block.map((b) => (b + i) & 0xff));
  closeSync(fd);
}

function peakMiB(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  const kib = Number(/VmHWM:\s+(\d+)/.exec(status)[1]);
  return Math.round(kib / 1024);
}

async function startServe(container, www) {
  const child = spawn(app, ['--serve', '--port', '0', '--container', container, '--www', www], {
    cwd: container, stdio: ['ignore', 'pipe', 'inherit'],
  });
  const lines = createInterface({ input: child.stdout });
  const address = await new Promise((done, fail) => {
    lines.on('line', (line) => { if (line.startsWith('http://')) done(line.trim()); });
    child.on('exit', (code) => fail(new Error(`mev-app --serve exited with ${code}`)));
  });
  return { child, address };
}

function minMedian(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  const median = sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
  return [sorted[0], median];
}

function report(label, browser, stdio) {
  const [bMin, bMed] = minMedian(browser);
  const [sMin, sMed] = minMedian(stdio);
  console.log(`${label.padEnd(40)} browser min ${bMin.toFixed(4)} med ${bMed.toFixed(4)}   ` +
              `stdio min ${sMin.toFixed(4)} med ${sMed.toFixed(4)}   ` +
              `ratio min ${(bMin / sMin).toFixed(2)} med ${(bMed / sMed).toFixed(2)}`);
}

const work = tempDirectory('mev-bench-browser-');
try {
  const container = join(work.path, 'container');
  const www = join(work.path, 'www');
  mkdirSync(join(container, 'Documents'), { recursive: true });
  mkdirSync(www, { recursive: true });
  writeFileSync(join(www, 'index.html'), '<!doctype html><title>bench</title>\n');
  writeRandomFile(join(container, 'Documents', 'r100.bin'), 100);
  writeRandomFile(join(container, 'Documents', 'r256.bin'), 256);
  const whole = { path: 'r100.bin', directory: 'DOCUMENTS' };
  const chunked = { path: 'r256.bin', directory: 'DOCUMENTS', chunkSize: 1 << 20 };

  const serve = await startServe(container, www);
  const browser = await launchBrowser(join(work.path, 'profile'));
  const stdio = await startHost({ app, container, cwd: container, stderr: 'inherit' });
  try {
    const page = await browser.context.newPage();
    await page.goto(serve.address);
    await page.evaluate(async () => {
      window.mev = await import('/mev-client.js');
      await window.mev.Filesystem.stat({ path: 'r100.bin', directory: 'DOCUMENTS' });
    });
    const inPage = (method, options) => page.evaluate(async ([m, o]) => {
      const start = performance.now();
      let length = 0;
      if (m === 'readFile') {
        length = (await window.mev.Filesystem.readFile(o)).data.length;
      } else {
        await window.mev.Filesystem.readFileInChunks(o, (r) => { length += r.data.length; });
      }
      return [(performance.now() - start) / 1000, length];
    }, [method, options]);
    const overStdio = async (method, options) => {
      const start = performance.now();
      let length = 0;
      if (method === 'readFile') {
        length = (await stdio.Filesystem.readFile(options)).data.length;
      } else {
        await stdio.Filesystem.readFileInChunks(options, (r) => { length += r.data.length; });
      }
      return [(performance.now() - start) / 1000, length];
    };
    const rows = [
      ['(f) readFile 100 MiB as base64', 'readFile', whole, Math.ceil((100 << 20) / 3) * 4],
      ['(g) 256 MiB in 1 MiB base64 chunks', 'readFileInChunks', chunked, null],
    ];
    for (const [label, method, options, expected] of rows) {
      const times = { browser: [], stdio: [] };
      let lengths = new Set();
      for (let i = 0; i < runs; i += 1) {
        const order = i % 2 ? ['stdio', 'browser'] : ['browser', 'stdio'];
        for (const side of order) {
          const [t, length] = side === 'browser' ? await inPage(method, options) : await overStdio(method, options);
          times[side].push(t);
          lengths.add(length);
        }
      }
      if (lengths.size !== 1 || (expected && !lengths.has(expected))) {
        throw new Error(`${label}: the two sides read different lengths: ${[...lengths]}`);
      }
      report(label, times.browser, times.stdio);
    }
    // Where the page's time goes: the message's arrival on a WebSocket of its own, then parsing.
    const split = await page.evaluate(async (o) => {
      const ws = new WebSocket(`ws://${location.host}/bridge${location.search}`);
      const next = () => new Promise((done) => { ws.onmessage = (event) => done(event.data); });
      await next();  // the ready line
      const start = performance.now();
      ws.send(JSON.stringify({ type: 'call', callbackId: 'x', pluginId: 'Filesystem',
                               methodName: 'readFile', options: o }));
      const text = await next();
      const arrived = performance.now();
      const length = JSON.parse(text).data.data.length;
      const parsed = performance.now();
      ws.close();
      return [(arrived - start) / 1000, (parsed - arrived) / 1000, length];
    }, whole);
    console.log(`(f) in the page: the message arrives after ${split[0].toFixed(4)} s, ` +
                `JSON.parse takes ${split[1].toFixed(4)} s`);
    console.log(`peak RSS: mev-app --serve ${peakMiB(serve.child.pid)} MiB, ` +
                `mev-app --stdio ${peakMiB(stdio.process.pid)} MiB`);
  } finally {
    await browser.close();
    await stdio.close();
    serve.child.kill('SIGTERM');
  }
} finally {
  work.remove();
}
