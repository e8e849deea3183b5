// The demo web application in Chromium against the real mev-app --serve: it connects, works on
// files through the UI, asks before it replaces or deletes, previews large files, downloads with
// a progress bar, shows coded errors with their data, tells when the host has gone, and fits a
// narrow screen.

import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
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
    '/slow.bin': pacedBody(1_000_000, 100, 50, () => slowCut?.()),
    '/small.bin': pacedBody(10_000, 1, 0),
    '/upload': (req, res) => {
      req.resume();
      req.on('end', () => res.writeHead(201).end('stored'));
    },
    '/full': (req, res) => {
      req.resume();
      req.on('end', () => res.writeHead(507, { 'Content-Type': 'text/plain' }).end('disk full:\n  no room for the upload'));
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
// Runs when a download of /slow.bin is cut before its end.
let slowCut = null;

/** Answers the page's question dialog, checking its text first. */
async function answer(choice, question) {
  await page.locator('#ask').waitFor();
  if (question) assert.match(await page.locator('#ask-text').textContent(), question);
  await page.click(choice === 'yes' ? '#ask-yes' : '#ask-no');
  await page.locator('#ask').waitFor({ state: 'hidden' });
}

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
  await page.locator('#save-status[data-state="saved"]', { hasText: 'Saved 13 B' }).waitFor();
  assert.equal(readFileSync(documents('notes.txt'), 'utf8'), 'Hello, wörld');

  await page.fill('#append-text', '!');
  await page.click('#append');
  await page.waitForFunction(() => document.querySelector('#editor').value === 'Hello, wörld!');

  // Read back from the host, not from the page's memory.
  await page.fill('#editor', 'unsaved');
  await row('notes.txt').locator('td.name button').click();
  await answer('yes', /^Discard the unsaved changes to “notes\.txt”\?$/);
  await page.waitForFunction(() => document.querySelector('#editor').value === 'Hello, wörld!');

  await row('notes.txt').getByText('Info').click();
  await page.locator('#details dd[data-key="size"]', { hasText: '14 bytes' }).waitFor();

  await row('notes.txt').getByText('Delete').click();
  await answer('yes', /^Delete the file “notes\.txt”\?$/);
  await row('notes.txt').waitFor({ state: 'detached' });
  assert.equal(existsSync(documents('notes.txt')), false);
});

test('"New file" asks before it replaces a file; Delete asks, counting what a recursive delete removes', async () => {
  writeFileSync(documents('keep.txt'), 'precious');
  await page.click('#refresh');
  await page.fill('#new-name', 'keep.txt');
  await page.click('#new-file');
  await answer('no', /^Replace the file “keep\.txt” \(8 B\) with an empty one\?$/);
  assert.equal(readFileSync(documents('keep.txt'), 'utf8'), 'precious');
  await page.click('#new-file');
  await answer('yes');
  await page.locator('#editor-path', { hasText: 'keep.txt' }).waitFor();
  assert.equal(readFileSync(documents('keep.txt'), 'utf8'), '');

  mkdirSync(documents('tree/sub'), { recursive: true });
  writeFileSync(documents('tree/a.txt'), 'a');
  writeFileSync(documents('tree/sub/b.txt'), 'b');
  await page.click('#refresh');
  await page.check('#recursive');
  await row('tree').getByText('Delete').click();
  await answer('no', /^Delete the folder “tree” and the 3 items in it\?$/);
  assert.ok(existsSync(documents('tree/sub/b.txt')));
  await row('tree').getByText('Delete').click();
  await answer('yes');
  await row('tree').waitFor({ state: 'detached' });
  assert.equal(existsSync(documents('tree')), false);
  await page.uncheck('#recursive');
});

