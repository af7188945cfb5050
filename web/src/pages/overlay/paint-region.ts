// Where the overlay may show anything: the pet, the card, a kibble on its way. The host skips
// repainting the rest of the transparent window, which spans the whole work area while the
// pet sleeps in a corner of it. The region is coarse on purpose: snapped outward to a grid, it
// stays the same while the pet breathes or takes a few steps, so it is sent seldom.
import type { LogicalRect } from '../../shell/window';

/** A box in page (CSS) pixels; the window's logical pixels. */
export interface PageRect {
  x: number;
  y: number;
  w: number;
  h: number;
}

/** The grid the region snaps to, page pixels. */
export const REGION_GRID_PX = 64;

/** Each box grown by `marginPx`, snapped outward to the grid; boxes with no area are dropped. */
export function snapRegion(boxes: readonly PageRect[], marginPx = 0, gridPx = REGION_GRID_PX): LogicalRect[] {
  const out: LogicalRect[] = [];
  for (const b of boxes) {
    if (!(b.w > 0 && b.h > 0) || ![b.x, b.y, b.w, b.h].every(Number.isFinite)) continue;
    const x = Math.floor((b.x - marginPx) / gridPx) * gridPx;
    const y = Math.floor((b.y - marginPx) / gridPx) * gridPx;
    const right = Math.ceil((b.x + b.w + marginPx) / gridPx) * gridPx;
    const bottom = Math.ceil((b.y + b.h + marginPx) / gridPx) * gridPx;
    out.push({ x, y, width: right - x, height: bottom - y });
  }
  return out;
}

function key(rects: readonly LogicalRect[] | null): string {
  return rects === null ? 'whole' : rects.map((r) => `${r.x},${r.y},${r.width},${r.height}`).join(' ');
}

/**
 * Tells the host the region whenever it changes (null: the whole window). A failed call is
 * forgotten, so the next update sends again.
 */
export class PaintRegion {
  private sent: string | null = null;

  constructor(private readonly send: (rects: LogicalRect[] | null) => Promise<void>) {}

  update(rects: LogicalRect[] | null): void {
    const k = key(rects);
    if (k === this.sent) return;
    this.sent = k;
    this.send(rects).catch(() => {
      if (this.sent === k) this.sent = null;
    });
  }
}
