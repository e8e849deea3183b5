// The demo web application in Chromium against the real mev-app --serve: it connects, works on
// files through the UI, downloads with a progress bar, and shows coded errors.

import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, statSync, watch, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import {
  appPath, launchBrowser, pacedBody, startHttpServer, startServeHost, tempDirectory, waitLimitMs, within,
} from './support.mjs';

const app = appPath();
const temp = tempDirectory('mev-browser-');
const container = join(temp.path, 'container');
const artifacts = process.env.MEV_ARTIFACTS_DIR ?? join(temp.path, 'artifacts');
const downloadSize = 3 * 1024 * 1024;

let files;
let host;
let browser;
let page;

before(async () => {
  files = await startHttpServer({
    '/big.bin': pacedBody(downloadSize, 30, 40),
    '/slow.bin': pacedBody(1_000_000, 100, 50),
    '/upload': (req, res) => {
      req.resume();
      req.on('end', () => res.writeHead(201).end('stored'));
    },
  });
  host = await startServeHost({ app, cwd: join(temp.path, 'work'), container });
  browser = await launchBrowser(join(temp.path, 'profile'));
  page = await browser.context.newPage();
  page.setDefaultTimeout(waitLimitMs);
  await page.goto(host.address);
});

after(async () => {
  await browser?.close();
  const status = await host?.stop();
  await files?.close();
  temp.remove();
  assert.equal(status, 0, `mev-app --serve ended with ${status}: ${host?.stderr()}`);
});

const row = (name) => page.locator(`#listing tr[data-name="${name}"]`);
const documents = (name) => join(container, 'Documents', name);

test('the page loads and connects to its host', async () => {
  await page.locator('#status[data-state="connected"]').waitFor();
  assert.match(await page.locator('#status').textContent(), new RegExp(container));
  assert.equal(await page.title(), 'mev-app — files');
});

test('a file is written, read back, listed and deleted through the UI', async () => {
  await page.fill('#new-name', 'notes.txt');
  await page.click('#new-file');
  await page.locator('#editor-path', { hasText: 'notes.txt' }).waitFor();
  await page.fill('#editor', 'Hello, wörld');
  await page.click('#save');
  await row('notes.txt').locator('td.num', { hasText: '13 B' }).waitFor();
  assert.equal(readFileSync(documents('notes.txt'), 'utf8'), 'Hello, wörld');

  await page.fill('#append-text', '!');
  await page.click('#append');
  await page.waitForFunction(() => document.querySelector('#editor').value === 'Hello, wörld!');

  // Read back from the host, not from the page's memory.
  await page.fill('#editor', 'unsaved');
  await row('notes.txt').locator('td.name button').click();
  await page.waitForFunction(() => document.querySelector('#editor').value === 'Hello, wörld!');

  await row('notes.txt').getByText('Info').click();
  await page.locator('#details dd[data-key="size"]', { hasText: '14 bytes' }).waitFor();

  await row('notes.txt').getByText('Delete').click();
  await row('notes.txt').waitFor({ state: 'detached' });
  assert.equal(existsSync(documents('notes.txt')), false);
});

test('folders are made, entered and copied into', async () => {
  await page.fill('#new-name', 'box');
  await page.click('#mkdir');
  await row('box').waitFor();
  await page.fill('#new-name', 'box/inner.txt');
  await page.click('#new-file');
  await page.locator('#editor-path', { hasText: 'box/inner.txt' }).waitFor();
  await page.fill('#editor', 'inside');
  await page.click('#save');

  await row('box').locator('td.name button').click();
  await page.locator('#cwd', { hasText: '/box' }).waitFor();
  await row('inner.txt').getByText('Move').click();
  await page.fill('#op-to', 'copied.txt');
  await page.click('#copy');
  await page.click('#up');
  await row('copied.txt').waitFor();
  assert.equal(readFileSync(documents('copied.txt'), 'utf8'), 'inside');
});

test('a download from a local server fills the progress bar to 100%', async () => {
  // Record every value the bar takes, to see that it moved before the end.
  await page.evaluate(() => {
    window.progressSeen = [];
    new MutationObserver(() => window.progressSeen.push(document.querySelector('#dl-percent').textContent))
      .observe(document.querySelector('#dl-percent'), { childList: true, characterData: true, subtree: true });
  });
  await page.fill('#dl-url', files.url('/big.bin'));
  await page.fill('#dl-path', 'downloads/big.bin');
  await page.click('#dl-start');
  await page.locator('#dl-result', { hasText: 'Saved to' }).waitFor();
  assert.equal(await page.locator('#dl-percent').textContent(), '100%');
  assert.equal(await page.locator('#dl-progress').evaluate((bar) => bar.value), 100);
  const seen = await page.evaluate(() => window.progressSeen);
  assert.ok(seen.some((text) => text !== '0%' && text !== '100%'), `progress seen: ${seen}`);
  assert.equal(statSync(documents('downloads/big.bin')).size, downloadSize);
});

