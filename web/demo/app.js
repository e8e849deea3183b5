// The demo: a file manager for the app's sandbox directories and a download and upload form,
// all through the Filesystem and FileTransfer plug-ins. Every rejection is listed with its code.

import {
  Directory, Encoding, FileTransfer, Filesystem, FilesystemErrorCode, bridge,
} from '/mev-client.js';

const $ = (selector) => document.querySelector(selector);

/**
 * Larger files open as a read-only preview of their first PREVIEW_BYTES: a textarea lays out all
 * of its lines at once (about 0.3 s per MiB of 80-column text, ten times that for very short
 * lines), and the page is frozen meanwhile.
 */
const EDIT_LIMIT = 2 * 1024 * 1024;
const PREVIEW_BYTES = 1024 * 1024;
/** Characters per block of the preview; the browser skips the blocks out of view. */
const PREVIEW_BLOCK = 16 * 1024;

const state = {
  directory: Directory.Documents,
  cwd: '', // relative to the directory, no leading or trailing "/"
  missing: false, // the folder shown does not exist yet ("readdir" found nothing there)
  openFile: null, // relative path of the file in the editor
  moving: null, // relative path of the item in the move form
  listing: 0, // number of the latest listing asked for: an older answer arriving late is dropped
  opening: 0, // the same for the file opened in the editor
};

const join = (...parts) => parts.filter((part) => part !== '').join('/');
const parentOf = (path) => path.split('/').slice(0, -1).join('/');
const at = (path) => ({ path, directory: state.directory });
const quoted = (path) => `“${path}”`;

// ---- Errors -----------------------------------------------------------------------------------

function excerpt(text, limit = 200) {
  const flat = String(text).replace(/\s+/g, ' ').trim();
  return flat.length > limit ? `${flat.slice(0, limit)}…` : flat;
}

function detail(field, text) {
  const span = document.createElement('span');
  span.className = 'detail';
  span.dataset.field = field;
  span.textContent = text;
  return span;
}

/** What a transfer failure's error data says, beside a message that is often generic. */
function errorDetails(error) {
  const data = error?.data;
  if (!data || typeof data !== 'object') return [];
  const details = [];
  if (data.message && data.message !== error.message) details.push(detail('message', data.message));
  if (data.httpStatus !== undefined) details.push(detail('httpStatus', `HTTP ${data.httpStatus}`));
  if (data.body) details.push(detail('body', `“${excerpt(data.body)}”`));
  if (data.exception) details.push(detail('exception', data.exception));
  return details;
}

function showError(action, error) {
  const item = document.createElement('li');
  item.dataset.code = error?.code ?? '';
  const code = document.createElement('code');
  code.textContent = error?.code ?? 'no code';
  item.append(code, ` ${action}: ${error?.message ?? error}`);
  const details = errorDetails(error);
  if (details.length > 0) {
    const line = document.createElement('div');
    line.className = 'error-data';
    line.append(...details);
    item.append(line);
  }
  $('#errors').prepend(item);
  $('#clear-errors').hidden = false;
}

function clearErrors() {
  $('#errors').replaceChildren();
  $('#clear-errors').hidden = true;
}

/** Runs an action; a rejection is shown and ends it. */
async function attempt(action, work) {
  try {
    return await work();
  } catch (error) {
    showError(action, error);
    return undefined;
  }
}

// ---- Asking -----------------------------------------------------------------------------------

/** Asks in the page's own dialog; resolves true when `yes` is chosen, false on Cancel or Escape. */
function ask(question, yes) {
  const dialog = $('#ask');
  if (dialog.open) return Promise.resolve(false);
  $('#ask-text').textContent = question;
  $('#ask-yes').textContent = yes;
  dialog.returnValue = '';
  dialog.showModal();
  return new Promise((resolve) => {
    dialog.addEventListener('close', () => resolve(dialog.returnValue === 'yes'), { once: true });
  });
}

// ---- Listing ----------------------------------------------------------------------------------

