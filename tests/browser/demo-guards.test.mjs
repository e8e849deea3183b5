// The demo keeps what the user has: it asks before an action drops an unsaved edit or replaces a
// file, renames beside the item, says what Resume will do, shows the platform's words for a
// failed transfer, scrolls to what an action shows on a narrow screen, and does nothing once
// its host has gone. Chromium against the real mev-app --serve.

import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import {
  appPath, launchBrowser, pacedBody, startHttpServer, startServeHost, tempDirectory, waitLimitMs,
} from './support.mjs';

const app = appPath();
const temp = tempDirectory('mev-guards-');
const container = join(temp.path, 'container');
const versionedSize = 600_000;

let files;
let host;
let browser;
let page;

/** A paced body with an ETag that answers "Range: bytes=N-" with the rest (206). */
function versionedBody(size) {
  const body = Buffer.alloc(size, 7);
  return (req, res) => {
    const range = /^bytes=(\d+)-$/.exec(req.headers.range ?? '');
    const from = range && req.headers['if-range'] === '"v1"' ? Number(range[1]) : 0;
    const headers = { 'Content-Type': 'application/octet-stream', ETag: '"v1"', 'Content-Length': size - from };
    if (from > 0) headers['Content-Range'] = `bytes ${from}-${size - 1}/${size}`;
    res.writeHead(from > 0 ? 206 : 200, headers);
    let sent = from;
    const next = () => {
      if (sent >= size || res.destroyed) return res.end();
      const end = Math.min(size, sent + 20_000);
      res.write(body.subarray(sent, end));
      sent = end;
      setTimeout(next, 40);
    };
    next();
  };
}

before(async () => {
  files = await startHttpServer({
    '/new.txt': (req, res) => res.writeHead(200, { 'Content-Type': 'text/plain' }).end('new'),
    '/versioned.bin': versionedBody(versionedSize),
    '/plain.bin': pacedBody(versionedSize, 30, 40),
    '/page': (req, res) => res.writeHead(200, { 'Content-Type': 'text/html' }).end('<!doctype html><title>other</title>'),
  });
  host = await startServeHost({ app, cwd: join(temp.path, 'work'), container });
  browser = await launchBrowser(join(temp.path, 'profile'));
  page = await openDemo(host.address);
});

after(async () => {
  await browser?.close();
  const status = await host?.stop();
  await files?.close();
  temp.remove();
  assert.equal(status, 0, `mev-app --serve ended with ${status}: ${host?.stderr()}`);
});

async function openDemo(address, viewport) {
  const opened = await browser.context.newPage();
  opened.setDefaultTimeout(waitLimitMs);
  if (viewport) await opened.setViewportSize(viewport);
  await opened.goto(address);
  await opened.locator('#status[data-state="connected"]').waitFor();
  return opened;
}

const documents = (name) => join(container, 'Documents', name);
const put = (name, text) => {
  mkdirSync(join(documents(name), '..'), { recursive: true });
  writeFileSync(documents(name), text);
};
const read = (name) => readFileSync(documents(name), 'utf8');
const row = (name, on = page) => on.locator(`#listing tr[data-name="${name}"]`);
const editorText = () => page.locator('#editor').inputValue();

/** Answers the page's question dialog, checking its text first. */
async function answer(choice, question, on = page) {
  await on.locator('#ask').waitFor();
  if (question) assert.match(await on.locator('#ask-text').textContent(), question);
  await on.click(choice === 'yes' ? '#ask-yes' : '#ask-no');
  await on.locator('#ask').waitFor({ state: 'hidden' });
}

async function openInEditor(name) {
  await page.click('#refresh');
  await row(name).locator('td.name button').click();
  await page.locator('#editor-path', { hasText: new RegExp(`^${name}$`) }).waitFor();
}

async function typeInEditor(text) {
  await page.locator('#editor').press('End');
  await page.keyboard.type(text);
  await page.locator('#save-status[data-state="edited"]').waitFor();
}

