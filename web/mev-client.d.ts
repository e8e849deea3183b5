// Types of the mev-app bridge client (mev-client.js) and its Node.js entry (mev-node.js).

declare const uncheckedBrand: unique symbol;

/**
 * A text passed through `unchecked()`: accepted wherever a word of a typed vocabulary is
 * (`Directory`, `Encoding`, `HttpMethod`), for words known only at run time.
 */
export type Unchecked = string & { readonly [uncheckedBrand]: true };

/**
 * The escape hatch of the typed vocabularies: `directory: unchecked(select.value)`. The host
 * reads an unknown directory as the documents directory and an unknown encoding as utf8.
 */
export declare function unchecked(text: string): Unchecked;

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

/** Text encodings; without one, contents travel as base64 text. */
export declare const Encoding: {
  readonly UTF8: 'utf8';
  readonly ASCII: 'ascii';
  readonly UTF16: 'utf16';
};
export type Encoding = (typeof Encoding)[keyof typeof Encoding];

/** HTTP methods of transfers; they are sent as given, so other spellings need `unchecked()`. */
export type HttpMethod = 'GET' | 'HEAD' | 'POST' | 'PUT' | 'PATCH' | 'DELETE' | 'OPTIONS';

/** Code of the rejection of calls pending when the connection to the host ended. */
export declare const DISCONNECTED: 'DISCONNECTED';

/** Codes of the Filesystem plug-in's rejections; "DOWNLOAD" is its older downloadFile's. */
export declare const FilesystemErrorCode: {
  /** The plug-in's file service could not be made. */
  readonly BridgeNotInitialized: 'ZT-PLUG-FILE-0004';
  /** A required option is missing or of the wrong kind. */
  readonly InvalidInput: 'ZT-PLUG-FILE-0005';
  /** The path cannot be made a URL, or leaves its directory. */
  readonly InvalidPath: 'ZT-PLUG-FILE-0006';
  readonly FileNotFound: 'ZT-PLUG-FILE-0008';
  /** mkdir of an existing item. */
  readonly DirectoryAlreadyExists: 'ZT-PLUG-FILE-0010';
  /** The parent directory is missing and "recursive" was not set. */
  readonly ParentDirectoryMissing: 'ZT-PLUG-FILE-0011';
  /** rmdir of a directory with contents and no "recursive". */
  readonly CannotDeleteChildren: 'ZT-PLUG-FILE-0012';
  /** The operation failed; the message carries the platform's description. */
  readonly OperationFailed: 'ZT-PLUG-FILE-0013';
  /** A file handle of another window, a closed or an unknown one. */
  readonly UnknownFileHandle: 'ZT-PLUG-FILE-0014';
  /** The window holds 256 open file handles already. */
  readonly TooManyOpenFileHandles: 'ZT-PLUG-FILE-0015';
  /** unwatch: a watch of another window, an ended or an unknown one. */
  readonly UnknownWatch: 'ZT-PLUG-FILE-0016';
  /** The window holds 64 watches already, or the system's limit of watches is reached. */
  readonly TooManyWatches: 'ZT-PLUG-FILE-0017';
  /** extract: an entry would land outside "to" or be written through a link; `data.entry`. */
  readonly EntryOutsideDestination: 'ZT-PLUG-FILE-0018';
  /** extract: the unpacked size passes maxBytes or 1,000 times the archive's size. */
  readonly ArchiveTooLarge: 'ZT-PLUG-FILE-0019';
  /** extract, compress: "to" exists and overwrite is not true. */
  readonly DestinationExists: 'ZT-PLUG-FILE-0020';
  /** extract, compress: stopped by cancel({id}). */
  readonly OperationCancelled: 'ZT-PLUG-FILE-0021';
  /** Filesystem.downloadFile: a transport error, an HTTP status outside 200–299, or no move. */
  readonly Download: 'DOWNLOAD';
};
export type FilesystemErrorCode = (typeof FilesystemErrorCode)[keyof typeof FilesystemErrorCode];

