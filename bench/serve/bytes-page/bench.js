// Runs in a Chromium page served by mev-app --serve (no DevTools client attached): the same
// 256 MiB of random bytes written and read through the client's byte calls and through the
// browser's own private file system (OPFS) on the same disk, RUNS times, sides taking turns.
// The figures go back to the host as a file of the container (Documents/bench-result.json),
// which the driving script waits for.

import { Filesystem } from '/mev-client.js';

const params = new URLSearchParams(location.search);
const mib = Number(params.get('mib') ?? 256);
const runs = Number(params.get('runs') ?? 3);
const size = mib << 20;
const piece = 8 << 20;
const directory = 'DOCUMENTS';

function randomBlob() {
  const parts = [];
  for (let at = 0; at < size; at += 1 << 20) {
    const block = new Uint8Array(1 << 20);
    for (let i = 0; i < block.length; i += 65536) crypto.getRandomValues(block.subarray(i, i + 65536));
    parts.push(block);
  }
  return new Blob(parts);
}

const rate = (ms) => (size / (1 << 20)) / (ms / 1000);

async function timed(run) {
  const start = performance.now();
  const bytes = await run();
  if (bytes !== size) throw new Error(`moved ${bytes} bytes, not ${size}`);
  return performance.now() - start;
}

async function opfsWrite(blob) {
  const root = await navigator.storage.getDirectory();
  const file = await root.getFileHandle('bench.bin', { create: true });
  const writable = await file.createWritable();
  await writable.write(blob);
  await writable.close();
  return (await file.getFile()).size;
}

async function opfsRead() {
  const root = await navigator.storage.getDirectory();
  const file = await (await root.getFileHandle('bench.bin')).getFile();
  const reader = file.stream().getReader();
  let bytes = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) return bytes;
    bytes += value.byteLength;
  }
}

async function hostWrite(blob) {
  return (await Filesystem.writeBlob(blob, { path: 'bench.bin', directory })).bytes;
}

async function hostRead() {
  const file = await Filesystem.openFile({ path: 'bench.bin', directory });
  let bytes = 0;
  for (;;) {
    const { bytesRead } = await file.read({ length: piece });
    if (bytesRead === 0) break;
    bytes += bytesRead;
  }
  await file.close();
  return bytes;
}

async function main() {
  const blob = randomBlob();
  const figures = { mib, runs, writeBlob: [], opfsWrite: [], handleRead: [], opfsRead: [] };
  for (let run = 0; run < runs; run += 1) {
    // Each side goes first in turn.
    const pairs = run % 2
      ? [['opfsWrite', () => opfsWrite(blob)], ['writeBlob', () => hostWrite(blob)]]
      : [['writeBlob', () => hostWrite(blob)], ['opfsWrite', () => opfsWrite(blob)]];
    for (const [name, step] of pairs) figures[name].push(rate(await timed(step)));
    const reads = run % 2
      ? [['opfsRead', opfsRead], ['handleRead', hostRead]]
      : [['handleRead', hostRead], ['opfsRead', opfsRead]];
    for (const [name, step] of reads) figures[name].push(rate(await timed(step)));
  }
  return figures;
}

main().then(
  (figures) => Filesystem.writeFile({ path: 'bench-result.json', directory, data: JSON.stringify(figures),
                                      encoding: 'utf8' }),
  (error) => Filesystem.writeFile({ path: 'bench-result.json', directory,
                                    data: JSON.stringify({ error: String(error?.stack ?? error) }),
                                    encoding: 'utf8' }),
).finally(() => { document.getElementById('state').textContent = 'done'; });
