// The rendered sprite sheets, decoded by Debian's Chromium the way the pages decode them.
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { chromium, type BrowserContext, type Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { speciesProfiles, type FrameRect } from '../../web/src/engine/species';

const root = resolve(import.meta.dirname, '../..');
const sizes = { cat: [1024, 850], dog: [1024, 708] } as const;

const petsSource = readFileSync(resolve(import.meta.dirname, 'pets.mjs'), 'utf8');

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

interface FrameLook {
  name: string;
  animation: string;
  /** The painted box inside the frame rectangle, in sheet px from the rectangle's corner. */
  box: { left: number; top: number; right: number; bottom: number };
  /** Sheet px per drawing unit divided by 3: the size the pet is drawn at in this frame. */
  scale: number;
}

/**
 * In the page: for every frame, the painted box in the sheet and the size the drawing of that
 * frame (tools/art/pets.mjs) is drawn at, found by holding the painted box in the sheet against
 * that of the same drawing drawn at a known size.
 */
async function measure({ base64, pets, species, frames }: {
  base64: string;
  pets: string;
  species: string;
  frames: Array<{ name: string; animation: string; i: number; n: number; rect: FrameRect }>;
}): Promise<FrameLook[]> {
  type Ctx = CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D;
  // Built as text, so the test runner's transform leaves this page's own import alone.
  const load = new Function('url', 'return import(url)') as (url: string) => Promise<{
    drawPose: (ctx: Ctx, species: string, animation: string, i: number, n: number) => void;
  }>;
  const { drawPose } = await load(URL.createObjectURL(new Blob([pets], { type: 'text/javascript' })));
  const painted = (data: Uint8ClampedArray, width: number, x0: number, y0: number, w: number, h: number) => {
    let left = Infinity, top = Infinity, right = -Infinity, bottom = -Infinity;
    for (let y = y0; y < y0 + h; y++) {
      for (let x = x0; x < x0 + w; x++) {
        if (data[(y * width + x) * 4 + 3] > 8) {
          left = Math.min(left, x - x0);
          right = Math.max(right, x - x0 + 1);
          top = Math.min(top, y - y0);
          bottom = Math.max(bottom, y - y0 + 1);
        }
      }
    }
    return { left, top, right, bottom };
  };
  const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
  const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/webp' }), { premultiplyAlpha: 'none' });
  const sheet = new OffscreenCanvas(bitmap.width, bitmap.height).getContext('2d')!;
  sheet.drawImage(bitmap, 0, 0);
  const { data, width } = sheet.getImageData(0, 0, bitmap.width, bitmap.height);
  const SIZE = 900;
  const scratch = new OffscreenCanvas(SIZE, SIZE).getContext('2d', { willReadFrequently: true })!;
  return frames.map(({ name, animation, i, n, rect: [x, y, w, h] }) => {
    const box = painted(data, width, x, y, w, h);
    scratch.setTransform(1, 0, 0, 1, 0, 0);
    scratch.clearRect(0, 0, SIZE, SIZE);
    scratch.setTransform(3, 0, 0, 3, SIZE / 2, SIZE / 2);
    drawPose(scratch, species, animation, i, n);
    const own = painted(scratch.getImageData(0, 0, SIZE, SIZE).data, SIZE, 0, 0, SIZE, SIZE);
    const scale = (box.right - box.left + box.bottom - box.top) / (own.right - own.left + own.bottom - own.top);
    return { name, animation, box, scale };
  });
}

describe.each(['cat', 'dog'] as const)('the %s body in every frame', (species) => {
  const sheet = speciesProfiles[species].sprites;
  const frames = Object.entries(sheet.frames).flatMap(([animation, list]) =>
    list.map((rect, i) => ({ name: `${animation}[${i}]`, animation, i, n: list.length, rect: [...rect] as unknown as FrameRect })));
  let looks: FrameLook[];

  beforeAll(async () => {
    const base64 = readFileSync(resolve(root, `web/public/pets/${species}.webp`)).toString('base64');
    looks = await page.evaluate(measure, { base64, pets: petsSource, species, frames });
  }, 60_000);

  it('is drawn at one size whatever the animation', () => {
    // Each frame is drawn at a third of its sheet size, so one size in the sheet is one size on
    // screen: a cat that sits must not grow, nor a dog that walks shrink.
    const scales = looks.map((l) => l.scale);
    const smallest = Math.min(...scales);
    const largest = Math.max(...scales);
    const table = Object.fromEntries(looks.map((l) => [l.name, Math.round(l.scale * 1000) / 1000]));
    expect(largest / smallest, JSON.stringify(table)).toBeLessThan(1.02);
  });

  it('keeps every picture whole inside its rectangle, standing on its bottom edge', () => {
    // Nothing touches the rectangle's edges (a picture cut off there would be clipped), and
    // every pet on the ground has its lowest pixels within a CSS px of the floor line.
    const cut = looks.filter(({ box }, k) => {
      const [, , w, h] = frames[k].rect;
      return box.left < 1 || box.top < 1 || box.right > w - 1 || box.bottom > h - 1;
    });
    expect(cut.map((l) => l.name)).toEqual([]);
    const floating = looks
      .map(({ name, animation, box }, k) => ({ name, animation, gap: frames[k].rect[3] - box.bottom }))
      .filter(({ animation, gap }) => animation !== 'held' && animation !== 'leap' && gap > 3);
    expect(floating.map((f) => `${f.name}: ${f.gap} px above the floor`)).toEqual([]);
  });
});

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
    expect(Math.abs(reach - sheet.paw.reach)).toBeLessThan(1);
    expect(Math.abs(lift - sheet.paw.lift)).toBeLessThan(1);
  });
});
