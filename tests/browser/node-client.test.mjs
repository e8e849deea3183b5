// The JavaScript client's API (web/mev-node.js over the real mev-app --stdio): results,
// chunked reads, coded rejections, progress listeners and uploads.

import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { BridgeError, Directory, Encoding, startHost } from '../../web/mev-node.js';
import { appPath, pacedBody, startHttpServer, tempDirectory, within, waitLimitMs } from './support.mjs';

const temp = tempDirectory('mev-node-');
const container = join(temp.path, 'container');
let host;
let server;
let uploads = [];

before(async () => {
  server = await startHttpServer({
    '/file.bin': pacedBody(200_000, 10, 30),
    '/upload': (req, res) => {
      const chunks = [];
      req.on('data', (chunk) => chunks.push(chunk));
      req.on('end', () => {
        uploads.push({ headers: req.headers, body: Buffer.concat(chunks).toString('latin1') });
        res.writeHead(201, { 'X-Answer': 'yes' });
        res.end();
      });
    },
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

const docs = (path) => ({ path, directory: Directory.Documents });

test('the ready line lists both plug-ins', () => {
  const names = host.readyMessage.plugins.map((plugin) => plugin.pluginId);
  assert.deepEqual([...names].sort(), ['FileTransfer', 'Filesystem']);
  const fs = host.readyMessage.plugins.find((plugin) => plugin.pluginId === 'Filesystem');
  assert.deepEqual(fs.methods.find((m) => m.name === 'readFileInChunks'), { name: 'readFileInChunks', rtype: 'callback' });
});

test('calls resolve with their result objects', async () => {
  const { uri } = await host.Filesystem.writeFile({ ...docs('a b.txt'), data: 'héllo', encoding: Encoding.UTF8 });
  assert.match(uri, /^file:\/\/.*\/Documents\/a%20b\.txt$/);
  assert.deepEqual(await host.Filesystem.readFile({ ...docs('a b.txt'), encoding: Encoding.UTF8 }), { data: 'héllo' });
  assert.deepEqual(await host.Filesystem.readFile(docs('a b.txt')), { data: Buffer.from('héllo').toString('base64') });
  assert.equal(await host.Filesystem.appendFile({ ...docs('a b.txt'), data: '!', encoding: Encoding.UTF8 }), undefined);
  const { files } = await host.Filesystem.readdir(docs(''));
  assert.deepEqual(files.map((file) => [file.name, file.type, file.size]), [['a b.txt', 'file', 7]]);
  assert.deepEqual(await host.Filesystem.checkPermissions(), { publicStorage: 'granted' });
});

test('a chunked read calls back per chunk, then with the end marker', async () => {
  writeFileSync(join(container, 'Documents', 'ten.bin'), Buffer.from([0, 1, 2, 3, 4, 5, 6, 7, 8, 9]));
  const chunks = [];
  const done = await host.Filesystem.readFileInChunks({ ...docs('ten.bin'), chunkSize: 4 }, (chunk) => chunks.push(chunk));
  assert.equal(done, undefined);
  assert.deepEqual(chunks, [
    { data: Buffer.from([0, 1, 2, 3, 4, 5]).toString('base64') },
    { data: Buffer.from([6, 7, 8, 9]).toString('base64') },
    { data: '' },
  ]);

  const seen = [];
  await assert.rejects(
    host.Filesystem.readFileInChunks({ ...docs('missing.bin'), chunkSize: 4 }, (chunk) => seen.push(chunk)),
    (error) => error instanceof BridgeError && error.code === 'ZT-PLUG-FILE-0008');
  assert.deepEqual(seen, []);
});

test('rejections carry message, code and data', async () => {
  const cases = [
    ['stat without path', () => host.Filesystem.stat({}), 'ZT-PLUG-FILE-0005', /^The 'stat' input parameters aren't valid\.$/],
    ['missing file', () => host.Filesystem.readFile(docs('nothing.txt')), 'ZT-PLUG-FILE-0008', /'readFile' failed because file at 'file:\/\/.*nothing\.txt' does not exist\./],
    ['unknown method', () => host.call('Filesystem', 'format', {}), 'UNIMPLEMENTED', /./],
    ['transfer without url', () => host.FileTransfer.downloadFile({}), 'ZT-PLUG-FLTR-0005', /^URL to connect to is either null or empty\.$/],
  ];
  for (const [name, call, code, message] of cases) {
    await assert.rejects(call(), (error) => {
      assert.ok(error instanceof Error, name);
      assert.equal(error.code, code, name);
      assert.match(error.message, message, name);
      return true;
    }, name);
  }
  const error = await host.FileTransfer.downloadFile({}).catch((e) => e);
  assert.deepEqual(error.data, { code: 'ZT-PLUG-FLTR-0005', message: 'URL to connect to is either null or empty.' });
});

test('progress listeners get events until removed', async () => {
  const { uri } = await host.Filesystem.getUri(docs('dl/file.bin'));
  const events = [];
  const handle = host.FileTransfer.addListener('progress', (event) => events.push(event));
  const result = await host.FileTransfer.downloadFile({ url: server.url('/file.bin'), path: uri, progress: true });
  assert.equal(result.path, join(container, 'Documents', 'dl', 'file.bin'));
  assert.ok(events.length >= 2, `events: ${events.length}`);
  assert.deepEqual(events.at(-1), {
    type: 'download', url: server.url('/file.bin'), bytes: 200_000, contentLength: 200_000, lengthComputable: true,
  });

  handle.remove();
  const before = events.length;
  await host.FileTransfer.downloadFile({ url: server.url('/file.bin'), path: uri, progress: true });
  assert.equal(events.length, before);
});

test('a multipart upload sends params as form fields before the file part', async () => {
  await host.Filesystem.writeFile({ ...docs('up.txt'), data: 'hi', encoding: Encoding.UTF8 });
  const { uri } = await host.Filesystem.getUri(docs('up.txt'));
  uploads = [];
  const result = await host.FileTransfer.uploadFile({
    url: server.url('/upload'), path: uri, params: { note: '7' }, mimeType: 'text/plain',
  });
  assert.deepEqual(result, { bytesSent: result.bytesSent, responseCode: '201', response: '', headers: result.headers });
  assert.equal(result.headers['X-Answer'] ?? result.headers['x-answer'], 'yes');
  const { body } = uploads[0];
  const field = body.indexOf('name="note"\r\n\r\n7\r\n');
  const file = body.indexOf('name="file"; filename="up.txt"');
  assert.ok(field >= 0 && file > field, body);
});
