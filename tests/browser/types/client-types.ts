// Calls that must compile, and typos that must not: `tsc --strict --noEmit` over this file fails
// when a right call is refused or when a line marked @ts-expect-error compiles.

import {
  BridgeError, Directory, Encoding, FileTransfer, FileTransferErrorCode, Filesystem, FilesystemErrorCode,
  bridge, unchecked,
} from '../../../web/mev-client.js';
import type {
  BridgeErrorCode, ProgressEvent, TransferErrorData, TransferProgressEvent,
} from '../../../web/mev-client.js';
import * as node from '../../../web/mev-node.js';
import type { ReadFileOptions } from '../../../web/mev-node.js';

export async function rightCalls(chosen: string): Promise<void> {
  await Filesystem.writeFile({ path: 'a.txt', directory: Directory.Documents, data: 'hi', encoding: Encoding.UTF8 });
  await Filesystem.readFile({ path: 'a.txt', directory: 'DATA', encoding: 'utf16', offset: 0, length: 10 });
  await Filesystem.readFile({ path: 'a.txt', directory: unchecked(chosen), encoding: unchecked('latin1') });
  await Filesystem.copy({ from: 'a', to: 'b', directory: 'CACHE', toDirectory: Directory.LibraryNoCloud });
  await Filesystem.downloadFile({ url: 'http://127.0.0.1/', path: 'x', directory: 'LIBRARY', method: 'POST' });
  await FileTransfer.uploadFile({ url: 'http://127.0.0.1/', path: 'file:///x', method: unchecked('PROPFIND') });
  await FileTransfer.uploadFile({
    url: 'http://127.0.0.1/', params: { album: 'summer' },
    files: [{ path: 'file:///a.txt' }, { path: 'file:///b.png', name: 'photo', fileName: 'me.png', mimeType: 'image/png' }],
  });
  const options: ReadFileOptions = { path: 'a', encoding: node.Encoding.ASCII };
  await Filesystem.readFile(options);

  FileTransfer.addListener('progress', (event: TransferProgressEvent) => event.bytes);
  const old: ProgressEvent = { type: 'upload', url: '', bytes: 1, contentLength: 1, lengthComputable: true };
  void old;
  bridge().onClose((error) => error.code === 'DISCONNECTED');

  const fileNotFound: 'ZT-PLUG-FILE-0008' = FilesystemErrorCode.FileNotFound;
  const httpError: 'ZT-PLUG-FLTR-0010' = node.FileTransferErrorCode.HttpError;
  const legacy: 'DOWNLOAD' = FilesystemErrorCode.Download;
  const known: BridgeErrorCode[] = [fileNotFound, httpError, legacy, 'UNIMPLEMENTED'];
  void known;
  try {
    await Filesystem.stat({ path: 'a', directory: 'DOCUMENTS' });
  } catch (error) {
    if (error instanceof BridgeError && error.code === FilesystemErrorCode.FileNotFound) return;
    const data = (error as BridgeError<TransferErrorData>).data;
    if (data?.code === FileTransferErrorCode.HttpError) void data.httpStatus;
    const why: string | undefined = data?.description;
    void why;
  }
  // Transfers under the caller's control.
  const pause = new AbortController();
  await FileTransfer.downloadFile({
    url: 'http://127.0.0.1/', path: 'file:///x', signal: pause.signal, resume: true, id: 'a',
    retry: { count: 3, delay: 500 }, checksum: { algorithm: 'sha256', value: 'AB' },
    maxBytesPerSecond: 1024, stall: { bytesPerSecond: 10, seconds: 30 },
  }).catch((error: BridgeError<TransferErrorData>) => {
    if (error.name === 'AbortError' && error.code === FileTransferErrorCode.Cancelled) return;
    if (error.data?.code === FileTransferErrorCode.ChecksumMismatch) void error.data.actual;
  });
  const { cancelled }: { cancelled: boolean } = await FileTransfer.cancel({ id: 'a' });
  void cancelled;
  const tus = await FileTransfer.uploadFile({
    url: 'http://127.0.0.1/files/', path: 'file:///x', protocol: 'tus', chunkSize: 1 << 20,
    metadata: { album: '2024' }, id: 't', resume: true, retry: { count: 3 },
  });
  const uploadedTo: string = tus.url;
  const length: number = tus.bytes;
  void [uploadedTo, length];
  await FileTransfer.cancel({ id: 't', terminate: true });
  FileTransfer.addListener('progress', (event) => event.id?.length);
  // Background transfers, owned by the application.
  await FileTransfer.downloadFile({
    url: 'http://127.0.0.1/', path: 'file:///x', id: 'b', background: true, priority: 9,
  }).catch((error: BridgeError<TransferErrorData>) => error.code === FileTransferErrorCode.Paused);
  const { transfers } = await FileTransfer.listTransfers();
  const state: 'queued' | 'running' | 'waiting' | 'paused' | 'done' | 'failed' | 'cancelled' =
    transfers[0].state;
  const failure: string | undefined = transfers[0].error?.message;
  const { paused }: { paused: boolean } = await FileTransfer.pause({ id: 'b' });
  const { resumed }: { resumed: boolean } = await FileTransfer.resume({ id: 'b' });
  const { removed }: { removed: boolean } = await FileTransfer.removeTransfer({ id: 'b' });
  void [state, failure, paused, resumed, removed];
  FileTransfer.addListener('transferState', (event) => event.total + event.bytes);
  const host = await node.startHost({ app: 'mev-app', stderr: 'pipe' });
  await host.Filesystem.mkdir({ path: 'x', directory: node.Directory.Temporary, recursive: true });
  host.onClose(() => undefined);
  await host.close();
}

