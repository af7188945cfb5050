// Harness for the phone pages: a phone-shaped Chromium context, a recording stand-in for the
// phone host's `TabbyNative` bridge, the page's view of the pet, and a loopback HTTPS server
// with a throwaway certificate that Chromium is told to trust by its key, for the offline shell.
import { execFileSync } from 'node:child_process';
import { createHash, createPublicKey } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import type { IncomingMessage, ServerResponse } from 'node:http';
import { createServer } from 'node:https';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { expect } from 'vitest';
import {
  contentPolicy,
  distDir,
  launchChromium,
  listenOnLoopback,
  pageTreeHandler,
  phoneUserAgent,
  useBrowserRig,
  type PageServer,
} from './support';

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
  const install = (state: NativeState, logKey: string) => {
    const calls: unknown[][] = [];
    const w = window as unknown as Record<string, unknown>;
    w.__native = { state, calls };
    const record = (name: string, ...args: unknown[]) => {
      calls.push([name, ...args]);
      // The tab's log outlives the page, so calls made while a page unloads can be read after.
      try {
        const log = JSON.parse(sessionStorage.getItem(logKey) ?? '[]') as unknown[];
        log.push([location.pathname, name, ...args]);
        sessionStorage.setItem(logKey, JSON.stringify(log));
      } catch {
        // A page without storage keeps its own list only.
      }
    };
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
  return `(${install.toString()})(${JSON.stringify(initial)}, ${JSON.stringify(nativeLogKey)});`;
}

/** Where the bridge stand-in keeps the tab's calls across loads (session storage). */
const nativeLogKey = '__tabbynap.native.log';

/** A bridge call with the path of the page that made it. */
export type LoggedCall = [string, string, ...unknown[]];

/**
 * Every bridge call made in this tab since it opened, by every page it loaded, those made
 * while a page unloaded included; optionally only those of one operation.
 */
export function nativeLog(page: Page, name?: string): Promise<LoggedCall[]> {
  return page.evaluate(
    ([k, n]) => {
      const log = JSON.parse(sessionStorage.getItem(k) ?? '[]') as LoggedCall[];
      return log.filter((c) => n === undefined || c[1] === n);
    },
    [nativeLogKey, name] as const,
  );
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
// A test file's phones

export interface PhoneSetup extends PhoneOptions {
  /** Stored under the due-time key before any page of the phone loads (once, not on reloads). */
  due?: string;
}

export interface PhoneRig {
  /** The built pages on loopback, once the file's tests have started. */
  readonly server: PageServer;
  /** A phone whose page time moves only when the test runs the clock, and its first page. */
  phone(setup?: PhoneSetup): Promise<{ context: BrowserContext; page: Page }>;
  /** Loads `path` into `page` and lets its script start; what goes wrong there fails the test. */
  load(page: Page, path: string): Promise<Page>;
}

/**
 * Serves the pages and runs Chromium for the test file that calls it at its top level. After
 * each test its phones are closed, and any problem their loaded pages showed fails the test.
 */
export function usePhoneRig(): PhoneRig {
  const rig = useBrowserRig({
    // Chromium refuses to buzz before the first tap and says so; the page means no harm by asking.
    tolerate: (m) => m.includes('Blocked call to navigator.vibrate'),
  });

  return {
    get server() {
      return rig.server;
    },
    async phone(setup = {}) {
      const context = rig.track(await phoneContext(rig.browser, setup));
      const page = await context.newPage();
      const start = Date.now();
      await page.clock.install({ time: start });
      await page.clock.pauseAt(start + 2000);
      if (setup.due !== undefined) {
        // Storage belongs to the pages' origin, so the record is written from a file of it.
        await page.goto(rig.server.url('/manifest.webmanifest'));
        await page.evaluate(([k, v]) => localStorage.setItem(k, v), [dueKey, setup.due]);
      }
      return { context, page };
    },
    async load(page, path) {
      rig.watch(page);
      await page.goto(rig.server.url(path));
      await expect.poll(() => page.evaluate(() => 'tabbynap' in window)).toBe(true);
      await page.clock.runFor(100);
      return page;
    },
  };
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

/**
 * The phone turned: β is the front-to-back tilt in degrees; `null` is the reading without data
 * that a browser sends once when it has no sensor (headless Chromium does, a moment after the
 * page listens).
 */
export function tilt(page: Page, beta: number | null): Promise<void> {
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

/** A test's say over single answers: true when it answered the request itself. */
export type AnswerOverride = (req: IncomingMessage, res: ServerResponse) => boolean;

/**
 * The built page tree over HTTPS on a free loopback port, with the pages' content policy;
 * `override`, when given, sees each request first.
 */
export function servePagesTls(
  tls: TestCertificate,
  root: string = distDir(),
  override?: AnswerOverride,
): Promise<PageServer> {
  const tree = pageTreeHandler(root, () => contentPolicy);
  const handler = (req: IncomingMessage, res: ServerResponse) => {
    if (!override?.(req, res)) tree(req, res);
  };
  return listenOnLoopback(createServer({ key: tls.key, cert: tls.cert }, handler), 'https');
}

/** Debian's Chromium as in support.ts, trusting only the given test certificate's key. */
export function launchChromiumTrusting(spki: string): Promise<Browser> {
  return launchChromium([`--ignore-certificate-errors-spki-list=${spki}`]);
}