test('an unsaved edit is dropped only when the user lets it go; a rename takes it along', async () => {
  put('a.txt', 'A');
  put('b.txt', 'B');
  await openInEditor('a.txt');
  await typeInEditor(' typed');

  const discard = /^Discard the unsaved changes to “a\.txt”\?$/;
  const actions = [
    ['another file', () => row('b.txt').locator('td.name button').click()],
    ['Reload', () => page.click('#reload')],
    ['the directory', () => page.selectOption('#directory', 'CACHE')],
    ['Append', async () => {
      await page.fill('#append-text', 'more');
      await page.click('#append');
    }],
    ['New file', async () => {
      await page.fill('#new-name', 'c.txt');
      await page.click('#new-file');
    }],
  ];
  for (const [what, act] of actions) {
    await act();
    await answer('no', discard);
    assert.equal(await editorText(), 'A typed', what);
    assert.equal(await page.locator('#editor-path').textContent(), 'a.txt', what);
  }
  assert.equal(await page.locator('#directory').inputValue(), 'DOCUMENTS');
  assert.equal(read('a.txt'), 'A');
  assert.equal(existsSync(documents('c.txt')), false);
  await page.fill('#append-text', '');

  // The open file renamed: the editor follows it, edit and all.
  await row('a.txt').getByText('Move').click();
  await page.fill('#op-to', 'renamed.txt');
  await page.click('#rename');
  await row('renamed.txt').waitFor();
  assert.equal(await page.locator('#editor-path').textContent(), 'renamed.txt');
  assert.equal(await editorText(), 'A typed');
  await page.click('#save');
  await page.locator('#save-status[data-state="saved"]').waitFor();
  assert.equal(read('renamed.txt'), 'A typed');

  await typeInEditor('!');
  await row('b.txt').locator('td.name button').click();
  await answer('yes', /^Discard the unsaved changes to “renamed\.txt”\?$/);
  await page.waitForFunction(() => document.querySelector('#editor').value === 'B');
  assert.equal(read('renamed.txt'), 'A typed');
});

test('leaving the page (beforeunload) asks while an edit is unsaved, and only then', async () => {
  const tab = await openDemo(host.address);
  await tab.locator('#listing tr[data-name="b.txt"] td.name button').click();
  await tab.locator('#editor-path', { hasText: 'b.txt' }).waitFor();
  await tab.locator('#editor').press('End');
  await tab.keyboard.type('?');

  const asked = tab.waitForEvent('dialog');
  await tab.close({ runBeforeUnload: true });
  const dialog = await asked;
  assert.equal(dialog.type(), 'beforeunload');
  await dialog.dismiss();
  assert.equal(tab.isClosed(), false);
  assert.equal(await tab.locator('#editor').inputValue(), 'B?');

  await tab.click('#save');
  await tab.locator('#save-status[data-state="saved"]').waitFor();
  tab.on('dialog', (unexpected) => assert.fail(`asked again: ${unexpected.type()}`));
  const closed = tab.waitForEvent('close');
  await tab.close({ runBeforeUnload: true });
  await closed;
});

test('Copy, Rename, Download and Import ask before they replace a file, naming an unsaved edit it drops', async () => {
  const starts = [
    ['Copy', async () => {
      await row('src.txt').getByText('Move').click();
      await page.fill('#op-to', 'dest.txt');
      await page.click('#copy');
    }, '“src.txt”'],
    ['Rename', async () => {
      await row('src.txt').getByText('Move').click();
      await page.fill('#op-to', 'dest.txt');
      await page.click('#rename');
    }, '“src.txt”'],
    ['Download', async () => {
      await page.fill('#dl-url', files.url('/new.txt'));
      await page.fill('#dl-path', 'dest.txt');
      await page.selectOption('#dl-directory', 'DOCUMENTS');
      await page.click('#dl-start');
    }, 'the download'],
    // The same file chosen again after a Cancel is taken again.
    ['Import', () => page.setInputFiles('#im-file', { name: 'dest.txt', mimeType: 'text/plain', buffer: Buffer.from('new') }),
     'the imported one'],
  ];
  for (const [what, start, by] of starts) {
    put('src.txt', 'new');
    put('dest.txt', 'old');
    await openInEditor('dest.txt');
    await typeInEditor('-edited');
    const question = new RegExp(`^Replace the file “dest\\.txt” \\(3 B\\) with ${by}\\? Its unsaved changes in the editor are lost\\.$`);

    await start();
    await answer('no', question);
    assert.equal(read('dest.txt'), 'old', what);
    assert.equal(await editorText(), 'old-edited', what);

    await start();
    await answer('yes', question);
    // The editor reads the replaced file again.
    await page.waitForFunction(() => document.querySelector('#editor').value === 'new');
    assert.equal(read('dest.txt'), 'new', what);
    assert.equal(await page.locator('#save-status').textContent(), '', what);
    await page.click('#refresh');
  }
  assert.equal(existsSync(documents('src.txt')), true); // put back after the rename
  assert.equal(await page.locator('#errors li').count(), 0, await page.locator('#errors').textContent());
});

