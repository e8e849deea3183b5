// Drives `mev-app --stdio` from Node.js with the same API as the page client.
//
//   import { startHost, Directory, Encoding } from './mev-node.js';
//   const host = await startHost({ app: 'build/src/mev/App/mev-app', container: '/tmp/box' });
//   await host.Filesystem.writeFile({ path: 'a.txt', directory: Directory.Documents, data: 'hi',
//                                     encoding: Encoding.UTF8 });
//   await host.close();   // ends stdin; resolves with the exit code once the host has finished
//
// The host speaks JSON Lines: one message per line; lines that do not begin with "{" are the
// library's own diagnostics and are skipped.

import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';

import { createClient } from './mev-client.js';

export {
  BridgeError, DISCONNECTED, Directory, Encoding, FileTransferErrorCode, FilesystemErrorCode, unchecked,
} from './mev-client.js';

function stdioTransport(child) {
  return {
    open(onMessage, onClose) {
      const lines = createInterface({ input: child.stdout, crlfDelay: Infinity });
      lines.on('line', (line) => {
        if (line.startsWith('{')) onMessage(line);
      });
      // 'close' comes after the last output line, so no result is cut off.
      child.on('close', (code, signal) => onClose(new Error(`mev-app exited (${signal ?? code})`)));
      child.on('error', (error) => onClose(error));
      return Promise.resolve();
    },
    send(text) {
      child.stdin.write(`${text}\n`);
    },
    close() {
      child.stdin.end();
    },
  };
}

/**
 * Starts mev-app --stdio and resolves once its "ready" line has arrived.
 * options: app (the executable; default $MEV_APP or "mev-app" on PATH), container (the sandbox
 * directory), cwd, env, args (extra arguments), stderr ("inherit", "pipe" or "ignore").
 */
export async function startHost(options = {}) {
  const app = options.app ?? process.env.MEV_APP ?? 'mev-app';
  const args = ['--stdio'];
  if (options.container) args.push('--container', options.container);
  args.push(...(options.args ?? []));
  const child = spawn(app, args, {
    cwd: options.cwd,
    env: options.env ?? process.env,
    stdio: ['pipe', 'pipe', options.stderr ?? 'inherit'],
  });
  const exited = new Promise((resolve) => child.on('close', (code, signal) => resolve(code ?? signal)));
  const client = createClient(stdioTransport(child));
  const ready = await client.ready();
  return {
    ...client,
    readyMessage: ready,
    process: child,
    /** Ends the host's input; it finishes the pending calls and exits. Resolves with the code. */
    close: () => {
      child.stdin.end();
      return exited;
    },
  };
}
