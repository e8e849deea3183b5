// The demo: a file manager for the app's sandbox directories and a download and upload form,
// all through the Filesystem and FileTransfer plug-ins. Every rejection is listed with its code.

import { Encoding, FileTransfer, Filesystem, bridge } from '/mev-client.js';

const $ = (selector) => document.querySelector(selector);

const state = {
  directory: 'DOCUMENTS',
  cwd: '', // relative to the directory, no leading or trailing "/"
  openFile: null, // relative path of the file in the editor
  moving: null, // relative path of the item in the move form
};

const join = (...parts) => parts.filter((part) => part !== '').join('/');
const parentOf = (path) => path.split('/').slice(0, -1).join('/');
const at = (path) => ({ path, directory: state.directory });

// ---- Errors -----------------------------------------------------------------------------------

function showError(action, error) {
  const item = document.createElement('li');
  item.dataset.code = error?.code ?? '';
  const code = document.createElement('code');
  code.textContent = error?.code ?? 'no code';
  item.append(code, ` ${action}: ${error?.message ?? error}`);
  const exception = error?.data?.exception;
  if (exception) item.append(` (${exception})`);
  $('#errors').prepend(item);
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

function row(file) {
  const path = join(state.cwd, file.name);
  const tr = document.createElement('tr');
  tr.className = file.type;
  tr.dataset.name = file.name;
  const name = document.createElement('td');
  name.className = 'name';
  name.append(linkButton(file.name, () => (file.type === 'directory' ? enter(path) : openFile(path))));
  const type = document.createElement('td');
  type.textContent = file.type;
  const size = document.createElement('td');
  size.className = 'num';
  size.textContent = file.type === 'file' ? formatSize(file.size) : '';
  const mtime = document.createElement('td');
  mtime.textContent = formatTime(file.mtime);
  const actions = document.createElement('td');
  actions.className = 'actions';
  actions.append(
    linkButton('Info', () => showDetails(path)),
    linkButton('Move', () => startMove(path)),
    linkButton('Delete', () => remove(path, file.type), true),
  );
  tr.append(name, type, size, mtime, actions);
  return tr;
}

async function refresh() {
  $('#cwd').textContent = `/${state.cwd}`;
  $('#up').disabled = state.cwd === '';
  const result = await attempt('readdir', () => Filesystem.readdir(at(state.cwd)));
  const body = $('#listing tbody');
  body.replaceChildren();
  if (!result) return;
  const files = [...result.files].sort(
    (a, b) => (a.type === b.type ? a.name.localeCompare(b.name) : a.type === 'directory' ? -1 : 1));
  for (const file of files) body.append(row(file));
  $('#empty').hidden = files.length > 0;
}

function enter(path) {
  state.cwd = path;
  refresh();
}

async function remove(path, type) {
  const recursive = $('#recursive').checked;
  const done = await attempt(type === 'directory' ? 'rmdir' : 'deleteFile', async () => {
    if (type === 'directory') await Filesystem.rmdir({ ...at(path), recursive });
    else await Filesystem.deleteFile(at(path));
    return true;
  });
  if (done && state.openFile === path) closeEditor();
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

async function createFile(event) {
  event.preventDefault();
  const path = join(state.cwd, $('#new-name').value.trim());
  const recursive = $('#recursive').checked;
  const written = await attempt('writeFile', () =>
    Filesystem.writeFile({ ...at(path), data: '', encoding: Encoding.UTF8, recursive }));
  if (!written) return;
  $('#new-name').value = '';
  await refresh();
  openFile(path);
}

async function createFolder() {
  const name = $('#new-name').value.trim();
  if (!name) return;
  const recursive = $('#recursive').checked;
  const made = await attempt('mkdir', async () => {
    await Filesystem.mkdir({ ...at(join(state.cwd, name)), recursive });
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
  const options = {
    from: state.moving,
    to: $('#op-to').value.trim(),
    directory: state.directory,
    toDirectory: $('#op-to-directory').value || undefined,
  };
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

function setEditorEnabled(enabled) {
  for (const id of ['#editor', '#save', '#append-text', '#append', '#reload']) $(id).disabled = !enabled;
}

async function openFile(path) {
  const result = await attempt('readFile', () => Filesystem.readFile({ ...at(path), encoding: Encoding.UTF8 }));
  if (!result) return;
  state.openFile = path;
  $('#editor-path').textContent = path;
  $('#editor-path').classList.remove('muted');
  $('#editor').value = result.data;
  setEditorEnabled(true);
  for (const tr of document.querySelectorAll('#listing tr')) {
    tr.classList.toggle('selected', join(state.cwd, tr.dataset.name ?? '') === path);
  }
}

function closeEditor() {
  state.openFile = null;
  $('#editor-path').textContent = 'none open';
  $('#editor-path').classList.add('muted');
  $('#editor').value = '';
  setEditorEnabled(false);
}

async function save() {
  const saved = await attempt('writeFile', () =>
    Filesystem.writeFile({ ...at(state.openFile), data: $('#editor').value, encoding: Encoding.UTF8 }));
  if (saved) refresh();
}

async function append() {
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

FileTransfer.addListener('progress', (event) => {
  const prefix = transfers.get(event.type);
  if (prefix) showProgress(prefix, event.bytes, event.lengthComputable ? event.contentLength : 0);
});

async function transfer(prefix, type, work) {
  const button = $(`#${prefix}-start`);
  button.disabled = true;
  showProgress(prefix, 0, 1);
  $(`#${prefix}-result`).textContent = 'Working…';
  const url = $(`#${prefix}-url`).value.trim();
  transfers.set(type, prefix);
  const result = await attempt(type === 'download' ? 'downloadFile' : 'uploadFile', async () => {
    const file = $(`#${prefix}-path`).value.trim();
    const { uri } = await Filesystem.getUri({ path: file, directory: $(`#${prefix}-directory`).value });
    return work(url, uri);
  });
  transfers.delete(type);
  button.disabled = false;
  $(`#${prefix}-result`).textContent = result ? result : 'Failed — see Errors.';
  refresh();
}

function download(event) {
  event.preventDefault();
  transfer('dl', 'download', async (url, path) => {
    const result = await FileTransfer.downloadFile({ url, path, progress: true });
    return `Saved to ${result.path}`;
  });
}

function upload(event) {
  event.preventDefault();
  transfer('ul', 'upload', async (url, path) => {
    const fileKey = $('#ul-filekey').value.trim() || 'file';
    const result = await FileTransfer.uploadFile({ url, path, progress: true, fileKey });
    return `HTTP ${result.responseCode}, ${result.bytesSent} bytes sent`;
  });
}

// ---- Start ------------------------------------------------------------------------------------

function wire() {
  $('#directory').addEventListener('change', (event) => {
    state.directory = event.target.value;
    state.cwd = '';
    closeEditor();
    endMove();
    refresh();
  });
  $('#up').addEventListener('click', () => enter(parentOf(state.cwd)));
  $('#refresh').addEventListener('click', refresh);
  $('#create-form').addEventListener('submit', createFile);
  $('#mkdir').addEventListener('click', createFolder);
  $('#rename').addEventListener('click', () => moveOrCopy('rename'));
  $('#copy').addEventListener('click', () => moveOrCopy('copy'));
  $('#move-cancel').addEventListener('click', endMove);
  $('#save').addEventListener('click', save);
  $('#append').addEventListener('click', append);
  $('#reload').addEventListener('click', () => openFile(state.openFile));
  $('#download-form').addEventListener('submit', download);
  $('#upload-form').addEventListener('submit', upload);
}

async function start() {
  wire();
  const status = $('#status');
  try {
    const ready = await bridge().ready();
    status.dataset.state = 'connected';
    status.textContent = `Connected · ${ready.container}`;
    status.title = ready.plugins.map((plugin) => plugin.pluginId).join(', ');
  } catch (error) {
    status.dataset.state = 'failed';
    status.textContent = 'Not connected';
    showError('connect', error);
    return;
  }
  refresh();
}

start();