/** Codes of the FileTransfer plug-in's rejections; each comes with `TransferErrorData`. */
export declare const FileTransferErrorCode: {
  /** A required option is missing or invalid ("Path is required.", ...). */
  readonly InvalidParameters: 'ZT-PLUG-FLTR-0004';
  /** The url is empty or not http(s). */
  readonly InvalidServerUrl: 'ZT-PLUG-FLTR-0005';
  /** The file to upload does not exist. */
  readonly FileDoesNotExist: 'ZT-PLUG-FLTR-0007';
  /** The server could not be reached. */
  readonly ConnectionError: 'ZT-PLUG-FLTR-0008';
  /** HTTP 304; `httpStatus` only. */
  readonly NotModified: 'ZT-PLUG-FLTR-0009';
  /** Another HTTP status outside 200–299, with `httpStatus`, `body` and `headers`. */
  readonly HttpError: 'ZT-PLUG-FLTR-0010';
  /** Any other failure; `exception` describes it, and `description` says what the system said. */
  readonly GenericError: 'ZT-PLUG-FLTR-0011';
  /** The transfer was cancelled ("cancel", an aborted `signal`, its page closed). */
  readonly Cancelled: 'ZT-PLUG-FLTR-0012';
  /** The downloaded file does not match `checksum`; `expected` and `actual` in the data. */
  readonly ChecksumMismatch: 'ZT-PLUG-FLTR-0013';
  /** A paused background transfer's call, once the host takes no more calls from the page. */
  readonly Paused: 'ZT-PLUG-FLTR-0014';
};
export type FileTransferErrorCode = (typeof FileTransferErrorCode)[keyof typeof FileTransferErrorCode];

/** The codes this client knows of; a host may send others. */
export type BridgeErrorCode =
  | FilesystemErrorCode
  | FileTransferErrorCode
  | typeof DISCONNECTED
  | 'UNIMPLEMENTED'
  | 'PROTOCOL_ERROR';

/** Every rejection: the host's message, its code and its error data. */
export declare class BridgeError<Data = unknown> extends Error {
  /** "AbortError" for a cancelled transfer (code ZT-PLUG-FLTR-0012), as `fetch` names its own. */
  readonly name: 'BridgeError' | 'AbortError';
  /** A `BridgeErrorCode` such as `FilesystemErrorCode.FileNotFound`, or another; absent when none. */
  readonly code?: BridgeErrorCode | (string & {});
  /**
   * The error data object (FileTransfer: `TransferErrorData`; Filesystem's
   * EntryOutsideDestination: `EntryOutsideDestinationData`); absent for other Filesystem errors.
   */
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
  directory?: Directory | Unchecked;
}

export interface ReadFileOptions extends PathOptions {
  encoding?: Encoding | Unchecked;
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
  /** Without an encoding: each chunk's data as a Uint8Array (the end marker an empty one). */
  bytes?: boolean;
}

/** Gets each chunk {data}, then the end marker {data: ""}. */
export type ReadFileInChunksCallback = (chunk: ReadFileResult) => void;
/** Gets each chunk {data} as bytes, then the end marker {data: Uint8Array(0)}. */
export type ReadFileBytesInChunksCallback = (chunk: { data: Uint8Array }) => void;

/** `readFileBytes`: the file, or a range of it, as bytes. */
export type ReadFileBytesOptions = Omit<ReadFileOptions, 'encoding'>;

/** Bytes as the byte calls take them. */
export type BytesData = Uint8Array | ArrayBufferView | ArrayBuffer | Blob;

