// The rendered icons: sizes, transparency where the platform shows the desktop through them,
// opacity where it would not, and the pixels built into the executable.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { inflateSync } from 'node:zlib';
import { describe, expect, it } from 'vitest';

const root = resolve(import.meta.dirname, '../..');

interface Picture {
  width: number;
  height: number;
  rgba: Uint8Array;
}

/** Decodes an 8-bit RGBA, non-interlaced PNG (what a canvas writes). */
function readPng(path: string): Picture {
  const bytes = readFileSync(resolve(root, path));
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

/** The two pictures of the generated C++ source, in declaration order. */
function builtIn(): Picture[] {
  const source = readFileSync(resolve(root, 'src/host/icons.cc'), 'utf8');
  return [...source.matchAll(/\] = \{([^}]*)\}/g)].map((m) => {
    const rgba = Uint8Array.from(m[1].match(/0x[0-9a-f]{2}/g)!.map((h) => parseInt(h, 16)));
    const side = Math.sqrt(rgba.length / 4);
    return { width: side, height: side, rgba };
  });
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

describe('built-in icons', () => {
  const [tray, window] = builtIn();

  it('hold a 64 × 64 tray image and a 32 × 32 window image of straight RGBA', () => {
    expect(tray.rgba.length).toBe(16_384);
    expect(window.rgba.length).toBe(4_096);
  });

  it.each([['tray', 0], ['window', 1]] as const)('show the orange face on a transparent %s background', (_name, i) => {
    const p = [tray, window][i];
    expect(corners(p)).toEqual([0, 0, 0, 0]);
    // The forehead, between the ears and the eyes, is orange fur.
    expect(isOrange(pixel(p, p.width / 2 - 2, Math.round(p.height * 0.45)))).toBe(true);
    expect(opaqueShare(p)).toBeGreaterThan(0.4);
  });
});

describe('picture files', () => {
  const table: Array<[string, number, 'transparent' | 'opaque']> = [
    ['web/public/icons/icon-192.png', 192, 'transparent'],
    ['web/public/icons/icon-512.png', 512, 'transparent'],
    ['web/public/icons/maskable-512.png', 512, 'opaque'],
    ['web/public/icons/apple-touch-icon.png', 180, 'opaque'],
    ['packaging/icons/tabbynap-32.png', 32, 'transparent'],
    ['packaging/icons/tabbynap-128.png', 128, 'transparent'],
    ['packaging/icons/tabbynap-256.png', 256, 'transparent'],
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

  it('ships a scalable icon for the desktop icon theme', () => {
    const svg = readFileSync(resolve(root, 'packaging/icons/tabbynap.svg'), 'utf8');
    expect(svg).toMatch(/^<svg xmlns="http:\/\/www\.w3\.org\/2000\/svg"[^>]* viewBox="0 0 100 100"/);
    expect(svg).toContain('#ef9d4f');
    expect(svg).toContain('#4a2c17');
  });
});