const formatSize = (bytes) =>
  bytes < 1024 ? `${bytes} B` : bytes < 1 << 20 ? `${(bytes / 1024).toFixed(1)} KB` : `${(bytes / (1 << 20)).toFixed(1)} MB`;
const formatTime = (ms) =>
  ms ? new Date(ms).toLocaleString([], { dateStyle: 'short', timeStyle: 'short' }) : '—';

function linkButton(label, onClick, danger = false) {
  const button = document.createElement('button');
  button.type = 'button';
  button.className = danger ? 'link danger' : 'link';
  button.textContent = label;
  button.addEventListener('click', onClick);
  return button;
}

function cell(className, text) {
  const td = document.createElement('td');
  if (className) td.className = className;
  if (text !== undefined) td.textContent = text;
  return td;
}

function row(file) {
  const path = join(state.cwd, file.name);
  const tr = document.createElement('tr');
  tr.className = file.type;
  tr.dataset.name = file.name;
  const name = cell('name');
  name.append(linkButton(file.name, () => (file.type === 'directory' ? enter(path) : openFile(path))));
  const actions = cell('actions');
  actions.append(
    linkButton('Info', () => showDetails(path)),
    linkButton('Move', () => startMove(path)),
    linkButton('Delete', () => remove(path, file.type), true),
  );
  tr.append(name, cell('col-type', file.type), cell('num', file.type === 'file' ? formatSize(file.size) : ''),
            cell('col-mtime', formatTime(file.mtime)), actions);
  tr.classList.toggle('selected', path === state.openFile);
  return tr;
}

/** Reads the folder: its files, or `missing` when it does not exist yet, or `failed`. */
async function readFolder() {
  try {
    const { files } = await Filesystem.readdir(at(state.cwd));
    return { files };
  } catch (error) {
    if (error?.code === FilesystemErrorCode.FileNotFound) return { files: [], missing: true };
    showError('readdir', error);
    return { files: [], failed: true };
  }
}

const EMPTY_NOTES = {
  empty: 'This folder is empty.',
  missing: 'This folder does not exist yet; it is made when something is written into it.',
  failed: 'This folder could not be listed (see Errors).',
};

async function refresh() {
  const listing = ++state.listing;
  $('#cwd').textContent = `/${state.cwd}`;
  $('#up').disabled = state.cwd === '';
  const folder = await readFolder();
  if (listing !== state.listing) return;
  state.missing = Boolean(folder.missing);
  const files = [...folder.files].sort(
    (a, b) => (a.type === b.type ? a.name.localeCompare(b.name) : a.type === 'directory' ? -1 : 1));
  $('#listing tbody').replaceChildren(...files.map(row));
  const note = folder.failed ? 'failed' : folder.missing ? 'missing' : files.length === 0 ? 'empty' : null;
  $('#empty').hidden = note === null;
  $('#empty').dataset.state = note ?? '';
  $('#empty').textContent = note ? EMPTY_NOTES[note] : '';
}

function enter(path) {
  state.cwd = path;
  refresh();
}

async function countItems(path) {
  const { files } = await Filesystem.readdir(at(path));
  const inner = await Promise.all(
    files.map((file) => (file.type === 'directory' ? countItems(join(path, file.name)) : 0)));
  return inner.reduce((sum, count) => sum + count, files.length);
}

const items = (count) => (count === 1 ? '1 item' : `${count} items`);

async function deleteQuestion(path, type, recursive) {
  if (type !== 'directory') return `Delete the file ${quoted(path)}?`;
  if (!recursive) return `Delete the folder ${quoted(path)}? Without “recursive” only an empty folder is deleted.`;
  const count = await countItems(path);
  if (count === 0) return `Delete the empty folder ${quoted(path)}?`;
  return `Delete the folder ${quoted(path)} and the ${items(count)} in it?`;
}