export interface WriteFileOptions extends PathOptions {
  /** Text, or base64 (or a base64 data URL) when no encoding is given; or bytes (a typed array,
   * an ArrayBuffer, a Blob), written as they are, whatever the encoding. */
  data: string | BytesData;
  encoding?: Encoding | Unchecked;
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
  directory?: Directory | Unchecked;
  /** Directory of `to`; absent, empty or unknown: that of `directory`. */
  toDirectory?: Directory | Unchecked;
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
  directory?: Directory | Unchecked;
  /** Default "GET". */
  method?: HttpMethod | Unchecked;
  headers?: Record<string, unknown>;
  params?: Record<string, unknown>;
  /**
   * Milliseconds; an idle timeout: the download fails when no byte has moved for that long. It
   * does not limit the whole download.
   */
  connectTimeout?: number;
  /** Milliseconds; the idle timeout when connectTimeout is absent. Default 600000 for both. */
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
  /** The file (or `offset`/`length` of it) as bytes; they travel as bytes in a page. */
  readFileBytes(options: ReadFileBytesOptions): Promise<Uint8Array>;
  /** Resolves after the end marker; rejects when the read fails (no further callbacks). */
  readFileInChunks(
    options: Omit<ReadFileInChunksOptions, 'encoding' | 'bytes'> & { bytes: true },
    callback: ReadFileBytesInChunksCallback,
  ): Promise<void>;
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
  // File handles, hashes and disk space.
  open(options: OpenOptions): Promise<OpenResult>;
  read(options: ReadOptions): Promise<ReadResult>;
  write(options: WriteOptions): Promise<WriteResult>;
  truncate(options: TruncateOptions): Promise<void>;
  seek(options: SeekOptions): Promise<SeekResult>;
  /** A written file is on the disk once this resolves. */
  close(options: HandleOptions): Promise<void>;
  hash(options: HashOptions): Promise<HashResult>;
  diskSpace(options?: DiskSpaceOptions): Promise<DiskSpaceResult>;
  /** `open`, wrapped in a `FileHandle`. */
  openFile(options: OpenOptions): Promise<FileHandle>;
  /** Writes a Blob or File in pieces of `BLOB_PIECE_BYTES` through one handle. */
  writeBlob(blob: Blob, options: WriteBlobOptions): Promise<{ bytes: number }>;
  // Directory watches and archives.
  /** Changes then arrive as "fileChange" events carrying the watch's id. */
  watch(options: WatchOptions): Promise<WatchResult>;
  unwatch(options: UnwatchOptions): Promise<void>;
  extract(options: ExtractOptions): Promise<ArchiveResult>;
  compress(options: CompressOptions): Promise<ArchiveResult>;
  /** Stops the extract or compress call of that id, which then rejects with OperationCancelled. */
  cancel(options: CancelOptions): Promise<CancelResult>;
  addListener(eventName: 'fileChange', handler: (event: FileChangeEvent) => void): PluginListenerHandle;
  addListener(eventName: 'extractProgress', handler: (event: ArchiveProgressEvent) => void): PluginListenerHandle;
  addListener(eventName: 'compressProgress', handler: (event: ArchiveProgressEvent) => void): PluginListenerHandle;
}

// ---- Filesystem: watches and archives ----------------------------------------------------------

export interface WatchOptions extends PathOptions {
  /** Watch subdirectories too, as they appear (never through a link); default false. */
  recursive?: boolean;
}

export interface WatchResult {
  watchId: string;
}

export interface UnwatchOptions {
  watchId: string;
}

export interface FileChange {
  kind: 'created' | 'modified' | 'deleted' | 'renamed';
  /** Relative to the watched directory. */
  path: string;
  isDirectory: boolean;
  /** "renamed": where the item was, relative to the watched directory. */
  from?: string;
}

/**
 * "fileChange": changes within 20 ms of a batch's first come together, one entry per item. A
 * `rescan` says changes were lost: list the directory again. `ended`: the watched directory was
 * removed or moved away, and the watch is over.
 */
export type FileChangeEvent =
  | { watchId: string; changes: FileChange[] }
  | { watchId: string; rescan: true }
  | { watchId: string; ended: true };

export interface ExtractOptions extends PathOptions {
  /** The directory the archive is unpacked into; made with its parents. */
  to: string;
  /** Directory of `to`; absent, empty or unknown: that of `directory`. */
  toDirectory?: Directory | Unchecked;
  /** Progress events and `cancel` go by this id. */
  id?: string;
  /** Replace an existing `to` as a whole once the new tree is complete; default false. */
  overwrite?: boolean;
  /** The most bytes unpacked; default 4 GiB (and never more than 1,000 times the archive). */
  maxBytes?: number;
}

