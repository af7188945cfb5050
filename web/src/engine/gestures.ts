// The two ways of resting from the reminder card: drag a kibble onto the pet, or hold the
// rest button for two seconds. Everything here works on the elements and the clock the page
// hands in; nothing is looked up globally, so tests can drive it with a stepped clock.

import type { Pet, ReleaseReason } from './brain';

/** Milliseconds: the unit of gesture clocks. */
type Millis = number;

/** The hold must last this long to count as a rest. */
export const HOLD_MS: Millis = 2000;
/** A missed kibble fades out (in the page's stylesheet) and is removed after this. */
export const MISS_REMOVE_MS: Millis = 420;
/** Radius around the feeding point, times the pet's scale, that counts as the mouth. */
export const FEED_RADIUS = 60;
/** The feeding point sits this far above the feet, times the pet's scale. */
export const FEED_LIFT = 20;

/** What the gestures need of a `PetBrain`. */
export interface GestureBrain {
  readonly pet: Pick<Pet, 'x' | 'y' | 'scale' | 'state'>;
  release(reason: ReleaseReason): void;
}

/**
 * Where the gestures end on a page that holds no brain of its own: the drop is judged and
 * the rest taken wherever the brain lives.
 */
export interface GestureRelay {
  /**
   * A kibble was let go at this point (brain coordinates): did it reach the mouth? The answer
   * may come later; whoever answers a hit rests the pet. A rejected answer counts as a miss.
   */
  drop(x: number, y: number): boolean | Promise<boolean>;
  /** The hold ran its whole length. */
  held(): void;
}

/** A brain on the page judges the drop and rests the pet itself. */
function brainRelay(brain: GestureBrain): GestureRelay {
  return {
    drop: (x, y) => {
      if (!isFeedHit(brain.pet, x, y)) return false;
      brain.release('feed');
      return true;
    },
    held: () => brain.release('key'),
  };
}

export interface GestureElements {
  /** The reminder card; a hold starts only while it is shown. */
  card: HTMLElement;
  /** Kibble is dragged from here. */
  bag: HTMLElement;
  /** The hold-to-rest button. */
  hold: HTMLElement;
  /** The bar inside the button, scaled from empty to full during a hold. */
  fill: HTMLElement;
}

/** The clock of the gestures, in ms, with its animation frames and one-shot timers. */
export interface GestureClock {
  nowMs(): Millis;
  requestFrame(step: (timeMs: Millis) => void): number;
  cancelFrame(handle: number): void;
  afterMs(delayMs: Millis, run: () => void): void;
}

export interface GestureOptions {
  /** Added to a pointer's client coordinates to get the brain's coordinates. */
  origin?: () => { x: number; y: number };
  /** Called once per animation frame while a hold runs. */
  onTick?: () => void;
  /**
   * Called whenever what the gestures show changes: a kibble comes, moves, misses or goes, a
   * drag or a hold starts or ends.
   */
  onChange?: () => void;
  /** Defaults to the page's high-resolution clock, animation frames and timers. */
  clock?: GestureClock;
}

export interface DismissGestures {
  /** A kibble is being dragged. */
  readonly feeding: boolean;
  /** A hold runs. */
  readonly holding: boolean;
  startHold(): void;
  /** Ends a hold; with `completed` it also rests the pet with "key". */
  stopHold(completed?: boolean): void;
}

/** The page's own clock, looked up only when the gestures are attached. */
function pageClock(): GestureClock {
  return {
    nowMs: () => performance.now(),
    requestFrame: (step) => requestAnimationFrame(step),
    cancelFrame: (handle) => cancelAnimationFrame(handle),
    afterMs: (delayMs, run) => {
      setTimeout(run, delayMs);
    },
  };
}

/** Is a drop at this point (brain coordinates) on the mouth of a pet that holds the pointer? */
export function isFeedHit(pet: GestureBrain['pet'], x: number, y: number): boolean {
  if (pet.state !== 'grab' && pet.state !== 'regrab') return false;
  const dx = x - pet.x;
  const dy = y - (pet.y - FEED_LIFT * pet.scale);
  return Math.hypot(dx, dy) < FEED_RADIUS * pet.scale;
}

/**
 * Wires the kibble bag and the hold button to the brain, or to the relay that carries them to
 * a brain elsewhere, for the life of the page.
 */
