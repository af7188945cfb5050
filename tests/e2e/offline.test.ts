// The offline shell over real loopback HTTPS: a throwaway certificate made with openssl,
// which Chromium trusts by its key for this run only. After one visit online the phone page
// opens with the server gone; over plain HTTP, and inside the phone host, no worker registers.
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  launchChromiumTrusting,
  makeCertificate,
  phoneContext,
  pet,
  servePagesTls,
  type TestCertificate,
} from './phone-support';
import { distDir, servePages, watch } from './support';

let tls: TestCertificate;
let browser: Browser;

beforeAll(async () => {
  tls = makeCertificate();
  browser = await launchChromiumTrusting(tls.spki);
});

afterAll(async () => {
  await browser?.close();
});

const registrations = (page: Page) =>
  page.evaluate(() => navigator.serviceWorker.getRegistrations().then((r) => r.map((x) => x.scope)));

/** The paths of one of the worker's filled-in lists. */
function listIn(sw: string, name: string): string[] {
  const list = new RegExp(`const ${name} = \\[([^\\]]*)\\]`).exec(sw)![1];
  return [...list.matchAll(/'([^']+)'/g)].map((m) => m[1]);
}

/** Waits until the worker controls the page, so that what the page loads goes through it. */
async function controlled(page: Page): Promise<void> {
  await page.evaluate(() => navigator.serviceWorker.ready);
  await expect.poll(() => page.evaluate(() => navigator.serviceWorker.controller !== null)).toBe(true);
}

