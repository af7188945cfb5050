// Test support: a replayable random source and a stepped clock. Only tests import this.

/** A seeded uniform source in [0, 1) (mulberry32): the same seed gives the same run. */
export function seededRandom(seed: number): () => number {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

/** A source that hands out the given values in turn, then repeats the last one. */
export function scriptedRandom(...values: number[]): () => number {
  let i = 0;
  return () => values[Math.min(i++, values.length - 1)];
}

/**
 * A clock in milliseconds that moves only when told, with animation frames and timers
 * that fire as it passes them. Matches the clock the dismiss gestures accept.
 */
export class SteppedClock {
  private now = 0;
  private nextId = 1;
  private frames = new Map<number, (ms: number) => void>();
  private timers: Array<{ at: number; run: () => void }> = [];

  nowMs = (): number => this.now;

  requestFrame = (step: (ms: number) => void): number => {
    const id = this.nextId++;
    this.frames.set(id, step);
    return id;
  };

  cancelFrame = (id: number): void => {
    this.frames.delete(id);
  };

  afterMs = (ms: number, run: () => void): void => {
    this.timers.push({ at: this.now + ms, run });
  };

  /** Frames waiting for the next display refresh. */
  get pendingFrames(): number {
    return this.frames.size;
  }

  /** Advances by `ms`, firing due timers, then runs one round of animation frames. */
  frame(ms: number): void {
    this.now += ms;
    const due = this.timers.filter((t) => t.at <= this.now);
    this.timers = this.timers.filter((t) => t.at > this.now);
    for (const t of due) t.run();
    const frames = [...this.frames.values()];
    this.frames.clear();
    for (const f of frames) f(this.now);
  }
}
