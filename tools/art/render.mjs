#!/usr/bin/env node
// Renders the product's pictures from the drawings in this folder, in Debian's Chromium:
//   web/public/pets/cat.webp, dog.webp   the sprite sheets (lossless WebP with alpha)
//   web/public/icons/*.png               the installable phone page's icons
//   packaging/icons/*                    the desktop package's icons
//   src/host/icons.cc                    the tray and window icons built into the executable
// Run it after changing a drawing: `node tools/art/render.mjs`. The frame rectangles come
// from the engine's species table, so the sheets always match what the renderer cuts out.
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { catFaceSvg } from './face.mjs';
import { launchChromium, servePage } from './browser.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, '../..');

/** The frame rectangles of both sheets, read from the engine's species table. */
export function sheetFrames() {
  const text = readFileSync(resolve(root, 'web/src/engine/species.ts'), 'utf8');
  const read = (name) => {
    const start = text.indexOf(`const ${name}`);
    const open = text.indexOf('frames: {', start) + 'frames: '.length;
    const close = text.indexOf('},', open) + 1;
    const json = text.slice(open, close).replace(/(\w+):/g, '"$1":').replace(/,\s*}/, '}');
    return JSON.parse(json);
  };
  return { cat: read('catSheet'), dog: read('dogSheet') };
}

export const sheetSizes = { cat: [1024, 850], dog: [1024, 708] };

/**
 * The size each pet is drawn at in its frames. Every pose is drawn at this one scale where
 * its rectangles allow, so the pet keeps its size from one animation to the next.
 */
const artScale = { cat: 0.78, dog: 0.8 };

/** In the page: draws one sheet and returns it as a data URL with per-animation fit notes. */
async function drawSheet({ species, frames, size, target }) {
  const { drawPose } = await import('/pets.mjs');
  const ART = 3; // sheet pixels per on-screen unit
  const MARGIN = 2; // sheet pixels kept clear inside every rectangle
  const scratch = document.createElement('canvas');
  scratch.width = scratch.height = 900;
  const sctx = scratch.getContext('2d', { willReadFrequently: true });
  const O = 450;

  /** The drawing's bounding box in units, from its painted pixels. */
  function bounds(animation, i, n) {
    sctx.setTransform(1, 0, 0, 1, 0, 0);
    sctx.clearRect(0, 0, 900, 900);
    sctx.setTransform(ART, 0, 0, ART, O, O);
    drawPose(sctx, species, animation, i, n);
    const { data } = sctx.getImageData(0, 0, 900, 900);
    let x0 = 900, y0 = 900, x1 = -1, y1 = -1;
    for (let y = 0; y < 900; y++) {
      for (let x = 0; x < 900; x++) {
        if (data[(y * 900 + x) * 4 + 3] > 8) {
          if (x < x0) x0 = x;
          if (x > x1) x1 = x;
          if (y < y0) y0 = y;
          if (y > y1) y1 = y;
        }
      }
    }
    return { x0: (x0 - O) / ART, y0: (y0 - O) / ART, x1: (x1 + 1 - O) / ART, y1: (y1 + 1 - O) / ART };
  }

  const sheet = document.createElement('canvas');
  [sheet.width, sheet.height] = size;
  const ctx = sheet.getContext('2d');
  const notes = {};
  for (const [animation, rects] of Object.entries(frames)) {
    const boxes = rects.map((_, i) => bounds(animation, i, rects.length));
    // One scale per animation keeps the pet the same size from frame to frame.
    const scale = Math.min(target, ...rects.map(([, , w, h], i) => {
      const b = boxes[i];
      return Math.min((w - 2 * MARGIN) / ART / (b.x1 - b.x0), (h - 2 * MARGIN) / ART / (b.y1 - b.y0));
    }));
    notes[animation] = rects.map(([, , w, h], i) => {
      const b = boxes[i];
      const r = (v) => Math.round(v * 100) / 100;
      return `${r((w - 2 * MARGIN) / ART / (b.x1 - b.x0))}x/${r((h - 2 * MARGIN) / ART / (b.y1 - b.y0))}y`;
    }).join(' ');
    rects.forEach(([x, y, w, h], i) => {
      const b = boxes[i];
      const k = scale * ART;
      const bw = (b.x1 - b.x0) * k;
      // Where the drawing's origin (the feet point) lands in the sheet.
      let ox;
      let oy;
      if (animation === 'paw') ox = x + w - MARGIN - b.x1 * k; // the reaching paw at the front edge
      else ox = x + w / 2 - ((b.x0 + b.x1) / 2) * k;
      if (animation === 'held') oy = y + MARGIN - b.y0 * k; // hangs from its top edge
      else if (animation === 'leap') oy = y + h / 2 - ((b.y0 + b.y1) / 2) * k;
      else oy = y + h - MARGIN - b.y1 * k; // stands on the bottom edge
      const left = ox + b.x0 * k;
      if (left < x + MARGIN) ox += x + MARGIN - left;
      if (left + bw > x + w - MARGIN) ox -= left + bw - (x + w - MARGIN);
      ctx.save();
      ctx.beginPath();
      ctx.rect(x, y, w, h);
      ctx.clip();
      ctx.setTransform(k, 0, 0, k, ox, oy);
      drawPose(ctx, species, animation, i, rects.length);
      ctx.restore();
    });
  }
  return { url: sheet.toDataURL('image/webp', 1), notes };
}