export function attachDismissGestures(
  brain: GestureBrain | GestureRelay,
  elements: GestureElements,
  options: GestureOptions = {},
): DismissGestures {
  const { card, bag, hold, fill } = elements;
  const doc = bag.ownerDocument;
  const win = doc.defaultView;
  const clock = options.clock ?? pageClock();
  const relay = 'release' in brain ? brainRelay(brain) : brain;
  const changed = (): void => options.onChange?.();
  let feeding = false;
  let holding = false;
  let holdStartMs: Millis = 0;
  let frame: number | null = null;

  // ---- kibble drag -----------------------------------------------------------------------

  bag.addEventListener('pointerdown', (e) => {
    e.preventDefault();
    // One kibble at a time: a second finger on the bag must not leave a piece behind.
    if (feeding || !win) return;
    feeding = true;
    const kibble = doc.createElement('div');
    kibble.className = 'kibble';
    const moveTo = (ev: PointerEvent): void => {
      kibble.style.left = `${ev.clientX}px`;
      kibble.style.top = `${ev.clientY}px`;
    };
    const place = (ev: PointerEvent): void => {
      moveTo(ev);
      changed();
    };
    moveTo(e);
    doc.body.appendChild(kibble);
    changed();

    const settle = (hit: boolean): void => {
      if (hit) {
        kibble.remove();
      } else {
        kibble.classList.add('miss');
        clock.afterMs(MISS_REMOVE_MS, () => {
          kibble.remove();
          changed();
        });
      }
      changed();
    };
    const end = (ev: PointerEvent): void => {
      win.removeEventListener('pointermove', place);
      win.removeEventListener('pointerup', end);
      win.removeEventListener('pointercancel', end);
      feeding = false;
      // The kibble lies where it was let go, which is where it is judged.
      moveTo(ev);
      const o = options.origin?.() ?? { x: 0, y: 0 };
      const verdict = relay.drop(ev.clientX + o.x, ev.clientY + o.y);
      if (typeof verdict === 'boolean') {
        settle(verdict);
      } else {
        // Until the answer comes the kibble lies where it was let go.
        changed();
        verdict.then(settle, () => settle(false));
      }
    };
    win.addEventListener('pointermove', place);
    win.addEventListener('pointerup', end);
    win.addEventListener('pointercancel', end);
  });

  // ---- hold to rest ----------------------------------------------------------------------

  // One CSS transition fills the bar for the whole hold, and the frames only watch the time.
  // The bar's style set from script on every frame, while the desktop's pet window takes the
  // pointer (as it does during a hold), left about 3 MiB a hold in WebKit's memory; filled by a
  // transition under the same pointer, it left none that could be measured
  // (bench/soak-report.md).
  const showFill = (full: boolean): void => {
    if (full) {
      // The empty bar must be the style the transition starts from, also right after a stop.
      void win?.getComputedStyle(fill).transform;
      fill.style.transition = `transform ${HOLD_MS}ms linear`;
      fill.style.transform = 'scaleX(1)';
    } else {
      fill.style.transition = 'none';
      fill.style.transform = 'scaleX(0)';
    }
  };

  const step = (): void => {
    frame = null;
    options.onTick?.();
    if (clock.nowMs() - holdStartMs >= HOLD_MS) {
      stopHold(true);
      return;
    }
    frame = clock.requestFrame(step);
  };

  const startHold = (): void => {
    if (holding || card.hidden) return;
    holding = true;
    holdStartMs = clock.nowMs();
    showFill(true);
    changed();
    step();
  };

  const stopHold = (completed = false): void => {
    if (frame !== null) clock.cancelFrame(frame);
    frame = null;
    const was = holding;
    holding = false;
    showFill(false);
    if (was) changed();
    if (completed) relay.held();
  };

  hold.addEventListener('pointerdown', (e) => {
    e.preventDefault();
    startHold();
  });
  for (const type of ['pointerup', 'pointerleave', 'pointercancel'] as const) {
    hold.addEventListener(type, () => stopHold());
  }
  // A long press on a touch screen must not open a menu over the button.
  hold.addEventListener('contextmenu', (e) => e.preventDefault());

  return {
    get feeding() {
      return feeding;
    },
    get holding() {
      return holding;
    },
    startHold,
    stopHold,
  };
}
