// The JavaScript side of the mev-app bridge: the "Filesystem" and "FileTransfer" plug-ins as
// promise-returning objects.
//
// In a page served by `mev-app --serve` the client connects itself: it opens the WebSocket
// "/bridge?token=T" with the token of the page's own address, at the first call. Other hosts
// (Node.js over `mev-app --stdio`, see mev-node.js) make their own with `createClient(transport)`.
//
//   import { Filesystem, Directory, Encoding } from '/mev-client.js';
//   await Filesystem.writeFile({ path: 'a.txt', directory: Directory.Documents,
//                                data: 'hi', encoding: Encoding.UTF8 });
//   const { data } = await Filesystem.readFile({ path: 'a.txt', directory: Directory.Documents,
//                                                encoding: Encoding.UTF8 });   // data === 'hi'
//
// A rejection is a `BridgeError` (an Error) with `message`, `code` (e.g. "ZT-PLUG-FILE-0008";
// undefined when the host gave none) and `data` (the error data object, or undefined).

/** The directory vocabulary of the Filesystem plug-in. */
export const Directory = Object.freeze({
  Documents: 'DOCUMENTS',
  Data: 'DATA',
  Library: 'LIBRARY',
  LibraryNoCloud: 'LIBRARY_NO_CLOUD',
  Cache: 'CACHE',
  Temporary: 'TEMPORARY',
  External: 'EXTERNAL',
  ExternalCache: 'EXTERNAL_CACHE',
  ExternalStorage: 'EXTERNAL_STORAGE',
});

/** Text encodings; leave `encoding` out to move bytes as base64 text. */
export const Encoding = Object.freeze({
  UTF8: 'utf8',
  ASCII: 'ascii',
  UTF16: 'utf16',
});

/**
 * Passes a text through as an option value unchecked, for words the typed vocabulary does not
 * list (a directory or encoding chosen at run time, an HTTP method such as "PROPFIND"). The host
 * reads an unknown directory as the documents directory and an unknown encoding as utf8.
 */
export function unchecked(text) {
  return String(text);
}

/** Codes of the Filesystem plug-in's rejections ("DOWNLOAD": its older downloadFile). */
export const FilesystemErrorCode = Object.freeze({
  BridgeNotInitialized: 'ZT-PLUG-FILE-0004',
  InvalidInput: 'ZT-PLUG-FILE-0005',
  InvalidPath: 'ZT-PLUG-FILE-0006',
  FileNotFound: 'ZT-PLUG-FILE-0008',
  DirectoryAlreadyExists: 'ZT-PLUG-FILE-0010',
  ParentDirectoryMissing: 'ZT-PLUG-FILE-0011',
  CannotDeleteChildren: 'ZT-PLUG-FILE-0012',
  OperationFailed: 'ZT-PLUG-FILE-0013',
  UnknownFileHandle: 'ZT-PLUG-FILE-0014',
  TooManyOpenFileHandles: 'ZT-PLUG-FILE-0015',
  UnknownWatch: 'ZT-PLUG-FILE-0016',
  TooManyWatches: 'ZT-PLUG-FILE-0017',
  EntryOutsideDestination: 'ZT-PLUG-FILE-0018',
  ArchiveTooLarge: 'ZT-PLUG-FILE-0019',
  DestinationExists: 'ZT-PLUG-FILE-0020',
  OperationCancelled: 'ZT-PLUG-FILE-0021',
  Download: 'DOWNLOAD',
});

/** Codes of the FileTransfer plug-in's rejections; each comes with the error data object. */
export const FileTransferErrorCode = Object.freeze({
  InvalidParameters: 'ZT-PLUG-FLTR-0004',
  InvalidServerUrl: 'ZT-PLUG-FLTR-0005',
  FileDoesNotExist: 'ZT-PLUG-FLTR-0007',
  ConnectionError: 'ZT-PLUG-FLTR-0008',
  NotModified: 'ZT-PLUG-FLTR-0009',
  HttpError: 'ZT-PLUG-FLTR-0010',
  GenericError: 'ZT-PLUG-FLTR-0011',
  Cancelled: 'ZT-PLUG-FLTR-0012',
  ChecksumMismatch: 'ZT-PLUG-FLTR-0013',
  Paused: 'ZT-PLUG-FLTR-0014',
});

