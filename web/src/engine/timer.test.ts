import { describe, expect, it } from 'vitest';
import { BreakTimer, formatClock, type TimerSettings } from './timer';

const settings = (over: Partial<TimerSettings> = {}): TimerSettings =>
  ({ intervalMin: 30, breakMin: 3, timing: 'active', ...over });

describe('BreakTimer', () => {
  it('starts a full interval with nothing pending', () => {
    const t = new BreakTimer(settings({ intervalMin: 25 }));
    expect(t).toMatchObject({ snoozes: 0, pending: false, restedThisIdle: false, left: 1500 });
    expect(t.full).toBe(1500);
    expect(t.canSnooze).toBe(true);
  });

  it('keeps the full settings record it is given', () => {
    const record = { ...settings(), name: '咪咪' };
    const t = new BreakTimer(record);
    expect(t.cfg.name).toBe('咪咪');
  });

  it('counts down and says "remind" once when the interval runs out', () => {
    const t = new BreakTimer(settings({ intervalMin: 1 }));
    const results = [];
    for (let i = 0; i < 62; i++) results.push(t.tick(1, { idleSecs: 0 }));
    expect(results.slice(0, 59).every((r) => r === null)).toBe(true);
    expect(results[59]).toBe('remind');
    expect(results.slice(60)).toEqual([null, null]);
    expect(t.left).toBe(0);
    expect(t.pending).toBe(false);
  });

  it.each([
    ['null', null],
    ['absent', undefined],
  ])('treats idleSecs %s as an active user in both timings', (_, idleSecs) => {
    for (const timing of ['active', 'wall']) {
      const t = new BreakTimer(settings({ timing }));
      t.restedThisIdle = true;
      expect(t.tick(10, { idleSecs })).toBeNull();
      expect(t.left).toBe(1790);
      expect(t.restedThisIdle).toBe(false);
    }
  });

  it.each([
    // timing, idle, left after a 10 s tick
    ['active', 59.9, 1790],
    ['active', 60, 1800],
    ['active', 120, 1800],
    ['wall', 60, 1790],
    ['wall', 179, 1790],
  ])('in %s timing with idle %s s the countdown goes to %s', (timing, idleSecs, left) => {
    const t = new BreakTimer(settings({ timing }));
    expect(t.tick(10, { idleSecs })).toBeNull();
    expect(t.left).toBe(left);
  });

  it('counts an absence right after a reset as no break, yet resets and latches', () => {
    const t = new BreakTimer(settings());
    t.snoozes = 1;
    expect(t.tick(1, { idleSecs: 180 })).toBeNull();
    expect(t).toMatchObject({ snoozes: 0, left: 1800, restedThisIdle: true });
  });

  it('counts one long absence once, and re-arms only on idle under 1 s', () => {
    const t = new BreakTimer(settings());
    t.tick(100, { idleSecs: 0 });
    expect(t.tick(1, { idleSecs: 180 })).toBe('rested');
    expect(t.left).toBe(1800);
    expect(t.tick(1, { idleSecs: 240 })).toBeNull();
    // Between 1 s and the break length: neither a break nor a re-arm.
    expect(t.tick(1, { idleSecs: 5 })).toBeNull();
    expect(t.restedThisIdle).toBe(true);
    t.tick(100, { idleSecs: 0.5 });
    expect(t.restedThisIdle).toBe(false);
    expect(t.tick(1, { idleSecs: 180 })).toBe('rested');
  });

  it('while paused does not count down or remind, but still notices a break', () => {
    const t = new BreakTimer(settings({ timing: 'wall' }));
    t.left = 5;
    for (let i = 0; i < 10; i++) expect(t.tick(1, { idleSecs: 0, paused: true })).toBeNull();
    expect(t.left).toBe(5);
    expect(t.tick(1, { idleSecs: 180, paused: true })).toBe('rested');
    expect(t.left).toBe(1800);
  });

  it('holds a due reminder while quiet and hands it out once afterwards', () => {
    const t = new BreakTimer(settings());
    t.left = 1;
    expect(t.tick(1, { idleSecs: 0, quiet: true })).toBeNull();
    expect(t.pending).toBe(true);
    expect(t.tick(1, { idleSecs: 0, quiet: true })).toBeNull();
    expect(t.tick(1, { idleSecs: 0, quiet: false })).toBe('remind');
    expect(t.tick(1, { idleSecs: 0, quiet: false })).toBeNull();
  });

  it('counts an absence during a held-back reminder as a break', () => {
    const t = new BreakTimer(settings());
    t.left = 1;
    t.tick(1, { idleSecs: 0, quiet: true });
    expect(t.tick(1, { idleSecs: 180, quiet: true })).toBe('rested');
    expect(t.pending).toBe(false);
    expect(t.left).toBe(1800);
  });

  it('snoozes to 300 s whatever the interval, twice per cycle', () => {
    const t = new BreakTimer(settings({ intervalMin: 1 }));
    t.left = 0;
    t.snooze();
    expect(t.left).toBe(300);
    expect(t.canSnooze).toBe(true);
    t.snooze();
    expect(t.canSnooze).toBe(false);
    t.reset();
    expect(t).toMatchObject({ snoozes: 0, left: 60, pending: false, canSnooze: true });
  });

  it('keeps the idle latch through a reset', () => {
    const t = new BreakTimer(settings());
    t.restedThisIdle = true;
    t.pending = true;
    t.reset();
    expect(t.restedThisIdle).toBe(true);
    expect(t.pending).toBe(false);
  });

  it.each([
    // interval before, left before, interval after, left after
    ['the same interval leaves left alone', 30, 700, 30, 700],
    ['a shorter interval clamps left', 30, 1000, 10, 600],
    ['a longer interval keeps left', 30, 1000, 60, 1000],
    ['a changed interval while due restarts the countdown', 30, 0, 20, 1200],
    ['the same interval while due stays due', 30, 0, 30, 0],
  ])('configure: %s', (_, before, left, after, expected) => {
    const t = new BreakTimer(settings({ intervalMin: before }));
    t.left = left;
    t.pending = true;
    t.snoozes = 1;
    t.restedThisIdle = true;
    t.configure(settings({ intervalMin: after, breakMin: 5, timing: 'wall' }));
    expect(t.left).toBe(expected);
    expect(t.full).toBe(after * 60);
    expect(t).toMatchObject({ pending: true, snoozes: 1, restedThisIdle: true });
    expect(t.cfg.breakMin).toBe(5);
  });

  it('applies a new break length at the next tick', () => {
    const t = new BreakTimer(settings({ breakMin: 10 }));
    t.tick(100, { idleSecs: 0 });
    expect(t.tick(1, { idleSecs: 200 })).toBeNull();
    t.configure(settings({ breakMin: 3 }));
    expect(t.left).toBe(1700);
    expect(t.tick(1, { idleSecs: 200 })).toBe('rested');
  });
});

describe('formatClock', () => {
  it.each([
    [0, '00:00'],
    [0.2, '00:01'],
    [59.2, '01:00'],
    [61, '01:01'],
    [599.5, '10:00'],
    [1800, '30:00'],
    [7200, '120:00'],
    [-5, '00:00'],
  ])('%s s shows %s', (seconds, text) => {
    expect(formatClock(seconds)).toBe(text);
  });
});
