import { describe, expect, it } from 'vitest';
import type { LogicalRect } from '../../shell/window';
import { PaintRegion, snapRegion } from './paint-region';

describe('snapRegion', () => {
  it.each([
    // box, margin, expected, why
    [{ x: 10, y: 10, w: 20, h: 20 }, 0, { x: 0, y: 0, width: 64, height: 64 }, 'inside one cell'],
    [{ x: 60, y: 0, w: 10, h: 64 }, 0, { x: 0, y: 0, width: 128, height: 64 }, 'straddles a grid line'],
    [{ x: 64, y: 64, w: 64, h: 64 }, 0, { x: 64, y: 64, width: 64, height: 64 }, 'already on the grid'],
    [{ x: -5, y: 700, w: 10, h: 10 }, 0, { x: -64, y: 640, width: 128, height: 128 }, 'left of the window'],
    [{ x: 100, y: 100, w: 10, h: 10 }, 48, { x: 0, y: 0, width: 192, height: 192 }, 'margin grows it first'],
  ])('%o with margin %d → %o (%s)', (box, margin, expected, _why) => {
    expect(snapRegion([box], margin)).toEqual([expected]);
  });

  it('drops boxes with no area or no place', () => {
    expect(
      snapRegion([
        { x: 0, y: 0, w: 0, h: 10 },
        { x: 0, y: 0, w: 10, h: -1 },
        { x: Number.NaN, y: 0, w: 10, h: 10 },
        { x: 0, y: 0, w: Infinity, h: 10 },
      ]),
    ).toEqual([]);
  });

  it('covers every box it is given, whatever the margin', () => {
    for (const [x, y, w, h, m] of [
      [0.5, 0.5, 0.1, 0.1, 0],
      [63.9, 127.99, 200, 3, 48],
      [-300, -1, 1, 1, 7],
    ]) {
      const [r] = snapRegion([{ x, y, w, h }], m);
      expect(r.x).toBeLessThanOrEqual(x - m);
      expect(r.y).toBeLessThanOrEqual(y - m);
      expect(r.x + r.width).toBeGreaterThanOrEqual(x + w + m);
      expect(r.y + r.height).toBeGreaterThanOrEqual(y + h + m);
    }
  });
});

describe('PaintRegion', () => {
  const a: LogicalRect[] = [{ x: 0, y: 0, width: 64, height: 64 }];
  const b: LogicalRect[] = [{ x: 64, y: 0, width: 64, height: 64 }];

  it('sends only changes, and null as its own region', async () => {
    const sent: (LogicalRect[] | null)[] = [];
    const region = new PaintRegion(async (rects) => {
      sent.push(rects);
    });
    for (const r of [a, [...a], b, b, null, null, b]) region.update(r);
    await Promise.resolve();
    expect(sent).toEqual([a, b, null, b]);
  });

  it('sends again after a call that failed', async () => {
    const sent: (LogicalRect[] | null)[] = [];
    let fail = true;
    const region = new PaintRegion((rects) => {
      sent.push(rects);
      return fail ? Promise.reject(new Error('host busy')) : Promise.resolve();
    });
    region.update(a);
    await new Promise((done) => setTimeout(done, 0));
    fail = false;
    region.update(a);
    region.update(a);
    await new Promise((done) => setTimeout(done, 0));
    expect(sent).toEqual([a, a]);
  });
});