/** A rejected call: the host's message, its code and its data. */
export class BridgeError extends Error {
  constructor(message, code, data, underlying) {
    super(message);
    this.name = 'BridgeError';
    this.code = code;
    this.data = data;
    this.underlying = underlying;
  }
}

/** Code of the rejection of calls that were pending when the connection to the host ended. */
export const DISCONNECTED = 'DISCONNECTED';

const FILESYSTEM_METHODS = [
  'readFile', 'writeFile', 'appendFile', 'deleteFile', 'mkdir', 'rmdir', 'readdir', 'getUri',
  'stat', 'rename', 'copy', 'checkPermissions', 'requestPermissions', 'downloadFile',
];
const FILE_TRANSFER_METHODS = ['downloadFile', 'uploadFile', 'cancel', 'listTransfers', 'pause',
  'resume', 'removeTransfer'];
// The file handle, hash and disk space methods of the Filesystem plug-in, and their helpers.
const FILE_HANDLE_METHODS = ['open', 'read', 'write', 'truncate', 'seek', 'close', 'hash',
  'diskSpace'];
const FILE_HANDLE_HELPERS = ['openFile', 'writeBlob'];
// The calls that end soon and touch a file's bytes or its place: the ones a call over HTTP is
// ordered with (a watch, say, is not).
const FILE_CALLS = new Set(['readFile', 'writeFile', 'appendFile', 'deleteFile', 'rename', 'copy',
  'open', 'read', 'write', 'truncate', 'seek', 'close', 'hash']);
// Directory watches, and archives unpacked and packed, of the Filesystem plug-in.
const WATCH_AND_ARCHIVE_METHODS = ['watch', 'unwatch', 'extract', 'compress', 'cancel'];

// ---- Transfers that an AbortSignal stops -----------------------------------------------------

let nextTransferId = 1;
const transferIdPrefix = `mev-${Math.random().toString(36).slice(2, 10)}-`;

function cancelledError(error) {
  if (error instanceof BridgeError && error.code === FileTransferErrorCode.Cancelled) {
    error.name = 'AbortError'; // as fetch's, so `error.name === 'AbortError'` reads the same
  }
  return error;
}

/**
 * A FileTransfer call whose `options.signal` (an AbortSignal) cancels it: aborting calls
 * "cancel" with the call's id (made up here when the caller gave none), and the call then rejects
 * with a BridgeError of code ZT-PLUG-FLTR-0012 named "AbortError". A signal aborted already
 * rejects at once, without a call. The signal itself is not sent.
 */
function abortableTransfer(call, methodName, options) {
  const signal = options?.signal;
  if (!signal) return call('FileTransfer', methodName, options).catch((error) => {
    throw cancelledError(error);
  });
  const { signal: _signal, ...sent } = options;
  if (signal.aborted) {
    return Promise.reject(cancelledError(new BridgeError(
      'The transfer was cancelled.', FileTransferErrorCode.Cancelled,
      { code: FileTransferErrorCode.Cancelled, message: 'The transfer was cancelled.' })));
  }
  sent.id ??= `${transferIdPrefix}${nextTransferId++}`;
  const onAbort = () => {
    call('FileTransfer', 'cancel', { id: sent.id }).catch(() => {});
  };
  signal.addEventListener('abort', onAbort, { once: true });
  return call('FileTransfer', methodName, sent).then(
    (result) => {
      signal.removeEventListener('abort', onAbort);
      return result;
    },
    (error) => {
      signal.removeEventListener('abort', onAbort);
      throw cancelledError(error);
    });
}

/**
 * A bridge client over a transport: `{ open(onMessage, onClose), send(text), close() }`, where
 * `open` returns a promise settled once the transport can send, `onMessage` gets each message
 * text and `onClose` is called once when the transport has ended.
 */
