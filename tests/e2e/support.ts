// Shared harness for the browser end-to-end tests: the built page tree served on loopback
// with the host's content policy, Debian's Chromium driven by playwright-core, and a
// recording stand-in for the desktop host's bridge object.
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, readFileSync, statSync } from 'node:fs';
import { createServer, type IncomingMessage, type ServerResponse } from 'node:http';
import type { AddressInfo, Server } from 'node:net';
import { extname, join, normalize, resolve, sep } from 'node:path';
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, expect } from 'vitest';

export const repoRoot = resolve(import.meta.dirname, '..', '..');

/** Where screenshots and other looks at the pages go (ignored by git). */
export const outputDir = join(repoRoot, 'test-output');

/** The pages' content policy, as the host sends it with every HTML answer. */
export const contentPolicy = "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:";

export const phoneUserAgent =
  'Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) ' +
  'Chrome/131.0.0.0 Mobile Safari/537.36';

const chromiumFlags = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

const contentTypes: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.webmanifest': 'application/manifest+json',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.webp': 'image/webp',
  '.ico': 'image/x-icon',
  '.txt': 'text/plain; charset=utf-8',
};

/**
 * The built page tree to serve: $TABBYNAP_DIST when set (so parallel runs can build into
 * a folder of their own), else web/dist. Built with Vite first when it holds no pages yet.
 */
export function distDir(): string {
  const dir = resolve(process.env.TABBYNAP_DIST ?? join(repoRoot, 'web', 'dist'));
  if (!existsSync(join(dir, 'settings.html'))) {
    execFileSync('npx', ['vite', 'build', '--logLevel', 'error', '--outDir', dir], {
      cwd: repoRoot,
      stdio: 'inherit',
    });
  }
  return dir;
}

/**
 * The policy an HTML page is served with, as the host builds it: the fixed policy, then a
 * script-src of 'self' and the hash of each inline script of that page.
 */
export function pagePolicy(html: string): string {
  const hashes: string[] = [];
  for (const m of html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script\s*>/gi)) {
    if (/\bsrc\s*=/i.test(m[1])) continue;
    hashes.push(`'sha256-${createHash('sha256').update(m[2], 'utf8').digest('base64')}'`);
  }
  return [`${contentPolicy}; script-src 'self'`, ...hashes].join(' ');
}

/**
 * The overlay script the host runs in its script runtime, as Vite builds it: from
 * $TABBYNAP_RUNTIME_DIST when set, else build/runtime-dist; built first when missing there.
 */
export function runtimeScript(): string {
  const dir = resolve(process.env.TABBYNAP_RUNTIME_DIST ?? join(repoRoot, 'build', 'runtime-dist'));
  const file = join(dir, 'overlay.js');
  if (!existsSync(file)) {
    execFileSync('npx', ['vite', 'build', '-c', 'vite.runtime.config.ts', '--logLevel', 'error', '--outDir', dir], {
      cwd: repoRoot,
      stdio: 'inherit',
    });
  }
  return readFileSync(file, 'utf8');
}

export interface PageServer {
  /** e.g. "http://127.0.0.1:43123" */
  origin: string;
  url(path: string): string;
  close(): Promise<void>;
}

/**
 * Answers requests from the page tree under `root`, never from outside it; an HTML answer
 * carries the content policy `policyFor` gives for its text.
 */
export function pageTreeHandler(
  root: string,
  policyFor: (html: string) => string,
): (req: IncomingMessage, res: ServerResponse) => void {
  const base = resolve(root);
  return (req, res) => {
    const pathname = decodeURIComponent(new URL(req.url ?? '/', 'http://x').pathname);
    const file = normalize(join(base, pathname.endsWith('/') ? `${pathname}index.html` : pathname));
    if (file !== base && !file.startsWith(base + sep)) {
      res.writeHead(403).end();
      return;
    }
    let body: Buffer;
    try {
      if (!statSync(file).isFile()) throw new Error('not a file');
      body = readFileSync(file);
    } catch {
      res.writeHead(404, { 'Content-Type': 'text/plain' }).end('not found');
      return;
    }
    const ext = extname(file);
    const headers: Record<string, string> = {
      'Content-Type': contentTypes[ext] ?? 'application/octet-stream',
      'Cache-Control': 'no-store',
    };
    if (ext === '.html') headers['Content-Security-Policy'] = policyFor(body.toString('utf8'));
    res.writeHead(200, headers).end(body);
  };
}

/** Starts `server` on a free loopback port; closing it also drops the connections still open. */
export async function listenOnLoopback(
  server: Server & { closeAllConnections(): void },
  scheme: 'http' | 'https',
): Promise<PageServer> {
  await new Promise<void>((ok) => server.listen(0, '127.0.0.1', ok));
  const { port } = server.address() as AddressInfo;
  const origin = `${scheme}://127.0.0.1:${port}`;
  return {
    origin,
    url: (path) => origin + path,
    close: () =>
      new Promise<void>((ok) => {
        server.closeAllConnections();
        server.close(() => ok());
      }),
  };
}

