// Shared pieces of the JavaScript tests: a temp directory, a local HTTP server, the real
// mev-app --serve, and Chromium driven by playwright-core.

import { spawn } from 'node:child_process';
import { accessSync, constants, existsSync, mkdirSync, mkdtempSync, realpathSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { delimiter, join, resolve } from 'node:path';
import { createInterface } from 'node:readline';

/** Exit code that ctest reads as "skipped". */
export const SKIP = 77;

export const waitLimitMs = 30_000;

export function appPath() {
  const app = process.env.MEV_APP_PATH;
  if (!app || !existsSync(app)) {
    console.error('MEV_APP_PATH does not name the mev-app executable');
    process.exit(SKIP);
  }
  return resolve(app);
}

/** A fresh directory, removed with everything in it by the returned `remove`. */
export function tempDirectory(prefix) {
  const path = realpathSync(mkdtempSync(join(tmpdir(), prefix)));
  return { path, remove: () => rmSync(path, { recursive: true, force: true }) };
}

/** Rejects after `ms` unless `promise` settles first. */
export function within(promise, ms, what) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`timed out: ${what}`)), ms);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

/**
 * An HTTP server on 127.0.0.1 (port 0). `routes` maps a path to a handler (req, res).
 * Resolves with { url(path), close(), requests } once listening.
 */
export async function startHttpServer(routes) {
  const requests = [];
  const server = createServer((req, res) => {
    requests.push({ method: req.method, url: req.url, headers: req.headers });
    const handler = routes[new URL(req.url, 'http://127.0.0.1').pathname];
    if (handler) {
      handler(req, res);
    } else {
      res.writeHead(404, { 'Content-Type': 'text/plain' });
      res.end('no such file');
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    url: (path) => `http://127.0.0.1:${port}${path}`,
    requests,
    close: () => new Promise((resolve) => {
      server.closeAllConnections?.();
      server.close(resolve);
    }),
  };
}

/**
 * Sends `size` bytes in `pieces` pieces, `gapMs` apart, with a Content-Length; `onCut`, when
 * given, runs when the client goes away before the last byte.
 */
export function pacedBody(size, pieces, gapMs, onCut) {
  return (req, res) => {
    res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': size });
    const piece = Math.ceil(size / pieces);
    let sent = 0;
    // The client went away before the whole body: a cancelled transfer.
    res.on('close', () => sent < size && onCut?.());
    const next = () => {
      if (sent >= size) {
        res.end();
        return;
      }
      const length = Math.min(piece, size - sent);
      res.write(Buffer.alloc(length, sent % 251));
      sent += length;
      setTimeout(next, gapMs);
    };
    next();
  };
}

/**
 * Starts mev-app --serve --port 0 with its working directory `cwd` (inside the test's temp
 * directory) and the container `container`. Resolves with { address, origin, stop(), stderr }.
 */
export async function startServeHost({ app, cwd, container, extraArgs = [] }) {
  mkdirSync(cwd, { recursive: true });
  const child = spawn(app, ['--serve', '--port', '0', '--container', container, ...extraArgs], {
    cwd,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (chunk) => {
    stderr += chunk;
  });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve(code ?? signal)));
  const lines = createInterface({ input: child.stdout });
  const address = await within(new Promise((resolve, reject) => {
    lines.on('line', (line) => {
      if (line.startsWith('http://')) resolve(line.trim());
    });
    child.on('exit', (code) => reject(new Error(`mev-app exited with ${code}: ${stderr}`)));
    child.on('error', reject);
  }), waitLimitMs, 'the address of mev-app --serve');
  return {
    address,
    origin: new URL(address).origin,
    token: new URL(address).searchParams.get('token'),
    pid: child.pid,
    stderr: () => stderr,
    /** SIGTERM; resolves with the exit code. */
    stop: async () => {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      return within(exited, waitLimitMs, 'mev-app to exit');
    },
  };
}

function onPath(names) {
  for (const dir of (process.env.PATH ?? '').split(delimiter)) {
    for (const name of names) {
      const candidate = join(dir, name);
      try {
        accessSync(candidate, constants.X_OK);
        return candidate;
      } catch {
        // not here
      }
    }
  }
  return null;
}

/**
 * Chromium (from $MEV_BROWSER or PATH) with a fresh profile, through playwright-core; the
 * background-networking flags keep it from reaching out of this machine.
 * Resolves with { context, close() }, or exits with SKIP when there is no browser or package.
 */
export async function launchBrowser(profileDirectory) {
  let chromium;
  try {
    ({ chromium } = await import('playwright-core'));
  } catch {
    console.error('playwright-core is not installed; run scripts/bootstrap');
    process.exit(SKIP);
  }
  const executablePath = process.env.MEV_BROWSER || onPath(['chromium', 'chromium-browser', 'google-chrome']);
  if (!executablePath) {
    console.error('no chromium on PATH');
    process.exit(SKIP);
  }
  const args = [
    '--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--disable-dev-shm-usage',
  ];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  const context = await chromium.launchPersistentContext(profileDirectory, {
    executablePath,
    headless: true,
    args,
    viewport: { width: 1360, height: 860 },
  });
  return { context, close: () => context.close() };
}
