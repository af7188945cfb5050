// The rendered icons: sizes, transparency where the platform shows the desktop through them,
// opacity where it would not; and the desktop icons as the build draws them (icons.mjs, then
// rsvg-convert, as cmake/icons.cmake runs them), down to the source that embeds two of them.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { inflateSync } from 'node:zlib';
import { afterAll, describe, expect, it } from 'vitest';

const root = resolve(import.meta.dirname, '../..');

interface Picture {
  width: number;
  height: number;
  rgba: Uint8Array;
}

/** Decodes an 8-bit RGBA, non-interlaced PNG (what a canvas writes). */
function readPng(path: string): Picture {
  const bytes = readFileSync(resolve(root, path));
  expect(bytes.length, path).toBeGreaterThan(8);
  expect(bytes.subarray(1, 4).toString('latin1')).toBe('PNG');
  let offset = 8;
  let width = 0;
  let height = 0;
  const idat: Buffer[] = [];
  while (offset < bytes.length) {
    const length = bytes.readUInt32BE(offset);
    const type = bytes.subarray(offset + 4, offset + 8).toString('latin1');
    const body = bytes.subarray(offset + 8, offset + 8 + length);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      expect([body[8], body[9], body[12]], `${path}: 8-bit RGBA, not interlaced`).toEqual([8, 6, 0]);
    } else if (type === 'IDAT') {
      idat.push(body);
    }
    offset += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(idat));
  const stride = width * 4;
  const rgba = new Uint8Array(width * height * 4);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; x++) {
      const a = x >= 4 ? rgba[y * stride + x - 4] : 0;
      const b = y > 0 ? rgba[(y - 1) * stride + x] : 0;
      const c = x >= 4 && y > 0 ? rgba[(y - 1) * stride + x - 4] : 0;
      const p = a + b - c;
      const paeth = Math.abs(p - a) <= Math.abs(p - b) && Math.abs(p - a) <= Math.abs(p - c) ? a : Math.abs(p - b) <= Math.abs(p - c) ? b : c;
      const predictor = [0, a, b, (a + b) >> 1, paeth][filter];
      rgba[y * stride + x] = (line[x] + predictor) & 0xff;
    }
  }
  return { width, height, rgba };
}

const alphaAt = (p: Picture, x: number, y: number) => p.rgba[(y * p.width + x) * 4 + 3];
const pixel = (p: Picture, x: number, y: number) => [...p.rgba.subarray((y * p.width + x) * 4, (y * p.width + x) * 4 + 4)];
const corners = (p: Picture) => [alphaAt(p, 0, 0), alphaAt(p, p.width - 1, 0), alphaAt(p, 0, p.height - 1), alphaAt(p, p.width - 1, p.height - 1)];
const isOrange = ([r, g, b, a]: number[]) => a === 255 && r > 200 && g > 110 && g < 200 && b < 110;
const opaqueShare = (p: Picture) => {
  let n = 0;
  for (let i = 3; i < p.rgba.length; i += 4) if (p.rgba[i] === 255) n++;
  return n / (p.width * p.height);
};

describe('picture files', () => {
  const table: Array<[string, number, 'transparent' | 'opaque']> = [
    ['web/public/icons/icon-192.png', 192, 'transparent'],
    ['web/public/icons/icon-512.png', 512, 'transparent'],
    ['web/public/icons/maskable-512.png', 512, 'opaque'],
    ['web/public/icons/apple-touch-icon.png', 180, 'opaque'],
  ];

  it.each(table)('%s is %i px square with %s corners and the face in the middle', (path, size, corner) => {
    const p = readPng(path);
    expect([p.width, p.height]).toEqual([size, size]);
    expect(corners(p)).toEqual(corner === 'opaque' ? [255, 255, 255, 255] : [0, 0, 0, 0]);
    if (corner === 'opaque') expect(opaqueShare(p)).toBe(1);
    expect(isOrange(pixel(p, size / 2 - 2, Math.round(size * 0.45)))).toBe(true);
  });

  it('keeps the maskable face inside the safe circle', () => {
    const p = readPng('web/public/icons/maskable-512.png');
    const backdrop = pixel(p, 0, 0);
    let outside = 0;
    for (let y = 0; y < 512; y++) {
      for (let x = 0; x < 512; x++) {
        if (Math.hypot(x - 256, y - 256) <= 0.4 * 512) continue;
        if (pixel(p, x, y).some((v, i) => Math.abs(v - backdrop[i]) > 2)) outside++;
      }
    }
    expect(outside).toBe(0);
  });
});