export function createClient(transport) {
  const pending = new Map(); // callbackId => { resolve, reject, onResult }
  const listeners = new Map(); // "pluginId/eventName" => Set of handlers
  const sceneHandlers = new Set();
  const closeHandlers = new Set();
  let nextId = 1;
  let opened = null;
  let closed = false;
  let closeError = null;
  let resolveReady;
  let rejectReady;
  const ready = new Promise((resolve, reject) => {
    resolveReady = resolve;
    rejectReady = reject;
  });
  ready.catch(() => {}); // a page that never asks for `ready` must not see an unhandled rejection

  function connect() {
    if (!opened) {
      opened = Promise.resolve(transport.open(receive, ended));
      opened.catch((error) => ended(error));
    }
    return opened;
  }

  function receive(text) {
    let message;
    try {
      message = typeof text === 'string' ? JSON.parse(text) : messageOfBytes(text);
    } catch {
      return; // not a message of the protocol
    }
    dispatch(message);
  }

  function dispatch(message) {
    switch (message.type) {
      case 'ready':
        resolveReady(message);
        break;
      case 'result':
        settle(message);
        break;
      case 'event':
        for (const handler of [...(listeners.get(`${message.pluginId}/${message.eventName}`) ?? [])]) {
          handler(message.data);
        }
        break;
      case 'scene':
        for (const handler of [...sceneHandlers]) handler(message);
        break;
      case 'protocolError': {
        const call = message.callbackId !== undefined && pending.get(message.callbackId);
        if (call) {
          pending.delete(message.callbackId);
          call.release?.();
          call.reject(new BridgeError(message.message, 'PROTOCOL_ERROR'));
        }
        break;
      }
      default:
        break;
    }
  }

  function settle(message) {
    const call = pending.get(message.callbackId);
    if (!call) return;
    if (!message.keepAlive || !message.success) call.release?.();
    if (!message.success) {
      pending.delete(message.callbackId);
      const error = message.error ?? {};
      call.reject(new BridgeError(error.message ?? 'Unknown error', error.code, error.data,
                                  error.underlying));
      return;
    }
    if (message.keepAlive) {
      // More results follow: a callback call gets each; a promise settles with the first.
      if (call.onResult) call.onResult(message.data ?? {});
      else call.resolve(message.data);
      return;
    }
    pending.delete(message.callbackId);
    call.onResult?.(message.data ?? {});
    call.resolve(call.onResult ? undefined : message.data);
  }

  function ended(reason) {
    if (closed) return;
    closed = true;
    const error = new BridgeError(
      reason?.message ? `Connection to the host ended: ${reason.message}` : 'Connection to the host ended',
      DISCONNECTED);
    closeError = error;
    rejectReady(error);
    for (const call of pending.values()) call.reject(error);
    pending.clear();
    for (const handler of [...closeHandlers]) handler(error);
    closeHandlers.clear();
  }

  // Bytes of calls on their way (sent, or asked for) that have no final result yet: a call that
  // would take them past BYTES_IN_FLIGHT waits for room, unless nothing else is in flight.
  let bytesInFlight = 0;
  const waitingForRoom = [];
  let sendTail = Promise.resolve();

  function releaseBytes(count) {
    bytesInFlight -= count;
    while (waitingForRoom.length > 0 &&
           (bytesInFlight === 0 || bytesInFlight + waitingForRoom[0].count <= BYTES_IN_FLIGHT)) {
      const next = waitingForRoom.shift();
      bytesInFlight += next.count;
      next.resolve();
    }
  }

  function holdBytes(count) {
    if (waitingForRoom.length === 0 &&
        (bytesInFlight === 0 || bytesInFlight + count <= BYTES_IN_FLIGHT)) {
      bytesInFlight += count;
      return null;
    }
    return new Promise((resolve) => waitingForRoom.push({ count, resolve }));
  }

  /**
   * Calls a method; `onResult` makes it a "callback" call that gets every result. `carried`,
   * when given, is {key, bytes (Uint8Array or Blob), held}: the bytes go as option `key` (as
   * bytes where the transport carries them, else as base64), and `held` bytes (the bytes sent,
   * or those a read asks for) count against BYTES_IN_FLIGHT until the call's final result.
   */
  async function call(pluginId, methodName, options, onResult, carried) {
    if (closed) throw new BridgeError('Connection to the host ended', DISCONNECTED);
    // Calls go out in the order they were made, whatever each waits for first (the connection,
    // room for its bytes, a Blob read): a handle's calls run on the host in the order sent.
    const prior = sendTail;
    let turnDone;
    sendTail = new Promise((resolve) => { turnDone = resolve; });
    let sent;
    try {
      await prior;
      // A call over HTTP reaches the host when its body has arrived, which may be before or
      // after calls on the socket sent around it: calls on the same file wait for each other
      // across the two ways (the pieces of one Blob only do not wait for one another).
      const viaHttp = goesOverHttp(carried);
      const target = pluginId === 'Filesystem' && FILE_CALLS.has(methodName)
        ? callTarget(options, carried, viaHttp) : null;
      if (target) await inFlightOver(target);
      sent = await sendCall(pluginId, methodName, options, onResult, carried, viaHttp);
      if (target) track(target, sent.answer);
    } finally {
      turnDone();
    }
    return sent.answer;
  }

  // The calls that have no answer yet, by the file they are on ("handle H" or "path D/P"):
  // {overHttp, together, answer}.
  const inFlight = new Map();

  function goesOverHttp(carried) {
    if (carried === undefined || transport.postCall === undefined) return false;
    const size = carried.bytes !== undefined ? carried.bytes.size ?? carried.bytes.byteLength
      : carried.held ?? 0;
    return Boolean(carried.overHttp) || size >= HTTP_BYTES_THRESHOLD;
  }

  function callTarget(options, carried, overHttp) {
    const file = options?.handle !== undefined ? `handle ${options.handle}`
      : options?.path !== undefined ? `path ${options.directory ?? ''}/${options.path}` : null;
    if (file === null) return null;
    return { file, overHttp, together: Boolean(carried?.together) };
  }

  // A call over HTTP waits for every call on its file; a call on the socket for those over HTTP.
  async function inFlightOver({ file, overHttp, together }) {
    for (;;) {
      const calls = [...(inFlight.get(file) ?? [])].filter((entry) =>
        (overHttp || entry.overHttp) && !(together && entry.together));
      if (calls.length === 0) return;
      await Promise.allSettled(calls.map((entry) => entry.answer));
    }
  }

  function track({ file, overHttp, together }, answer) {
    const entry = { overHttp, together, answer };
    if (!inFlight.has(file)) inFlight.set(file, new Set());
    inFlight.get(file).add(entry);
    const done = () => {
      inFlight.get(file)?.delete(entry);
      if (inFlight.get(file)?.size === 0) inFlight.delete(file);
    };
    answer.then(done, done);
  }

  // Sends the call (once it is its turn) and gives a promise of its result, so that the turn
  // ends as soon as the call is sent, not when it is answered.
  async function sendCall(pluginId, methodName, options, onResult, carried, viaHttp) {
    try {
      await connect();
    } catch (error) {
      throw new BridgeError(`Cannot connect to the host: ${error?.message ?? error}`, DISCONNECTED);
    }
    const held = carried?.held ?? 0;
    if (held > 0) await holdBytes(held);
    let sent = options ?? null;
    // Large bytes, and reads of them, go as the body of an HTTP request and its response, where
    // the transport has them (a page's browser moves those faster than socket frames).
    if (viaHttp) return { answer: postCall(pluginId, methodName, sent, carried, held) };
    const asBytes = carried?.bytes !== undefined && transport.sendBytes;
    // A Blob is read here: Chromium fails a socket whose send of a large in-memory Blob (or of
    // many slices of one) its blob storage cannot hold.
    const bytes = carried?.bytes instanceof Uint8Array || carried?.bytes === undefined ? carried?.bytes
      : new Uint8Array(await carried.bytes.arrayBuffer());
    if (bytes !== undefined && !asBytes) sent = { ...sent, [carried.key]: base64FromBytes(bytes) };
    const callbackId = String(nextId++);
    const answer = new Promise((resolve, reject) => {
      const release = held > 0 ? () => releaseBytes(held) : undefined;
      if (closed) {
        release?.();
        reject(new BridgeError('Connection to the host ended', DISCONNECTED));
        return;
      }
      pending.set(callbackId, { resolve, reject, onResult, release });
      const message = { type: 'call', callbackId, pluginId, methodName, options: sent };
      if (asBytes) {
        transport.sendBytes(JSON.stringify({ ...message, bytes: carried.key }), bytes);
      } else {
        transport.send(JSON.stringify(message));
      }
    });
    return { answer };
  }

  // A call as the body of one HTTP request (a Blob of the binary message, the bytes not copied),
  // answered in the body of its response, which holds the call's answer as a binary message.
  function postCall(pluginId, methodName, options, carried, held) {
    const callbackId = String(nextId++);
    return new Promise((resolve, reject) => {
      const release = held > 0 ? () => releaseBytes(held) : undefined;
      if (closed) {
        release?.();
        reject(new BridgeError('Connection to the host ended', DISCONNECTED));
        return;
      }
      const call = { resolve, reject, release };
      pending.set(callbackId, call);
      const message = { type: 'call', callbackId, pluginId, methodName, options };
      if (carried.bytes !== undefined) message.bytes = carried.key;
      transport.postCall(JSON.stringify(message), carried.bytes).then((answer) => {
        const reply = messageOfAnswer(answer);
        // A body the host could tie to no call is answered with a protocol error of no call.
        if (reply.type === 'protocolError' && reply.callbackId === undefined) reply.callbackId = callbackId;
        dispatch(reply);
      }).catch((error) => {
        if (pending.get(callbackId) !== call) return;
        pending.delete(callbackId);
        release?.();
        reject(new BridgeError(`The call "${methodName}" over HTTP failed: ${error?.message ?? error}`,
                               DISCONNECTED));
      }).finally(() => {
        // An answer that settled nothing (it went elsewhere) leaves no call waiting for ever.
        if (pending.get(callbackId) !== call) return;
        pending.delete(callbackId);
        release?.();
        reject(new BridgeError('The host gave no answer to the call', DISCONNECTED));
      });
    });
  }

  function addListener(pluginId, eventName, handler) {
    connect();
    const key = `${pluginId}/${eventName}`;
    if (!listeners.has(key)) listeners.set(key, new Set());
    // Each registration is its own entry, so the same handler added twice is removed once.
    const entry = (data) => handler(data);
    listeners.get(key).add(entry);
    return { remove: () => listeners.get(key)?.delete(entry) };
  }

  function plugin(pluginId, methods) {
    const object = {
      addListener: (eventName, handler) => addListener(pluginId, eventName, handler),
      removeAllListeners: () => {
        for (const key of [...listeners.keys()]) {
          if (key.startsWith(`${pluginId}/`)) listeners.delete(key);
        }
      },
    };
    for (const name of methods) {
      object[name] = (options) => call(pluginId, name, options);
    }
    return object;
  }

  const Filesystem = plugin('Filesystem', [...FILESYSTEM_METHODS, ...FILE_HANDLE_METHODS,
    ...WATCH_AND_ARCHIVE_METHODS]);
  /**
   * Reads a file in chunks: `callback` gets each chunk result {data} in order, and last the end
   * marker {data: ""} exactly as the host sends it. The promise resolves after the end marker,
   * or rejects (and the callback gets nothing more) when the read fails. With `bytes: true` (and
   * no encoding) each chunk's data is a Uint8Array, and the end marker's an empty one.
   */
  Filesystem.readFileInChunks = (options, callback) => {
    if (!options?.bytes || options.encoding !== undefined) {
      return call('Filesystem', 'readFileInChunks', options, (result) => callback(result));
    }
    return call('Filesystem', 'readFileInChunks', options,
                (result) => callback({ ...result, data: asBytes(result.data) }));
  };
  /** Reads a file (or a range: `offset`, `length`) as bytes: a Uint8Array. */
  Filesystem.readFileBytes = async (options) => {
    const { encoding: _encoding, ...sent } = options ?? {};
    // A file of unknown size may be large: it comes over HTTP unless the range asked is small.
    const small = Number.isSafeInteger(sent.length) && sent.length < HTTP_BYTES_THRESHOLD;
    const result = await call('Filesystem', 'readFile', { ...sent, bytes: true }, undefined,
                              small ? undefined : { overHttp: true });
    return asBytes(result.data);
  };
  // writeFile and appendFile take bytes too (a Uint8Array, another typed array, an ArrayBuffer
  // or a Blob): they go as bytes, and the encoding does not apply to them.
  for (const name of ['writeFile', 'appendFile']) {
    Filesystem[name] = (options) => {
      const bytes = carriedBytes(options?.data);
      if (bytes === null) return call('Filesystem', name, options);
      const { data: _data, encoding: _encoding, ...sent } = options;
      return call('Filesystem', name, sent, undefined,
                  { key: 'data', bytes, held: bytes.size ?? bytes.byteLength });
    };
  }
  /** A handle call whose option `key` carries `bytes`, or that reads `held` bytes as bytes. */
  Filesystem.callWithBytes = (methodName, options, carried) =>
    call('Filesystem', methodName, options, undefined, carried);
  addFileHandleHelpers(Filesystem);
  const FileTransfer = plugin('FileTransfer', FILE_TRANSFER_METHODS);
  for (const name of ['downloadFile', 'uploadFile']) {
    FileTransfer[name] = (options) => abortableTransfer(call, name, options);
  }

  return {
    Filesystem,
    FileTransfer,
    /** The host's "ready" message ({container, plugins}); connects when needed. */
    ready: () => {
      connect();
      return ready;
    },
    /** Scene events echoed by the host (URL opens, continued activities). */
    onScene: (handler) => {
      connect();
      sceneHandlers.add(handler);
      return { remove: () => sceneHandlers.delete(handler) };
    },
    /**
     * Calls `handler` once with a DISCONNECTED BridgeError when the connection ends (at once, on
     * a later turn, when it has ended already). Does not connect by itself.
     */
    onClose: (handler) => {
      if (closed) {
        let active = true;
        queueMicrotask(() => active && handler(closeError));
        return { remove: () => { active = false; } };
      }
      closeHandlers.add(handler);
      return { remove: () => closeHandlers.delete(handler) };
    },
    /** Raw access, for methods this client does not list. */
    call: (pluginId, methodName, options) => call(pluginId, methodName, options),
    close: () => {
      transport.close();
      ended();
    },
  };
}

