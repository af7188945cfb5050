// Harness for the phone pages: a phone-shaped Chromium context, a recording stand-in for the
// phone host's `TabbyNative` bridge, the page's view of the pet, and a loopback HTTPS server
// with a throwaway certificate that Chromium is told to trust by its key, for the offline shell.
import { execFileSync } from 'node:child_process';
import { createHash, createPublicKey } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { createServer } from 'node:https';
import type { AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import { extname, join, normalize, resolve, sep } from 'node:path';
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';
import { contentPolicy, distDir, phoneUserAgent, type PageServer } from './support';

export const PHONE = { width: 390, height: 844 };
/** A notched phone: status bar and home indicator. */
export const INSETS = { top: 47, bottom: 34 };

export const defaults = {
  species: 'cat', name: '咪咪', intervalMin: 30, breakMin: 3, timing: 'active', dismiss: 'feed',
  size: 'm', activity: 'normal', sound: 'remind', autoQuiet: true, strict: false,
};
export type SettingsRecord = typeof defaults;

export const dueKey = 'tabbynap.mobile.due';

// ---------------------------------------------------------------------------------------
// The phone host's bridge

export interface NativeState {
  floating: boolean;
  inFront: boolean;
  /** What `screen` answers; null makes it throw. */
  screen: string | null;
}

export type NativeCall = [string, ...unknown[]];

/** Puts a recording `TabbyNative` into every page before its scripts run. */
function nativeScript(initial: NativeState): string {
  const install = (state: NativeState) => {
    const calls: unknown[][] = [];
    const w = window as unknown as Record<string, unknown>;
    w.__native = { state, calls };
    const record = (name: string, ...args: unknown[]) => calls.push([name, ...args]);
    w.TabbyNative = {
      vibrate: (ms: number) => record('vibrate', ms),
      isFloating: () => (record('isFloating'), state.floating),
      setFloating: (on: boolean) => record('setFloating', on),
      screen: () => {
        record('screen');
        if (state.screen === null) throw new Error('no screen');
        return state.screen;
      },
      moveWindow: (x: number, y: number, ww: number, h: number) => record('moveWindow', x, y, ww, h),
      openApp: () => record('openApp'),
      appInFront: () => (record('appInFront'), state.inFront),
      scheduleReminder: (at: number, title: string, body: string) => record('scheduleReminder', at, title, body),
      cancelReminder: () => record('cancelReminder'),
    };
  };
  return `(${install.toString()})(${JSON.stringify(initial)});`;
}

/** The bridge calls the page has made, optionally only those of one operation. */
export function nativeCalls(page: Page, name?: string): Promise<NativeCall[]> {
  return page.evaluate((n) => {
    const calls = (window as unknown as { __native: { calls: NativeCall[] } }).__native.calls;
    return calls.filter((c) => n === undefined || c[0] === n);
  }, name);
}

export function setNative(page: Page, patch: Partial<NativeState>): Promise<void> {
  return page.evaluate((p) => {
    Object.assign((window as unknown as { __native: { state: NativeState } }).__native.state, p);
  }, patch);
}

export interface PhoneOptions {
  /** A fake phone host bridge with this starting state; none when absent. */
  native?: Partial<NativeState>;
  /** Settings stored by the settings page before the phone page opens. */
  settings?: Partial<SettingsRecord>;
  colorScheme?: 'light' | 'dark';
  reducedMotion?: 'reduce' | 'no-preference';
  /** Device pixels per CSS pixel; 1 keeps software drawing cheap, 2 for pictures. */
  scale?: number;
  /** Make the orientation permission askable, as Safari does, and count the asks. */
  askablePermission?: boolean;
}

/** A phone: its size, touch, user agent; settings stored; optionally the host's bridge. */
export async function phoneContext(browser: Browser, opts: PhoneOptions = {}): Promise<BrowserContext> {
  const context = await browser.newContext({
    viewport: PHONE,
    deviceScaleFactor: opts.scale ?? 1,
    isMobile: true,
    hasTouch: true,
    userAgent: phoneUserAgent,
    colorScheme: opts.colorScheme ?? 'light',
    reducedMotion: opts.reducedMotion ?? 'no-preference',
  });
  if (opts.native) {
    const state: NativeState = {
      floating: false,
      inFront: false,
      screen: JSON.stringify({ w: PHONE.width, h: PHONE.height, top: INSETS.top, bottom: INSETS.bottom }),
      ...opts.native,
    };
    await context.addInitScript({ content: nativeScript(state) });
  }
  if (opts.settings) {
    await context.addInitScript(
      (s) => localStorage.setItem('tabbynap.settings', s),
      JSON.stringify({ ...defaults, ...opts.settings }),
    );
  }
  if (opts.askablePermission) {
    await context.addInitScript(() => {
      const w = window as unknown as { __asks: number };
      w.__asks = 0;
      Object.defineProperty(DeviceOrientationEvent, 'requestPermission', {
        value: () => {
          w.__asks += 1;
          return Promise.resolve('granted');
        },
      });
    });
  }
  return context;
}

/** Display cut-outs: the page's safe-area insets, as a notched phone reports them. */
export async function emulateInsets(page: Page, insets = INSETS): Promise<void> {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Emulation.setSafeAreaInsetsOverride' as never, { insets } as never);
}

// ---------------------------------------------------------------------------------------
// What the page shows of the pet and the countdown

export interface PetView {
  mode: string;
  state: string;
  x: number;
  y: number;
  scale: number;
  level: number;
  resting: boolean;
  maxY: number | null;
  pointer: { x: number | null; y: number | null };
  floorY: number;
  left: number;
  snoozes: number;
  pending: boolean;
}

export function pet(page: Page): Promise<PetView> {
  return page.evaluate(() => {
    const { brain, timer } = (window as unknown as {
      tabbynap: {
        brain: {
          mode: string; pet: { state: string; x: number; y: number; scale: number; level: number };
          resting: boolean; maxY: number | null; pointer: { x: number | null; y: number | null }; floorY: number;
        };
        timer: { left: number; snoozes: number; pending: boolean };
      };
    }).tabbynap;
    const p = brain.pet;
    return {
      mode: brain.mode, state: p.state, x: p.x, y: p.y, scale: p.scale, level: p.level,
      resting: brain.resting, maxY: brain.maxY, pointer: { ...brain.pointer }, floorY: brain.floorY,
      left: timer.left, snoozes: timer.snoozes, pending: timer.pending,
    };
  });
}

/** The stored countdown record, parsed, or null. */
export function storedDue(page: Page): Promise<{ at: number; snoozes: number } | null> {
  return page.evaluate((k) => JSON.parse(localStorage.getItem(k) ?? 'null'), dueKey);
}

export function rests(page: Page): Promise<number> {
  return page.evaluate(() => JSON.parse(localStorage.getItem('tabbynap.rests') ?? '{}').count ?? 0);
}

export function pageNow(page: Page): Promise<number> {
  return page.evaluate(() => Date.now());
}

/**
 * Runs the page clock in small steps until `done` holds, for at most `limitMs` of page time.
 * Returns the page time it took.
 */
export async function runUntil(
  page: Page,
  done: () => Promise<boolean>,
  limitMs = 20_000,
  stepMs = 100,
): Promise<number> {
  for (let spent = 0; spent <= limitMs; spent += stepMs) {
    if (await done()) return spent;
    await page.clock.runFor(stepMs);
  }
  throw new Error(`not reached within ${limitMs} ms of page time`);
}

/** Waits (in page time) until the pet holds on: a reminder has reached the user. */
export function untilGrab(page: Page, limitMs = 20_000): Promise<number> {
  return runUntil(page, async () => (await pet(page)).state === 'grab', limitMs);
}

/** The phone turned: β is the front-to-back tilt in degrees. */
export function tilt(page: Page, beta: number): Promise<void> {
  return page.evaluate((b) => {
    window.dispatchEvent(new DeviceOrientationEvent('deviceorientation', { alpha: 0, beta: b, gamma: 0 }));
  }, beta);
}

/**
 * The app going to the background and coming back. Headless Chromium keeps every tab
 * visible, so the document's visibility is overridden and its event sent as the browser would.
 */
export function setVisibility(page: Page, state: 'hidden' | 'visible'): Promise<void> {
  return page.evaluate((s) => {
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => s });
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => s === 'hidden' });
    document.dispatchEvent(new Event('visibilitychange'));
  }, state);
}