export type ArchiveFormat = 'zip' | 'tar' | 'tar.gz' | 'tar.zst';

export interface CompressOptions extends PathOptions {
  /** The archive to write; the item at `path` is packed under its own name. */
  to: string;
  toDirectory?: Directory | Unchecked;
  format: ArchiveFormat;
  id?: string;
  /** Replace an existing `to` once the new archive is complete; default false. */
  overwrite?: boolean;
}

export interface ArchiveResult {
  /** Files, directories and links written or packed. */
  entries: number;
  /** extract: bytes of file data written; compress: the archive's size. */
  bytes: number;
}

export interface CancelOptions {
  id: string;
}

export interface CancelResult {
  /** Whether a call of that id was running. */
  cancelled: boolean;
}

/** "extractProgress" and "compressProgress", at most 10 a second, for calls given an id. */
export interface ArchiveProgressEvent {
  id: string;
  entries: number;
  bytes: number;
  /** -1 when unknown. */
  totalBytes: number;
}

/** The data of an EntryOutsideDestination rejection. */
export interface EntryOutsideDestinationData {
  /** The entry's name as the archive gives it. */
  entry: string;
}

// ---- Filesystem: file handles, hashes, disk space ----------------------------------------------

/** "r" reads an existing file, "w" creates or truncates, "a" creates and appends, "r+" reads and
 * writes an existing file in place. */
export type OpenMode = 'r' | 'w' | 'a' | 'r+';

export interface OpenOptions extends PathOptions {
  /** Default "r". */
  mode?: OpenMode;
  /** Create missing parent directories ("w" and "a"). */
  recursive?: boolean;
}

export interface OpenResult {
  /** The handle's id; it names nothing in another window, nor once closed. */
  handle: string;
}

export interface HandleOptions {
  handle: string;
}

export interface ReadOptions extends HandleOptions {
  /** Bytes to read, at most 64 MiB. */
  length: number;
  /** Where to read; the handle's position stays. Without it the read is at the handle's
   * position, which moves on. */
  position?: number;
  /** Without one the bytes come as base64 text. */
  encoding?: Encoding | Unchecked;
}

export interface ReadResult {
  data: string;
  /** 0 at the end of the file. */
  bytesRead: number;
}

export interface WriteOptions extends HandleOptions {
  /** Text, or base64 of the bytes when no encoding is given. */
  data: string;
  /** As for `ReadOptions`; a handle opened with "a" writes at the end whatever it says. */
  position?: number;
  encoding?: Encoding | Unchecked;
}

export interface WriteResult {
  bytesWritten: number;
}

export interface TruncateOptions extends HandleOptions {
  size: number;
}

export interface SeekOptions extends HandleOptions {
  position: number;
}

export interface SeekResult {
  position: number;
}

export type HashAlgorithm = 'sha256' | 'sha1' | 'md5' | 'sha512';

export interface HashOptions extends PathOptions {
  /** Default "sha256". */
  algorithm?: HashAlgorithm;
}

export interface HashResult {
  /** Lower-case hex. */
  hash: string;
  /** Bytes hashed. */
  size: number;
}

export interface DiskSpaceOptions {
  /** Default: the app's container. */
  directory?: Directory | Unchecked;
}

/** Bytes of the file system that holds the directory. */
export interface DiskSpaceResult {
  total: number;
  free: number;
  /** What the app may still write. */
  available: number;
}

export interface WriteBlobOptions {
  path: string;
  directory?: Directory | Unchecked;
  recursive?: boolean;
  /** Append to the file instead of replacing it. */
  append?: boolean;
  /** After each piece, and once before the first. */
  onProgress?: (progress: { bytes: number; total: number }) => void;
}