// ---- File handles ------------------------------------------------------------------------------
//
//   const file = await Filesystem.openFile({ path: 'big.bin', directory: Directory.Documents,
//                                            mode: 'w' });
//   await file.write(new Uint8Array([1, 2, 3]));       // bytes travel as base64
//   await file.write('text', { encoding: Encoding.UTF8 });
//   const { data, bytesRead } = await file.read({ length: 3, position: 0 });   // Uint8Array
//   await file.close();                                // every byte is on the disk now
//
//   await Filesystem.writeBlob(input.files[0], { path: 'import.bin', directory: Directory.Documents,
//     onProgress: ({ bytes, total }) => { bar.value = bytes / total; } });

/** The size of the pieces `writeBlob` reads from a Blob and writes through one handle. */
export const BLOB_PIECE_BYTES = 4 << 20;
/** The most bytes a client has on their way to or from the host at once (sent or asked for). */
export const BYTES_IN_FLIGHT = 16 << 20;
/**
 * Calls that carry (or read) at least this many bytes go over HTTP where the transport can
 * (a page's `fetch`); smaller ones as binary socket messages.
 */
export const HTTP_BYTES_THRESHOLD = 256 << 10;

const headerEncoder = new TextEncoder();
const headerDecoder = new TextDecoder();

/**
 * A binary message as it travels: the header's length (4 bytes, big-endian), the header (the
 * JSON message, with "bytes" naming the member the bytes stand for) and the raw bytes (a
 * Uint8Array).
 */