async function remove(path, type) {
  const recursive = $('#recursive').checked;
  const question = await attempt('readdir', () => deleteQuestion(path, type, recursive));
  if (!question || !(await ask(question, 'Delete'))) return;
  const done = await attempt(type === 'directory' ? 'rmdir' : 'deleteFile', async () => {
    if (type === 'directory') await Filesystem.rmdir({ ...at(path), recursive });
    else await Filesystem.deleteFile(at(path));
    return true;
  });
  const open = state.openFile;
  if (done && open && (open === path || open.startsWith(`${path}/`))) closeEditor();
  refresh();
}

async function showDetails(path) {
  const info = await attempt('stat', () => Filesystem.stat(at(path)));
  if (!info) return;
  const details = $('#details');
  details.replaceChildren();
  const entries = [
    ['name', info.name], ['type', info.type], ['size', `${info.size} bytes`],
    ['created', formatTime(info.ctime)], ['modified', formatTime(info.mtime)], ['uri', info.uri],
  ];
  for (const [key, value] of entries) {
    const dt = document.createElement('dt');
    dt.textContent = key;
    const dd = document.createElement('dd');
    dd.textContent = value;
    dd.dataset.key = key;
    details.append(dt, dd);
  }
}

// ---- Create, move, copy -----------------------------------------------------------------------

/** Writes into a folder that does not exist yet make it, and its parents. */
const writeRecursively = () =>
  $('#recursive').checked || state.missing || state.directory === Directory.LibraryNoCloud;

/** The item at `path`, or null when there is none (or it cannot be seen: the write then says why). */
async function existingItem(path) {
  try {
    return await Filesystem.stat(at(path));
  } catch {
    return null;
  }
}

async function createFile() {
  const name = $('#new-name').value.trim();
  if (!name) return;
  const path = join(state.cwd, name);
  const existing = await existingItem(path);
  if (existing?.type === 'file') {
    const question = `Replace the file ${quoted(path)} (${formatSize(existing.size)}) with an empty one?`;
    if (!(await ask(question, 'Replace'))) return;
  }
  const written = await attempt('writeFile', () =>
    Filesystem.writeFile({ ...at(path), data: '', encoding: Encoding.UTF8, recursive: writeRecursively() }));
  if (!written) return;
  $('#new-name').value = '';
  await refresh();
  openFile(path);
}

async function createFolder() {
  const name = $('#new-name').value.trim();
  if (!name) return;
  const made = await attempt('mkdir', async () => {
    await Filesystem.mkdir({ ...at(join(state.cwd, name)), recursive: writeRecursively() });
    return true;
  });
  if (made) $('#new-name').value = '';
  refresh();
}

function startMove(path) {
  state.moving = path;
  $('#op-from').textContent = path;
  $('#op-to').value = path;
  $('#move-form').hidden = false;
  $('#op-to').focus();
}

function endMove() {
  state.moving = null;
  $('#move-form').hidden = true;
}

async function moveOrCopy(method) {
  if (!state.moving) return;
  const options = {
    from: state.moving,
    to: $('#op-to').value.trim(),
    directory: state.directory,
    toDirectory: $('#op-to-directory').value || undefined,
  };
  if (!options.to) return;
  const done = await attempt(method, async () => {
    await Filesystem[method](options);
    return true;
  });
  if (!done) return;
  if (method === 'rename' && state.openFile === options.from) closeEditor();
  endMove();
  refresh();
}

// ---- Editor -----------------------------------------------------------------------------------

function setEditor({ editable, open }) {
  $('#editor').disabled = !editable;
  for (const id of ['#save', '#append-text', '#append']) $(id).disabled = !editable;
  $('#reload').disabled = !open;
}

/** Shows the text in blocks cut after a line end where there is one, so that lines stay whole. */
function showPreview(text) {
  const blocks = [];
  for (let start = 0; start < text.length;) {
    let end = Math.min(text.length, start + PREVIEW_BLOCK);
    const lineEnd = text.lastIndexOf('\n', end - 1);
    if (end < text.length && lineEnd >= start) end = lineEnd + 1;
    const block = document.createElement('div');
    block.textContent = text.slice(start, end);
    blocks.push(block);
    start = end;
  }
  $('#preview').replaceChildren(...blocks);
}

