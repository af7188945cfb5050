// The development art gallery in Debian's Chromium: every pose of both pets from the sprite
// sheets and as the drawn figure, screenshotted into test-output/ for a person to look at.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { createServer, type ViteDevServer } from 'vite';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchChromium, outputDir, repoRoot } from './support';

let server: ViteDevServer;
let browser: Browser;
let page: Page;
const errors: string[] = [];

beforeAll(async () => {
  // The gallery lives outside the page tree, so it is served from the repository root with
  // the page tree's public folder (the sheets) mounted at "/".
  server = await createServer({
    configFile: false,
    root: repoRoot,
    publicDir: join(repoRoot, 'web', 'public'),
    logLevel: 'error',
    server: { host: '127.0.0.1', port: 0, strictPort: false, hmr: false, watch: null },
  });
  await server.listen();
  const address = server.httpServer!.address();
  const port = typeof address === 'object' && address ? address.port : 0;
  browser = await launchChromium();
  page = await browser.newPage({ viewport: { width: 2100, height: 900 } });
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => {
    if (m.type() === 'error') errors.push(m.text());
  });
  await page.goto(`http://127.0.0.1:${port}/tools/art/gallery.html`);
  await page.waitForFunction(() => (window as unknown as { galleryReady?: boolean }).galleryReady === true, null, {
    timeout: 60_000,
  });
});

afterAll(async () => {
  await browser?.close();
  await server?.close();
});

describe('art gallery', () => {
  it('draws every pose of both pets without errors and saves a screenshot', async () => {
    expect(errors).toEqual([]);
    const canvases = await page.locator('canvas').count();
    expect(canvases).toBe(8);
    mkdirSync(outputDir, { recursive: true });
    await page.screenshot({ path: join(outputDir, 'gallery.png'), fullPage: true });
    const sections = page.locator('canvas');
    for (let i = 0; i < canvases; i++) {
      await sections.nth(i).screenshot({ path: join(outputDir, `gallery-${i}.png`) });
    }
  });

  it('paints something in every cell of every table', async () => {
    const empty = await page.evaluate(() => {
      const found: string[] = [];
      document.querySelectorAll('canvas').forEach((canvas, index) => {
        const ctx = canvas.getContext('2d')!;
        const { data, width, height } = ctx.getImageData(0, 0, canvas.width, canvas.height);
        // Count pixels that differ from the blank canvas in each 1/12 column strip below the labels.
        const columns = index % 3 === 2 ? 10 : 12;
        const left = 70;
        const strip = (width - left) / columns;
        for (let c = 0; c < columns; c++) {
          let painted = 0;
          for (let y = 24; y < height; y += 2) {
            for (let x = Math.floor(left + c * strip); x < left + (c + 1) * strip; x += 2) {
              if (data[(y * width + x) * 4 + 3] > 0) painted++;
            }
          }
          if (painted < 200) found.push(`canvas ${index} column ${c}`);
        }
      });
      return found;
    });
    expect(empty).toEqual([]);
  });
});
