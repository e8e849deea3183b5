// Transfers that an AbortSignal stops, through the JavaScript client (web/mev-node.js over the
// real mev-app --stdio): the made-up id, "cancel", the AbortError and the typed codes.

import assert from 'node:assert/strict';
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { BridgeError, FileTransferErrorCode, startHost } from '../../web/mev-node.js';
import { appPath, pacedBody, startHttpServer, tempDirectory, within, waitLimitMs } from './support.mjs';

const temp = tempDirectory('mev-control-');
const container = join(temp.path, 'container');
let host;
let server;
const ranges = [];

// 400,000 bytes with a strong validator, answering `Range: bytes=N-` with 206, in 40 paced pieces.
const resumableBody = Buffer.alloc(400_000);
for (let i = 0; i < resumableBody.length; i += 1) resumableBody[i] = (i * 7) & 0xff;
function resumable(req, res) {
  ranges.push(req.headers.range ?? '');
  const start = /^bytes=(\d+)-$/.exec(req.headers.range ?? '')?.[1];
  const from = start !== undefined && req.headers['if-range'] === '"r1"' ? Number(start) : 0;
  const headers = { 'Content-Type': 'application/octet-stream', ETag: '"r1"',
                    'Content-Length': resumableBody.length - from };
  if (from > 0) headers['Content-Range'] = `bytes ${from}-${resumableBody.length - 1}/${resumableBody.length}`;
  res.writeHead(from > 0 ? 206 : 200, headers);
  let sent = from;
  const next = () => {
    if (sent >= resumableBody.length || res.destroyed) return res.end();
    const end = Math.min(sent + 10_000, resumableBody.length);
    res.write(resumableBody.subarray(sent, end));
    sent = end;
    setTimeout(next, 50);
  };
  next();
}

before(async () => {
  server = await startHttpServer({
    '/slow.bin': pacedBody(400_000, 40, 50), // two seconds
    '/quick.bin': pacedBody(1_000, 1, 0),
    '/resumable.bin': resumable,
  });
  host = await within(startHost({ app: appPath(), container, cwd: temp.path, stderr: 'pipe' }),
                      waitLimitMs, 'the ready line');
});

after(async () => {
  const status = await within(host.close(), waitLimitMs, 'mev-app to exit');
  await server.close();
  temp.remove();
  assert.equal(status, 0);
});

const target = (name) => `file://${join(container, 'Documents', name)}`;

test('aborting a signal cancels the transfer: an AbortError of code 0012', async () => {
  const controller = new AbortController();
  const events = [];
  const listener = host.FileTransfer.addListener('progress', (event) => {
    events.push(event);
    controller.abort();
  });
  const download = host.FileTransfer.downloadFile({
    url: `${server.url('/slow.bin')}`, path: target('slow.bin'), progress: true, signal: controller.signal,
  });
  const error = await within(download.catch((e) => e), waitLimitMs, 'the cancelled download');
  listener.remove();
  assert.ok(error instanceof BridgeError);
  assert.equal(error.name, 'AbortError');
  assert.equal(error.code, FileTransferErrorCode.Cancelled);
  assert.equal(error.code, 'ZT-PLUG-FLTR-0012');
  assert.equal(error.message, 'The transfer was cancelled.');
  // The client made up an id for the call; its events carry it.
  assert.ok(events.length > 0);
  assert.match(events[0].id, /^mev-/);
  assert.equal(existsSync(join(container, 'Documents', 'slow.bin')), false);
  assert.deepEqual(readdirSync(join(container, 'tmp')), []);
});

test('a signal aborted already rejects at once; one that never aborts changes nothing', async () => {
  const error = await host.FileTransfer.downloadFile({
    url: `${server.url('/quick.bin')}`, path: target('never.bin'), signal: AbortSignal.abort(),
  }).catch((e) => e);
  assert.equal(error.name, 'AbortError');
  assert.equal(error.code, FileTransferErrorCode.Cancelled);
  assert.equal(existsSync(join(container, 'Documents', 'never.bin')), false);

  const { path } = await host.FileTransfer.downloadFile({
    url: `${server.url('/quick.bin')}`, path: target('quick.bin'), signal: new AbortController().signal,
  });
  assert.equal(path, join(container, 'Documents', 'quick.bin'));
});

test('pause and resume: abort with "resume", then call again', async () => {
  const controller = new AbortController();
  const listener = host.FileTransfer.addListener('progress', () => controller.abort());
  const options = { url: server.url('/resumable.bin'), path: target('resumed.bin'), progress: true, resume: true };
  const paused = await host.FileTransfer.downloadFile({ ...options, signal: controller.signal }).catch((e) => e);
  listener.remove();
  assert.equal(paused.name, 'AbortError');
  assert.equal(readdirSync(join(container, 'tmp')).length, 2); // the partial data and its record
  const { path } = await host.FileTransfer.downloadFile(options);
  assert.equal(path, join(container, 'Documents', 'resumed.bin'));
  assert.deepEqual(readFileSync(path), resumableBody);
  assert.deepEqual(readdirSync(join(container, 'tmp')), []);
  assert.equal(ranges.length, 2);
  assert.equal(ranges[0], '');
  assert.match(ranges[1], /^bytes=[1-9]\d*-$/);
});

test('"cancel" by the caller\'s own id, and for an id nobody has', async () => {
  // Its rejection may come before the cancel's answer: it is handled from the start.
  const download = host.FileTransfer.downloadFile({
    url: `${server.url('/slow.bin')}`, path: target('mine.bin'), id: 'mine',
  }).catch((e) => e);
  assert.deepEqual(await host.FileTransfer.cancel({ id: 'mine' }), { cancelled: true });
  const error = await download;
  assert.equal(error.name, 'AbortError');
  assert.deepEqual(await host.FileTransfer.cancel({ id: 'mine' }), { cancelled: false });
});
