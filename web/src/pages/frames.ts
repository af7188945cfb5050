// The pages' frame loop. A resting pet needs about ten pictures a second; a 60 Hz frame loop
// spinning in between would cost a steady share of a core for nothing. So rest waits on a
// timer and asks for one animation frame when it fires; anything livelier draws on every
// animation frame (or, where a page asks, no more often than its active gap).

/** Milliseconds, for frame times and gaps. */
export type Millis = number;

/** A resting pet is drawn at most this often unless a page says otherwise. */
export const REST_FRAME_MS: Millis = 100;
/** How much earlier than its gap a picture that waited on a timer may come: half a 60 Hz
 * display frame (an animation frame's time is when the frame began, a timer's when it ran). */
const PACED_SLACK_MS: Millis = 8;
/** A longer stall (a hidden tab, a busy host) advances the simulation by this much, no more. */
export const MAX_FRAME_SECS = 0.15;

/** The browser's frame and timer calls; tests hand in a stepped fake. */
export interface FrameSource {
  requestFrame(callback: (timeMs: Millis) => void): number;
  setTimer(callback: () => void, delayMs: Millis): unknown;
  clearTimer(handle: unknown): void;
  /** The clock of animation-frame times; left out, `performance.now`. */
  now?(): Millis;
}

export interface FrameLoopOptions {
  /** Read before each picture and each scheduling: true while the pet may be drawn slowly. */
  resting: () => boolean;
  /** Draws one picture; `dtSecs` is the time since the last one, capped at `maxFrameSecs`. */
  onFrame: (timeMs: Millis, dtSecs: number) => void;
  /**
   * Steps the simulation by `dtSecs` before each picture, apart from `onFrame`'s drawing. With
   * it, `wake(apply)` brings the simulation up to now before the event applies, so the event
   * is seen at once and the time before it is not spent on what the event changed.
   */
  advance?: (dtSecs: number) => void;
  /** Gap between pictures while resting; read after each picture when a function. */
  restFrameMs?: Millis | (() => Millis);
  /** Gap between pictures while active; left out, every animation frame draws. */
  activeFrameMs?: Millis;
  /**
   * Read before each scheduling while active: a gap to wait on a timer before the next
   * picture, as at rest, or null for the display rate. For a pet whose picture changes
   * slowly, the animation frames in between would wake the page for nothing.
   */
  pacedFrameMs?: () => Millis | null;
  maxFrameSecs?: number;
  /** The cap on the step after a rest gap; left out, `maxFrameSecs`. A page that draws a
   * resting pet ahead of time waits longer than a stall and still owes the brain that time. */
  maxRestSecs?: number;
  /**
   * The page's own display shows none of the pictures (the desktop host paints them): a
   * picture that waited on a timer is drawn right then, without asking for an animation
   * frame, which would wake the display machinery for nothing.
   */
  drawOnTimer?: boolean;
  source?: FrameSource;
}