describe('the offline shell', () => {
  it('the manifest describes the installable page', () => {
    const manifest = JSON.parse(readFileSync(join(distDir(), 'manifest.webmanifest'), 'utf8'));
    expect(manifest).toEqual({
      name: '喵歇站 Tabbynap',
      short_name: '喵歇站',
      description: '住在手機裡的休息提醒寵物',
      lang: 'zh-Hant',
      start_url: '/mobile.html',
      scope: '/',
      display: 'standalone',
      orientation: 'portrait',
      background_color: '#f6efe4',
      theme_color: '#2f7d6d',
      icons: [
        { src: '/icons/icon-192.png', sizes: '192x192', type: 'image/png' },
        { src: '/icons/icon-512.png', sizes: '512x512', type: 'image/png' },
        { src: '/icons/maskable-512.png', sizes: '512x512', type: 'image/png', purpose: 'maskable' },
      ],
    });
  });

  it('names the built page modules in its list', () => {
    const sw = readFileSync(join(distDir(), 'sw.js'), 'utf8');
    const html = readFileSync(join(distDir(), 'mobile.html'), 'utf8');
    expect(sw).toContain("const CACHE = 'tabbynap-v1'");
    expect(sw).not.toContain('/* built assets */');
    for (const [, path] of html.matchAll(/(?:src|href)="(\/assets\/[^"]+)"/g)) expect(sw).toContain(`'${path}'`);
    for (const path of ['/mobile.html', '/settings.html', '/manifest.webmanifest', '/icons/icon-192.png']) {
      expect(sw).toContain(`'${path}'`);
    }
    // Every file of the build under /assets/, so that a new worker knows which are old.
    expect(sw).not.toContain('/* bundle assets */');
    const written = readdirSync(join(distDir(), 'assets')).map((f) => `/assets/${f}`);
    expect(listIn(sw, 'BUNDLE_ASSETS').sort()).toEqual(written.sort());
  });

  it('after one visit online, /mobile.html?remind opens from the cache with the server gone', async () => {
    const server = await servePagesTls(tls);
    const context = await phoneContext(browser);
    try {
      const page = await context.newPage();
      const { problems } = watch(page);
      await page.goto(server.url('/mobile.html'));
      expect(await page.evaluate(() => window.isSecureContext)).toBe(true);
      await controlled(page);
      expect(await registrations(page)).toEqual([`${server.origin}/`]);
      // Everything the page loaded went through the worker and into the cache.
      await page.reload();
      await expect.poll(() => page.evaluate(() => 'tabbynap' in window)).toBe(true);
      // The worker stores its copies after answering, so they arrive a moment later.
      const cached = () => page.evaluate(async () => {
        const cache = await caches.open('tabbynap-v1');
        return (await cache.keys()).map((r) => new URL(r.url).pathname);
      });
      await expect.poll(cached, { timeout: 10_000 })
        .toEqual(expect.arrayContaining(['/mobile.html', '/settings.html', '/pets/cat.webp']));
      expect(await page.evaluate(() => caches.keys())).toEqual(['tabbynap-v1']);
      expect(problems).toEqual([]);

      await server.close();
      await page.goto(server.url('/mobile.html?remind'));
      await expect.poll(() => page.evaluate(() => 'tabbynap' in window)).toBe(true);
      // The page works: the reminder the address asks for starts.
      await expect.poll(async () => (await pet(page)).mode, { timeout: 10_000 }).toBe('remind');
      expect(await page.locator('#bannerTxt').innerText()).toBe('咪咪在抓你的螢幕了！');
      // The settings page, never visited, was in the shell list.
      await page.goto(server.url('/settings.html'));
      expect(await page.title()).toContain('喵歇站');
      // A page outside the shell that was never loaded fails offline.
      await expect(page.goto(server.url('/float.html'))).rejects.toThrow();
    } finally {
      await context.close();
      await server.close().catch(() => undefined);
    }
  });

  it('an error answer never replaces the good copy: offline the page still opens', async () => {
    let failing = false;
    const server = await servePagesTls(tls, distDir(), (req, res) => {
      if (!failing || !req.url?.startsWith('/mobile.html')) return false;
      res.writeHead(503, { 'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store' });
      res.end('<!doctype html><title>503</title><h1>Service Unavailable</h1>');
      return true;
    });
    const context = await phoneContext(browser);
    try {
      const page = await context.newPage();
      await page.goto(server.url('/mobile.html'));
      await controlled(page);
      await page.reload();
      await expect.poll(() => page.evaluate(() => 'tabbynap' in window)).toBe(true);
      const copy = () => page.evaluate(async () => {
        const cached = await caches.match('/mobile.html');
        return cached ? { status: cached.status, pets: (await cached.text()).includes('id="pets"') } : null;
      });
      await expect.poll(copy, { timeout: 10_000 }).toEqual({ status: 200, pets: true });

      // The server falters once: the page shows its answer, but the cache keeps the good copy.
      failing = true;
      const answer = await page.goto(server.url('/mobile.html'));
      expect(answer?.status()).toBe(503);
      // A copy would be stored just after the answer; give it the time it would take.
      await page.waitForTimeout(1000);
      expect(await copy()).toEqual({ status: 200, pets: true });

      await server.close();
      await page.goto(server.url('/mobile.html'));
      await expect.poll(() => page.evaluate(() => 'tabbynap' in window)).toBe(true);
      expect(await page.title()).toBe('喵歇站');
    } finally {
      await context.close();
      await server.close().catch(() => undefined);
    }
  });

  it('a new shell drops the hashed files of earlier builds and keeps the current ones', async () => {
    const sw = readFileSync(join(distDir(), 'sw.js'), 'utf8');
    let nextBuild = false;
    const server = await servePagesTls(tls, distDir(), (req, res) => {
      if (!nextBuild || req.url !== '/sw.js') return false;
      res.writeHead(200, { 'Content-Type': 'text/javascript; charset=utf-8', 'Cache-Control': 'no-store' });
      res.end(`${sw}\n// the next build\n`);
      return true;
    });
    const context = await phoneContext(browser);
    const current = readdirSync(join(distDir(), 'assets')).map((f) => `/assets/${f}`);
    const notInShell = current.find((f) => f.includes('/float-'))!;
    try {
      const page = await context.newPage();
      await page.goto(server.url('/mobile.html'));
      await controlled(page);
      const keys = () => page.evaluate(async () => {
        const cache = await caches.open('tabbynap-v1');
        return (await cache.keys()).map((r) => new URL(r.url).pathname);
      });
      // What an earlier build left behind, and a current file a page outside the shell loaded.
      const old = ['/assets/mobile-0ldBu1ld.js', '/assets/engine-0ldBu1ld.js', '/assets/mobile-0ldBu1ld.css'];
      await page.evaluate(async (paths) => {
        const cache = await caches.open('tabbynap-v1');
        for (const p of paths) await cache.put(p, new Response('/* kept */', { headers: { 'Content-Type': 'text/javascript' } }));
      }, [...old, notInShell]);
      expect(await keys()).toEqual(expect.arrayContaining([...old, notInShell]));

      nextBuild = true;
      await page.evaluate(async () => (await navigator.serviceWorker.getRegistration())!.update());
      await expect.poll(async () => (await keys()).filter((k) => old.includes(k)), { timeout: 10_000 }).toEqual([]);
      const kept = await keys();
      expect(kept).toEqual(expect.arrayContaining(['/mobile.html', '/settings.html', notInShell]));
      expect(kept).toEqual(expect.arrayContaining(listIn(sw, 'BUILT_ASSETS')));
      expect(await page.evaluate(() => caches.keys())).toEqual(['tabbynap-v1']);
    } finally {
      await context.close();
      await server.close().catch(() => undefined);
    }
  });

  it('over plain HTTP no worker registers', async () => {
    const server = await servePages();
    const context = await phoneContext(browser);
    try {
      const page = await context.newPage();
      await page.goto(server.url('/mobile.html'));
      await expect.poll(() => page.evaluate(() => 'tabbynap' in window)).toBe(true);
      await page.waitForTimeout(500);
      expect(await registrations(page)).toEqual([]);
    } finally {
      await context.close();
      await server.close();
    }
  });

  it('inside the phone host no worker registers, even over HTTPS', async () => {
    const server = await servePagesTls(tls);
    const context = await phoneContext(browser, { native: {} });
    try {
      const page = await context.newPage();
      await page.goto(server.url('/mobile.html'));
      await expect.poll(() => page.evaluate(() => 'tabbynap' in window)).toBe(true);
      await page.waitForTimeout(500);
      expect(await registrations(page)).toEqual([]);
    } finally {
      await context.close();
      await server.close();
    }
  });
});