test('Rename and Copy keep a bare name beside the item; a path with "/" starts at the top', async () => {
  put('projects2/a.txt', 'a');
  put('projects2/c.txt', 'c');
  await page.click('#refresh');
  await row('projects2').locator('td.name button').click();
  await page.locator('#cwd', { hasText: '/projects2' }).waitFor();
  for (const [button, item, typed, lands] of [
    ['#rename', 'a.txt', 'b.txt', 'projects2/b.txt'],
    ['#copy', 'b.txt', 'copy.txt', 'projects2/copy.txt'],
    ['#rename', 'c.txt', '/top.txt', 'top.txt'],
    ['#rename', 'b.txt', 'projects2/sub.txt', 'projects2/sub.txt'],
  ]) {
    await row(item).getByText('Move').click();
    await page.fill('#op-to', typed);
    await page.click(button);
    const from = `projects2/${item}`;
    const said = `${button === '#copy' ? 'Copied' : 'Moved'} “${from}” to “${lands}”.`;
    await page.locator('#files-status', { hasText: said }).waitFor();
    assert.equal(existsSync(documents(from)), button === '#copy', typed);
    assert.equal(existsSync(documents(lands)), true, typed);
  }
  await page.click('#up');
});

test('Append adds a line break when asked and says what it appended', async () => {
  put('log.txt', '');
  await openInEditor('log.txt');
  for (const [text, line, content, said] of [
    ['one', true, 'one\n', 'Appended 4 B'],
    ['two', false, 'one\ntwo', 'Appended 3 B'],
    ['', true, 'one\ntwo\n', 'Appended 1 B'],
  ]) {
    await page.fill('#append-text', text);
    await page.setChecked('#append-line', line);
    await page.click('#append');
    await page.locator('#save-status[data-state="appended"]', { hasText: said }).waitFor();
    assert.equal(read('log.txt'), content);
    assert.equal(await editorText(), content);
  }
  await page.uncheck('#append-line');
});

test('a stopped download says truthfully what Resume does', async () => {
  for (const [path, hint, resumedWithRange] of [
    ['/versioned.bin', /^Cancelled; Resume goes on from the [\d.]+ KB received\.$/, true],
    ['/plain.bin', /^Cancelled; Resume goes on from the first byte again: the server named no version/, false],
  ]) {
    const asked = files.requests.length;
    await page.fill('#dl-url', files.url(path));
    await page.fill('#dl-path', `stopped${path}`);
    await page.click('#dl-start');
    await page.waitForFunction(() => document.querySelector('#dl-progress').value > 0);
    await page.click('#dl-cancel');
    await page.locator('#dl-percent', { hasText: 'cancelled' }).waitFor();
    // The result line follows the call's rejection, which may come after the cancel's answer.
    await page.locator('#dl-result', { hasText: hint }).waitFor();
    assert.match(await page.locator('#dl-result').textContent(), hint);

    await page.click('#dl-resume');
    await page.locator('#dl-result', { hasText: 'Saved to' }).waitFor();
    const resumed = files.requests.slice(asked).filter((request) => request.url === path).at(-1);
    assert.equal(Boolean(resumed.headers.range), resumedWithRange, path);
    assert.equal(readFileSync(documents(`stopped${path}`)).length, versionedSize);
  }
});

test('a failed transfer shows the platform\'s description of what went wrong', async () => {
  // The error data as the host sends it, with a description added where it has none.
  const tab = await browser.context.newPage();
  tab.setDefaultTimeout(waitLimitMs);
  const described = [];
  await tab.routeWebSocket(/\/bridge/, (socket) => {
    const server = socket.connectToServer();
    socket.onMessage((message) => server.send(message));
    server.onMessage((text) => {
      const message = JSON.parse(text);
      const data = message.type === 'result' && message.error?.data;
      if (data) {
        data.description ??= 'Could not connect to server';
        described.push(data.description);
      }
      socket.send(JSON.stringify(message));
    });
  });
  await tab.goto(host.address);
  await tab.locator('#status[data-state="connected"]').waitFor();
  // A port that was just free: the connection is refused.
  const closed = await startHttpServer({});
  const refusedUrl = closed.url('/x');
  await closed.close();
  await tab.fill('#dl-url', refusedUrl);
  await tab.fill('#dl-path', 'refused.bin');
  await tab.click('#dl-start');
  const shown = tab.locator('#errors li', { hasText: 'downloadFile' }).locator('[data-field="description"]');
  await shown.waitFor();
  assert.equal(await shown.textContent(), described.at(-1));
  await tab.close();
});

