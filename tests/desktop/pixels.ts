// Reading what reached the screen, for the desktop tests: grabs of the X root window, and how
// much of a box differs from a picture taken before the program started.
import { execFile } from 'node:child_process';

/** A box in screen pixels. */
export interface Box { left: number; top: number; right: number; bottom: number }

/** A channel this far from what was there before means something of ours was drawn. */
export const CHANGED_DELTA = 24;

/** The X root window as shown right now, 8-bit RGB rows of `w` pixels. */
export function grabRoot(env: NodeJS.ProcessEnv, w: number, h: number): Promise<Buffer> {
  return new Promise((ok, fail) => {
    execFile('import', ['-window', 'root', '-depth', '8', 'rgb:-'],
      { env, encoding: 'buffer', maxBuffer: 64 << 20, timeout: 20_000 }, (err, out) => {
        if (err) fail(err);
        else if (out.length !== w * h * 3) fail(new Error(`root window grab of ${out.length} bytes`));
        else ok(out);
      });
  });
}

/**
 * The share of pixels in `box` (clipped to the `w` × `h` screen) that differ from `before`,
 * leaving out those inside any of `skip`; 0 when nothing is left to count.
 */
export function changedShare(before: Buffer, now: Buffer, w: number, h: number, box: Box, skip: Box[] = []): number {
  const left = Math.max(0, Math.round(box.left)), right = Math.min(w, Math.round(box.right));
  const top = Math.max(0, Math.round(box.top)), bottom = Math.min(h, Math.round(box.bottom));
  let changed = 0, counted = 0;
  for (let y = top; y < bottom; y++) {
    for (let x = left; x < right; x++) {
      if (skip.some((b) => x >= b.left && x < b.right && y >= b.top && y < b.bottom)) continue;
      counted++;
      const i = (y * w + x) * 3;
      if (Math.max(Math.abs(now[i] - before[i]), Math.abs(now[i + 1] - before[i + 1]),
        Math.abs(now[i + 2] - before[i + 2])) > CHANGED_DELTA) changed++;
    }
  }
  return counted === 0 ? 0 : changed / counted;
}

/** Where the pet's figure is drawn: about 100 × 70 page px at scale 1, standing on (x, y). */
export const petBox = (v: { x: number; y: number; scale: number }, margin = 0): Box => ({
  left: v.x - (50 + margin) * v.scale, right: v.x + (50 + margin) * v.scale,
  top: v.y - (70 + margin) * v.scale, bottom: v.y + margin * v.scale,
});

/** Where the sleeping pet lies curled up: about 80 × 50 page px at scale 1, on (x, y). */
export const sleepingPetBox = (v: { x: number; y: number; scale: number }): Box => ({
  left: v.x - 40 * v.scale, right: v.x + 40 * v.scale, top: v.y - 50 * v.scale, bottom: v.y,
});
