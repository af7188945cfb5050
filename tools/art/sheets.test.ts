// The rendered sprite sheets, decoded by Debian's Chromium the way the pages decode them.
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { chromium, type BrowserContext, type Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { speciesProfiles, type FrameRect } from '../../web/src/engine/species';

const root = resolve(import.meta.dirname, '../..');
const sizes = { cat: [1024, 850], dog: [1024, 708] } as const;

let profile: string;
let context: BrowserContext;
let page: Page;

beforeAll(async () => {
  profile = mkdtempSync(join(tmpdir(), 'tabbynap-sheets-'));
  context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  page = await context.newPage();
}, 120_000);

afterAll(async () => {
  await context?.close();
  rmSync(profile, { recursive: true, force: true });
});

interface Inspection {
  width: number;
  height: number;
  /** Painted pixels (alpha > 0) inside each rectangle, in table order. */
  inside: number[];
  /** Painted pixels that belong to no rectangle. */
  outside: number;
  /** Pixels partly transparent (0 < alpha < 255): soft edges survived encoding. */
  partial: number;
  /** The reaching paw of the `paw` frame: its front tip and the middle of its height, in sheet px. */
  paw: { x: number; y: number };
}

/** In the page: decodes the sheet and counts painted pixels inside and outside the frames. */
async function inspect({ base64, rects, pawRect }: { base64: string; rects: FrameRect[]; pawRect: FrameRect }): Promise<Inspection> {
  const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
  const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/webp' }), { premultiplyAlpha: 'none' });
  const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
  const ctx = canvas.getContext('2d')!;
  ctx.drawImage(bitmap, 0, 0);
  const { data, width, height } = ctx.getImageData(0, 0, bitmap.width, bitmap.height);
  const owner = new Int16Array(width * height).fill(-1);
  rects.forEach(([x, y, w, h], i) => {
    for (let yy = y; yy < y + h; yy++) for (let xx = x; xx < x + w; xx++) owner[yy * width + xx] = i;
  });
  const inside = rects.map(() => 0);
  let outside = 0;
  let partial = 0;
  for (let p = 0; p < width * height; p++) {
    const a = data[p * 4 + 3];
    if (a === 0) continue;
    if (a < 255) partial++;
    if (owner[p] < 0) outside++;
    else inside[owner[p]]++;
  }
  // The paw is the frontmost thing in the frame: take the last painted column and the
  // painted rows in the last columns (the front of the pad).
  const [px, py, pw, ph] = pawRect;
  const painted = (x: number, y: number) => data[(y * width + x) * 4 + 3] > 128;
  let tip = px;
  for (let x = px; x < px + pw; x++) for (let y = py; y < py + ph; y++) if (painted(x, y)) tip = x;
  const rows: number[] = [];
  for (let x = tip - 4; x <= tip; x++) for (let y = py; y < py + ph; y++) if (painted(x, y)) rows.push(y);
  const paw = { x: tip + 1, y: (Math.min(...rows) + Math.max(...rows) + 1) / 2 };
  return { width, height, inside, outside, partial, paw };
}

describe.each(['cat', 'dog'] as const)('the %s sheet', (species) => {
  const file = resolve(root, `web/public/pets/${species}.webp`);
  const sheet = speciesProfiles[species].sprites;
  const named = Object.entries(sheet.frames).flatMap(([animation, list]) => list.map((rect, i) => ({ name: `${animation}[${i}]`, rect })));
  let result: Inspection;

  beforeAll(async () => {
    const base64 = readFileSync(file).toString('base64');
    const rects = named.map((n) => [...n.rect] as unknown as FrameRect);
    result = await page.evaluate(inspect, { base64, rects, pawRect: [...sheet.frames.paw[2]] as unknown as FrameRect });
  }, 60_000);

  it('is a lossless WebP with an alpha channel, sized as the table says', () => {
    const bytes = readFileSync(file);
    expect(bytes.subarray(0, 4).toString('latin1')).toBe('RIFF');
    expect(bytes.subarray(8, 12).toString('latin1')).toBe('WEBP');
    const chunks = new Map<string, Buffer>();
    for (let o = 12; o + 8 <= bytes.length;) {
      const length = bytes.readUInt32LE(o + 4);
      chunks.set(bytes.subarray(o, o + 4).toString('latin1'), bytes.subarray(o + 8, o + 8 + length));
      o += 8 + length + (length & 1);
    }
    // VP8L is WebP's lossless form; an extended header, when present, must flag the alpha.
    expect(chunks.has('VP8L')).toBe(true);
    if (chunks.has('VP8X')) expect(chunks.get('VP8X')![0] & 0x10).toBe(0x10);
    expect([result.width, result.height]).toEqual(sizes[species]);
    expect(sheet.src).toBe(`/pets/${species}.webp`);
  });

  it('holds a picture in every frame rectangle', () => {
    const empty = named.filter((n, i) => result.inside[i] < 0.15 * n.rect[2] * n.rect[3]).map((n) => n.name);
    expect(empty).toEqual([]);
  });

  it('paints nothing outside the rectangles, with soft edges inside', () => {
    expect(result.outside).toBe(0);
    expect(result.partial).toBeGreaterThan(1000);
  });

  it('puts the reaching paw where the engine hooks the pointer', () => {
    // The renderer stands the frame's bottom centre on the feet, at a third of sheet size.
    const [x, y, w, h] = sheet.frames.paw[2];
    const reach = (result.paw.x - (x + w / 2)) / 3;
    const lift = (y + h - result.paw.y) / 3;
    expect(Math.abs(reach - sheet.paw.reach)).toBeLessThan(2.5);
    expect(Math.abs(lift - sheet.paw.lift)).toBeLessThan(2.5);
  });
});
