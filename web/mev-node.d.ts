// Types of mev-node.js: the client of mev-client.js over `mev-app --stdio`.

import type { ChildProcess } from 'node:child_process';

import type { BridgeClient, ReadyMessage } from './mev-client.js';

export {
  BridgeError, DISCONNECTED, Directory, Encoding, FileTransferErrorCode, FilesystemErrorCode, unchecked,
} from './mev-client.js';
export type * from './mev-client.js';

export interface StartHostOptions {
  /** The executable; default $MEV_APP, else "mev-app" on PATH. */
  app?: string;
  /** The sandbox container directory (--container). */
  container?: string;
  cwd?: string;
  env?: NodeJS.ProcessEnv;
  /** More arguments for mev-app. */
  args?: string[];
  /** What becomes of the host's standard error; default "inherit". */
  stderr?: 'inherit' | 'pipe' | 'ignore';
}

export interface NodeHost extends Omit<BridgeClient, 'close'> {
  readonly readyMessage: ReadyMessage;
  readonly process: ChildProcess;
  /** Ends the host's input; resolves with its exit code once every pending call has finished. */
  close(): Promise<number | string>;
}

/** Starts `mev-app --stdio`; resolves once its ready line has arrived. */
export declare function startHost(options?: StartHostOptions): Promise<NodeHost>;
