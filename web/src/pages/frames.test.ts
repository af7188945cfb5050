import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FrameLoop, type FrameLoopOptions, type FrameSource, type Millis } from './frames';

/** A 60 Hz display: pending animation frames run together on every vsync. */
const VSYNC_MS: Millis = 16;

/**
 * A loop on a fake display and Vitest's fake timers. `draws` holds each picture's time and
 * step; `requested` counts animation frames asked for; `pending` is what waits right now.
 */
function rig(options: Partial<FrameLoopOptions> = {}) {
  const state = { resting: false };
  const frames = new Map<number, (timeMs: Millis) => void>();
  const timers = new Set<unknown>();
  let nextId = 1;
  let requested = 0;
  const source: FrameSource = {
    requestFrame(callback) {
      requested += 1;
      frames.set(nextId, callback);
      return nextId++;
    },
    setTimer(callback, delayMs) {
      const handle = setTimeout(() => {
        timers.delete(handle);
        callback();
      }, delayMs);
      timers.add(handle);
      return handle;
    },
    clearTimer(handle) {
      clearTimeout(handle as ReturnType<typeof setTimeout>);
      timers.delete(handle);
    },
  };
  const draws: Array<{ timeMs: Millis; dtSecs: number }> = [];
  const loop = new FrameLoop({
    resting: () => state.resting,
    onFrame: (timeMs, dtSecs) => draws.push({ timeMs, dtSecs }),
    source,
    ...options,
  });
  let displayOn = true;
  const vsync = (): void => {
    if (!displayOn) return;
    const now = Date.now();
    const due = [...frames.values()];
    frames.clear();
    for (const callback of due) callback(now);
  };
  setInterval(vsync, VSYNC_MS);
  return {
    loop,
    state,
    draws,
    get requested() {
      return requested;
    },
    pending: () => ({ frames: frames.size, timers: timers.size }),
    /** A hidden page gets no animation frames. */
    setDisplay(on: boolean) {
      displayOn = on;
    },
    advance: (ms: Millis) => vi.advanceTimersByTime(ms),
  };
}

function gaps(draws: ReadonlyArray<{ timeMs: Millis }>): Millis[] {
  return draws.slice(1).map((d, i) => d.timeMs - draws[i].timeMs);
}

