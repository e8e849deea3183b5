// Types of the mev-app bridge client (mev-client.js) and its Node.js entry (mev-node.js).

/** The directory vocabulary; the EXTERNAL words and DATA all mean the documents directory. */
export declare const Directory: {
  readonly Documents: 'DOCUMENTS';
  readonly Data: 'DATA';
  readonly Library: 'LIBRARY';
  readonly LibraryNoCloud: 'LIBRARY_NO_CLOUD';
  readonly Cache: 'CACHE';
  readonly Temporary: 'TEMPORARY';
  readonly External: 'EXTERNAL';
  readonly ExternalCache: 'EXTERNAL_CACHE';
  readonly ExternalStorage: 'EXTERNAL_STORAGE';
};
export type Directory = (typeof Directory)[keyof typeof Directory];

/** Text encodings; without one, contents travel as base64 text. Other words mean utf8. */
export declare const Encoding: {
  readonly UTF8: 'utf8';
  readonly ASCII: 'ascii';
  readonly UTF16: 'utf16';
};
export type Encoding = (typeof Encoding)[keyof typeof Encoding];

/** Code of the rejection of calls pending when the connection to the host ended. */
export declare const DISCONNECTED: 'DISCONNECTED';

/** Every rejection: the host's message, its code and its error data. */
export declare class BridgeError<Data = unknown> extends Error {
  readonly name: 'BridgeError';
  /** "ZT-PLUG-FILE-0008", "ZT-PLUG-FLTR-0010", "DOWNLOAD", "UNIMPLEMENTED", ...; absent when none. */
  readonly code?: string;
  /** The error data object (FileTransfer: `TransferErrorData`); absent for Filesystem errors. */
  readonly data?: Data;
  /** The host's underlying error, when it sent one (at least a description). */
  readonly underlying?: { description: string; [key: string]: unknown };
}

export interface PluginListenerHandle {
  remove(): void;
}

// ---- Filesystem -------------------------------------------------------------------------------

/** A path relative to `directory`; without `directory` the path is raw (a file URL or absolute). */
export interface PathOptions {
  path: string;
  directory?: Directory | string;
}

export interface ReadFileOptions extends PathOptions {
  encoding?: Encoding | string;
  /** First byte to read; default 0. */
  offset?: number;
  /** Bytes to read; 0 or less (the default -1) reads to the end. */
  length?: number;
}

export interface ReadFileResult {
  /** Text, or base64 of the bytes when no encoding was given. */
  data: string;
}

export interface ReadFileInChunksOptions extends ReadFileOptions {
  /** Bytes per chunk; without an encoding it becomes chunkSize - chunkSize % 3 + 3. Required. */
  chunkSize: number;
}

/** Gets each chunk {data}, then the end marker {data: ""}. */
export type ReadFileInChunksCallback = (chunk: ReadFileResult) => void;

export interface WriteFileOptions extends PathOptions {
  /** Text, or base64 (or a base64 data URL) when no encoding is given. */
  data: string;
  encoding?: Encoding | string;
  /** Create missing parent directories; default false. */
  recursive?: boolean;
}
export type AppendFileOptions = WriteFileOptions;

export interface WriteFileResult {
  /** The file URL of the written file. */
  uri: string;
}

export type DeleteFileOptions = PathOptions;

export interface MkdirOptions extends PathOptions {
  /** mkdir: create missing parents; rmdir: remove with the contents. Default false. */
  recursive?: boolean;
}
export type RmdirOptions = MkdirOptions;
export type ReaddirOptions = PathOptions;
export type StatOptions = PathOptions;
export type GetUriOptions = PathOptions;

export interface FileInfo {
  name: string;
  type: 'file' | 'directory';
  /** Bytes. */
  size: number;
  /** Creation time, milliseconds since 1970 (0 when unknown). */
  ctime: number;
  /** Modification time, milliseconds since 1970. */
  mtime: number;
  uri: string;
}

export interface ReaddirResult {
  files: FileInfo[];
}

export interface GetUriResult {
  uri: string;
}

export interface CopyOptions {
  from: string;
  to: string;
  /** Directory of `from` (raw when absent). */
  directory?: Directory | string;
  /** Directory of `to`; absent, empty or unknown: that of `directory`. */
  toDirectory?: Directory | string;
}
export type RenameOptions = CopyOptions;

export interface CopyResult {
  /** The file URL of the copy. */
  uri: string;
}

export interface PermissionStatus {
  publicStorage: 'granted';
}

/** The older download of the Filesystem plug-in. */
export interface FilesystemDownloadFileOptions {
  url: string;
  /** Relative to `directory`. */
  path: string;
  /** "CACHE", "LIBRARY", anything else the documents directory; default "DOCUMENTS". */
  directory?: Directory | string;
  method?: string;
  headers?: Record<string, unknown>;
  params?: Record<string, unknown>;
  /** Milliseconds; the request timeout. */
  connectTimeout?: number;
  /** Milliseconds; the timeout when connectTimeout is absent. Default 600000 for both. */
  readTimeout?: number;
  /** Send "progress" events; default false. */
  progress?: boolean;
  /** Request body. */
  data?: unknown;
}

export interface FilesystemDownloadFileResult {
  /** The file URL of the downloaded file. */
  path: string;
}

/** "progress" of Filesystem.downloadFile. */
export interface FilesystemProgressEvent {
  url: string;
  bytes: number;
  /** 0 when unknown. */
  contentLength: number;
}