// ---------------------------------------------------------------------------------------
// Loopback HTTPS for the offline shell

export interface TestCertificate {
  key: Buffer;
  cert: Buffer;
  /** base64 SHA-256 of the certificate's public key, for --ignore-certificate-errors-spki-list */
  spki: string;
}

/** A throwaway self-signed certificate for 127.0.0.1, made with the openssl command. */
export function makeCertificate(): TestCertificate {
  const dir = mkdtempSync(join(tmpdir(), 'tabbynap-tls-'));
  try {
    execFileSync('openssl', [
      'req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes',
      '-keyout', join(dir, 'key.pem'), '-out', join(dir, 'cert.pem'), '-days', '1',
      '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1',
    ], { stdio: 'ignore' });
    const key = readFileSync(join(dir, 'key.pem'));
    const cert = readFileSync(join(dir, 'cert.pem'));
    const der = createPublicKey(cert).export({ type: 'spki', format: 'der' });
    return { key, cert, spki: createHash('sha256').update(der).digest('base64') };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

const contentTypes: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.webmanifest': 'application/manifest+json',
  '.png': 'image/png',
  '.webp': 'image/webp',
};

/** The built page tree over HTTPS on a free loopback port, with the pages' content policy. */
export async function servePagesTls(tls: TestCertificate, root: string = distDir()): Promise<PageServer> {
  const base = resolve(root);
  const server = createServer({ key: tls.key, cert: tls.cert }, (req, res) => {
    const pathname = decodeURIComponent(new URL(req.url ?? '/', 'https://x').pathname);
    const file = normalize(join(base, pathname));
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
    if (ext === '.html') headers['Content-Security-Policy'] = contentPolicy;
    res.writeHead(200, headers).end(body);
  });
  await new Promise<void>((ok) => server.listen(0, '127.0.0.1', ok));
  const { port } = server.address() as AddressInfo;
  const origin = `https://127.0.0.1:${port}`;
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

/** Debian's Chromium as in support.ts, trusting only the given test certificate's key. */
export function launchChromiumTrusting(spki: string): Promise<Browser> {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      `--ignore-certificate-errors-spki-list=${spki}`,
    ],
  });
}
