// Bytes as bytes: every byte call of the client (readFileBytes, readFileInChunks with bytes,
// writeFile and appendFile with bytes or a Blob, a handle's read and write, writeBlob) over both
// transports, byte-identical at the sizes around a piece; binary and JSON messages of one page
// interleaving; malformed binary frames answered with a protocol error and nothing written; a
// page that stops reading holds the host's memory, not the other pages. Chromium against the
// real mev-app --serve, and web/mev-node.js over the real mev-app --stdio.

import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { existsSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { connect } from 'node:net';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { startHost } from '../../web/mev-node.js';
import {
  appPath, launchBrowser, startServeHost, tempDirectory, waitLimitMs, within,
} from './support.mjs';

const app = appPath();
const temp = tempDirectory('mev-bytes-');
const MiB = 1 << 20;
const sizes = [0, 1, 3, 8 * MiB - 1, 8 * MiB + 1, 16 * MiB + 5];

/** The bytes of a file of `size` in these tests (the same in the page and here). */
function pattern(size) {
  const bytes = new Uint8Array(size);
  for (let i = 0; i < size; i += 1) bytes[i] = (i * 31 + (i >> 13) + size) & 0xff;
  return bytes;
}

/**
 * Runs every byte call for each size through `Filesystem` and gives the mismatches found (empty
 * when all is well). Self-contained: it also runs inside the page, as its source text.
 */
async function roundTrips(Filesystem, sizes) {
  const piece = 8 << 20;
  const directory = 'DOCUMENTS';
  const problems = [];
  const make = (size) => {
    const bytes = new Uint8Array(size);
    for (let i = 0; i < size; i += 1) bytes[i] = (i * 31 + (i >> 13) + size) & 0xff;
    return bytes;
  };
  const same = (a, b) => {
    if (!(a instanceof Uint8Array) || a.length !== b.length) return false;
    for (let i = 0; i < a.length; i += 1) if (a[i] !== b[i]) return false;
    return true;
  };
  const join = (parts) => {
    const whole = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
    let at = 0;
    for (const part of parts) {
      whole.set(part, at);
      at += part.length;
    }
    return whole;
  };
  for (const size of sizes) {
    const bytes = make(size);
    const check = (what, got, want = bytes) => {
      if (!same(got, want)) problems.push(`${what} of ${size}: ${got?.length} bytes differ`);
    };
    await Filesystem.writeFile({ path: `w${size}`, directory, data: bytes });
    check('writeFile + readFileBytes', await Filesystem.readFileBytes({ path: `w${size}`, directory }));

    const writer = await Filesystem.openFile({ path: `h${size}`, directory, mode: 'w' });
    const writes = [];
    for (let at = 0; at < size; at += piece) writes.push(writer.write(bytes.subarray(at, at + piece)));
    await Promise.all(writes);
    await writer.close();
    const reader = await Filesystem.openFile({ path: `h${size}`, directory });
    const parts = [];
    for (;;) {
      const { data, bytesRead } = await reader.read({ length: piece });
      if (bytesRead === 0) break;
      parts.push(data);
    }
    await reader.close();
    check('handle write + read', join(parts));

    await Filesystem.writeBlob(new Blob([bytes]), { path: `b${size}`, directory });
    const chunks = [];
    let ended = null;
    await Filesystem.readFileInChunks({ path: `b${size}`, directory, chunkSize: 3 << 20, bytes: true },
                                      ({ data }) => (data.length === 0 ? (ended = data) : chunks.push(data)));
    check('writeBlob + readFileInChunks', join(chunks));
    if (!(ended instanceof Uint8Array)) problems.push(`end marker of ${size} is not bytes`);

    await Filesystem.appendFile({ path: `w${size}`, directory, data: new Blob([bytes]) });
    const twice = await Filesystem.readFileBytes({ path: `w${size}`, directory, offset: size });
    check('appendFile of a Blob', twice);
  }
  // The base64 calls are as they were: text in, text out.
  await Filesystem.writeFile({ path: 'b64', directory, data: 'AAEC' });
  const { data } = await Filesystem.readFile({ path: 'b64', directory });
  if (data !== 'AAEC') problems.push(`readFile without bytes gave ${typeof data} ${data}`);
  return problems;
}

/** Binary and JSON results of one page, all at once: every one settles as itself. */
async function interleaved(Filesystem) {
  const directory = 'DOCUMENTS';
  const big = new Uint8Array(12 << 20).fill(7);
  const results = await Promise.all([
    Filesystem.writeFile({ path: 'mix.bin', directory, data: big }),
    Filesystem.stat({ path: 'w1', directory }),
    Filesystem.readFileBytes({ path: 'w3', directory }),
    Filesystem.readdir({ path: '', directory }),
    Filesystem.readFile({ path: 'w1', directory, encoding: 'utf8' }).catch((e) => e.code),
    Filesystem.readFileBytes({ path: 'w1', directory }),
  ]);
  const back = await Filesystem.readFileBytes({ path: 'mix.bin', directory });
  return {
    statSize: results[1].size,
    three: Array.from(results[2]),
    listed: results[3].files.length > 0,
    one: Array.from(results[5]),
    back: back.length === big.length && back.every((b) => b === 7),
  };
}

function documents(container) {
  return join(container, 'Documents');
}

function expectFilesOnDisk(container) {
  for (const size of sizes) {
    const want = pattern(size);
    assert.ok(Buffer.from(want).equals(readFileSync(join(documents(container), `h${size}`))), `h${size}`);
    assert.ok(Buffer.from(want).equals(readFileSync(join(documents(container), `b${size}`))), `b${size}`);
    const w = readFileSync(join(documents(container), `w${size}`));
    assert.ok(w.length === 2 * size && Buffer.from(want).equals(w.subarray(0, size)), `w${size}`);
  }
}

const expectedInterleaving = {
  // w1 and w3 hold their pattern twice by then (appended).
  statSize: 2, three: [...pattern(3), ...pattern(3)], listed: true, one: [...pattern(1), ...pattern(1)],
  back: true,
};

let host;
let browser;
let page;
const served = join(temp.path, 'served');

before(async () => {
  host = await startServeHost({ app, cwd: join(temp.path, 'cwd'), container: served });
  browser = await launchBrowser(join(temp.path, 'profile'));
  page = await browser.context.newPage();
  await page.goto(host.address);
});

after(async () => {
  await browser?.close();
  const status = await host?.stop();
  temp.remove();
  assert.equal(status, 0);
});

test('over stdio every byte call gives back the same bytes, carried as base64', async () => {
  const container = join(temp.path, 'stdio');
  const stdio = await within(startHost({ app, container, cwd: temp.path, stderr: 'pipe' }),
                             waitLimitMs, 'the ready line');
  try {
    assert.deepEqual(await roundTrips(stdio.Filesystem, sizes), []);
    assert.deepEqual(await interleaved(stdio.Filesystem), expectedInterleaving);
  } finally {
    assert.equal(await within(stdio.close(), waitLimitMs, 'mev-app to exit'), 0);
  }
  expectFilesOnDisk(container);
});

test('in the page every byte call gives back the same bytes, carried as binary frames', async () => {
  const problems = await page.evaluate(async ([source, sizes]) => {
    const { Filesystem } = await import('/mev-client.js');
    // eslint-disable-next-line no-new-func
    return new Function(`return (${source})`)()(Filesystem, sizes);
  }, [roundTrips.toString(), sizes]);
  assert.deepEqual(problems, []);
  const mixed = await page.evaluate(async (source) => {
    const { Filesystem } = await import('/mev-client.js');
    return new Function(`return (${source})`)()(Filesystem);
  }, interleaved.toString());
  assert.deepEqual(mixed, expectedInterleaving);
  expectFilesOnDisk(served);
});

test('in the page large byte calls go over HTTP, small ones as frames, in order on a handle', async () => {
  const seen = await page.evaluate(async () => {
    const { Filesystem } = await import('/mev-client.js');
    performance.setResourceTimingBufferSize(10000);
    performance.clearResourceTimings();
    const posts = () => performance.getEntriesByType('resource')
      .filter((entry) => entry.name.includes('/bridge/call')).length;
    const make = (size, seed) => Uint8Array.from({ length: size }, (_, i) => (i * 7 + seed) & 0xff);
    const same = (a, b) => a.length === b.length && a.every((byte, i) => byte === b[i]);
    const directory = 'DOCUMENTS';
    const big = make(300 << 10, 1);
    const counts = {};
    await Filesystem.writeFile({ path: 'http-big', directory, data: big });
    counts.writeFile = posts();
    const small = await Filesystem.readFileBytes({ path: 'http-big', directory, length: 10 });
    counts.smallRead = posts();
    const whole = await Filesystem.readFileBytes({ path: 'http-big', directory });
    counts.wholeRead = posts();
    // A blob of three pieces (4 + 4 + 1 MiB), and an 8 MiB handle read of it.
    const blob = new Blob([make(9 << 20, 2)]);
    await Filesystem.writeBlob(blob, { path: 'http-blob', directory });
    counts.writeBlob = posts();
    const file = await Filesystem.openFile({ path: 'http-blob', directory });
    // A read over HTTP, a small one on the socket, another over HTTP: in the order made.
    const reads = await Promise.all([file.read({ length: 8 << 20 }), file.read({ length: 10 }),
                                     file.read({ length: 1 << 20 })]);
    await file.close();
    counts.reads = posts();
    const blobBytes = new Uint8Array(await blob.arrayBuffer());
    return {
      counts,
      smallSame: same(small, big.subarray(0, 10)),
      wholeSame: same(whole, big),
      readsSame: same(reads[0].data, blobBytes.subarray(0, 8 << 20)) &&
        same(reads[1].data, blobBytes.subarray(8 << 20, (8 << 20) + 10)) &&
        same(reads[2].data, blobBytes.subarray((8 << 20) + 10)),
    };
  });
  assert.deepEqual(seen.counts, { writeFile: 1, smallRead: 1, wholeRead: 2, writeBlob: 5, reads: 7 });
  assert.deepEqual([seen.smallSame, seen.wholeSame, seen.readsSame], [true, true, true]);
  const onDisk = readFileSync(join(documents(served), 'http-blob'));
  assert.equal(onDisk.length, 9 << 20);
  assert.ok(onDisk.every((byte, i) => byte === ((i * 7 + 2) & 0xff)));
});

test('a malformed binary frame is answered with a protocol error and writes nothing', async () => {
  const answers = await page.evaluate(async () => {
    const socket = new WebSocket(`ws://${location.host}/bridge${location.search}`);
    socket.binaryType = 'arraybuffer';
    const errors = [];
    let ready;
    const readyLine = new Promise((resolve) => { ready = resolve; });
    let done;
    const three = new Promise((resolve) => { done = resolve; });
    socket.onmessage = ({ data }) => {
      const message = JSON.parse(data);
      if (message.type === 'ready') ready();
      if (message.type === 'protocolError') errors.push(message);
      if (errors.length === 3) done();
    };
    await readyLine;
    const frame = (header, bytes, claimed) => {
      const text = new TextEncoder().encode(header);
      const out = new Uint8Array(4 + text.length + bytes.length);
      new DataView(out.buffer).setUint32(0, claimed ?? text.length);
      out.set(text, 4);
      out.set(bytes, 4 + text.length);
      return out;
    };
    const call = (id, methodName, path) => JSON.stringify({
      type: 'call', callbackId: id, pluginId: 'Filesystem', methodName, bytes: 'data',
      options: { path, directory: 'DOCUMENTS' },
    });
    socket.send(new Uint8Array([0, 0]));                                            // short header
    socket.send(frame(call('long', 'writeFile', 'mal-long'), new Uint8Array(8), 1000)); // wrong length
    socket.send(frame(call('nope', 'writeNope', 'mal-nope'), new Uint8Array(8)));      // unknown call
    await three;
    socket.close();
    return errors.map(({ message, callbackId }) => ({ message, callbackId }));
  });
  assert.equal(answers.length, 3);
  assert.match(answers[0].message, /4-byte header length/);
  assert.match(answers[1].message, /header of 1000 bytes is longer than the message/);
  assert.deepEqual([answers[2].callbackId, /unknown call/.test(answers[2].message)], ['nope', true]);
  assert.deepEqual(readdirSync(documents(served)).filter((name) => name.startsWith('mal')), []);
});

/** A raw WebSocket client of the host that sends text frames and can stop reading. */
async function rawSocket(origin, token) {
  const { hostname, port } = new URL(origin);
  const socket = connect(Number(port), hostname);
  await new Promise((resolve) => socket.once('connect', resolve));
  socket.write(`GET /bridge?token=${token} HTTP/1.1\r\nHost: ${hostname}:${port}\r\n` +
               `Origin: ${origin}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n` +
               'Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n');
  let received = Buffer.alloc(0);
  const upgraded = new Promise((resolve) => {
    const onData = (chunk) => {
      received = Buffer.concat([received, chunk]);
      if (received.includes('\r\n\r\n')) {
        socket.off('data', onData);
        resolve();
      }
    };
    socket.on('data', onData);
  });
  await upgraded;
  const sendText = (text) => {
    const payload = Buffer.from(text);
    const length = payload.length < 126 ? Buffer.from([0x80 | payload.length])
      : Buffer.from([0x80 | 126, payload.length >> 8, payload.length & 0xff]);
    const mask = Buffer.from([1, 2, 3, 4]);
    const masked = Buffer.from(payload.map((byte, i) => byte ^ mask[i % 4]));
    socket.write(Buffer.concat([Buffer.from([0x81]), length, mask, masked]));
  };
  return { socket, sendText };
}

function residentMiB(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  return Number(/VmRSS:\s+(\d+)/.exec(status)[1]) / 1024;
}

test('a page that stops reading holds back its own reads, not the host memory or other pages', async () => {
  const size = 32 * MiB;
  writeFileSync(join(documents(served), 'large.bin'), Buffer.alloc(size, 3));
  const before = residentMiB(host.pid);
  const stalled = await rawSocket(host.origin, host.token);
  stalled.socket.pause(); // reads nothing more from here on
  stalled.sendText(JSON.stringify({ type: 'call', callbackId: 'o', pluginId: 'Filesystem', methodName: 'open',
                                    options: { path: 'large.bin', directory: 'DOCUMENTS' } }));
  // Without its handle id the page asks through the raw calls: a ranged readFile as bytes, many
  // times over, 32 MiB each: 640 MiB asked for, which a host without flow control would hold.
  for (let i = 0; i < 20; i += 1) {
    stalled.sendText(JSON.stringify({ type: 'call', callbackId: `r${i}`, pluginId: 'Filesystem',
                                      methodName: 'readFileInChunks',
                                      options: { path: 'large.bin', directory: 'DOCUMENTS',
                                                 chunkSize: 4 * MiB, bytes: true } }));
  }
  // The other page is served meanwhile, and the host holds a bounded amount for the stalled one.
  const back = await page.evaluate(async () => {
    const { Filesystem } = await import('/mev-client.js');
    const bytes = await Filesystem.readFileBytes({ path: 'large.bin', directory: 'DOCUMENTS' });
    return bytes.length;
  });
  assert.equal(back, size);
  const grown = residentMiB(host.pid) - before;
  stalled.socket.destroy();
  assert.ok(grown < 200, `the host grew by ${grown.toFixed(0)} MiB`);
});