/** The size of the pieces of `writeBlob`: 4 MiB. */
export declare const BLOB_PIECE_BYTES: number;
/** The most bytes the client has on their way to or from the host at once: 16 MiB. */
export declare const BYTES_IN_FLIGHT: number;
/** Byte calls of at least this many bytes (256 KiB) go over HTTP in a page; smaller ones as frames. */
export declare const HTTP_BYTES_THRESHOLD: number;
/** A binary message of the protocol: the header's length, the JSON header, then the bytes. */
export declare function binaryMessage(header: string, bytes: Uint8Array): Uint8Array;

/** An open file of the host; its calls run on the host one after another, in order. */
export declare class FileHandle {
  private constructor();
  readonly id: string;
  /** Bytes as a Uint8Array; text with an `encoding`. */
  read(options: { length: number; position?: number }): Promise<{ data: Uint8Array; bytesRead: number }>;
  read(options: {
    length: number;
    position?: number;
    encoding: Encoding | Unchecked;
  }): Promise<{ data: string; bytesRead: number }>;
  /** Bytes (a Blob too), or text (UTF-8 unless `encoding` says otherwise). */
  write(
    data: BytesData | string,
    options?: { position?: number; encoding?: Encoding | Unchecked },
  ): Promise<WriteResult>;
  truncate(size: number): Promise<void>;
  seek(position: number): Promise<SeekResult>;
  close(): Promise<void>;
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
  method?: HttpMethod | Unchecked;
  /** Only string values are used. */
  headers?: Record<string, string>;
  /** Strings and arrays of strings are used; the query for GET, a form body otherwise. */
  params?: Record<string, string | string[]>;
  /** Milliseconds; only the default of connectTimeout. Default 60000. */
  readTimeout?: number;
  /**
   * Milliseconds, whole seconds used (1999 gives 1 s; below 1000 gives 0, which the host takes as
   * 60 s). An idle timeout: the transfer fails when no byte has moved for that long; it does not
   * limit the whole transfer. Default: readTimeout.
   */
  connectTimeout?: number;
  disableRedirects?: boolean;
  /** Default true. */
  shouldEncodeUrlParams?: boolean;
}

/** What puts a transfer under the caller's control; every option is optional. */
export interface TransferControlOptions {
  /**
   * The caller's name for the transfer, unique among the running transfers of the page: "cancel"
   * takes it, and its "progress" events carry it. Made up by the client when `signal` is given
   * without one.
   */
  id?: string;
  /** Aborting it cancels the transfer: the promise rejects with a BridgeError named "AbortError". */
  signal?: AbortSignal;
  /**
   * Retries of a connection error, a timeout, 408, 429, 500, 502, 503 and 504: `count` (0–10,
   * default 0) more attempts, the first after `delay` ms (default 1000), each wait twice the last
   * up to `maxDelay` ms (default 30000); a Retry-After sets the wait instead, still capped.
   */
  retry?: { count?: number; delay?: number; maxDelay?: number };
  /** The most bytes per second the transfer moves (a positive integer). */
  maxBytesPerSecond?: number;
  /** Fails the transfer as a timeout (ZT-PLUG-FLTR-0008) when it is slower than `bytesPerSecond` for `seconds` in a row. */
  stall?: { bytesPerSecond: number; seconds: number };
  /**
   * The application's transfer, not the page's: it goes on when the page closes, is kept in the
   * host's journal and goes on by itself when the host starts again (a download from the bytes it
   * has, a tus upload from the server's offset, another upload from its first byte). Needs `id`
   * (otherwise ZT-PLUG-FLTR-0004). Default false.
   */
  background?: boolean;
  /** A background transfer's place in the queue: 0–9, higher first; default 5. */
  priority?: number;
}

export type ChecksumAlgorithm = 'sha256' | 'sha1' | 'md5' | 'sha512';

