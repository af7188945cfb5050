// The overlay's side of the host's pet layer: pictures recorded by the renderer go to the host,
// which paints them below the window. A picture goes only when it differs from the one on
// screen, and every answer brings the pointer along, so a frame's picture and the pointer poll
// share one round trip.
import { PictureRecorder, samePicture, type Picture, type RecorderOptions } from '../../engine/picture';
import { drawPet } from '../../engine/renderer';
import type { PetBrain } from '../../engine';
import type { LogicalBox, PetScene, PhysicalPosition } from '../../shell/window';
import type { PetDrawing } from './wiring';

/** Milliseconds of the monotonic clock. */
type Millis = number;

function sameBox(a: LogicalBox | null, b: LogicalBox | null): boolean {
  if (a === null || b === null) return a === b;
  return a.x === b.x && a.y === b.y && a.width === b.width && a.height === b.height;
}

export class PetLayerClient {
  /** The picture on screen as last sent (null picture: nothing), or null when unknown. */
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

  /**
   * Shows `pictures` one after another, `gapMs` apart from now, inside `box`, taking clicks in
   * `hit`: the host shows them on its own while the script sleeps.
   */
  showAhead(pictures: Picture[], gapMs: Millis, box: LogicalBox, hit: LogicalBox | null): void {
    // Which of them is on screen when the next comes depends on when that is: the next goes
    // whatever it is.
    this.onScreen = null;
    this.post({ frames: pictures.map((picture, i) => ({ delayMs: i * gapMs, ...picture })), box, hit });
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

const asLogical = (b: { x: number; y: number; w: number; h: number }): LogicalBox =>
  ({ x: b.x, y: b.y, width: b.w, height: b.h });

/** The pet drawn by the renderer into a recorder, one picture a frame, shown on the host's layer. */
export class LayerDrawing implements PetDrawing {
  private readonly recorder: PictureRecorder;

  constructor(private readonly layer: PetLayerClient, recorder: RecorderOptions) {
    this.recorder = new PictureRecorder(recorder);
  }

  draw(brain: PetBrain, timeMs: Millis, hidden: boolean): void {
    if (hidden) {
      this.layer.clear();
      return;
    }
    drawPet(this.recorder, brain.pet, brain.S, brain.species === 'cat', timeMs);
    // Only the pet's box is repainted on the host's layer, so it is measured, not guessed.
    const bounds = this.recorder.bounds();
    const picture = this.recorder.take();
    if (!bounds) this.layer.clear();
    else this.layer.show(picture, asLogical(bounds), asLogical(brain.hitBox()));
  }

  drawAhead(brain: PetBrain, timeMs: Millis, gapMs: Millis, count: number): void {
    const pictures: Picture[] = [];
    let box: LogicalBox | null = null;
    for (let i = 0; i < count; i++) {
      drawPet(this.recorder, brain.pet, brain.S, brain.species === 'cat', timeMs + i * gapMs);
      const bounds = this.recorder.bounds();
      pictures.push(this.recorder.take());
      if (bounds) box = box ? union(box, asLogical(bounds)) : asLogical(bounds);
    }
    if (!box) this.layer.clear();
    else this.layer.showAhead(pictures, gapMs, box, asLogical(brain.hitBox()));
  }

  recentCursor(maxAgeMs: Millis): PhysicalPosition | null {
    return this.layer.recentCursor(maxAgeMs);
  }
}

function union(a: LogicalBox, b: LogicalBox): LogicalBox {
  const x = Math.min(a.x, b.x);
  const y = Math.min(a.y, b.y);
  return {
    x,
    y,
    width: Math.max(a.x + a.width, b.x + b.width) - x,
    height: Math.max(a.y + a.height, b.y + b.height) - y,
  };
}
