// The demo: a file manager for the app's sandbox directories (a live folder, archives unpacked
// and packed) and a download and upload form, all through the Filesystem and FileTransfer
// plug-ins. Every rejection is listed with its code.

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
  edited: false, // the editor holds text typed since the file was opened or saved
  online: true, // the host is there: once it has gone, no action can do anything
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

/**
 * Scrolls `element` into view when it is not: on a narrow screen the panels stack, and what an
 * action shows (the editor, the details, an error) would otherwise appear below the fold.
 */
function reveal(element, block = 'nearest') {
  const { top, bottom } = element.getBoundingClientRect();
  if (top < 0 || bottom > window.innerHeight + 1) element.scrollIntoView({ block });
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
  if (data.description) details.push(detail('description', data.description));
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
  reveal(item);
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

const isOpen = (path, directory = state.directory) => path === state.openFile && directory === state.directory;

/** Whether the editor's text may be dropped: it holds no unsaved edit, or the user lets it go. */
function mayDiscardEdit() {
  if (!state.edited) return Promise.resolve(true);
  return ask(`Discard the unsaved changes to ${quoted(state.openFile)}?`, 'Discard');
}

/** Asks before `path` (an existing file) is replaced by `what`; names an unsaved edit it would drop. */
function mayReplace(path, directory, existing, what) {
  const unsaved = isOpen(path, directory) && state.edited ? ' Its unsaved changes in the editor are lost.' : '';
  return ask(`Replace the file ${quoted(path)} (${formatSize(existing.size)}) with ${what}?${unsaved}`, 'Replace');
}

/** The editor shows a file that was just replaced on disk: it reads it again. */
function reopenIfReplaced(path, directory) {
  if (isOpen(path, directory)) openFile(path);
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
  name.append(linkButton(file.name, () => (file.type === 'directory' ? enter(path) : openAnother(path))));
  const actions = cell('actions');
  actions.append(
    linkButton('Info', () => showDetails(path)),
    linkButton('Move', () => startMove(path)),
    linkButton('Delete', () => remove(path, file.type), true),
  );
  tr.append(name, cell('col-type', file.type), cell('num', file.type === 'file' ? formatSize(file.size) : ''),
            cell('col-mtime', formatTime(file.mtime)), actions);
  tr.classList.toggle('selected', path === state.openFile);
  for (const button of tr.querySelectorAll('button')) button.disabled = !state.online;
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
  if (!state.online) return;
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
  followLive();
}

// ---- Live folder: listed again on every "fileChange" of its watch -----------------------------

const live = { watchId: null, folder: null, following: Promise.resolve() };

async function stopLive() {
  const { watchId } = live;
  live.watchId = null;
  live.folder = null;
  if (watchId) await Filesystem.unwatch({ watchId }).catch(() => {});
}

/** Watches the folder shown while "live" is checked; one watch at a time, the latest folder's. */
function followLive() {
  live.following = live.following.then(async () => {
    const wanted = $('#live').checked && state.online ? `${state.directory}/${state.cwd}` : null;
    if (wanted === live.folder) return;
    await stopLive();
    if (!wanted) return;
    try {
      const { watchId } = await Filesystem.watch(at(state.cwd));
      live.watchId = watchId;
      live.folder = wanted;
    } catch (error) {
      if (error?.code !== FilesystemErrorCode.FileNotFound) showError('watch', error);
      $('#live').checked = false;
    }
  });
}

function onFileChange(event) {
  if (event.watchId !== live.watchId) return;
  if (event.ended) {
    live.watchId = null;
    live.folder = null;
    $('#live').checked = false;
  }
  refresh();
}

// ---- Archives: unpacked and packed with progress -------------------------------------------

let archiveJob = 0;
const archiveIdPrefix = `demo-${Math.random().toString(36).slice(2, 8)}-`;

function onArchiveProgress(event) {
  if (event.id !== state.archiveId) return;
  const percent = event.totalBytes > 0 ? Math.floor((event.bytes * 100) / event.totalBytes) : 0;
  $('#ar-progress').value = percent;
  $('#ar-percent').textContent = `${percent}%`;
  $('#ar-result').textContent = `${event.entries} entries, ${formatSize(event.bytes)}`;
}

async function runArchive(method) {
  const id = `${archiveIdPrefix}${++archiveJob}`;
  state.archiveId = id;
  const options = { ...at(join(state.cwd, $('#ar-path').value.trim())),
    to: join(state.cwd, $('#ar-to').value.trim()), overwrite: $('#ar-overwrite').checked, id };
  if (method === 'compress') options.format = $('#ar-format').value;
  $('#ar-progress').value = 0;
  $('#ar-percent').textContent = '0%';
  $('#ar-result').textContent = method === 'extract' ? 'Unpacking…' : 'Packing…';
  $('#ar-cancel').disabled = false;
  try {
    const { entries, bytes } = await Filesystem[method](options);
    $('#ar-progress').value = 100;
    $('#ar-percent').textContent = '100%';
    $('#ar-result').textContent = method === 'extract'
      ? `Unpacked ${items(entries)}, ${formatSize(bytes)}.`
      : `Packed ${items(entries)} into ${formatSize(bytes)}.`;
  } catch (error) {
    $('#ar-result').textContent = error?.code === FilesystemErrorCode.OperationCancelled ? 'Cancelled.' : 'Failed (see Errors).';
    if (error?.code !== FilesystemErrorCode.OperationCancelled) showError(method, error);
  } finally {
    if (state.archiveId === id) $('#ar-cancel').disabled = true;
    refresh();
  }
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
  const open = state.openFile;
  const takesOpenFile = open !== null && within(open, path);
  const unsaved = takesOpenFile && state.edited ? ` The unsaved changes to ${quoted(open)} are lost.` : '';
  if (!question || !(await ask(question + unsaved, 'Delete'))) return;
  const done = await attempt(type === 'directory' ? 'rmdir' : 'deleteFile', async () => {
    if (type === 'directory') await Filesystem.rmdir({ ...at(path), recursive });
    else await Filesystem.deleteFile(at(path));
    return true;
  });
  if (done && takesOpenFile) closeEditor();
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
  reveal(details);
}

// ---- Create, move, copy -----------------------------------------------------------------------

/** Writes into a folder that does not exist yet make it, and its parents. */
const writeRecursively = () =>
  $('#recursive').checked || state.missing || state.directory === Directory.LibraryNoCloud;

/** The item at `path`, or null when there is none (or it cannot be seen: the write then says why). */
async function existingItem(path, directory = state.directory) {
  try {
    return await Filesystem.stat({ path, directory });
  } catch {
    return null;
  }
}

async function createFile() {
  const name = $('#new-name').value.trim();
  if (!name) return;
  const path = join(state.cwd, name);
  // The new file opens in the editor; replacing the open one is asked about below.
  if (!isOpen(path) && !(await mayDiscardEdit())) return;
  const existing = await existingItem(path);
  if (existing?.type === 'file' && !(await mayReplace(path, state.directory, existing, 'an empty one'))) return;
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

function showFilesStatus(text) {
  $('#files-status').textContent = text;
  $('#files-status').hidden = text === '';
}

function startMove(path) {
  state.moving = path;
  $('#op-from').textContent = path;
  $('#op-to').value = path;
  $('#move-form').hidden = false;
  showFilesStatus('');
  $('#op-to').focus();
}

function endMove() {
  state.moving = null;
  $('#move-form').hidden = true;
}

/**
 * Where a move or copy goes: a bare name is a new name beside the item, a path with a "/" is
 * counted from the directory's top (the form starts with the item's own such path), as is any
 * path into another directory.
 */
function destinationOf(from, typed, elsewhere) {
  if (typed.startsWith('/')) return typed.replace(/^\/+/, '');
  return typed.includes('/') || elsewhere ? typed : join(parentOf(from), typed);
}

/** Whether `path` is `item` or lies inside it. */
const within = (path, item) => path === item || path.startsWith(`${item}/`);

/** The editor follows its file (or the folder around it) to its new path in the same directory. */
function followRename(from, to) {
  const open = state.openFile;
  if (!open || !within(open, from)) return;
  state.openFile = to + open.slice(from.length);
  $('#editor-path').textContent = state.openFile;
}

async function moveOrCopy(method) {
  if (!state.moving) return;
  const typed = $('#op-to').value.trim();
  if (!typed) return;
  const from = state.moving;
  const toDirectory = $('#op-to-directory').value || state.directory;
  const elsewhere = toDirectory !== state.directory;
  const to = destinationOf(from, typed, elsewhere);
  const existing = await existingItem(to, toDirectory);
  const replaces = existing?.type === 'file' && to !== from;
  if (replaces && !(await mayReplace(to, toDirectory, existing, quoted(from)))) return;
  const replacesOpen = replaces && isOpen(to, toDirectory);
  // Moved to another directory, the open file leaves the editor, which can follow it only here.
  const takesOpenFile = method === 'rename' && elsewhere && state.openFile && within(state.openFile, from);
  if (takesOpenFile && !(await mayDiscardEdit())) return;
  const options = { from, to, directory: state.directory, toDirectory: $('#op-to-directory').value || undefined };
  const done = await attempt(method, async () => {
    await Filesystem[method](options);
    return true;
  });
  if (!done) return;
  if (takesOpenFile) closeEditor();
  else if (method === 'rename' && !elsewhere) followRename(from, to);
  if (replacesOpen) openFile(to);
  const place = elsewhere ? ` in ${$('#op-to-directory').selectedOptions[0].textContent}` : '';
  showFilesStatus(`${method === 'rename' ? 'Moved' : 'Copied'} ${quoted(from)} to ${quoted(to)}${place}.`);
  endMove();
  refresh();
}

// ---- Editor -----------------------------------------------------------------------------------

function setEditor({ editable, open }) {
  $('#editor').disabled = !editable;
  for (const id of ['#save', '#append-text', '#append-line', '#append']) $(id).disabled = !editable;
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
  state.edited = status === 'edited';
}

const mebibytes = (bytes) => `${bytes / (1 << 20)} MiB`;

/**
 * The file's text, or the first PREVIEW_BYTES of it (a ranged read) when it is too large. The
 * bytes come as bytes and are decoded here; a file that is not UTF-8 is read again as text, so
 * that the host's own error is the one shown.
 */
async function readForEditor(path) {
  const info = await Filesystem.stat(at(path));
  if (info.size <= EDIT_LIMIT) {
    const bytes = await Filesystem.readFileBytes(at(path));
    try {
      return { text: new TextDecoder('utf-8', { fatal: true, ignoreBOM: true }).decode(bytes), size: info.size, preview: false };
    } catch {
      const { data } = await Filesystem.readFile({ ...at(path), encoding: Encoding.UTF8 });
      return { text: data, size: info.size, preview: false };
    }
  }
  const bytes = await Filesystem.readFileBytes({ ...at(path), offset: 0, length: PREVIEW_BYTES });
  // "stream": a character cut off by the end of the preview is left out, not shown as "�".
  return { text: new TextDecoder().decode(bytes, { stream: true }), size: info.size, preview: true };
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
  reveal($('#editor-path').closest('h2'), 'start');
}

/** Opens `path` in the editor (again, for Reload) once an unsaved edit may go. */
async function openAnother(path) {
  if (await mayDiscardEdit()) await openFile(path);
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

/** Appends the text (and a line break when asked for) to the open file, then shows the file again. */
async function append() {
  if (!state.openFile || $('#append-text').disabled) return;
  const text = $('#append-text').value + ($('#append-line').checked ? '\n' : '');
  if (text === '' || !(await mayDiscardEdit())) return;
  const path = state.openFile;
  const done = await attempt('appendFile', async () => {
    await Filesystem.appendFile({ ...at(path), data: text, encoding: Encoding.UTF8 });
    return true;
  });
  if (!done) return;
  $('#append-text').value = '';
  await openFile(path);
  const bytes = new TextEncoder().encode(text).length;
  if (isOpen(path)) setSaveStatus(`Appended ${formatSize(bytes)} at ${new Date().toLocaleTimeString()}.`, 'appended');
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

const hex = (bytes) => [...new Uint8Array(bytes)].map((byte) => byte.toString(16).padStart(2, '0')).join('');

/**
 * How many bytes the host keeps to resume a download to `uri` from, or null when it keeps none.
 * It keeps them only when the server named the file's version (a strong ETag or Last-Modified),
 * as tmp/MEVPartial_<key>.data beside a record (.meta), the key being the first 32 hexadecimal
 * digits of the SHA-256 of the destination's URL.
 */
async function keptBytes(uri) {
  const key = hex(await crypto.subtle.digest('SHA-256', new TextEncoder().encode(uri))).slice(0, 32);
  const kept = (extension) => existingItem(`MEVPartial_${key}.${extension}`, Directory.Temporary);
  const [record, data] = await Promise.all([kept('meta'), kept('data')]);
  return record && data ? data.size : null;
}

/** What Resume of a stopped download does: go on from the bytes kept, or start again. */
async function resumeHint(uri) {
  const bytes = await keptBytes(uri).catch(() => null);
  return bytes
    ? `Resume goes on from the ${formatSize(bytes)} received.`
    : 'Resume goes on from the first byte again: the server named no version of the file (ETag or ' +
      'Last-Modified) to go on from.';
}

/** A cancelled transfer is no error: its bar shows where it stopped, and Resume goes on. */
async function showCancelled(prefix, uri) {
  $(`#${prefix}-percent`).textContent = 'cancelled';
  $(`#${prefix}-result`).textContent = prefix === 'dl'
    ? `Cancelled; ${await resumeHint(uri)}`
    : 'Cancelled; Resume sends the file again.';
  $(`#${prefix}-resume`).disabled = !state.online;
}

async function transfer(prefix, type, work) {
  if (transfers.has(type)) return;
  const button = $(`#${prefix}-start`);
  button.disabled = true;
  showProgress(prefix, 0, 1);
  $(`#${prefix}-result`).textContent = 'Working…';
  const url = $(`#${prefix}-url`).value.trim();
  transfers.set(type, prefix);
  let uri;
  try {
    const file = $(`#${prefix}-path`).value.trim();
    ({ uri } = await Filesystem.getUri({ path: file, directory: $(`#${prefix}-directory`).value }));
    $(`#${prefix}-result`).textContent = await work(url, uri, stopSignal(prefix));
  } catch (error) {
    if (error?.name === 'AbortError') {
      await showCancelled(prefix, uri);
    } else {
      showError(type === 'download' ? 'downloadFile' : 'uploadFile', error);
      showFailure(prefix, error);
      // A download that failed on the way keeps its bytes too.
      $(`#${prefix}-resume`).disabled = prefix !== 'dl' || !state.online;
    }
  } finally {
    transfers.delete(type);
    stoppers.delete(prefix);
    setStoppable(prefix, false);
    button.disabled = !state.online;
  }
  refresh();
}

/** Asks before a download replaces a file; false when it may not. */
async function mayDownloadOver(path, directory) {
  if (!path || transfers.has('download')) return true;
  const existing = await existingItem(path, directory);
  return existing?.type !== 'file' || mayReplace(path, directory, existing, 'the download');
}

async function download() {
  const path = $('#dl-path').value.trim();
  const directory = $('#dl-directory').value;
  if (!(await mayDownloadOver(path, directory))) {
    $('#dl-result').textContent = `Not downloaded: ${quoted(path)} is kept.`;
    return;
  }
  await transfer('dl', 'download', async (url, uri, signal) => {
    // Kept on a cancel or a failure, so that Resume (or Download again) goes on from there.
    const result = await FileTransfer.downloadFile({ url, path: uri, progress: true, resume: true, signal });
    reopenIfReplaced(path, directory);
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

// ---- Background transfers ----------------------------------------------------------------------

let backgroundCount = 0;

/** Starts the download form's file as a transfer of the application, listed below. */
async function downloadInBackground() {
  const url = $('#dl-url').value.trim();
  const path = $('#dl-path').value.trim();
  if (!url || !path) {
    $('#dl-result').textContent = 'A URL and a name to save as are needed.';
    return;
  }
  try {
    const { uri } = await Filesystem.getUri({ path, directory: $('#dl-directory').value });
    const id = `bg-${Date.now().toString(36)}-${++backgroundCount}`;
    $('#dl-result').textContent = `In the background as ${id}.`;
    // The call settles while this page is open; the list shows the transfer in any case.
    FileTransfer.downloadFile({ url, path: uri, id, background: true }).then(
      () => refresh(),
      (error) => { if (error?.name !== 'AbortError') showError('downloadFile', error); });
  } catch (error) {
    showError('downloadFile', error);
  }
  listBackground();
}

function backgroundButton(label, method, id) {
  const button = document.createElement('button');
  button.type = 'button';
  button.className = 'secondary';
  button.textContent = label;
  button.disabled = !state.online;
  button.addEventListener('click', () => {
    FileTransfer[method]({ id }).then(listBackground, (error) => showError(method, error));
  });
  return button;
}

function backgroundRow(transfer) {
  const item = document.createElement('li');
  item.className = 'row wrap';
  item.dataset.id = transfer.id;
  const label = document.createElement('span');
  const size = transfer.total >= 0
    ? `${formatSize(transfer.bytes)} of ${formatSize(transfer.total)}`
    : formatSize(transfer.bytes);
  const failure = transfer.error ? ` · ${transfer.error.message}` : '';
  label.textContent = `${transfer.kind} ${transfer.path.split('/').pop()} · ${transfer.state} · ${size}${failure}`;
  item.append(label);
  const ended = ['done', 'failed', 'cancelled'].includes(transfer.state);
  if (!ended && transfer.state !== 'paused') item.append(backgroundButton('Pause', 'pause', transfer.id));
  if (transfer.state === 'paused') item.append(backgroundButton('Resume', 'resume', transfer.id));
  item.append(backgroundButton('Remove', 'removeTransfer', transfer.id));
  return item;
}

async function listBackground() {
  try {
    const { transfers } = await FileTransfer.listTransfers();
    $('#bg-list').replaceChildren(...transfers.map(backgroundRow));
  } catch (error) {
    showError('listTransfers', error);
  }
}

// A running transfer reports twice a second at most; each report lists them all again.
function onTransferState() {
  listBackground();
}

// ---- Import -----------------------------------------------------------------------------------

/**
 * Writes a file chosen on this computer into the folder shown, in pieces through one file handle
 * (Filesystem.writeBlob), so that a large file is never one message; the bar follows the pieces.
 */
async function importFile(file) {
  const path = join(state.cwd, file.name);
  const existing = await existingItem(path);
  if (existing?.type === 'file' && !(await mayReplace(path, state.directory, existing, 'the imported one'))) return;
  $('#im-start').disabled = true;
  $('#im-result').textContent = `Importing ${file.name}…`;
  try {
    await Filesystem.writeBlob(file, {
      ...at(path), recursive: writeRecursively(), onProgress: ({ bytes, total }) => showProgress('im', bytes, total),
    });
    showProgress('im', 1, 1);
    $('#im-result').textContent = `Imported ${quoted(path)} (${formatSize(file.size)}).`;
    reopenIfReplaced(path, state.directory);
  } catch (error) {
    showError('writeBlob', error);
    showFailure('im', error);
  } finally {
    $('#im-start').disabled = !state.online;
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

/** Without its host the page can do nothing: every action is disabled (Clear of the errors stays). */
function disableActions() {
  state.online = false;
  for (const control of document.querySelectorAll('main button, main input, main select, main textarea')) {
    if (control.id !== 'clear-errors') control.disabled = true;
  }
}

function showWithoutToken() {
  showConnection('failed', 'Not connected',
                 'This page was opened without its token. Open the address that mev-app printed when it ' +
                 `started (${printedAddress()}); the token changes at every start.`);
  disableActions();
}

function showClosed() {
  if ($('#status').dataset.state !== 'connected') return;
  showConnection('closed', 'Disconnected',
                 'The connection to mev-app has ended: the host has stopped. Start it again and open the ' +
                 `address it prints (${printedAddress()}).`);
  disableActions();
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
  $('#directory').addEventListener('change', async (event) => {
    if (!(await mayDiscardEdit())) {
      event.target.value = state.directory;
      return;
    }
    state.directory = event.target.value;
    state.cwd = '';
    closeEditor();
    endMove();
    refresh();
    followLive();
  });
  $('#up').addEventListener('click', () => enter(parentOf(state.cwd)));
  $('#refresh').addEventListener('click', refresh);
  $('#live').addEventListener('change', followLive);
  onSubmit('#archive-form', () => runArchive('extract'));
  $('#ar-compress').addEventListener('click', () => runArchive('compress'));
  $('#ar-cancel').addEventListener('click', () => {
    if (state.archiveId) Filesystem.cancel({ id: state.archiveId }).catch((error) => showError('cancel', error));
  });
  onSubmit('#create-form', createFile);
  $('#mkdir').addEventListener('click', createFolder);
  onSubmit('#move-form', () => moveOrCopy('rename'));
  $('#copy').addEventListener('click', () => moveOrCopy('copy'));
  $('#move-cancel').addEventListener('click', endMove);
  $('#save').addEventListener('click', save);
  $('#editor').addEventListener('input', () => setSaveStatus('Edited, not saved.', 'edited'));
  onSubmit('#append-form', append);
  $('#reload').addEventListener('click', () => openAnother(state.openFile));
  onSubmit('#download-form', download);
  onSubmit('#upload-form', upload);
  $('#im-start').addEventListener('click', () => $('#im-file').click());
  $('#im-file').addEventListener('change', (event) => {
    const [file] = event.target.files;
    // Emptied at once, so that choosing the same file again (after a Cancel too) is a change.
    event.target.value = '';
    if (file) importFile(file);
  });
  $('#dl-cancel').addEventListener('click', () => cancelTransfer('dl'));
  $('#dl-resume').addEventListener('click', download);
  $('#dl-background').addEventListener('click', downloadInBackground);
  $('#ul-cancel').addEventListener('click', () => cancelTransfer('ul'));
  $('#ul-resume').addEventListener('click', upload);
  $('#clear-errors').addEventListener('click', clearErrors);
  $('#ask-yes').addEventListener('click', () => $('#ask').close('yes'));
  $('#ask-no').addEventListener('click', () => $('#ask').close('no'));
  window.addEventListener('beforeunload', (event) => {
    if (!state.edited) return;
    event.preventDefault();
    event.returnValue = ''; // what older browsers need to ask
  });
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
  FileTransfer.addListener('transferState', onTransferState);
  Filesystem.addListener('fileChange', onFileChange);
  Filesystem.addListener('extractProgress', onArchiveProgress);
  Filesystem.addListener('compressProgress', onArchiveProgress);
  try {
    const ready = await client.ready();
    showConnection('connected', `Connected · ${ready.container}`);
    $('#status').title = ready.plugins.map((plugin) => plugin.pluginId).join(', ');
    listBackground();
  } catch (error) {
    showConnection('failed', 'Not connected',
                   `mev-app refused this page or could not be reached. Open the address it printed (${printedAddress()}).`);
    showError('connect', error);
    disableActions();
    return;
  }
  refresh();
}

start();