export interface DownloadFileOptions extends HttpOptions, TransferControlOptions {
  /**
   * Keep the bytes received when the download ends without success (cancel, failure, timeout),
   * and go on from them at the next download with "resume" of the same URL and destination, in
   * this run of the host or a later one. Default false.
   */
  resume?: boolean;
  /** The digest the file must have; hex text in any case. Otherwise ZT-PLUG-FLTR-0013. */
  checksum?: { algorithm: ChecksumAlgorithm; value: string };
  /**
   * Fetch the file in up to this many ranges at once (1–16, default 1) when the server's answer
   * has a length, `Accept-Ranges: bytes` and a validator; otherwise one stream as without it.
   * Another value is refused with ZT-PLUG-FLTR-0004.
   */
  segments?: number;
}

export interface CancelOptions {
  /** The `id` of a running transfer of this page. */
  id: string;
  /**
   * A tus upload is given up for good: the server is sent DELETE for it (when it lists the
   * termination extension) and no later call resumes it. Default false.
   */
  terminate?: boolean;
}

export interface CancelResult {
  /** true when a running transfer had the id (its call then rejects with ZT-PLUG-FLTR-0012). */
  cancelled: boolean;
}

export interface UploadFileOptions extends HttpOptions, TransferControlOptions {
  /** Stream the file as the body instead of a multipart form; default false. */
  chunkedMode?: boolean;
  /** The file part's (or raw body's) type; default from the file name's extension. */
  mimeType?: string;
  /** The form field of the file part; default "file". */
  fileKey?: string;
}

/** One file of an upload of several. */
export interface UploadFilePart {
  /** The local file as a file URL (see Filesystem.getUri). */
  path: string;
  /** The form field of its part; default "file". */
  name?: string;
  /** The file name its part carries; default the file's own name. */
  fileName?: string;
  /** The type of its part; default from the file name's extension. */
  mimeType?: string;
}

/**
 * Several files in one multipart request, in place of `path`: a part for each file in the order
 * given, after the `params` fields. Any file missing rejects with ZT-PLUG-FLTR-0007 before
 * anything is sent; `path` as well, `chunkedMode`, another method than POST or PUT or a
 * `Content-Type` header reject with ZT-PLUG-FLTR-0004. Progress counts the whole body, and the
 * result is that of one file (`bytesSent` the whole body).
 */
export interface UploadFilesOptions extends Omit<HttpOptions, 'path' | 'method'>, TransferControlOptions {
  files: [UploadFilePart, ...UploadFilePart[]];
  path?: never;
  /** Default "POST". */
  method?: 'POST' | 'PUT' | Unchecked;
  chunkedMode?: false;
}

/**
 * An upload to a tus 1.0 server (resumable): `url` is its creation endpoint. The file goes in
 * PATCH requests; after a failure the upload asks the server where it stands and sends only the
 * rest (under `retry`). Upload-Checksum goes along when the server offers sha256 or sha1.
 */
export interface TusUploadOptions extends HttpOptions, TransferControlOptions {
  protocol: 'tus';
  /** Bytes per PATCH request (a positive integer); default: the whole rest of the file at once. */
  chunkSize?: number;
  /** Upload-Metadata besides "filename" (the file's name, unless given here). */
  metadata?: Record<string, string>;
  /**
   * With `id`: keep the upload's URL until it is done, so that the same call goes on from where
   * the server stands after a cancel, a failure or a restart of the host; a file changed since
   * (size or modification time) starts over. Default false.
   */
  resume?: boolean;
}

export interface TusUploadResult {
  /** The upload's URL at the server (absolute). */
  url: string;
  /** The file's length. */
  bytes: number;
  /** The last answer's HTTP status as decimal text, e.g. "204". */
  responseCode: string;
  /** The last answer's body, at most its first 1 MiB. */
  response: string;
}

export interface DownloadFileResult {
  /** The file-system path of the downloaded file (no scheme). */
  path: string;
}

export interface UploadFileResult {
  bytesSent: number;
  /** The HTTP status as decimal text, e.g. "200". */
  responseCode: string;
  /** The response body, at most its first 1 MiB; "" when there was none. */
  response: string;
  headers: Record<string, string>;
}

