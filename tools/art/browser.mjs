// Debian's Chromium, headless and offline, for the art tools and their tests.
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { extname, join, normalize, resolve, sep } from 'node:path';
import { chromium } from 'playwright-core';

/** Launches /usr/bin/chromium with a fresh profile that is removed on close. */
export async function launchChromium() {
  const profile = mkdtempSync(join(tmpdir(), 'tabbynap-art-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
    ],
  });
  return {
    context,
    newPage: () => context.newPage(),
    close: async () => {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

const types = { '.html': 'text/html', '.mjs': 'text/javascript', '.js': 'text/javascript', '.webp': 'image/webp', '.png': 'image/png', '.svg': 'image/svg+xml' };

/**
 * A page on the made-up origin http://art.local/ whose requests are answered from files
 * under `folder`; nothing leaves the machine.
 */
export async function servePage(browser, folder) {
  const base = resolve(folder);
  const page = await browser.newPage();
  await page.route('http://art.local/**', async (route) => {
    const path = decodeURIComponent(new URL(route.request().url()).pathname);
    const file = normalize(join(base, path === '/' ? '/index.html' : path));
    if (path === '/' ) {
      await route.fulfill({ contentType: 'text/html', body: '<!doctype html><title>art</title>' });
      return;
    }
    if (!file.startsWith(base + sep)) {
      await route.fulfill({ status: 404, body: '' });
      return;
    }
    try {
      await route.fulfill({ contentType: types[extname(file)] ?? 'application/octet-stream', body: readFileSync(file) });
    } catch {
      await route.fulfill({ status: 404, body: '' });
    }
  });
  await page.goto('http://art.local/');
  return page;
}