function showText(file) {
  $('#editor').hidden = file.preview;
  $('#preview').hidden = !file.preview;
  $('#editor').value = file.preview ? '' : file.text;
  if (file.preview) showPreview(file.text);
  else $('#preview').replaceChildren();
}

function setSaveStatus(text, status = '') {
  $('#save-status').textContent = text;
  $('#save-status').dataset.state = status;
}

const mebibytes = (bytes) => `${bytes / (1 << 20)} MiB`;

function decodeUtf8(base64) {
  const binary = atob(base64);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  // "stream": a character cut off by the end of the preview is left out, not shown as "�".
  return new TextDecoder().decode(bytes, { stream: true });
}

/** The file's text, or the first PREVIEW_BYTES of it (a ranged read) when it is too large. */
async function readForEditor(path) {
  const info = await Filesystem.stat(at(path));
  if (info.size <= EDIT_LIMIT) {
    const { data } = await Filesystem.readFile({ ...at(path), encoding: Encoding.UTF8 });
    return { text: data, size: info.size, preview: false };
  }
  const { data } = await Filesystem.readFile({ ...at(path), offset: 0, length: PREVIEW_BYTES });
  return { text: decodeUtf8(data), size: info.size, preview: true };
}

async function openFile(path) {
  const opening = ++state.opening;
  const file = await attempt('readFile', () => readForEditor(path));
  if (!file || opening !== state.opening) return;
  state.openFile = path;
  $('#editor-path').textContent = path;
  $('#editor-path').classList.remove('muted');
  showText(file);
  $('#editor-note').hidden = !file.preview;
  $('#editor-note').textContent = file.preview
    ? `Preview of the first ${mebibytes(PREVIEW_BYTES)} of ${formatSize(file.size)} (${file.size} bytes): ` +
      `files above ${mebibytes(EDIT_LIMIT)} open read-only here.`
    : '';
  setEditor({ editable: !file.preview, open: true });
  setSaveStatus('');
  for (const tr of document.querySelectorAll('#listing tbody tr')) {
    tr.classList.toggle('selected', join(state.cwd, tr.dataset.name ?? '') === path);
  }
}

function closeEditor() {
  state.openFile = null;
  state.opening += 1;
  $('#editor-path').textContent = 'none open';
  $('#editor-path').classList.add('muted');
  showText({ text: '', preview: false });
  $('#editor-note').hidden = true;
  setEditor({ editable: false, open: false });
  setSaveStatus('');
}

async function save() {
  if (!state.openFile) return;
  const data = $('#editor').value;
  const saved = await attempt('writeFile', () =>
    Filesystem.writeFile({ ...at(state.openFile), data, encoding: Encoding.UTF8 }));
  if (!saved) {
    setSaveStatus('Not saved (see Errors).', 'failed');
    return;
  }
  const bytes = new TextEncoder().encode(data).length;
  setSaveStatus(`Saved ${formatSize(bytes)} at ${new Date().toLocaleTimeString()}.`, 'saved');
  refresh();
}

async function append() {
  if (!state.openFile || $('#append-text').disabled) return;
  const text = $('#append-text').value;
  const done = await attempt('appendFile', async () => {
    await Filesystem.appendFile({ ...at(state.openFile), data: text, encoding: Encoding.UTF8 });
    return true;
  });
  if (!done) return;
  $('#append-text').value = '';
  await openFile(state.openFile);
  refresh();
}

// ---- Transfers --------------------------------------------------------------------------------

// The form of the running transfer of each type ("download", "upload"): each form runs one
// transfer at a time, so events are matched by type, whatever form of its URL the host reports.
const transfers = new Map();

function showProgress(prefix, bytes, total) {
  const percent = total > 0 ? Math.min(100, Math.round((bytes / total) * 100)) : 0;
  $(`#${prefix}-progress`).value = percent;
  $(`#${prefix}-percent`).textContent = total > 0 ? `${percent}%` : `${formatSize(bytes)}`;
}

function onProgress(event) {
  const prefix = transfers.get(event.type);
  if (prefix) showProgress(prefix, event.bytes, event.lengthComputable ? event.contentLength : 0);
}