/** "progress" of FileTransfer; at most about ten a second, plus a final one at completion. */
export interface TransferProgressEvent {
  type: 'download' | 'upload';
  url: string;
  bytes: number;
  contentLength: number;
  lengthComputable: boolean;
  /** The transfer's `id`, only when the call gave one (or the client made one for `signal`). */
  id?: string;
}

/** @deprecated Use `TransferProgressEvent`; this name is also the DOM's `ProgressEvent`. */
export type ProgressEvent = TransferProgressEvent;

/** `BridgeError.data` of FileTransfer rejections. */
export interface TransferErrorData {
  code: FileTransferErrorCode;
  message: string;
  httpStatus?: number;
  /** The server's body, at most its first 1 MiB. */
  body?: string;
  /** Present (true) when `body` was cut to its first 1 MiB. */
  bodyTruncated?: true;
  headers?: Record<string, string>;
  /** Description of the underlying failure. */
  exception?: string;
  /**
   * What the system said went wrong, where it said anything: "Could not connect to the server.",
   * "The file 'd' couldn't be replaced: Is a directory", ... Also with the codes 0007 and 0008,
   * whose message and `exception` stay generic. Absent for HTTP statuses and the caller's own
   * errors.
   */
  description?: string;
  /** ZT-PLUG-FLTR-0013: the digest asked for and the file's, lower-case hex. */
  expected?: string;
  actual?: string;
  /** ZT-PLUG-FLTR-0011 of a tus upload: the offset the server answered, not the one sent to. */
  serverOffset?: number;
}

export type BackgroundTransferState =
  | 'queued' | 'running' | 'waiting' | 'paused' | 'done' | 'failed' | 'cancelled';

/** One of the application's background transfers. */
export interface BackgroundTransfer {
  id: string;
  kind: 'download' | 'upload';
  url: string;
  path: string;
  state: BackgroundTransferState;
  bytes: number;
  /** -1 while unknown. */
  total: number;
  priority: number;
  segments: number;
  /** When it failed or was cancelled: what its call's rejection carried. */
  error?: { code: FileTransferErrorCode; message: string };
}

export interface ListTransfersResult {
  /** Oldest first. */
  transfers: BackgroundTransfer[];
}

export interface TransferIdOptions {
  /** The `id` of a background transfer. */
  id: string;
}

/** "transferState" of FileTransfer: to every page, at each change and at most twice a second while it runs. */
export interface TransferStateEvent {
  id: string;
  state: BackgroundTransferState;
  bytes: number;
  total: number;
  /** Only when it failed. */
  error?: { code: FileTransferErrorCode; message: string };
}

export interface FileTransferPlugin {
  downloadFile(options: DownloadFileOptions): Promise<DownloadFileResult>;
  uploadFile(options: TusUploadOptions): Promise<TusUploadResult>;
  uploadFile(options: UploadFileOptions | UploadFilesOptions): Promise<UploadFileResult>;
  /** Stops the running transfer with that id at once, whatever it is doing. */
  cancel(options: CancelOptions): Promise<CancelResult>;
  /** The application's background transfers, kept until removed. */
  listTransfers(): Promise<ListTransfersResult>;
  /** Stops a background transfer that has not ended, keeping its bytes; its call stays pending. */
  pause(options: TransferIdOptions): Promise<{ paused: boolean }>;
  /** A paused background transfer goes on from the bytes it has. */
  resume(options: TransferIdOptions): Promise<{ resumed: boolean }>;
  /** Forgets a background transfer and its kept bytes, cancelling it first when it has not ended. */
  removeTransfer(options: TransferIdOptions): Promise<{ removed: boolean }>;
  addListener(eventName: 'progress', handler: (event: TransferProgressEvent) => void): PluginListenerHandle;
  addListener(eventName: 'transferState', handler: (event: TransferStateEvent) => void): PluginListenerHandle;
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
  /**
   * `handler` gets a DISCONNECTED BridgeError once the connection has ended (on a later turn when
   * it has ended already). Does not connect by itself.
   */
  onClose(handler: (error: BridgeError) => void): PluginListenerHandle;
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
