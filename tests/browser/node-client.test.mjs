// The JavaScript client's API (web/mev-node.js over the real mev-app --stdio): results,
// chunked reads, coded rejections and their constants, progress listeners, uploads, and the end
// of the connection.

import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { mkdirSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import {
  BridgeError, DISCONNECTED, Directory, Encoding, FileTransferErrorCode, FilesystemErrorCode, startHost,
} from '../../web/mev-node.js';
import { appPath, pacedBody, startHttpServer, tempDirectory, within, waitLimitMs } from './support.mjs';

const temp = tempDirectory('mev-node-');
const container = join(temp.path, 'container');
let host;
let server;
let uploads = [];

before(async () => {
  server = await startHttpServer({
    '/file.bin': pacedBody(200_000, 10, 30),
    '/cached': (req, res) => res.writeHead(304).end(),
    '/silent': () => {}, // never answers: the transfer's idle timeout ends it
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

/** A port on 127.0.0.1 that nothing listens on. */
async function closedPort() {
  const probe = createServer();
  await new Promise((resolve) => probe.listen(0, '127.0.0.1', resolve));
  const { port } = probe.address();
  await new Promise((resolve) => probe.close(resolve));
  return port;
}

test('rejections carry message, code and data, and the code constants are the host\'s codes', async () => {
  const fs = FilesystemErrorCode;
  const ft = FileTransferErrorCode;
  mkdirSync(join(container, 'Documents', 'full', 'inner'), { recursive: true });
  writeFileSync(join(container, 'Documents', 'latin1.txt'), Buffer.from([0x63, 0x61, 0x66, 0xe9]));
  const { uri: target } = await host.Filesystem.getUri(docs('dl/target.bin'));
  const refused = `http://127.0.0.1:${await closedPort()}/file.bin`;
  const cases = [
    ['stat without path', () => host.Filesystem.stat({}), fs.InvalidInput, /^The 'stat' input parameters aren't valid\.$/],
    ['escaping path', () => host.Filesystem.readFile(docs('../../outside.txt')), fs.InvalidPath, /is outside of directory/],
    ['missing file', () => host.Filesystem.readFile(docs('nothing.txt')), fs.FileNotFound, /'readFile' failed because file at 'file:\/\/.*nothing\.txt' does not exist\./],
    ['existing directory', () => host.Filesystem.mkdir(docs('full')), fs.DirectoryAlreadyExists, /already exists/],
    ['missing parent', () => host.Filesystem.writeFile({ ...docs('no/such/a.txt'), data: 'x', encoding: Encoding.UTF8 }), fs.ParentDirectoryMissing, /^Missing parent directory/],
    ['directory with contents', () => host.Filesystem.rmdir(docs('full')), fs.CannotDeleteChildren, /^Cannot delete directory with children/],
    ['not UTF-8', () => host.Filesystem.readFile({ ...docs('latin1.txt'), encoding: Encoding.UTF8 }), fs.OperationFailed, /^'readFile' failed with: /],
    ['older download of a 404', () => host.Filesystem.downloadFile({ url: server.url('/nothing'), path: 'l.bin', directory: Directory.Documents }), fs.Download, /^Error downloading file: /],
    ['unknown method', () => host.call('Filesystem', 'format', {}), 'UNIMPLEMENTED', /./],
    ['transfer without path', () => host.FileTransfer.downloadFile({ url: server.url('/file.bin') }), ft.InvalidParameters, /^Path is required\.$/],
    ['transfer without url', () => host.FileTransfer.downloadFile({}), ft.InvalidServerUrl, /^URL to connect to is either null or empty\.$/],
    ['upload of a missing file', () => host.FileTransfer.uploadFile({ url: server.url('/upload'), path: `${target}.none` }), ft.FileDoesNotExist, /does not exist/],
    ['idle server', () => host.FileTransfer.downloadFile({ url: server.url('/silent'), path: target, connectTimeout: 1000 }), ft.ConnectionError, /^Failed to connect to server\.$/],
    ['304', () => host.FileTransfer.downloadFile({ url: server.url('/cached'), path: target }), ft.NotModified, /304/],
    ['404', () => host.FileTransfer.downloadFile({ url: server.url('/nothing'), path: target }), ft.HttpError, /404/],
    ['refused connection', () => host.FileTransfer.downloadFile({ url: refused, path: target }), ft.GenericError, /^The operation failed with an error\.$/],
  ];
  for (const [name, call, code, message] of cases) {
    await assert.rejects(call(), (error) => {
      assert.ok(error instanceof Error, name);
      assert.equal(error.code, code, name);
      assert.match(error.message, message, name);
      if (code.startsWith('ZT-PLUG-FLTR-')) assert.equal(error.data?.code, code, name);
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

test('file handles take and give bytes and text, writeBlob writes in pieces, hash and diskSpace', async () => {
  const file = await host.Filesystem.openFile({ ...docs('h.bin'), mode: 'w' });
  assert.deepEqual(await file.write(new Uint8Array([0, 1, 255])), { bytesWritten: 3 });
  assert.deepEqual(await file.write('é', { position: 3 }), { bytesWritten: 2 });
  const bytes = await file.close().then(() => host.Filesystem.openFile({ ...docs('h.bin'), mode: 'r' }));
  const read = await bytes.read({ length: 10 });
  assert.ok(read.data instanceof Uint8Array);
  assert.deepEqual([...read.data], [0, 1, 255, 0xC3, 0xA9]);
  assert.deepEqual(await bytes.read({ length: 2, position: 3, encoding: Encoding.UTF8 }), { data: 'é', bytesRead: 2 });
  assert.deepEqual(await bytes.seek(1), { position: 1 });
  await bytes.close();
  await assert.rejects(bytes.close(), (error) => error.code === FilesystemErrorCode.UnknownFileHandle
    && error.message === 'Unknown file handle.');

  const content = new Uint8Array((9 << 20) + 5).map((_, i) => (i * 7) & 0xFF);
  const progress = [];
  const written = await host.Filesystem.writeBlob(new Blob([content]), {
    ...docs('blob/import.bin'), recursive: true, onProgress: (p) => progress.push(p.bytes) });
  assert.deepEqual(written, { bytes: content.length });
  assert.deepEqual(progress, [0, 4 << 20, 8 << 20, content.length]);
  const { hash, size } = await host.Filesystem.hash({ ...docs('blob/import.bin') });
  assert.equal(hash, createHash('sha256').update(content).digest('hex'));
  assert.equal(size, content.length);
  const space = await host.Filesystem.diskSpace();
  assert.ok(space.total >= space.free && space.free >= space.available && space.available > 0);
});

test('a watch tells of changes through its listener; a packed folder unpacks as it was', async () => {
  await host.Filesystem.mkdir({ ...docs('live'), recursive: true });
  const { watchId } = await host.Filesystem.watch(docs('live'));
  const changes = [];
  let arrived;
  const seen = new Promise((resolve) => { arrived = resolve; });
  const handle = host.Filesystem.addListener('fileChange', (event) => {
    if (event.watchId !== watchId || !event.changes) return;
    changes.push(...event.changes);
    if (changes.some((c) => c.path === 'note.txt')) arrived();
  });
  await host.Filesystem.writeFile({ ...docs('live/note.txt'), data: 'hi', encoding: Encoding.UTF8 });
  await within(seen, waitLimitMs, 'the fileChange event');
  handle.remove();
  assert.equal(changes.find((c) => c.path === 'note.txt').isDirectory, false);
  await host.Filesystem.unwatch({ watchId });
  await assert.rejects(host.Filesystem.unwatch({ watchId }),
    (error) => error.code === FilesystemErrorCode.UnknownWatch && error.message === 'Unknown watch.');

  const progress = [];
  const listening = host.Filesystem.addListener('compressProgress', (event) => progress.push(event));
  const packed = await host.Filesystem.compress({ ...docs('live'), to: 'live.tar.zst', format: 'tar.zst', id: 'pack' });
  listening.remove();
  assert.equal(packed.entries, 2);
  assert.ok(progress.length >= 1 && progress[0].id === 'pack' && progress[0].totalBytes === 2);
  assert.deepEqual(await host.Filesystem.extract({ ...docs('live.tar.zst'), to: 'copy' }), { entries: 2, bytes: 2 });
  assert.deepEqual(await host.Filesystem.readFile({ ...docs('copy/live/note.txt'), encoding: Encoding.UTF8 }),
    { data: 'hi' });
  await assert.rejects(host.Filesystem.extract({ ...docs('live.tar.zst'), to: 'copy' }),
    (error) => error.code === FilesystemErrorCode.DestinationExists);
  assert.deepEqual(await host.Filesystem.cancel({ id: 'nothing' }), { cancelled: false });
});

test('the end of the connection is reported once, and later calls reject at once', async () => {
  const other = await within(startHost({ app: appPath(), container, cwd: temp.path, stderr: 'pipe' }),
                             waitLimitMs, 'a second host');
  const ended = new Promise((resolve) => other.onClose(resolve));
  assert.equal(await within(other.close(), waitLimitMs, 'the second host to exit'), 0);
  const error = await within(ended, waitLimitMs, 'onClose');
  assert.ok(error instanceof BridgeError);
  assert.equal(error.code, DISCONNECTED);
  await assert.rejects(other.Filesystem.stat(docs('')), { code: DISCONNECTED });
  const late = await within(new Promise((resolve) => other.onClose(resolve)), waitLimitMs, 'a late onClose');
  assert.equal(late, error);
});
