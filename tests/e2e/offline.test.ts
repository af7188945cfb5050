// The offline shell over real loopback HTTPS: a throwaway certificate made with openssl,
// which Chromium trusts by its key for this run only. After one visit online the phone page
// opens with the server gone; over plain HTTP, and inside the phone host, no worker registers.
import { readFileSync } from 'node:fs';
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