test('Enter in every field runs that field\'s action or nothing, and never navigates', async () => {
  await page.evaluate(() => {
    window.stayed = true;
    window.submissionsLetThrough = 0;
    window.addEventListener('submit', (event) => {
      if (!event.defaultPrevented) window.submissionsLetThrough += 1;
    });
  });
  let navigations = 0;
  const counter = (frame) => {
    if (frame === page.mainFrame()) navigations += 1;
  };
  page.on('framenavigated', counter);
  const pressEnter = (selector) => page.press(selector, 'Enter');

  // The fields whose Enter does something, each with what it does.
  await page.fill('#new-name', 'enter.txt');
  await pressEnter('#new-name');
  await page.locator('#editor-path', { hasText: 'enter.txt' }).waitFor();
  await page.fill('#append-text', 'typed');
  await pressEnter('#append-text');
  await page.waitForFunction(() => document.querySelector('#editor').value === 'typed');
  await pressEnter('#editor');
  await page.waitForFunction(() => document.querySelector('#editor').value.includes('\n'));
  await page.click('#save'); // the edit is kept, so that no later click asks to discard it
  await row('enter.txt').getByText('Move').click();

  // Every other field, the move form's open: Enter does nothing.
  const actionFields = ['#new-name', '#append-text', '#editor', '#op-to', '#dl-url', '#dl-path', '#ul-url', '#ul-path', '#ul-filekey'];
  const quiet = await page.evaluate((skip) => [...document.querySelectorAll('input, select, textarea')]
    .filter((field) => !skip.includes(`#${field.id}`) && !field.disabled && field.offsetParent !== null)
    .map((field) => `#${field.id}`), actionFields);
  assert.ok(quiet.includes('#recursive') && quiet.includes('#op-to-directory'), `fields: ${quiet}`);
  for (const field of quiet) {
    await pressEnter(field);
    await page.keyboard.press('Escape'); // closes a select's list, if Enter opened it
  }

  await page.fill('#op-to', 'entered.txt');
  await pressEnter('#op-to');
  await row('entered.txt').waitFor();

  await page.fill('#dl-url', files.url('/small.bin'));
  await page.fill('#dl-path', 'downloads/small.bin');
  await page.fill('#ul-url', files.url('/upload'));
  await page.fill('#ul-path', 'entered.txt');
  for (const [field, result, done] of [
    ['#dl-url', '#dl-result', 'Saved to'], ['#dl-path', '#dl-result', 'Saved to'],
    ['#ul-url', '#ul-result', 'HTTP 201'], ['#ul-path', '#ul-result', 'HTTP 201'], ['#ul-filekey', '#ul-result', 'HTTP 201'],
  ]) {
    await page.locator(result).evaluate((element) => { element.textContent = ''; });
    rmSync(documents('downloads/small.bin'), { force: true }); // a download over it would ask first
    await pressEnter(field);
    await page.locator(result, { hasText: done }).waitFor();
  }

  page.off('framenavigated', counter);
  assert.equal(await page.evaluate(() => window.stayed && window.submissionsLetThrough), 0);
  assert.equal(navigations, 0);
  assert.equal(page.url(), host.address);
  assert.equal(await page.locator('#errors li').count(), 0, await page.locator('#errors').textContent());
});

test('a 50 MB file opens as a read-only preview of its first MiB, and a click is answered at once', async (t) => {
  const size = 50 * 1024 * 1024;
  // 6-byte lines: the preview's end cuts a 3-byte character, which is left out.
  writeFileSync(documents('big.txt'), Buffer.alloc(size, 'ab€\n'));
  const preview = new TextDecoder().decode(Buffer.alloc(1 << 20, 'ab€\n'), { stream: true });
  await page.click('#refresh');
  await row('big.txt').locator('td.name button').click();
  await page.locator('#editor-note', { hasText: `first 1 MiB of 50.0 MB (${size} bytes)` }).waitFor();
  assert.equal(await page.locator('#preview').evaluate((shown) => shown.textContent), preview);
  assert.equal(await page.locator('#editor').isHidden(), true);
  assert.equal(await page.locator('#save').isDisabled(), true);
  assert.equal(await page.locator('#append').isDisabled(), true);

  const clicked = Date.now();
  await row('big.txt').getByText('Info').click();
  await page.locator('#details dd[data-key="size"]', { hasText: `${size} bytes` }).waitFor();
  const answeredMs = Date.now() - clicked;
  t.diagnostic(`the click was answered after ${answeredMs} ms`);
  assert.ok(answeredMs < 1000, `the click was answered after ${answeredMs} ms`);

  await row('entered.txt').locator('td.name button').click();
  await page.locator('#editor-note').waitFor({ state: 'hidden' });
  assert.equal(await page.locator('#preview').isHidden(), true);
  assert.equal(await page.locator('#save').isDisabled(), false);
});