/** Serves `root` on a free loopback port; HTML carries the content policy header, as from the host. */
export function servePages(root: string = distDir()): Promise<PageServer> {
  return listenOnLoopback(createServer(pageTreeHandler(root, pagePolicy)), 'http');
}

/**
 * Debian's Chromium, headless, offline, with a fresh profile of its own; `extraFlags` go after
 * the usual ones.
 */
export function launchChromium(extraFlags: string[] = []): Promise<Browser> {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [...chromiumFlags, ...extraFlags],
  });
}

export interface WatchedPage {
  page: Page;
  /** Console errors, page errors and content-policy reports seen so far. */
  problems: string[];
  /** Every address the page asked for, in order. */
  requests: string[];
}

/** Collects everything that would show a broken page: script errors and policy violations. */
export function watch(page: Page): WatchedPage {
  const problems: string[] = [];
  const requests: string[] = [];
  page.on('request', (req) => requests.push(req.url()));
  page.on('pageerror', (err) => problems.push(`pageerror: ${err.message}`));
  page.on('console', (msg) => {
    // Failed loads are reported below with their address.
    if (msg.type() === 'error' && !msg.text().startsWith('Failed to load resource')) {
      problems.push(`console: ${msg.text()}`);
    }
  });
  page.on('response', (res) => {
    // The browser asks for a favicon on its own; the pages never link one.
    if (res.status() >= 400 && !res.url().endsWith('/favicon.ico')) {
      problems.push(`http ${res.status()}: ${res.url()}`);
    }
  });
  return { page, problems, requests };
}

// ---------------------------------------------------------------------------------------
// A test file's browser

export interface BrowserRigOptions {
  /** A problem a page may show without failing its test, e.g. a warning Chromium always gives. */
  tolerate?: (problem: string) => boolean;
}

export interface BrowserRig {
  /** The built pages on loopback, once the file's tests have started. */
  readonly server: PageServer;
  /** Chromium, once the file's tests have started. */
  readonly browser: Browser;
  /** Closes `context` after the current test. */
  track(context: BrowserContext): BrowserContext;
  /** Watches `page`; any problem it shows fails the current test. */
  watch(page: Page): WatchedPage;
}

/**
 * Serves the pages and runs Chromium for the test file that calls it at its top level. After
 * each test the contexts it tracked are closed, and any problem its watched pages showed fails it.
 */
export function useBrowserRig(options: BrowserRigOptions = {}): BrowserRig {
  let server: PageServer;
  let browser: Browser;
  const contexts: BrowserContext[] = [];
  const problems: string[][] = [];
  const tolerated = options.tolerate ?? (() => false);

  beforeAll(async () => {
    server = await servePages();
    browser = await launchChromium();
  });

  afterAll(async () => {
    await browser?.close();
    await server?.close();
  });

  afterEach(async () => {
    for (const c of contexts.splice(0)) await c.close();
    for (const list of problems.splice(0)) expect(list.filter((m) => !tolerated(m))).toEqual([]);
  });

  return {
    get server() {
      return server;
    },
    get browser() {
      return browser;
    },
    track(context) {
      contexts.push(context);
      return context;
    },
    watch(page) {
      const watched = watch(page);
      problems.push(watched.problems);
      return watched;
    },
  };
}

// ---------------------------------------------------------------------------------------
// Fake desktop host bridge

/** What a test sets up for the fake host: command replies and failures, by command name. */
export interface FakeBridgeOptions {
  /** Reply per command name; commands without one reply null. */
  replies?: Record<string, unknown>;
  /** Error text per command name; such a call rejects with it. */
  failures?: Record<string, string>;
  /** When set, `save_settings` replies with its own `settings` argument, as a host would. */
  echoSave?: boolean;
  /** Commands whose calls get no reply until `releaseHeld`, as from a host that is busy. */
  held?: string[];
}

export interface BridgeCall {
  cmd: string;
  args: unknown;
}

/**
 * An init script that puts a recording `window.__TABBYNAP__` into every page before any page
 * script runs, so the pages believe they run inside the desktop host. It has the host's shape
 * (web/src/shell/core.ts): `invoke(name, args)`, `listen(name, handler)` → unlisten, and
 * `dispatch(name, payload)`, which the host uses to deliver app-wide events. Calls are recorded
 * in `window.__fakeBridge.calls`; "event.emit" comes back to this page's own listeners, as the
 * host's app-wide events do.
 */