export function binaryMessage(header, bytes) {
  const text = headerEncoder.encode(header);
  const message = new Uint8Array(4 + text.byteLength + bytes.byteLength);
  new DataView(message.buffer).setUint32(0, text.byteLength);
  message.set(text, 4);
  message.set(bytes, 4 + text.byteLength);
  return message;
}

/** The message of a binary one from the host: its header, with the bytes (a view) in place. */
function messageOfBytes(buffer) {
  const view = new DataView(buffer);
  const length = view.getUint32(0);
  const message = JSON.parse(headerDecoder.decode(new Uint8Array(buffer, 4, length)));
  message.data ??= {};
  message.data[message.bytes] = new Uint8Array(buffer, 4 + length);
  delete message.bytes;
  return message;
}

/**
 * The message in the body of an HTTP answer (an ArrayBuffer): a binary message, or a text one
 * as its length and its text with no bytes after it.
 */
function messageOfAnswer(buffer) {
  const length = new DataView(buffer).getUint32(0);
  const header = JSON.parse(headerDecoder.decode(new Uint8Array(buffer, 4, length)));
  return header.bytes === undefined ? header : messageOfBytes(buffer);
}

/** Bytes as a Uint8Array, whether they came as bytes or as base64 text. */
function asBytes(data) {
  if (data instanceof Uint8Array) return data;
  return bytesFromBase64(data ?? '');
}