export interface FilesystemPlugin {
  readFile(options: ReadFileOptions): Promise<ReadFileResult>;
  /** Resolves after the end marker; rejects when the read fails (no further callbacks). */
  readFileInChunks(options: ReadFileInChunksOptions, callback: ReadFileInChunksCallback): Promise<void>;
  writeFile(options: WriteFileOptions): Promise<WriteFileResult>;
  appendFile(options: AppendFileOptions): Promise<void>;
  deleteFile(options: DeleteFileOptions): Promise<void>;
  mkdir(options: MkdirOptions): Promise<void>;
  rmdir(options: RmdirOptions): Promise<void>;
  readdir(options: ReaddirOptions): Promise<ReaddirResult>;
  getUri(options: GetUriOptions): Promise<GetUriResult>;
  stat(options: StatOptions): Promise<FileInfo>;
  rename(options: RenameOptions): Promise<void>;
  copy(options: CopyOptions): Promise<CopyResult>;
  checkPermissions(): Promise<PermissionStatus>;
  requestPermissions(): Promise<PermissionStatus>;
  downloadFile(options: FilesystemDownloadFileOptions): Promise<FilesystemDownloadFileResult>;
  addListener(eventName: 'progress', handler: (event: FilesystemProgressEvent) => void): PluginListenerHandle;
  removeAllListeners(): void;
}

// ---- FileTransfer -----------------------------------------------------------------------------

export interface HttpOptions {
  /** The server URL (http or https). */
  url: string;
  /** The local file as a file URL (see Filesystem.getUri). */
  path: string;
  /** Send "progress" events; default false. */
  progress?: boolean;
  /** Default "GET" for downloads, "POST" for uploads; sent as given. */
  method?: string;
  /** Only string values are used. */
  headers?: Record<string, string>;
  /** Strings and arrays of strings are used; the query for GET, a form body otherwise. */
  params?: Record<string, string | string[]>;
  /** Milliseconds; only the default of connectTimeout. Default 60000. */
  readTimeout?: number;
  /** Milliseconds, whole seconds used; the request timeout. */
  connectTimeout?: number;
  disableRedirects?: boolean;
  /** Default true. */
  shouldEncodeUrlParams?: boolean;
}

export type DownloadFileOptions = HttpOptions;

export interface UploadFileOptions extends HttpOptions {
  /** Stream the file as the body instead of a multipart form; default false. */
  chunkedMode?: boolean;
  /** The file part's (or raw body's) type; default from the file name's extension. */
  mimeType?: string;
  /** The form field of the file part; default "file". */
  fileKey?: string;
}

export interface DownloadFileResult {
  /** The file-system path of the downloaded file (no scheme). */
  path: string;
}

export interface UploadFileResult {
  bytesSent: number;
  /** The HTTP status as decimal text, e.g. "200". */
  responseCode: string;
  /** The response body; "" when there was none. */
  response: string;
  headers: Record<string, string>;
}

/** "progress" of FileTransfer; at most about ten a second, plus a final one at completion. */
export interface ProgressEvent {
  type: 'download' | 'upload';
  url: string;
  bytes: number;
  contentLength: number;
  lengthComputable: boolean;
}

/** `BridgeError.data` of FileTransfer rejections. */
export interface TransferErrorData {
  /** "ZT-PLUG-FLTR-0004" ... "ZT-PLUG-FLTR-0011". */
  code: string;
  message: string;
  httpStatus?: number;
  body?: string;
  headers?: Record<string, string>;
  /** Description of the underlying failure. */
  exception?: string;
}

export interface FileTransferPlugin {
  downloadFile(options: DownloadFileOptions): Promise<DownloadFileResult>;
  uploadFile(options: UploadFileOptions): Promise<UploadFileResult>;
  addListener(eventName: 'progress', handler: (event: ProgressEvent) => void): PluginListenerHandle;
  removeAllListeners(): void;
}

// ---- The client -------------------------------------------------------------------------------

/** The host's first message. */
export interface ReadyMessage {
  type: 'ready';
  container: string;
  plugins: { pluginId: string; methods: { name: string; rtype: 'promise' | 'callback' }[] }[];
}

export type SceneEvent =
  | { type: 'scene'; event: 'openURLContexts'; urls: string[] }
  | { type: 'scene'; event: 'continueUserActivity'; activityType: string; webpageURL?: string };

/** Carries protocol messages (JSON texts) to and from a host. */
export interface Transport {
  open(onMessage: (text: string) => void, onClose: (reason?: Error) => void): Promise<void>;
  send(text: string): void;
  close(): void;
}

export interface BridgeClient {
  readonly Filesystem: FilesystemPlugin;
  readonly FileTransfer: FileTransferPlugin;
  ready(): Promise<ReadyMessage>;
  onScene(handler: (event: SceneEvent) => void): PluginListenerHandle;
  call(pluginId: string, methodName: string, options?: Record<string, unknown>): Promise<unknown>;
  close(): void;
}

export declare function createClient(transport: Transport): BridgeClient;
/** The WebSocket of a page served by `mev-app --serve`; the token comes from the address. */
export declare function webSocketTransport(address?: string): Transport;
/** The page's own client, connected at first use. */
export declare function bridge(): BridgeClient;

export declare const Filesystem: FilesystemPlugin;
export declare const FileTransfer: FileTransferPlugin;