test('a rejection is shown with its code and message', async () => {
  await page.fill('#dl-url', files.url('/missing.bin'));
  await page.fill('#dl-path', 'downloads/missing.bin');
  await page.click('#dl-start');
  const httpError = page.locator('#errors li[data-code="ZT-PLUG-FLTR-0010"]');
  await httpError.waitFor();
  assert.match(await httpError.textContent(), /ZT-PLUG-FLTR-0010 downloadFile: /);

  await page.fill('#new-name', 'box');
  await page.click('#mkdir');
  const exists = page.locator('#errors li[data-code="ZT-PLUG-FILE-0010"]');
  await exists.waitFor();
  assert.match(await exists.textContent(), /already exists, cannot be overwritten\./);
});

test('a hundred megabytes travel in one message each way', async () => {
  const size = 100 * 1024 * 1024;
  writeFileSync(documents('large.bin'), Buffer.alloc(size, 0xab));
  const read = await page.evaluate(() => import('/mev-client.js').then(async ({ Filesystem }) => {
    const { data } = await Filesystem.readFile({ path: 'large.bin', directory: 'DOCUMENTS' });
    return { length: data.length, head: data.slice(0, 8), tail: data.slice(-4) };
  }));
  assert.deepEqual(read, { length: Math.ceil(size / 3) * 4, head: 'q6urq6ur', tail: 'qw==' });

  const written = await page.evaluate((bytes) => import('/mev-client.js').then(({ Filesystem }) =>
    Filesystem.writeFile({ path: 'zeros.bin', directory: 'DOCUMENTS', data: 'A'.repeat((bytes / 3) * 4) })),
  96 * 1024 * 1024);
  assert.match(written.uri, /zeros\.bin$/);
  assert.equal(statSync(documents('zeros.bin')).size, 96 * 1024 * 1024);
});

test('a page without the token cannot reach the bridge', async () => {
  const refused = await page.evaluate((bridge) => new Promise((resolve) => {
    const socket = new WebSocket(bridge);
    socket.onopen = () => resolve(false);
    socket.onerror = () => resolve(true);
  }), `${host.origin.replace('http', 'ws')}/bridge?token=wrong`);
  assert.equal(refused, true);
});

test('a page closed during a transfer leaves the host serving others', async () => {
  const target = documents('slow.bin');
  const landed = () => existsSync(target) && statSync(target).size === 1_000_000;
  let watcher;
  const arrived = new Promise((resolve) => {
    watcher = watch(join(container, 'Documents'), () => landed() && resolve());
  });
  const { uri } = await page.evaluate(() => import('/mev-client.js').then(({ Filesystem }) =>
    Filesystem.getUri({ path: 'slow.bin', directory: 'DOCUMENTS' })));
  const leaving = await browser.context.newPage();
  await leaving.goto(host.address);
  await leaving.evaluate(({ url, path }) => import('/mev-client.js').then(({ FileTransfer }) => {
    window.transfer = FileTransfer.downloadFile({ url, path, progress: true });
    return new Promise((resolve) => FileTransfer.addListener('progress', resolve));
  }), { url: files.url('/slow.bin'), path: uri });
  await leaving.close();

  // This page goes on working while the transfer finishes for nobody, and afterwards.
  const info = await page.evaluate(() => import('/mev-client.js').then(({ Filesystem }) =>
    Filesystem.stat({ path: 'box', directory: 'DOCUMENTS' })));
  assert.equal(info.type, 'directory');
  try {
    await within(arrived, waitLimitMs, 'the download of the closed page to land');
  } finally {
    watcher.close();
  }
  await page.click('#refresh');
  await row('slow.bin').waitFor();
});

test('an upload through the UI, and a screenshot of the demo', async () => {
  await page.fill('#new-name', 'readme.txt');
  await page.click('#new-file');
  await page.locator('#editor-path', { hasText: 'readme.txt' }).waitFor();
  await page.fill('#editor', 'Files in the app sandbox, edited from the browser.\n');
  await page.click('#save');
  await row('readme.txt').locator('td.num', { hasText: '51 B' }).waitFor();
  await row('readme.txt').getByText('Info').click();
  await page.locator('#details dd[data-key="name"]', { hasText: 'readme.txt' }).waitFor();

  await page.fill('#ul-url', files.url('/upload'));
  await page.fill('#ul-path', 'readme.txt');
  await page.click('#ul-start');
  await page.locator('#ul-result', { hasText: 'HTTP 201' }).waitFor();
  assert.equal(await page.locator('#ul-percent').textContent(), '100%');
  const upload = files.requests.find((request) => request.url === '/upload');
  assert.match(upload.headers['content-type'], /^multipart\/form-data; boundary=\+\+\+\+MEVFLTRBoundary$/);

  await page.fill('#dl-url', files.url('/big.bin'));
  await page.fill('#dl-path', 'downloads/big.bin');
  await page.click('#dl-start');
  await page.locator('#dl-result', { hasText: 'Saved to' }).waitFor();

  mkdirSync(artifacts, { recursive: true });
  const file = join(artifacts, 'demo.png');
  await page.screenshot({ path: file, fullPage: true });
  assert.ok(statSync(file).size > 10_000);
});