/** A failed transfer's bar goes back to empty: however far the bytes went, nothing arrived. */
function showFailure(prefix, error) {
  $(`#${prefix}-progress`).value = 0;
  $(`#${prefix}-percent`).textContent = 'failed';
  const status = error?.data?.httpStatus;
  $(`#${prefix}-result`).textContent = status !== undefined ? `Failed: HTTP ${status} (see Errors).` : 'Failed (see Errors).';
}

// ---- Cancel and resume of a transfer --------------------------------------------------------

// The abort controller of each form's running transfer, and whether a stopped one may go on.
const stoppers = new Map();

function setStoppable(prefix, running) {
  $(`#${prefix}-cancel`).disabled = !running;
  if (running) $(`#${prefix}-resume`).disabled = true;
}

function cancelTransfer(prefix) {
  stoppers.get(prefix)?.abort();
}

/** A signal for the form's new transfer; Cancel aborts it. */
function stopSignal(prefix) {
  const controller = new AbortController();
  stoppers.set(prefix, controller);
  setStoppable(prefix, true);
  return controller.signal;
}

/** A cancelled transfer is no error: its bar shows where it stopped, and Resume goes on. */
function showCancelled(prefix) {
  $(`#${prefix}-percent`).textContent = 'cancelled';
  $(`#${prefix}-result`).textContent = prefix === 'dl'
    ? 'Cancelled; Resume goes on from the bytes received.'
    : 'Cancelled; Resume sends the file again.';
  $(`#${prefix}-resume`).disabled = false;
}

async function transfer(prefix, type, work) {
  if (transfers.has(type)) return;
  const button = $(`#${prefix}-start`);
  button.disabled = true;
  showProgress(prefix, 0, 1);
  $(`#${prefix}-result`).textContent = 'Working…';
  const url = $(`#${prefix}-url`).value.trim();
  transfers.set(type, prefix);
  try {
    const file = $(`#${prefix}-path`).value.trim();
    const { uri } = await Filesystem.getUri({ path: file, directory: $(`#${prefix}-directory`).value });
    $(`#${prefix}-result`).textContent = await work(url, uri, stopSignal(prefix));
  } catch (error) {
    if (error?.name === 'AbortError') {
      showCancelled(prefix);
    } else {
      showError(type === 'download' ? 'downloadFile' : 'uploadFile', error);
      showFailure(prefix, error);
      // A download that failed on the way keeps its bytes too.
      $(`#${prefix}-resume`).disabled = prefix !== 'dl';
    }
  } finally {
    transfers.delete(type);
    stoppers.delete(prefix);
    setStoppable(prefix, false);
    button.disabled = false;
  }
  refresh();
}

function download() {
  transfer('dl', 'download', async (url, path, signal) => {
    // Kept on a cancel or a failure, so that Resume (or Download again) goes on from there.
    const result = await FileTransfer.downloadFile({ url, path, progress: true, resume: true, signal });
    return `Saved to ${result.path}`;
  });
}

function upload() {
  transfer('ul', 'upload', async (url, path, signal) => {
    const fileKey = $('#ul-filekey').value.trim() || 'file';
    const result = await FileTransfer.uploadFile({ url, path, progress: true, fileKey, signal });
    return `HTTP ${result.responseCode}, ${result.bytesSent} bytes sent`;
  });
}

// ---- Import -----------------------------------------------------------------------------------

/**
 * Writes a file chosen on this computer into the folder shown, in pieces through one file handle
 * (Filesystem.writeBlob), so that a large file is never one message; the bar follows the pieces.
 */