export async function wrongCalls(chosen: string): Promise<void> {
  // @ts-expect-error a misspelt directory
  await Filesystem.writeFile({ path: 'a.txt', directory: 'DOCUMNETS', data: 'hi' });
  // @ts-expect-error an encoding the host does not have
  await Filesystem.readFile({ path: 'a.txt', encoding: 'latin1' });
  // @ts-expect-error a plain string is not a checked directory
  await Filesystem.readdir({ path: '', directory: chosen });
  // @ts-expect-error the directory words are upper case
  await Filesystem.stat({ path: 'a', directory: 'documents' });
  // @ts-expect-error a misspelt destination directory
  await Filesystem.rename({ from: 'a', to: 'b', toDirectory: 'TEMP' });
  // @ts-expect-error methods are sent as given, so lower case is a typo
  await FileTransfer.downloadFile({ url: 'http://127.0.0.1/', path: 'file:///x', method: 'post' });
  // @ts-expect-error the older download's directory is typed too
  await Filesystem.downloadFile({ url: 'http://127.0.0.1/', path: 'x', directory: 'CACHES' });
  // @ts-expect-error a misspelt encoding through the Node.js entry
  await node.startHost().then((host) => host.Filesystem.readFile({ path: 'a', encoding: 'utf-8' }));
  // @ts-expect-error no such code
  void FilesystemErrorCode.NotFound;
  // @ts-expect-error the codes are typed constants
  const wrong: 'ZT-PLUG-FILE-0009' = FilesystemErrorCode.FileNotFound;
  void wrong;
  // @ts-expect-error the transfer codes are not the filesystem's
  const transfer: FileTransferErrorCode = FilesystemErrorCode.InvalidInput;
  void transfer;
  // @ts-expect-error no such digest
  await FileTransfer.downloadFile({ url: 'u', path: 'p', checksum: { algorithm: 'crc32', value: '0' } });
  // @ts-expect-error checksums are for downloads
  await FileTransfer.uploadFile({ url: 'u', path: 'p', checksum: { algorithm: 'md5', value: '0' } });
  // @ts-expect-error a file in "path" or several in "files", not both
  await FileTransfer.uploadFile({ url: 'u', path: 'p', files: [{ path: 'p' }] });
  // @ts-expect-error at least one file
  await FileTransfer.uploadFile({ url: 'u', files: [] });
  // @ts-expect-error several files go only as a multipart body
  await FileTransfer.uploadFile({ url: 'u', files: [{ path: 'p' }], method: 'PATCH' });
  // @ts-expect-error cancel needs the id
  await FileTransfer.cancel({});
  // @ts-expect-error tus is the only other protocol
  await FileTransfer.uploadFile({ url: 'u', path: 'p', protocol: 'ftp' });
  // @ts-expect-error metadata values are text
  await FileTransfer.uploadFile({ url: 'u', path: 'p', protocol: 'tus', metadata: { n: 1 } });
  // @ts-expect-error the events have a name of their own
  FileTransfer.addListener('progres', () => undefined);
}

