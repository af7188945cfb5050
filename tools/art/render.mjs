#!/usr/bin/env node
// Renders the product's pictures from the drawings in this folder, in Debian's Chromium:
//   web/public/pets/cat.webp, dog.webp   the sprite sheets (lossless WebP with alpha)
//   web/public/icons/*.png               the installable phone page's icons
// Run it after changing a drawing: `node tools/art/render.mjs`. The frame rectangles come
// from the engine's species table, so the sheets always match what the renderer cuts out.
// The desktop icons (the icon theme's set, the tray's and the windows') are no part of it:
// the build draws them from face.mjs (icons.mjs and cmake/icons.cmake).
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
 * The size each pet is drawn at, as a share of its drawing's units: one size per species for
 * every frame of every animation, so the same body is drawn at the same size whatever the pet
 * is doing (the renderer shows every frame at a third of its sheet size, so a frame drawn
 * larger would be a pet that grows when it sits). It is the largest size at which the
 * tightest rectangle of the species table still holds its pose: the last walking frame for
 * both pets (the cat's by its width, the dog's by its height). A drawing that no longer fits
 * at this size stops the tool rather than shrinking one animation on its own.
 */
export const artScale = { cat: 0.7, dog: 0.769 };

/** In the page: draws one sheet at the species' one size and returns it as a data URL with fit notes. */
async function drawSheet({ species, frames, size, scale }) {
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
  const tooSmall = [];
  const r = (v) => Math.round(v * 1000) / 1000;
  for (const [animation, rects] of Object.entries(frames)) {
    const boxes = rects.map((_, i) => bounds(animation, i, rects.length));
    // The largest size at which each rectangle holds its picture, across and up.
    const fits = rects.map(([, , w, h], i) => {
      const b = boxes[i];
      return [(w - 2 * MARGIN) / ART / (b.x1 - b.x0), (h - 2 * MARGIN) / ART / (b.y1 - b.y0)];
    });
    fits.forEach(([fx, fy], i) => {
      if (Math.min(fx, fy) < scale) tooSmall.push(`${animation}[${i}] holds its picture only up to ${r(Math.min(fx, fy))}`);
    });
    notes[animation] = fits.map(([fx, fy]) => `${r(fx)}x/${r(fy)}y`).join(' ');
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
  if (tooSmall.length > 0) throw new Error(`${species}: drawn at ${scale}, ${tooSmall.join('; ')}`);
  return { url: sheet.toDataURL('image/webp', 1), notes };
}

/** In the page: rasterises an SVG at a size into a PNG data URL. */
async function rasterise({ svg, size }) {
  const image = new Image();
  image.src = `data:image/svg+xml;charset=utf-8,${encodeURIComponent(svg)}`;
  await image.decode();
  const canvas = document.createElement('canvas');
  canvas.width = canvas.height = size;
  canvas.getContext('2d').drawImage(image, 0, 0, size, size);
  return canvas.toDataURL('image/png');
}

function writeDataUrl(path, url) {
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, Buffer.from(url.slice(url.indexOf(',') + 1), 'base64'));
}

async function main() {
  const browser = await launchChromium();
  try {
    const page = await servePage(browser, here);
    const frames = sheetFrames();
    // Both sheets are drawn before either is written, so a drawing that no longer fits its
    // rectangles leaves both as they were.
    const sheets = {};
    for (const species of ['cat', 'dog']) {
      const scale = artScale[species];
      sheets[species] = await page.evaluate(drawSheet, { species, frames: frames[species], size: sheetSizes[species], scale });
      console.log(`${species}.webp: drawn at ${scale} in every frame; the largest each frame allows (across/up):`);
      for (const [a, n] of Object.entries(sheets[species].notes)) console.log(`  ${a}: ${n}`);
    }
    for (const [species, { url }] of Object.entries(sheets)) writeDataUrl(resolve(root, `web/public/pets/${species}.webp`), url);

    const icon = async (options, size) => page.evaluate(rasterise, { svg: catFaceSvg(options), size });
    const web = (name) => resolve(root, 'web/public/icons', name);
    writeDataUrl(web('icon-192.png'), await icon({ backdrop: 'rounded', inset: 12 }, 192));
    writeDataUrl(web('icon-512.png'), await icon({ backdrop: 'rounded', inset: 12 }, 512));
    // Maskable: opaque to the edges, the face inside the central safe circle (80 % across).
    writeDataUrl(web('maskable-512.png'), await icon({ backdrop: 'full', inset: 22 }, 512));
    writeDataUrl(web('apple-touch-icon.png'), await icon({ backdrop: 'full', inset: 14 }, 180));

    console.log('icons written');
  } finally {
    await browser.close();
  }
}

if (process.argv[1] === fileURLToPath(import.meta.url)) await main();