describe('FrameLoop', () => {
  beforeEach(() => {
    vi.useFakeTimers({ now: 0 });
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it('draws on every animation frame while active, with the real step', () => {
    const r = rig();
    r.loop.start();
    r.advance(10 * VSYNC_MS);
    expect(r.draws.map((d) => d.timeMs)).toEqual(Array.from({ length: 10 }, (_, i) => (i + 1) * VSYNC_MS));
    expect(r.draws[0].dtSecs).toBe(0);
    for (const d of r.draws.slice(1)) expect(d.dtSecs).toBeCloseTo(VSYNC_MS / 1000);
  });

  it.each([
    // rest gap, active gap, why
    [100, undefined, 'overlay and phone page'],
    [120, 32, 'floating pet'],
  ])('while resting draws once per %d ms (active gap %s: %s), with no frame loop in between', (restMs, activeMs, _why) => {
    const r = rig({ restFrameMs: restMs, activeFrameMs: activeMs });
    r.state.resting = true;
    r.loop.start();
    r.advance(2000);
    expect(r.draws[0].timeMs).toBe(VSYNC_MS);
    expect(r.draws.length).toBeGreaterThan(2000 / (restMs + VSYNC_MS) - 1);
    for (const gap of gaps(r.draws)) {
      expect(gap).toBeGreaterThan(restMs);
      expect(gap).toBeLessThanOrEqual(restMs + VSYNC_MS);
    }
    // Every frame asked for drew a picture: the display rate never ran while resting.
    expect(r.requested).toBe(r.draws.length);
    expect(r.pending()).toEqual({ frames: 0, timers: 1 });
    for (const d of r.draws.slice(1)) expect(d.dtSecs).toBeCloseTo((restMs + VSYNC_MS / 2) / 1000, 1);
  });

  it('keeps a page-given gap between pictures while active, asking every frame', () => {
    const r = rig({ restFrameMs: 120, activeFrameMs: 32 });
    r.loop.start();
    r.advance(30 * VSYNC_MS);
    for (const gap of gaps(r.draws)) expect(gap).toBe(3 * VSYNC_MS);
    // One frame asked for on every vsync, and one waiting now.
    expect(r.requested).toBe(30 + 1);
  });

  it('draws from its timers without any animation frame where the page shows no picture (the desktop host)', () => {
    const r = rig({ restFrameMs: 1000, drawOnTimer: true, maxRestSecs: 1.1, pacedFrameMs: () => 1000 / 60 });
    r.setDisplay(false);
    r.state.resting = true;
    r.loop.start();
    r.advance(VSYNC_MS);
    // The first picture comes at once from a timer: the host may keep the page's window
    // unmapped, and a hidden page gets no animation frames.
    expect(r.draws.length).toBe(1);
    const requested = r.requested;
    r.advance(3000);
    // At rest: once a second, with the whole second owed to the brain.
    expect(gaps(r.draws.slice(1))).toEqual([1000, 1000]);
    for (const d of r.draws.slice(2)) expect(d.dtSecs).toBeCloseTo(1, 5);
    // Awake: the display's pace on a timer, the step capped as for frames.
    r.state.resting = false;
    r.advance(1000);
    r.advance(200);
    const awake = r.draws.filter((d) => d.timeMs > 4000);
    expect(awake.length).toBeGreaterThanOrEqual(10);
    for (const gap of gaps(awake)) expect(gap).toBeLessThan(20);
    // The step after the last rest gap was the whole gap; awake steps stay short.
    for (const d of awake.slice(1)) expect(d.dtSecs).toBeLessThan(0.03);
    expect(r.requested).toBe(requested);
  });

  it('paces an active pet at a page-given gap while asked to, and drops back to every frame after', () => {
    let paced: number | null = 33;
    const r = rig({ pacedFrameMs: () => paced });
    r.loop.start();
    r.advance(1000);
    const pacedDraws = r.draws.length;
    expect(pacedDraws).toBeLessThan(1000 / 33 + 2);
    for (const gap of gaps(r.draws.slice(1))) expect(gap).toBeGreaterThanOrEqual(33);
    paced = null;
    r.advance(200);
    const after = r.draws.slice(pacedDraws + 1);
    for (const gap of gaps(after)) expect(gap).toBe(VSYNC_MS);
  });

  it('schedule() on a resting pet waits for the rest timer; start() draws at once', () => {
    const waits = rig();
    waits.state.resting = true;
    waits.loop.schedule();
    waits.advance(100);
    expect(waits.draws).toEqual([]);
    waits.advance(VSYNC_MS);
    expect(waits.draws.map((d) => d.timeMs)).toEqual([112]);
    vi.clearAllTimers();

    const now = rig();
    now.state.resting = true;
    now.loop.start();
    now.advance(VSYNC_MS);
    expect(now.draws).toHaveLength(1);
  });

  it('goes back to the display rate when the pet wakes by itself, and slows when it rests', () => {
    const r = rig();
    r.loop.start();
    r.advance(5 * VSYNC_MS);
    r.state.resting = true;
    // The picture after the change is still at the display rate; then the timer takes over.
    r.advance(VSYNC_MS);
    const restStart = r.draws.length;
    r.advance(500);
    expect(r.draws.length - restStart).toBeLessThanOrEqual(5);
    r.state.resting = false;
    const beforeWake = r.draws.length;
    // Without wake() the pet is seen awake at the next rest picture, then every frame.
    r.advance(112 + 10 * VSYNC_MS);
    expect(r.draws.length - beforeWake).toBeGreaterThanOrEqual(10);
  });

  it('wake() during rest draws at the next animation frame instead of waiting', () => {
    const r = rig();
    r.state.resting = true;
    r.loop.start();
    r.advance(VSYNC_MS + 20);
    expect(r.draws).toHaveLength(1);
    r.state.resting = false;
    r.loop.wake();
    expect(r.pending()).toEqual({ frames: 1, timers: 0 });
    r.advance(VSYNC_MS);
    expect(r.draws.map((d) => d.timeMs)).toEqual([VSYNC_MS, 3 * VSYNC_MS]);
    // The gap is shorter than a rest gap, yet an awake pet draws.
    r.advance(VSYNC_MS);
    expect(r.draws).toHaveLength(3);
  });

  it('wake() while the pet still rests starts the rest wait over, and does nothing when active', () => {
    const r = rig();
    r.state.resting = true;
    r.loop.start();
    r.advance(VSYNC_MS + 60);
    r.loop.wake();
    expect(r.pending()).toEqual({ frames: 0, timers: 1 });
    r.advance(60);
    expect(r.draws).toHaveLength(1);
    r.advance(100);
    expect(r.draws).toHaveLength(2);

    r.state.resting = false;
    r.advance(200);
    const requested = r.requested;
    r.loop.wake();
    r.loop.wake();
    expect(r.requested).toBe(requested);
    expect(r.pending()).toEqual({ frames: 1, timers: 0 });
  });

  describe('wake(apply) with the step apart from the drawing', () => {
    /** A loop whose log shows the order of steps, the event and pictures. */
    function stepped(options: Partial<FrameLoopOptions> = {}) {
      const log: string[] = [];
      const r = rig({
        drawOnTimer: true,
        pacedFrameMs: () => VSYNC_MS,
        advance: (dtSecs) => log.push(`step ${Math.round(dtSecs * 1000)}`),
        onFrame: (timeMs, dtSecs) => {
          r.draws.push({ timeMs, dtSecs });
          log.push(`draw ${timeMs}`);
        },
        ...options,
      });
      return { ...r, log };
    }

    it('brings the simulation up to now, applies the event, then draws at once', () => {
      const r = stepped();
      r.state.resting = true;
      r.loop.start();
      r.advance(60);
      r.log.length = 0;
      // 60 ms into a 100 ms rest gap.
      r.loop.wake(() => {
        r.log.push('event');
        r.state.resting = false;
      });
      expect(r.log).toEqual(['step 60', 'event', 'draw 60']);
      // The rest timer is gone: the next picture follows at the awake pace, a frame's step.
      r.log.length = 0;
      r.advance(VSYNC_MS);
      expect(r.log).toEqual([`step ${VSYNC_MS}`, `draw ${60 + VSYNC_MS}`]);
      expect(r.pending()).toEqual({ frames: 0, timers: 1 });
    });

    it('before the first picture only applies the event', () => {
      const r = stepped();
      r.loop.wake(() => r.log.push('event'));
      expect(r.log).toEqual(['event']);
      r.loop.start();
      r.advance(0);
      expect(r.log).toEqual(['event', 'step 0', 'draw 0']);
    });
  });

  it('never has two frames or timers pending, whatever the calls and state changes', () => {
    const r = rig({ restFrameMs: 120, activeFrameMs: 32 });
    // A seeded walk through every call a page makes, at odd moments.
    let seed = 12345;
    const random = (): number => {
      seed = (seed * 1103515245 + 12345) % 2 ** 31;
      return seed / 2 ** 31;
    };
    for (let step = 0; step < 2000; step++) {
      const pick = random();
      if (pick < 0.2) r.state.resting = !r.state.resting;
      else if (pick < 0.45) r.loop.wake();
      else if (pick < 0.6) r.loop.schedule();
      else if (pick < 0.65) r.loop.start();
      else r.advance(Math.floor(random() * 40));
      const { frames, timers } = r.pending();
      expect(frames + timers).toBeLessThanOrEqual(1);
    }
    // Each picture drew once per frame; two loops would show as two pictures at one time.
    const times = r.draws.map((d) => d.timeMs);
    expect(new Set(times).size).toBe(times.length);
  });

  it('caps the step after a stall, such as a hidden page', () => {
    const r = rig({ maxFrameSecs: 0.15 });
    r.loop.start();
    r.advance(2 * VSYNC_MS);
    r.setDisplay(false);
    r.advance(3000);
    r.setDisplay(true);
    r.advance(VSYNC_MS);
    expect(r.draws.at(-1)?.dtSecs).toBe(0.15);
    expect(r.pending()).toEqual({ frames: 1, timers: 0 });
  });
});