describe('desktop icons drawn by the build', () => {
  const script = resolve(root, 'tools/art/icons.mjs');
  const folder = mkdtempSync(join(tmpdir(), 'tabbynap-icons-'));
  afterAll(() => rmSync(folder, { recursive: true, force: true }));
  const icons = (...args: string[]) => execFileSync(process.execPath, [script, ...args], { stdio: 'pipe' });
  const draw = (size: number) => {
    const svg = join(folder, `face-${size}.svg`);
    const png = join(folder, `${size}x${size}.png`);
    icons('face', String(size), svg);
    execFileSync('rsvg-convert', ['--width', String(size), '--height', String(size), '--output', png, svg]);
    return png;
  };

  it.each([32, 48, 64, 128, 256])('%i px: a square of the orange face on a transparent background', (size) => {
    const p = readPng(draw(size));
    expect([p.width, p.height]).toEqual([size, size]);
    expect(corners(p)).toEqual([0, 0, 0, 0]);
    // The forehead, between the ears and the eyes, is orange fur.
    expect(isOrange(pixel(p, size / 2 - 2, Math.round(size * 0.45)))).toBe(true);
    expect(opaqueShare(p)).toBeGreaterThan(0.4);
  });

  it('draws the scalable icon on the face\'s own grid', () => {
    const svg = join(folder, 'scalable', 'app.tabbynap.desktop.svg');
    icons('face', 'scalable', svg);
    const text = readFileSync(svg, 'utf8');
    expect(text).toMatch(/^<svg xmlns="http:\/\/www\.w3\.org\/2000\/svg"[^>]* viewBox="0 0 100 100"/);
    expect(text).toContain('#ef9d4f');
    expect(text).toContain('#4a2c17');
  });

  it('embeds the tray and window files byte for byte, in that order', () => {
    const tray = draw(64);
    const window = draw(32);
    const out = join(folder, 'icons_data.cc');
    icons('source', tray, window, out);
    const source = readFileSync(out, 'utf8');
    const arrays = [...source.matchAll(/const unsigned char (\w+)\[\] = \{([^}]*)\}/g)];
    expect(arrays.map((m) => m[1])).toEqual(['tray', 'window']);
    const bytes = arrays.map((m) => Buffer.from(m[2].split(',').map((v) => v.trim()).filter(Boolean).map(Number)));
    expect(bytes[0].equals(readFileSync(tray))).toBe(true);
    expect(bytes[1].equals(readFileSync(window))).toBe(true);
    expect(source).toContain('std::span<const unsigned char> tray_png() { return tray; }');
    expect(source).toContain('std::span<const unsigned char> window_png() { return window; }');
  });

  it.each([
    ['a file that is no PNG', 'face-32.svg'],
    ['a missing file', 'nothing.png'],
  ])('stops the build on %s', (_case, name) => {
    const png = draw(32);
    const out = join(folder, 'refused.cc');
    writeFileSync(out, 'before');
    expect(() => icons('source', join(folder, name), png, out)).toThrow();
    expect(readFileSync(out, 'utf8')).toBe('before');
  });

  it.each([['0'], ['big'], ['4096']])('refuses the icon size %s', (size) => {
    expect(() => icons('face', size, join(folder, 'bad.svg'))).toThrow();
  });
});