async function importFile(file) {
  const path = join(state.cwd, file.name);
  const existing = await existingItem(path);
  if (existing?.type === 'file') {
    const question = `Replace the file ${quoted(path)} (${formatSize(existing.size)}) with the imported one?`;
    if (!(await ask(question, 'Replace'))) return;
  }
  $('#im-start').disabled = true;
  $('#im-result').textContent = `Importing ${file.name}…`;
  try {
    await Filesystem.writeBlob(file, {
      ...at(path), recursive: writeRecursively(), onProgress: ({ bytes, total }) => showProgress('im', bytes, total),
    });
    showProgress('im', 1, 1);
    $('#im-result').textContent = `Imported ${quoted(path)} (${formatSize(file.size)}).`;
  } catch (error) {
    showError('writeBlob', error);
    showFailure('im', error);
  } finally {
    $('#im-start').disabled = false;
    $('#im-file').value = '';
  }
  refresh();
}

// ---- Connection -------------------------------------------------------------------------------

function showConnection(connection, text, notice = '') {
  const status = $('#status');
  status.dataset.state = connection;
  status.textContent = text;
  $('#notice').textContent = notice;
  $('#notice').hidden = notice === '';
}

const printedAddress = () => `${location.origin}/?token=…`;

function showWithoutToken() {
  showConnection('failed', 'Not connected',
                 'This page was opened without its token. Open the address that mev-app printed when it ' +
                 `started (${printedAddress()}); the token changes at every start.`);
}

function showClosed() {
  if ($('#status').dataset.state !== 'connected') return;
  showConnection('closed', 'Disconnected',
                 'The connection to mev-app has ended: the host has stopped. Start it again and open the ' +
                 `address it prints (${printedAddress()}).`);
}

// ---- Start ------------------------------------------------------------------------------------

/** Runs `action` on a form's submission (Enter in one of its fields, or its submit button). */
function onSubmit(selector, action) {
  $(selector).addEventListener('submit', (event) => {
    event.preventDefault();
    action();
  });
}

function wire() {
  // No form of this page may navigate: the page would lose its token and its connection.
  document.addEventListener('submit', (event) => event.preventDefault(), true);
  $('#directory').addEventListener('change', (event) => {
    state.directory = event.target.value;
    state.cwd = '';
    closeEditor();
    endMove();
    refresh();
  });
  $('#up').addEventListener('click', () => enter(parentOf(state.cwd)));
  $('#refresh').addEventListener('click', refresh);
  onSubmit('#create-form', createFile);
  $('#mkdir').addEventListener('click', createFolder);
  onSubmit('#move-form', () => moveOrCopy('rename'));
  $('#copy').addEventListener('click', () => moveOrCopy('copy'));
  $('#move-cancel').addEventListener('click', endMove);
  $('#save').addEventListener('click', save);
  $('#editor').addEventListener('input', () => setSaveStatus('Edited, not saved.', 'edited'));
  onSubmit('#append-form', append);
  $('#reload').addEventListener('click', () => openFile(state.openFile));
  onSubmit('#download-form', download);
  onSubmit('#upload-form', upload);
  $('#im-start').addEventListener('click', () => $('#im-file').click());
  $('#im-file').addEventListener('change', (event) => {
    const [file] = event.target.files;
    if (file) importFile(file);
  });
  $('#dl-cancel').addEventListener('click', () => cancelTransfer('dl'));
  $('#dl-resume').addEventListener('click', download);
  $('#ul-cancel').addEventListener('click', () => cancelTransfer('ul'));
  $('#ul-resume').addEventListener('click', upload);
  $('#clear-errors').addEventListener('click', clearErrors);
  $('#ask-yes').addEventListener('click', () => $('#ask').close('yes'));
  $('#ask-no').addEventListener('click', () => $('#ask').close('no'));
}

async function start() {
  wire();
  if (!new URLSearchParams(location.search).get('token')) {
    showWithoutToken();
    return;
  }
  const client = bridge();
  client.onClose(showClosed);
  FileTransfer.addListener('progress', onProgress);
  try {
    const ready = await client.ready();
    showConnection('connected', `Connected · ${ready.container}`);
    $('#status').title = ready.plugins.map((plugin) => plugin.pluginId).join(', ');
  } catch (error) {
    showConnection('failed', 'Not connected',
                   `mev-app refused this page or could not be reached. Open the address it printed (${printedAddress()}).`);
    showError('connect', error);
    return;
  }
  refresh();
}

start();