test('Library (no cloud) lists as empty until written into; a failed listing leaves nothing of the last', async () => {
  const noCloud = join(container, 'Library', 'NoCloud');
  assert.equal(existsSync(noCloud), false);
  await page.selectOption('#directory', 'LIBRARY_NO_CLOUD');
  await page.locator('#empty[data-state="missing"]').waitFor();
  assert.equal(await page.locator('#listing tbody tr').count(), 0);
  await page.fill('#new-name', 'offline/notes.txt');
  await page.click('#new-file');
  await page.locator('#editor-path', { hasText: 'offline/notes.txt' }).waitFor();
  await row('offline').waitFor();
  assert.equal(existsSync(join(noCloud, 'offline', 'notes.txt')), true);
  assert.equal(await page.locator('#errors li').count(), 0, await page.locator('#errors').textContent());

  await row('offline').locator('td.name button').click();
  await row('notes.txt').waitFor();
  rmSync(join(noCloud, 'offline'), { recursive: true });
  writeFileSync(join(noCloud, 'offline'), 'now a file');
  await page.click('#refresh');
  await page.locator('#errors li[data-code="ZT-PLUG-FILE-0013"]').waitFor();
  await page.locator('#empty[data-state="failed"]').waitFor();
  assert.equal(await page.locator('#listing tbody tr').count(), 0);

  await page.click('#clear-errors');
  assert.equal(await page.locator('#errors li').count(), 0);
  await page.selectOption('#directory', 'DOCUMENTS');
  await row('entered.txt').waitFor();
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
  await page.fill('#op-to', '/copied.txt'); // to the top: a bare name would stay beside the item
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

test('"Import a file from this computer" writes it through a file handle in pieces, with a progress bar', async () => {
  await page.selectOption('#directory', 'CACHE');
  await page.selectOption('#directory', 'DOCUMENTS'); // the top of Documents, wherever the page was
  await page.evaluate(() => {
    window.importSeen = [];
    new MutationObserver(() => window.importSeen.push(document.querySelector('#im-percent').textContent))
      .observe(document.querySelector('#im-percent'), { childList: true, characterData: true, subtree: true });
  });
  const content = Buffer.alloc(9 * 1024 * 1024 + 3);
  for (let i = 0; i < content.length; i += 1) content[i] = (i * 31) & 0xFF;
  await page.setInputFiles('#im-file', { name: 'imported.bin', mimeType: 'application/octet-stream', buffer: content });
  await page.locator('#im-result', { hasText: /^Imported/ }).waitFor();
  assert.equal(await page.locator('#im-percent').textContent(), '100%');
  const seen = await page.evaluate(() => window.importSeen);
  assert.ok(seen.some((text) => text !== '0%' && text !== '100%'), `progress seen: ${seen}`);
  assert.ok(readFileSync(documents('imported.bin')).equals(content));
  await row('imported.bin').waitFor();
  assert.equal(await page.locator('#errors li').count(), 0, await page.locator('#errors').textContent());
});

test('a rejection is shown with its code, its message and the transfer\'s error data', async () => {
  await page.fill('#dl-url', files.url('/missing.bin'));
  await page.fill('#dl-path', 'downloads/missing.bin');
  await page.click('#dl-start');
  const httpError = page.locator('#errors li[data-code="ZT-PLUG-FLTR-0010"]');
  await httpError.waitFor();
  assert.match(await httpError.textContent(), /ZT-PLUG-FLTR-0010 downloadFile: HTTP error: 404/);
  assert.equal(await httpError.locator('[data-field="httpStatus"]').textContent(), 'HTTP 404');
  assert.equal(await httpError.locator('[data-field="body"]').textContent(), '“no such file”');
  assert.equal(await page.locator('#dl-percent').textContent(), 'failed');

  // The whole file goes out before the server refuses it: the bar must not stay full.
  await page.fill('#ul-url', files.url('/full'));
  await page.fill('#ul-path', 'copied.txt');
  await page.click('#ul-start');
  const refused = page.locator('#errors li[data-code="ZT-PLUG-FLTR-0010"]', { hasText: 'uploadFile' });
  await refused.waitFor();
  assert.equal(await refused.locator('[data-field="httpStatus"]').textContent(), 'HTTP 507');
  assert.equal(await refused.locator('[data-field="body"]').textContent(), '“disk full: no room for the upload”');
  assert.equal(await page.locator('#ul-progress').evaluate((bar) => bar.value), 0);
  assert.equal(await page.locator('#ul-percent').textContent(), 'failed');
  assert.match(await page.locator('#ul-result').textContent(), /HTTP 507/);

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

test('a page opened without its token is told to use the printed address; the pill turns when the host ends', async () => {
  const tokenless = await browser.context.newPage();
  await tokenless.goto(`${host.origin}/`);
  await tokenless.locator('#status[data-state="failed"]').waitFor();
  assert.match(await tokenless.locator('#notice').textContent(),
               new RegExp(`without its token.*address that mev-app printed.*${host.origin}/\\?token=`));
  await tokenless.close();

  const other = await startServeHost({ app, cwd: join(temp.path, 'work-2'), container: join(temp.path, 'container-2') });
  const leaving = await browser.context.newPage();
  await leaving.goto(other.address);
  await leaving.locator('#status[data-state="connected"]').waitFor();
  assert.equal(await other.stop(), 0);
  await leaving.locator('#status[data-state="closed"]', { hasText: 'Disconnected' }).waitFor();
  assert.match(await leaving.locator('#notice').textContent(), /has stopped/);
  await leaving.close();
});

test('the panels fit 400 and 360 px; every field has a label; the favicon is served; names keep their case', async () => {
  const name = 'A-Rather-Long-MixedCase-Name-For-A-Narrow-Screen.TXT';
  writeFileSync(documents(name), 'Case');
  await page.click('#refresh');
  await row(name).locator('td.name button').click();
  await page.locator('#editor-path', { hasText: name }).waitFor();
  assert.equal(await page.locator('#editor-path').innerText(), name);

  mkdirSync(artifacts, { recursive: true });
  for (const width of [400, 360]) {
    await page.setViewportSize({ width, height: 860 });
    const spill = await page.evaluate(() => ({
      page: document.documentElement.scrollWidth - document.documentElement.clientWidth,
      panels: [...document.querySelectorAll('.panel')]
        .filter((panel) => panel.scrollWidth > panel.clientWidth).map((panel) => panel.getAttribute('aria-label')),
    }));
    assert.deepEqual(spill, { page: 0, panels: [] }, `at ${width} px`);
    await page.screenshot({ path: join(artifacts, `demo-${width}px.png`), fullPage: true });
  }
  await page.setViewportSize({ width: 1360, height: 860 });

  const unlabelled = await page.evaluate(() => [...document.querySelectorAll('input, select, textarea')]
    .filter((field) => field.labels.length === 0 && !field.getAttribute('aria-label')).map((field) => field.id));
  assert.deepEqual(unlabelled, []);
  assert.equal(await page.getByLabel('Field name').getAttribute('id'), 'ul-filekey');

  const icon = await page.evaluate(async () => {
    const response = await fetch(document.querySelector('link[rel="icon"]').href);
    return { status: response.status, type: response.headers.get('content-type'), svg: (await response.text()).startsWith('<svg') };
  });
  assert.equal(icon.status, 200);
  assert.match(icon.type, /^image\/svg\+xml/);
  assert.equal(icon.svg, true);
});

test('a page without the token cannot reach the bridge', async () => {
  const refused = await page.evaluate((bridge) => new Promise((resolve) => {
    const socket = new WebSocket(bridge);
    socket.onopen = () => resolve(false);
    socket.onerror = () => resolve(true);
  }), `${host.origin.replace('http', 'ws')}/bridge?token=wrong`);
  assert.equal(refused, true);
});

test('a page closed during a transfer cancels it and leaves the host serving others', async () => {
  const target = documents('slow.bin');
  const cut = new Promise((resolve) => { slowCut = resolve; });
  const { uri } = await page.evaluate(() => import('/mev-client.js').then(({ Filesystem }) =>
    Filesystem.getUri({ path: 'slow.bin', directory: 'DOCUMENTS' })));
  const leaving = await browser.context.newPage();
  await leaving.goto(host.address);
  await leaving.evaluate(({ url, path }) => import('/mev-client.js').then(({ FileTransfer }) => {
    window.transfer = FileTransfer.downloadFile({ url, path, progress: true });
    return new Promise((resolve) => FileTransfer.addListener('progress', resolve));
  }), { url: files.url('/slow.bin'), path: uri });
  await leaving.close();

  // The window's transfer ends with it: the server sees the request cut, nothing lands.
  try {
    await within(cut, waitLimitMs, 'the closed page\'s download to be cut');
  } finally {
    slowCut = null;
  }
  // This page goes on working meanwhile and afterwards.
  const info = await page.evaluate(() => import('/mev-client.js').then(({ Filesystem }) =>
    Filesystem.stat({ path: 'box', directory: 'DOCUMENTS' })));
  assert.equal(info.type, 'directory');
  assert.equal(existsSync(target), false);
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
  await answer('yes', /^Replace the file “downloads\/big\.bin” \(3\.0 MB\) with the download\?$/);
  await page.locator('#dl-result', { hasText: 'Saved to' }).waitFor();

  mkdirSync(artifacts, { recursive: true });
  const file = join(artifacts, 'demo.png');
  await page.screenshot({ path: file, fullPage: true });
  assert.ok(statSync(file).size > 10_000);
});

test('Cancel stops a download where it is, and Resume finishes it', async () => {
  const errorsBefore = await page.locator('#errors li').count();
  assert.equal(await page.locator('#dl-cancel').isDisabled(), true);
  await page.fill('#dl-url', files.url('/slow.bin'));
  await page.fill('#dl-path', 'downloads/paused.bin');
  await page.click('#dl-start');
  await page.waitForFunction(() => document.querySelector('#dl-progress').value > 0);
  await page.click('#dl-cancel');
  await page.locator('#dl-percent', { hasText: 'cancelled' }).waitFor();
  assert.match(await page.locator('#dl-result').textContent(), /Resume goes on/);
  assert.equal(existsSync(documents('downloads/paused.bin')), false);
  // A cancel is no error, and the bar stays where it stopped.
  assert.equal(await page.locator('#errors li').count(), errorsBefore);
  assert.ok(await page.locator('#dl-progress').evaluate((bar) => bar.value) > 0);

  await page.click('#dl-resume');
  await page.locator('#dl-result', { hasText: 'Saved to' }).waitFor();
  assert.equal(statSync(documents('downloads/paused.bin')).size, 1_000_000);
  assert.equal(await page.locator('#dl-resume').isDisabled(), true);
});
