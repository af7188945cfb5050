// Draws pet pictures with the engine's renderer twice: on Chromium's own canvas, and into the
// recording context the overlay page hands it inside the desktop host. The test replays the
// recordings with the host's layer code and compares the two. Served by Vite's dev server.
import type { RenderablePet } from '../../../web/src/engine/figure';
import { PictureRecorder, type Picture } from '../../../web/src/engine/picture';
import { drawPet, spriteImage } from '../../../web/src/engine/renderer';
import { speciesProfiles, type Species } from '../../../web/src/engine/species';

export interface ParityCase {
  name: string;
  species: Species;
  /** Drawn as the figure, as before the sheet has loaded. */
  figure?: boolean;
  pet: Partial<RenderablePet>;
  timeMs: number;
  width: number;
  height: number;
}

export interface ParityResult {
  name: string;
  width: number;
  height: number;
  picture: Picture;
  /** Whether Chromium's canvas shows anything at all. */
  drawn: boolean;
  /** Chromium's canvas as a PNG data URL, for a person to look at. */
  png: string;
}

/** What Chromium drew for each case, kept for the comparison. */
const drawnByChromium = new Map<string, ImageData>();

function pet(over: Partial<RenderablePet>): RenderablePet {
  return {
    x: 0, y: 0, dir: 1, scale: 1, pose: 'sit', phase: 0.3, seed: 2, talk: 0, level: 0, bowl: false, kibble: 0,
    eyes: null, tilt: 0, vyHint: 0, bubble: null, ...over,
  };
}

const canvas = document.getElementById('draw') as HTMLCanvasElement;

async function sheetsLoaded(): Promise<void> {
  for (const s of ['cat', 'dog'] as const) {
    const src = speciesProfiles[s].sprites!.src;
    while (!spriteImage(src)) await new Promise((r) => setTimeout(r, 20));
  }
}

function draw(c: ParityCase): ParityResult {
  canvas.width = c.width;
  canvas.height = c.height;
  const ctx = canvas.getContext('2d', { willReadFrequently: true })!;
  const full = speciesProfiles[c.species];
  const { sprites: _sprites, ...bare } = full;
  const profile = c.figure ? bare : full;
  const p = pet(c.pet);
  ctx.clearRect(0, 0, c.width, c.height);
  drawPet(ctx, p, profile, c.species === 'cat', c.timeMs);
  const pixels = ctx.getImageData(0, 0, c.width, c.height);
  drawnByChromium.set(c.name, pixels);
  const drawn = pixels.data.some((v, i) => i % 4 === 3 && v > 0);
  const png = canvas.toDataURL('image/png');
  const measure = document.createElement('canvas').getContext('2d')!;
  const recorder = new PictureRecorder({
    measure: (font, text) => {
      measure.font = font;
      return measure.measureText(text).width;
    },
    imagePath: (image) => (image instanceof HTMLImageElement ? new URL(image.src).pathname : null),
  });
  drawPet(recorder, p, profile, c.species === 'cat', c.timeMs);
  return { name: c.name, width: c.width, height: c.height, picture: recorder.take(), drawn, png };
}

/** A channel of a premultiplied pixel further apart than this is a different pixel. */
const CHANNEL_TOLERANCE = 48;
/** Anti-aliased edges and text may land a pixel aside. */
const NEAR_PX = 1;

/**
 * The share of drawn pixels of either picture that no pixel of the other, at most NEAR_PX
 * away, matches within CHANNEL_TOLERANCE (premultiplied channels).
 */
export function differentShare(a: ImageData, b: ImageData): number {
  const { width: w, height: h } = a;
  if (b.width !== w || b.height !== h) return 1;
  const premultiplied = (p: ImageData) => {
    const out = new Float32Array(p.data.length);
    for (let i = 0; i < p.data.length; i += 4) {
      const alpha = p.data[i + 3];
      for (let c = 0; c < 3; c++) out[i + c] = (p.data[i + c] * alpha) / 255;
      out[i + 3] = alpha;
    }
    return out;
  };
  const pa = premultiplied(a);
  const pb = premultiplied(b);
  const unmatched = (from: Float32Array, to: Float32Array, x: number, y: number): boolean => {
    const i = (y * w + x) * 4;
    for (let dy = -NEAR_PX; dy <= NEAR_PX; dy++) {
      for (let dx = -NEAR_PX; dx <= NEAR_PX; dx++) {
        const nx = x + dx;
        const ny = y + dy;
        if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
        const j = (ny * w + nx) * 4;
        let worst = 0;
        for (let c = 0; c < 4; c++) worst = Math.max(worst, Math.abs(from[i + c] - to[j + c]));
        if (worst <= CHANNEL_TOLERANCE) return false;
      }
    }
    return true;
  };
  let drawn = 0;
  let different = 0;
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      const i = (y * w + x) * 4;
      if (a.data[i + 3] === 0 && b.data[i + 3] === 0) continue;
      drawn++;
      if (unmatched(pa, pb, x, y) || unmatched(pb, pa, x, y)) different++;
    }
  }
  return drawn === 0 ? 0 : different / drawn;
}

/** Compares what Chromium drew for case `name` with the host's PNG of it. */
async function compare(name: string, hostPng: string): Promise<number> {
  const ours = drawnByChromium.get(name);
  if (!ours) throw new Error(`no case ${name}`);
  const image = new Image();
  image.src = hostPng;
  await image.decode();
  const c = document.createElement('canvas');
  c.width = image.naturalWidth;
  c.height = image.naturalHeight;
  const ctx = c.getContext('2d', { willReadFrequently: true })!;
  ctx.drawImage(image, 0, 0);
  return differentShare(ours, ctx.getImageData(0, 0, c.width, c.height));
}

declare global {
  interface Window {
    parity?: {
      draw: (cases: ParityCase[]) => ParityResult[];
      compare: (name: string, hostPng: string) => Promise<number>;
    };
    parityReady?: boolean;
  }
}

void sheetsLoaded().then(() => {
  window.parity = { draw: (cases) => cases.map(draw), compare };
  window.parityReady = true;
});