export async function fileHandleCalls(blob: Blob): Promise<void> {
  const file = await Filesystem.openFile({ path: 'a.bin', directory: Directory.Documents, mode: 'w', recursive: true });
  const written: number = (await file.write(new Uint8Array([1, 2]), { position: 0 })).bytesWritten;
  await file.write('text', { encoding: Encoding.UTF16 });
  const bytes: Uint8Array = (await file.read({ length: 2, position: 0 })).data;
  const text: string = (await file.read({ length: 2, encoding: Encoding.UTF8 })).data;
  const at: number = (await file.seek(1)).position;
  await file.truncate(0);
  await file.close();
  void [written, bytes, text, at];
  const { handle } = await Filesystem.open({ path: 'a.bin', directory: 'DOCUMENTS', mode: 'r+' });
  const read: number = (await Filesystem.read({ handle, length: 4, encoding: 'utf8' })).bytesRead;
  await Filesystem.write({ handle, data: 'AAE=', position: 2 });
  await Filesystem.close({ handle });
  const digest: string = (await Filesystem.hash({ path: 'a.bin', directory: 'DOCUMENTS', algorithm: 'md5' })).hash;
  const space: number = (await Filesystem.diskSpace()).available;
  await Filesystem.diskSpace({ directory: Directory.Cache });
  await Filesystem.writeBlob(blob, { path: 'b.bin', directory: 'DOCUMENTS', onProgress: ({ bytes, total }) => bytes / total });
  const limit: 'ZT-PLUG-FILE-0015' = FilesystemErrorCode.TooManyOpenFileHandles;
  void [read, digest, space, limit];
}

export async function watchAndArchiveCalls(): Promise<void> {
  const { watchId } = await Filesystem.watch({ path: 'inbox', directory: Directory.Documents, recursive: true });
  const handle = Filesystem.addListener('fileChange', (event) => {
    if ('changes' in event) for (const change of event.changes) void [change.kind, change.path, change.from];
    if ('rescan' in event || 'ended' in event) void event.watchId;
  });
  handle.remove();
  await Filesystem.unwatch({ watchId });
  const { entries, bytes } = await Filesystem.extract({
    path: 'a.zip', directory: 'DOCUMENTS', to: 'out', toDirectory: 'CACHE', id: 'x', overwrite: true, maxBytes: 1 << 20,
  });
  await Filesystem.compress({ path: 'out', directory: 'CACHE', to: 'out.tar.zst', format: 'tar.zst' });
  Filesystem.addListener('extractProgress', (event) => event.totalBytes);
  const { cancelled }: { cancelled: boolean } = await Filesystem.cancel({ id: 'x' });
  const outside: 'ZT-PLUG-FILE-0018' = FilesystemErrorCode.EntryOutsideDestination;
  void [entries, bytes, cancelled, outside];
}

export async function wrongWatchAndArchiveCalls(): Promise<void> {
  // @ts-expect-error no such archive format
  await Filesystem.compress({ path: 'a', to: 'a.rar', format: 'rar' });
  // @ts-expect-error extract needs its destination
  await Filesystem.extract({ path: 'a.zip' });
  // @ts-expect-error unwatch takes the watch's id
  await Filesystem.unwatch({ id: 'w' });
}

export async function byteCalls(blob: Blob): Promise<void> {
  const whole: Uint8Array = await Filesystem.readFileBytes({ path: 'a.bin', directory: 'DOCUMENTS', offset: 1 });
  await Filesystem.writeFile({ path: 'a.bin', directory: 'DOCUMENTS', data: whole });
  await Filesystem.appendFile({ path: 'a.bin', directory: 'DOCUMENTS', data: blob });
  await Filesystem.readFileInChunks({ path: 'a.bin', directory: 'DOCUMENTS', chunkSize: 1024, bytes: true },
                                    ({ data }) => data.byteLength);
  const file = await Filesystem.openFile({ path: 'a.bin', directory: 'DOCUMENTS', mode: 'a' });
  await file.write(blob);
  await file.close();
  // @ts-expect-error readFileBytes gives bytes, never text
  await Filesystem.readFileBytes({ path: 'a.bin', encoding: 'utf8' });
}

export async function wrongFileHandleCalls(): Promise<void> {
  // @ts-expect-error no such mode
  await Filesystem.open({ path: 'a', mode: 'rw' });
  // @ts-expect-error a read needs its length
  await Filesystem.read({ handle: 'h' });
  // @ts-expect-error no such algorithm
  await Filesystem.hash({ path: 'a', algorithm: 'crc32' });
  const file = await Filesystem.openFile({ path: 'a' });
  // @ts-expect-error without an encoding a read gives bytes, not text
  const text: string = (await file.read({ length: 1 })).data;
  void text;
}
