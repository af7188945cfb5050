// The overlay's side of the host's pet layer: pictures recorded by the renderer go to the host,
// which paints them below the page. A picture goes only when it differs from the one on
// screen, and every answer brings the pointer along, so a frame's picture and the pointer poll
// share one round trip.
import { samePicture, type Picture } from '../../engine/picture';
import type { LogicalBox, PetScene, PhysicalPosition } from '../../shell/window';

/** Milliseconds of the page's monotonic clock. */
type Millis = number;

/** A picture and when the host shows it, after the scene arrives. */
export interface TimedShot {
  delayMs: Millis;
  picture: Picture;
}

function sameBox(a: LogicalBox | null, b: LogicalBox | null): boolean {
  if (a === null || b === null) return a === b;
  return a.x === b.x && a.y === b.y && a.width === b.width && a.height === b.height;
}

export class PetLayerClient {
  /** The single picture on screen as last sent, or null when unknown (nothing, a timeline). */
  private onScreen: { picture: Picture | null; box: LogicalBox | null; hit: LogicalBox | null } | null = null;
  private cursor: { atMs: Millis; position: PhysicalPosition } | null = null;

  constructor(
    private readonly send: (scene: PetScene) => Promise<PhysicalPosition | null | undefined>,
    private readonly now: () => Millis,
  ) {}

  /** Shows `picture` now, inside `box`, taking clicks in `hit`. */
  show(picture: Picture, box: LogicalBox, hit: LogicalBox | null): void {
    const last = this.onScreen;
    if (last && last.picture && samePicture(last.picture, picture) && sameBox(last.box, box) && sameBox(last.hit, hit)) return;
    this.onScreen = { picture, box, hit };
    this.post({ frames: [{ delayMs: 0, ...picture }], box, hit });
  }

  /** Shows each picture at its time, the last one staying; `box` holds them all. */
  play(shots: readonly TimedShot[], box: LogicalBox, hit: LogicalBox | null): void {
    if (shots.length === 1) {
      this.show(shots[0].picture, box, hit);
      return;
    }
    this.onScreen = null;
    this.post({ frames: shots.map((s) => ({ delayMs: s.delayMs, ...s.picture })), box, hit });
  }

  /** Nothing drawn, every click passes. */
  clear(): void {
    const last = this.onScreen;
    if (last && last.picture === null) return;
    this.onScreen = { picture: null, box: null, hit: null };
    this.post({ frames: [], box: null, hit: null });
  }

  /** The pointer as the host last answered, when that answer is no older than `maxAgeMs`. */
  recentCursor(maxAgeMs: Millis): PhysicalPosition | null {
    if (!this.cursor || this.now() - this.cursor.atMs > maxAgeMs) return null;
    return this.cursor.position;
  }

  private post(scene: PetScene): void {
    const sent = this.onScreen;
    const askedMs = this.now();
    this.send(scene).then(
      (position) => {
        if (position && Number.isFinite(position.x) && Number.isFinite(position.y)) {
          this.cursor = { atMs: askedMs, position: { x: position.x, y: position.y } };
        }
      },
      () => {
        // Not shown: the next picture goes whatever it is.
        if (this.onScreen === sent) this.onScreen = null;
      },
    );
  }
}