/** In the page: rasterises an SVG at a size; PNG data URL and straight RGBA bytes. */
async function rasterise({ svg, size }) {
  const image = new Image();
  image.src = `data:image/svg+xml;charset=utf-8,${encodeURIComponent(svg)}`;
  await image.decode();
  const canvas = document.createElement('canvas');
  canvas.width = canvas.height = size;
  const ctx = canvas.getContext('2d', { willReadFrequently: true });
  ctx.drawImage(image, 0, 0, size, size);
  const rgba = Array.from(ctx.getImageData(0, 0, size, size).data);
  return { png: canvas.toDataURL('image/png'), rgba };
}

function writeDataUrl(path, url) {
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, Buffer.from(url.slice(url.indexOf(',') + 1), 'base64'));
}

function iconsSource(tray, window) {
  const rows = (bytes) => {
    const lines = [];
    for (let i = 0; i < bytes.length; i += 16) {
      lines.push(`    ${bytes.slice(i, i + 16).map((b) => `0x${b.toString(16).padStart(2, '0')}`).join(', ')},`);
    }
    return lines.join('\n');
  };
  return `// Generated by tools/art/render.mjs from tools/art/face.mjs; do not edit by hand.
// The cat face at 64 × 64 for the tray and 32 × 32 for windows, straight RGBA rows.
#include "host/icons.hh"

namespace tabbynap::icons {
namespace {
// clang-format off
const unsigned char tray[k_tray_size * k_tray_size * 4] = {
${rows(tray)}
};
const unsigned char window[k_window_size * k_window_size * 4] = {
${rows(window)}
};
// clang-format on
}  // namespace

std::span<const unsigned char> tray_rgba() { return tray; }
std::span<const unsigned char> window_rgba() { return window; }

}  // namespace tabbynap::icons
`;
}

async function main() {
  const browser = await launchChromium();
  try {
    const page = await servePage(browser, here);
    const frames = sheetFrames();
    for (const species of ['cat', 'dog']) {
      const { url, notes } = await page.evaluate(drawSheet, { species, frames: frames[species], size: sheetSizes[species], target: artScale[species] });
      writeDataUrl(resolve(root, `web/public/pets/${species}.webp`), url);
      console.log(`${species}.webp: fit per frame (width/height)`);
      for (const [a, n] of Object.entries(notes)) console.log(`  ${a}: ${n}`);
    }

    const icon = async (options, size) => page.evaluate(rasterise, { svg: catFaceSvg(options), size });
    // Small sizes get a bolder outline so the face still reads at a glance.
    const tray = await icon({ stroke: 4.6 }, 64);
    const window = await icon({ stroke: 6 }, 32);
    writeFileSync(resolve(root, 'src/host/icons.cc'), iconsSource(tray.rgba, window.rgba));

    const web = (name) => resolve(root, 'web/public/icons', name);
    writeDataUrl(web('icon-192.png'), (await icon({ backdrop: 'rounded', inset: 12 }, 192)).png);
    writeDataUrl(web('icon-512.png'), (await icon({ backdrop: 'rounded', inset: 12 }, 512)).png);
    // Maskable: opaque to the edges, the face inside the central safe circle (80 % across).
    writeDataUrl(web('maskable-512.png'), (await icon({ backdrop: 'full', inset: 22 }, 512)).png);
    writeDataUrl(web('apple-touch-icon.png'), (await icon({ backdrop: 'full', inset: 14 }, 180)).png);

    const pack = (name) => resolve(root, 'packaging/icons', name);
    writeDataUrl(pack('tabbynap-32.png'), window.png);
    writeDataUrl(pack('tabbynap-128.png'), (await icon({}, 128)).png);
    writeDataUrl(pack('tabbynap-256.png'), (await icon({}, 256)).png);
    mkdirSync(dirname(pack('x')), { recursive: true });
    writeFileSync(pack('tabbynap.svg'), catFaceSvg({ size: 256 }));
    console.log('icons written');
  } finally {
    await browser.close();
  }
}

if (process.argv[1] === fileURLToPath(import.meta.url)) await main();