export function fakeBridgeScript(options: FakeBridgeOptions = {}): string {
  const install = (opts: FakeBridgeOptions) => {
    type Listener = (event: { event: string; payload: unknown }) => void;
    const clone = (value: unknown) => JSON.parse(JSON.stringify(value ?? null));
    const state = {
      calls: [] as Array<{ cmd: string; args: unknown }>,
      replies: { ...(opts.replies ?? {}) } as Record<string, unknown>,
      failures: { ...(opts.failures ?? {}) } as Record<string, string>,
    };
    const listeners = new Map<string, Set<Listener>>();
    const waiting: Array<{ cmd: string; answer: () => void }> = [];
    const held = new Set(opts.held ?? []);
    const dispatch = (event: string, payload: unknown) => {
      for (const handler of [...(listeners.get(event) ?? [])]) {
        try {
          handler({ event, payload: clone(payload) });
        } catch (err) {
          setTimeout(() => {
            throw err;
          });
        }
      }
    };
    const bridge = {
      invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown> {
        const copy = args === undefined ? undefined : clone(args);
        state.calls.push({ cmd, args: copy });
        const failure = state.failures[cmd];
        if (failure !== undefined) return Promise.reject(new Error(failure));
        if (cmd === 'event.emit') {
          const a = (copy ?? {}) as { event?: string; payload?: unknown };
          setTimeout(() => dispatch(String(a.event), a.payload));
          return Promise.resolve(null);
        }
        if (cmd === 'save_settings' && opts.echoSave && !(cmd in state.replies)) {
          const settings = (copy as { settings?: unknown } | undefined)?.settings;
          setTimeout(() => dispatch('settings-changed', settings));
          return Promise.resolve(clone(settings));
        }
        const reply = () => (cmd in state.replies ? clone(state.replies[cmd]) : null);
        if (held.has(cmd)) return new Promise((resolve) => waiting.push({ cmd, answer: () => resolve(reply()) }));
        return Promise.resolve(reply());
      },
      listen(event: string, handler: Listener): () => void {
        const set = listeners.get(event) ?? new Set<Listener>();
        set.add(handler);
        listeners.set(event, set);
        return () => {
          set.delete(handler);
        };
      },
      dispatch,
    };
    Object.defineProperty(window, '__TABBYNAP__', { value: bridge });
    Object.defineProperty(window, '__fakeBridge', {
      value: {
        calls: state.calls,
        replies: state.replies,
        failures: state.failures,
        listenerCount: (event: string) => listeners.get(event)?.size ?? 0,
        release: (cmd: string) => {
          held.delete(cmd);
          for (let i = waiting.length - 1; i >= 0; i--) {
            if (waiting[i].cmd === cmd) waiting.splice(i, 1)[0].answer();
          }
        },
      },
    });
  };
  return `(${install.toString()})(${JSON.stringify(options)});`;
}

/** Installs the fake bridge into every page the context opens from now on. */
export async function useFakeBridge(context: BrowserContext, options: FakeBridgeOptions = {}): Promise<void> {
  await context.addInitScript({ content: fakeBridgeScript(options) });
}

/** The bridge calls a page has made so far, in order. */
export function bridgeCalls(page: Page): Promise<BridgeCall[]> {
  return page.evaluate(() =>
    (window as unknown as { __fakeBridge: { calls: BridgeCall[] } }).__fakeBridge.calls.slice(),
  );
}

/** The host delivering an app-wide event to this page, as it does through `dispatch`. */
export async function hostEmit(page: Page, event: string, payload: unknown): Promise<void> {
  await page.evaluate(
    ([e, p]) => (window as unknown as { __TABBYNAP__: { dispatch(e: string, p: unknown): void } })
      .__TABBYNAP__.dispatch(e as string, p),
    [event, payload] as const,
  );
}

/** How many listeners the page holds for an event. */
export function listenerCount(page: Page, event: string): Promise<number> {
  return page.evaluate(
    (e) => (window as unknown as { __fakeBridge: { listenerCount(e: string): number } })
      .__fakeBridge.listenerCount(e),
    event,
  );
}

/** Answers the held calls of `cmd` with its reply as it stands, and every later call at once. */
export async function releaseHeld(page: Page, cmd: string): Promise<void> {
  await page.evaluate(
    (c) => (window as unknown as { __fakeBridge: { release(c: string): void } }).__fakeBridge.release(c),
    cmd,
  );
}

/** Changes what a command replies, or makes it fail (`failure` set) from now on. */
export async function setBridgeReply(
  page: Page,
  cmd: string,
  reply: { value?: unknown; failure?: string },
): Promise<void> {
  await page.evaluate(
    ([c, r]) => {
      const fake = (window as unknown as {
        __fakeBridge: { replies: Record<string, unknown>; failures: Record<string, string> };
      }).__fakeBridge;
      const { value, failure } = r as { value?: unknown; failure?: string };
      if (failure !== undefined) fake.failures[c as string] = failure;
      else {
        delete fake.failures[c as string];
        fake.replies[c as string] = value;
      }
    },
    [cmd, reply] as const,
  );
}

/** Listens on the pages' broadcast channel from `page` and collects what arrives. */
export async function listenOnChannel(page: Page): Promise<() => Promise<unknown[]>> {
  await page.evaluate(() => {
    const w = window as unknown as { __channelSeen: unknown[]; __channel: BroadcastChannel };
    w.__channelSeen = [];
    w.__channel = new BroadcastChannel('tabbynap');
    w.__channel.onmessage = (e) => w.__channelSeen.push(e.data);
  });
  return () => page.evaluate(() => (window as unknown as { __channelSeen: unknown[] }).__channelSeen.slice());
}

/** A screenshot into test-output/, for a person to look at. */
export async function screenshot(page: Page, name: string): Promise<string> {
  mkdirSync(outputDir, { recursive: true });
  const path = join(outputDir, `${name}.png`);
  await page.screenshot({ path, fullPage: true });
  return path;
}
