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
  /** Chromium's canvas as straight RGBA rows. */
  rgba: number[];
  picture: Picture;
}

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
  const rgba = Array.from(ctx.getImageData(0, 0, c.width, c.height).data);
  const measure = document.createElement('canvas').getContext('2d')!;
  const recorder = new PictureRecorder({
    measure: (font, text) => {
      measure.font = font;
      return measure.measureText(text).width;
    },
    imagePath: (image) => (image instanceof HTMLImageElement ? new URL(image.src).pathname : null),
  });
  drawPet(recorder, p, profile, c.species === 'cat', c.timeMs);
  return { name: c.name, width: c.width, height: c.height, rgba, picture: recorder.take() };
}

declare global {
  interface Window {
    parity?: { draw: (cases: ParityCase[]) => ParityResult[] };
    parityReady?: boolean;
  }
}

void sheetsLoaded().then(() => {
  window.parity = { draw: (cases) => cases.map(draw) };
  window.parityReady = true;
});
