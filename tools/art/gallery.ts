// Development gallery (not part of the bundle): draws every pose of both species with the
// engine's own renderer, from the sprite sheets and as the drawn figure, at the three pet
// sizes, so a person can look at them side by side. Served by Vite's dev server.
import type { Pose } from '../../web/src/engine/brain';
import type { RenderablePet } from '../../web/src/engine/figure';
import { drawPet, spriteImage } from '../../web/src/engine/renderer';
import { speciesProfiles, type Species } from '../../web/src/engine/species';

const poses: Pose[] = ['walk', 'run', 'stand', 'sit', 'paw', 'loaf', 'sleep', 'belly', 'eat', 'groom', 'jump', 'held'];
const scales = [1, 1.35, 1.75];
const CELL_W = 96;
const CELL_H = 96;
const LABEL_W = 70;
/** A fixed clock, so every run draws the same picture. */
const TIME_MS = 1000;

function pet(over: Partial<RenderablePet>): RenderablePet {
  return {
    x: 0, y: 0, dir: 1, scale: 1, pose: 'sit', phase: 0.3, seed: 2, talk: 0, level: 0, bowl: false, kibble: 0,
    eyes: null, tilt: 0, vyHint: 0, bubble: null, ...over,
  };
}

/** What each pose shows besides itself: the bowl while eating, a bubble while held or pawing. */
function extras(pose: Pose): Partial<RenderablePet> {
  if (pose === 'eat') return { bowl: true, kibble: 5 };
  if (pose === 'held') return { bubble: '喵…？' };
  if (pose === 'paw') return { bubble: '！', talk: 1, level: 2 };
  if (pose === 'jump') return { vyHint: 0.35 };
  return {};
}

function section(title: string, width: number, height: number): CanvasRenderingContext2D {
  const main = document.getElementById('gallery')!;
  const h = document.createElement('h2');
  h.textContent = title;
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  main.append(h, canvas);
  const ctx = canvas.getContext('2d')!;
  ctx.font = '12px system-ui';
  return ctx;
}

function label(ctx: CanvasRenderingContext2D, text: string, x: number, y: number): void {
  ctx.fillStyle = '#1f2a33';
  ctx.font = '12px system-ui';
  ctx.textAlign = 'left';
  ctx.fillText(text, x, y);
}

/** One table: a row per scale, a column per pose; the floor line under each cell. */
function poseTable(species: Species, sprites: boolean, dir: 1 | -1 = 1): void {
  const base = speciesProfiles[species];
  const profile = sprites ? base : { ...base, sprites: undefined };
  const rowH = (s: number) => CELL_H * s + 20;
  const height = 24 + scales.reduce((sum, s) => sum + rowH(s), 0);
  const width = LABEL_W + poses.length * CELL_W * 1.75;
  const mode = sprites ? 'sprite sheet' : 'drawn figure';
  const ctx = section(`${base.label} (${species}) — ${mode}${dir < 0 ? ', facing left' : ''}`, width, height);
  poses.forEach((pose, i) => label(ctx, pose, LABEL_W + i * CELL_W * 1.75 + 4, 16));
  let top = 24;
  for (const scale of scales) {
    label(ctx, `× ${scale}`, 8, top + rowH(scale) / 2);
    const floor = top + rowH(scale) - 10;
    ctx.strokeStyle = 'rgba(31,42,51,.25)';
    ctx.beginPath();
    ctx.moveTo(LABEL_W, floor + 0.5);
    ctx.lineTo(width, floor + 0.5);
    ctx.stroke();
    poses.forEach((pose, i) => {
      const x = LABEL_W + i * CELL_W * 1.75 + CELL_W * 1.75 * 0.5;
      // A carried pet hangs below the hand, so lift it to keep it inside its row.
      const y = pose === 'held' ? floor - 26 * scale : floor;
      drawPet(ctx, pet({ pose, scale, dir, x, y, ...extras(pose) }), profile, species === 'cat', TIME_MS);
    });
    top += rowH(scale);
  }
}

/** Every frame of the walk and run cycles in order, to judge them as motion. */
function cycles(species: Species): void {
  const profile = speciesProfiles[species];
  const scale = 1.35;
  const steps: Array<[Pose, number]> = [];
  for (let i = 0; i < 6; i++) steps.push(['walk', ((i + 0.5) / 6) * 2 * Math.PI]);
  for (let i = 0; i < 4; i++) steps.push(['run', ((i + 0.5) / 4) * 2 * Math.PI]);
  const cell = 130;
  const ctx = section(`${profile.label} — walk and run cycles, frame by frame (× ${scale})`, LABEL_W + steps.length * cell, 110);
  steps.forEach(([pose, phase], i) => {
    const x = LABEL_W + i * cell + cell / 2;
    label(ctx, `${pose} ${pose === 'walk' ? i : i - 6}`, x - 20, 14);
    drawPet(ctx, pet({ pose, phase, scale, x, y: 100 }), profile, species === 'cat', TIME_MS);
  });
}

async function sheetsLoaded(): Promise<void> {
  for (let tries = 0; tries < 200; tries++) {
    if (spriteImage(speciesProfiles.cat.sprites.src) && spriteImage(speciesProfiles.dog.sprites.src)) return;
    await new Promise((r) => setTimeout(r, 25));
  }
  throw new Error('sprite sheets did not load');
}

async function main(): Promise<void> {
  await sheetsLoaded();
  for (const species of ['cat', 'dog'] as const) {
    poseTable(species, true);
    poseTable(species, false);
    cycles(species);
  }
  poseTable('cat', true, -1);
  poseTable('dog', false, -1);
  (window as unknown as { galleryReady: boolean }).galleryReady = true;
}

void main();