test('on a 400 px screen an action scrolls to what it shows; at 1280 px the listing stays in its panel', async () => {
  // A long listing: what the editor, the details and the errors show lies below it.
  for (let i = 0; i < 30; i += 1) put(`narrow/f${String(i).padStart(2, '0')}.txt`, 'narrow');
  const narrow = await openDemo(host.address, { width: 400, height: 700 });
  await row('narrow', narrow).locator('td.name button').click();
  await row('f29.txt', narrow).waitFor();
  const inView = (selector) => narrow.waitForFunction((shown) => {
    const { top, bottom } = document.querySelector(shown).getBoundingClientRect();
    return top >= 0 && bottom <= window.innerHeight + 1; // less than a pixel's rounding
  }, selector);
  const below = (selector) => narrow.evaluate((shown) =>
    document.querySelector(shown).getBoundingClientRect().top > window.innerHeight, selector);
  for (const [what, act, shown, before] of [
    ['open', () => row('f00.txt', narrow).locator('td.name button').click(), '#editor-path', '#editor-path'],
    ['info', () => row('f00.txt', narrow).getByText('Info').click(), '#details dd[data-key="name"]', '#details'],
    ['error', async () => {
      await narrow.fill('#new-name', 'f00.txt');
      assert.equal(await below('#errors'), true, 'errors after filling the name');
      await narrow.click('#mkdir');
    }, '#errors li', '#errors'],
  ]) {
    await narrow.evaluate(() => window.scrollTo(0, 0));
    assert.equal(await below(before), true, what);
    await act();
    await narrow.locator(shown).first().waitFor();
    await inView(shown);
  }
  await narrow.close();

  await page.setViewportSize({ width: 1280, height: 800 });
  // A folder and a file of some megabytes with its size and time: every column is filled.
  writeFileSync(documents('A-file-with-a-rather-long-name-1280.bin'), Buffer.alloc(1_500_000));
  await page.click('#refresh');
  await row('narrow').waitFor();
  const spill = await page.evaluate(() => {
    const panel = document.querySelector('.panel.files').getBoundingClientRect();
    return [...document.querySelectorAll('#listing button')]
      .filter((button) => button.getBoundingClientRect().right > panel.right).map((button) => button.textContent);
  });
  assert.deepEqual(spill, []);
  assert.equal(await page.locator('.panel.files').evaluate((panel) => panel.scrollWidth <= panel.clientWidth), true);
  await page.setViewportSize({ width: 1360, height: 860 });
});

test('the page answers at localhost too, and a page of another origin is still refused', async () => {
  const local = await openDemo(host.address.replace('127.0.0.1', 'localhost'));
  await row('b.txt', local).waitFor();
  await local.close();

  const other = await browser.context.newPage();
  await other.goto(files.url('/page'));
  const refused = await other.evaluate((bridge) => new Promise((resolve) => {
    const socket = new WebSocket(bridge);
    socket.onopen = () => resolve(false);
    socket.onerror = () => resolve(true);
  }), `${host.origin.replace('http', 'ws')}/bridge?token=${host.token}`);
  assert.equal(refused, true);
  await other.close();
});

test('once the host has gone every action is disabled, a running transfer\'s too', async () => {
  const gone = await startServeHost({ app, cwd: join(temp.path, 'work-2'), container: join(temp.path, 'container-2') });
  const tab = await openDemo(gone.address);
  await tab.fill('#new-name', 'there.txt');
  await tab.click('#new-file');
  await tab.locator('#editor-path', { hasText: 'there.txt' }).waitFor();
  await tab.fill('#dl-url', files.url('/plain.bin'));
  await tab.fill('#dl-path', 'running.bin');
  await tab.click('#dl-start');
  await tab.waitForFunction(() => document.querySelector('#dl-progress').value > 0);

  assert.equal(await gone.stop(), 0);
  await tab.locator('#status[data-state="closed"]').waitFor();
  await tab.locator('#dl-result', { hasText: /Failed|Cancelled/ }).waitFor();
  const enabled = await tab.evaluate(() => [...document.querySelectorAll('main button, main input, main select, main textarea')]
    .filter((control) => !control.disabled && control.id !== 'clear-errors')
    .map((control) => control.id || control.textContent));
  assert.deepEqual(enabled, []);
  await tab.close();
});