// The globals are looked up at call time, so fake timers installed later still take effect.
const browserSource: FrameSource = {
  requestFrame: (callback) => requestAnimationFrame(callback),
  setTimer: (callback, delayMs) => setTimeout(callback, delayMs),
  clearTimer: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

/**
 * Runs `onFrame` at the display rate while active and every `restFrameMs` while resting.
 * At most one animation frame or rest timer is pending at any time.
 */
export class FrameLoop {
  private readonly resting: () => boolean;
  private readonly onFrame: (timeMs: Millis, dtSecs: number) => void;
  private readonly advance: ((dtSecs: number) => void) | undefined;
  private readonly restFrameMs: () => Millis;
  private readonly activeFrameMs: Millis | undefined;
  private readonly pacedFrameMs: () => Millis | null;
  private readonly maxFrameSecs: number;
  private readonly maxRestSecs: number;
  private readonly drawOnTimer: boolean;
  private readonly source: FrameSource;
  private lastFrameMs: Millis | null = null;
  private restedLast = false;
  private frameHandle: number | null = null;
  private restTimer: unknown = null;

  constructor(options: FrameLoopOptions) {
    this.resting = options.resting;
    this.onFrame = options.onFrame;
    this.advance = options.advance;
    const rest = options.restFrameMs ?? REST_FRAME_MS;
    this.restFrameMs = typeof rest === 'number' ? () => rest : rest;
    this.activeFrameMs = options.activeFrameMs;
    this.pacedFrameMs = options.pacedFrameMs ?? (() => null);
    this.maxFrameSecs = options.maxFrameSecs ?? MAX_FRAME_SECS;
    this.maxRestSecs = options.maxRestSecs ?? this.maxFrameSecs;
    this.drawOnTimer = options.drawOnTimer ?? false;
    this.source = options.source ?? browserSource;
  }

  /** Asks for the next picture: an animation frame, or a timer first while resting or paced. */
  schedule(): void {
    if (this.frameHandle !== null || this.restTimer !== null) return;
    const wait = this.resting() ? this.restFrameMs() : this.pacedFrameMs();
    if (wait !== null) {
      this.restTimer = this.source.setTimer(() => {
        this.restTimer = null;
        if (this.drawOnTimer) this.frame(this.now());
        else this.requestFrame();
      }, wait);
    } else {
      this.requestFrame();
    }
  }

  /** The first picture comes at once, even for a pet that starts asleep. */
  start(): void {
    if (this.frameHandle !== null || this.restTimer !== null) return;
    // A page whose own display shows none of the pictures may not be shown at all (the host
    // keeps its window unmapped while it draws nothing), and a hidden page gets no animation
    // frames: its first picture waits on a timer too.
    if (this.drawOnTimer) {
      this.restTimer = this.source.setTimer(() => {
        this.restTimer = null;
        this.frame(this.now());
      }, 0);
      return;
    }
    this.requestFrame();
  }

  /**
   * Something outside the brain's own update happened. Without `advance`: `apply` runs, and
   * the next picture comes at the display rate instead of after a rest gap. With `advance`:
   * the simulation is brought up to now as it was, `apply` runs, and the picture is drawn at
   * once; the next comes at the pace the new state asks.
   */
  wake(apply?: () => void): void {
    if (this.advance === undefined || this.lastFrameMs === null) {
      apply?.();
      if (this.restTimer === null) return;
      this.source.clearTimer(this.restTimer);
      this.restTimer = null;
      this.schedule();
      return;
    }
    if (this.restTimer !== null) this.source.clearTimer(this.restTimer);
    this.restTimer = null;
    const timeMs = this.now();
    this.advance(this.stepSince(timeMs));
    this.lastFrameMs = timeMs;
    apply?.();
    this.restedLast = this.resting();
    this.onFrame(timeMs, 0);
    // A pending animation frame stays: it comes at the display rate, and draws only when due.
    this.schedule();
  }

  private now(): Millis {
    return this.source.now?.() ?? performance.now();
  }

  /** Seconds since the last picture, capped as the gap just ended allows. */
  private stepSince(timeMs: Millis): number {
    const last = this.lastFrameMs ?? timeMs;
    // The gap just ended was a rest gap when the last picture was drawn at rest.
    const cap = this.restedLast ? this.maxRestSecs : this.maxFrameSecs;
    return Math.min(cap, Math.max(0, timeMs - last) / 1000);
  }

  private requestFrame(): void {
    this.frameHandle = this.source.requestFrame((timeMs) => this.frame(timeMs));
  }

  private frame(timeMs: Millis): void {
    this.frameHandle = null;
    const last = this.lastFrameMs ?? timeMs;
    const resting = this.resting();
    const paced = resting ? null : this.pacedFrameMs();
    // A paced picture waited on its timer; the animation frame after it may fall a little short.
    const gap = resting ? this.restFrameMs() - PACED_SLACK_MS : paced !== null ? paced - PACED_SLACK_MS : this.activeFrameMs;
    if (this.lastFrameMs === null || gap === undefined || timeMs - last > gap) {
      const dtSecs = this.stepSince(timeMs);
      this.lastFrameMs = timeMs;
      if (this.advance) {
        this.advance(dtSecs);
        this.restedLast = this.resting();
      } else {
        this.restedLast = resting;
      }
      this.onFrame(timeMs, dtSecs);
    }
    this.schedule();
  }
}