/** Data given as bytes (a Blob, or bytes as `bytesOf` takes them); null for anything else. */
function carriedBytes(data) {
  if (typeof Blob !== 'undefined' && data instanceof Blob) return data;
  return bytesOf(data);
}

function bytesOf(data) {
  if (data instanceof Uint8Array) return data;
  if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  if (data instanceof ArrayBuffer) return new Uint8Array(data);
  return null;
}

function base64FromBytes(bytes) {
  if (globalThis.Buffer) {
    return globalThis.Buffer.from(bytes.buffer, bytes.byteOffset, bytes.byteLength).toString('base64');
  }
  // String.fromCharCode takes a bounded number of arguments: convert in slices.
  let binary = '';
  for (let at = 0; at < bytes.length; at += 0x8000) {
    binary += String.fromCharCode.apply(null, bytes.subarray(at, at + 0x8000));
  }
  return btoa(binary);
}

function bytesFromBase64(text) {
  if (globalThis.Buffer) {
    const buffer = globalThis.Buffer.from(text, 'base64');
    return new Uint8Array(buffer.buffer, buffer.byteOffset, buffer.byteLength);
  }
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

/**
 * An open file of the host (from `Filesystem.openFile`). Its calls run one after another on the
 * host, in the order they are made; a handle left open is closed when the page goes.
 */
export class FileHandle {
  constructor(filesystem, id) {
    this.filesystem = filesystem;
    /** The host's handle id. */
    this.id = id;
  }

  /**
   * Reads up to `length` bytes (at most 64 MiB) at `position`, or at the handle's position (and
   * moves it on) without one. {data: Uint8Array, bytesRead}, or {data: text, bytesRead} with an
   * `encoding`; at the end of the file no bytes.
   */
  async read({ length, position, encoding } = {}) {
    const options = { handle: this.id, length };
    if (position !== undefined) options.position = position;
    if (encoding !== undefined) {
      options.encoding = encoding;
      return this.filesystem.read(options);
    }
    options.bytes = true;
    const held = Number.isSafeInteger(length) && length > 0 ? length : 0;
    const result = await this.filesystem.callWithBytes('read', options, { held });
    return { data: asBytes(result.data), bytesRead: result.bytesRead };
  }

  /**
   * Writes bytes (Uint8Array, another typed array, ArrayBuffer) or text (as `encoding`, UTF-8 by
   * default) at `position`, or at the handle's position without one. {bytesWritten}.
   */
  async write(data, { position, encoding } = {}) {
    const bytes = carriedBytes(data);
    const options = { handle: this.id };
    if (position !== undefined) options.position = position;
    if (bytes) {
      return this.filesystem.callWithBytes('write', options,
                                           { key: 'data', bytes, held: bytes.size ?? bytes.byteLength });
    }
    options.data = String(data);
    options.encoding = encoding ?? 'utf8';
    return this.filesystem.write(options);
  }

  /** Cuts or extends the file to `size` bytes. */
  truncate(size) {
    return this.filesystem.truncate({ handle: this.id, size });
  }

  /** Moves the handle's position; {position}. */
  seek(position) {
    return this.filesystem.seek({ handle: this.id, position });
  }

  /** Closes the handle; a written file is on the disk once this resolves. */
  close() {
    return this.filesystem.close({ handle: this.id });
  }
}

// A piece of a Blob that names its place (appended ones have none): such pieces may be on
// their way together, each landing where it belongs.
function writePiece(file, piece, position) {
  if (position === undefined) return file.write(piece);
  return file.filesystem.callWithBytes('write', { handle: file.id, position },
                                       { key: 'data', bytes: piece, held: piece.size, together: true });
}

function addFileHandleHelpers(Filesystem) {
  /** `open`, wrapped: a FileHandle. */
  Filesystem.openFile = async (options) => {
    const { handle } = await Filesystem.open(options);
    return new FileHandle(Filesystem, handle);
  };

  /**
   * Writes a Blob (a File from an <input type="file">, say) to a file of the host in pieces of
   * `BLOB_PIECE_BYTES`, so that neither side holds it whole; `onProgress({bytes, total})` after
   * each piece. The file is replaced ("w"), or appended to with `append: true`. {bytes}.
   */
  Filesystem.writeBlob = async (blob, { path, directory, recursive, append, onProgress } = {}) => {
    const options = { path, mode: append ? 'a' : 'w' };
    if (directory !== undefined) options.directory = directory;
    if (recursive !== undefined) options.recursive = recursive;
    const file = await Filesystem.openFile(options);
    const total = blob.size;
    let bytes = 0;
    try {
      onProgress?.({ bytes, total });
      // The pieces are written in the order sent; several are on their way at once, as many as
      // the bytes in flight allow, so the host's disk is never idle waiting for the next one.
      const writes = [];
      for (let at = 0; at < total; at += BLOB_PIECE_BYTES) {
        const piece = blob.slice(at, at + BLOB_PIECE_BYTES);
        writes.push(writePiece(file, piece, append ? undefined : at).then(({ bytesWritten }) => {
          bytes += bytesWritten;
          onProgress?.({ bytes, total });
        }));
        if (writes.length >= BYTES_IN_FLIGHT / BLOB_PIECE_BYTES) await writes.shift();
      }
      await Promise.all(writes);
    } catch (error) {
      await file.close().catch(() => {});
      throw error;
    }
    await file.close();
    return { bytes };
  };
}

/** The WebSocket transport of a page served by `mev-app --serve`. */
export function webSocketTransport(address = globalThis.location?.href) {
  let socket = null;
  // The page's name for its byte calls over HTTP: 128 random bits.
  const pageId = [...crypto.getRandomValues(new Uint8Array(16))]
    .map((byte) => byte.toString(16).padStart(2, '0')).join('');
  let callAddress = null;
  return {
    open(onMessage, onClose) {
      if (!address) return Promise.reject(new Error('No page address to find the bridge from'));
      const page = new URL(address);
      const token = page.searchParams.get('token') ?? '';
      const scheme = page.protocol === 'https:' ? 'wss:' : 'ws:';
      const query = `token=${encodeURIComponent(token)}&page=${pageId}`;
      const bridge = `${scheme}//${page.host}/bridge?${query}`;
      callAddress = `${page.protocol}//${page.host}/bridge/call?${query}`;
      return new Promise((resolve, reject) => {
        socket = new WebSocket(bridge);
        socket.binaryType = 'arraybuffer';
        socket.onopen = () => resolve();
        socket.onmessage = (event) => onMessage(event.data);
        socket.onclose = (event) => {
          const error = new Error(event.reason || `WebSocket closed (${event.code})`);
          reject(error);
          onClose(error);
        };
      });
    },
    send(text) {
      socket.send(text);
    },
    /** Sends a binary message: `header` (JSON text) and `bytes` (a Uint8Array). */
    sendBytes(header, bytes) {
      socket.send(binaryMessage(header, bytes));
    },
    /**
     * Sends a call as the body of a POST (`header`, JSON text, and `bytes`, a Uint8Array or a
     * Blob, or none for a read), and gives the body of the answer: an ArrayBuffer.
     */
    async postCall(header, bytes) {
      // The body is bytes in memory, not a Blob: Chromium fails the upload of Blobs (slices of a
      // large in-memory one, or many of them) that its blob storage cannot hold.
      const data = typeof Blob !== 'undefined' && bytes instanceof Blob
        ? new Uint8Array(await bytes.arrayBuffer()) : bytes;
      const response = await fetch(callAddress, {
        method: 'POST', body: binaryMessage(header, data ?? new Uint8Array(0)),
      });
      if (!response.ok && response.status !== 400) {
        throw new Error(`${response.status} ${await response.text()}`.trim());
      }
      return response.arrayBuffer();
    },
    close() {
      socket?.close();
    },
  };
}

let pageClient = null;
function page() {
  pageClient ??= createClient(webSocketTransport());
  return pageClient;
}

/** The page's client, made (and connected) at first use. */
export function bridge() {
  return page();
}

function lazyPlugin(name, methods) {
  const object = {};
  for (const method of [...methods, 'addListener', 'removeAllListeners']) {
    object[method] = (...args) => page()[name][method](...args);
  }
  return Object.freeze(object);
}

/** The "Filesystem" plug-in of the page's host. */
export const Filesystem = lazyPlugin('Filesystem', [...FILESYSTEM_METHODS, 'readFileInChunks',
  'readFileBytes', ...FILE_HANDLE_METHODS, ...FILE_HANDLE_HELPERS,
  ...WATCH_AND_ARCHIVE_METHODS]);
/** The "FileTransfer" plug-in of the page's host. */
export const FileTransfer = lazyPlugin('FileTransfer', FILE_TRANSFER_METHODS);
