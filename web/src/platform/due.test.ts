// @vitest-environment happy-dom
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { BreakTimer } from '../engine';
import { dueAt, dueChange, dueKey, homeDue, readDue, restoreDue, saveDue } from './due';

const NOW = Date.UTC(2026, 11, 16, 9, 0, 0);

function timer(intervalMin = 30): BreakTimer {
  return new BreakTimer({ intervalMin, breakMin: 3, timing: 'wall' });
}

beforeEach(() => {
  localStorage.clear();
  vi.restoreAllMocks();
});

describe('readDue', () => {
  it.each([
    ['nothing stored', null, null],
    ['a whole record', '{"at":1000,"snoozes":1}', { at: 1000, snoozes: 1 }],
    ['a record without snoozes', '{"at":1000}', { at: 1000, snoozes: 0 }],
    ['snoozes that are no count', '{"at":1000,"snoozes":"2"}', { at: 1000, snoozes: 0 }],
    ['negative snoozes', '{"at":1000,"snoozes":-1}', { at: 1000, snoozes: 0 }],
    ['at as text', '{"at":"1000","snoozes":0}', null],
    ['no at', '{"snoozes":0}', null],
    ['a number', '1000', null],
    ['an array', '[1000]', null],
    ['null', 'null', null],
    ['broken JSON', '{"at":', null],
  ])('%s', (_name, stored, expected) => {
    if (stored !== null) localStorage.setItem(dueKey, stored);
    expect(readDue()).toEqual(expected);
    expect(dueAt()).toBe(expected?.at ?? null);
  });

  it('gives nothing when storage cannot be read', () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('blocked');
    });
    expect(readDue()).toBeNull();
    expect(dueAt()).toBeNull();
  });
});

describe('saveDue', () => {
  it.each([
    ['a fresh countdown', 1800, 0, 1, NOW + 1_800_000],
    ['after a snooze', 300, 1, 1, NOW + 300_000],
    ['ten times faster', 600, 2, 10, NOW + 60_000],
    ['run out', 0, 0, 1, NOW],
  ])('%s', (_name, left, snoozes, speed, at) => {
    const t = timer();
    t.left = left;
    t.snoozes = snoozes;
    saveDue(t, speed, NOW);
    expect(JSON.parse(localStorage.getItem(dueKey) ?? 'null')).toEqual({ at, snoozes });
  });

  it('ignores a failed write', () => {
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('full');
    });
    expect(() => saveDue(timer(), 1, NOW)).not.toThrow();
  });
});

describe('restoreDue', () => {
  it.each([
    // name, stored at (offset from now, s), speed, timer left before, → left, pending
    ['counts down from the stored time', 600, 1, 1800, 600, false],
    ['keeps fractions', 12.5, 1, 1800, 12.5, false],
    ['scales by speed', 60, 10, 1800, 600, false],
    ['clamps a due time beyond the full interval', 7200, 1, 1800, 1800, false],
    ['a due time that passed sets pending', -30, 1, 1800, 0, true],
    ['passing again while already at zero does not', -30, 1, 0, 0, false],
    ['exactly now counts as run out', 0, 1, 5, 0, true],
  ])('%s', (_name, offsetSecs, speed, before, left, pending) => {
    localStorage.setItem(dueKey, JSON.stringify({ at: NOW + offsetSecs * 1000, snoozes: 1 }));
    const t = timer();
    t.left = before;
    restoreDue(t, speed, NOW);
    expect(t.left).toBe(left);
    expect(t.pending).toBe(pending);
    expect(t.snoozes).toBe(1);
  });

  it('clamps to the interval in force', () => {
    localStorage.setItem(dueKey, JSON.stringify({ at: NOW + 1_500_000, snoozes: 0 }));
    const t = timer(20);
    restoreDue(t, 1, NOW);
    expect(t.left).toBe(1200);
  });

  it.each([
    ['nothing stored', null],
    ['a value without a numeric at', '{"at":null,"snoozes":1}'],
    ['text', 'soon'],
  ])('with %s it stores the timer’s own countdown', (_name, stored) => {
    if (stored !== null) localStorage.setItem(dueKey, stored);
    const t = timer();
    t.left = 900;
    t.snoozes = 1;
    restoreDue(t, 1, NOW);
    expect(t.left).toBe(900);
    expect(t.pending).toBe(false);
    expect(readDue()).toEqual({ at: NOW + 900_000, snoozes: 1 });
  });

  it('round-trips through a save, as two pages sharing the countdown do', () => {
    const a = timer();
    a.snooze();
    saveDue(a, 1, NOW);
    const b = timer();
    restoreDue(b, 1, NOW + 1000);
    expect(b.left).toBe(299);
    expect(b.snoozes).toBe(1);
    expect(b.canSnooze).toBe(true);
  });
});

describe('homeDue', () => {
  it('after a rest starts a new countdown in full and stores it', () => {
    localStorage.setItem(dueKey, JSON.stringify({ at: NOW - 5000, snoozes: 2 }));
    const t = timer();
    t.left = 0;
    t.snoozes = 2;
    homeDue(t, true, 1, NOW);
    expect([t.left, t.snoozes, t.pending]).toEqual([1800, 0, false]);
    expect(readDue()).toEqual({ at: NOW + 1_800_000, snoozes: 0 });
  });

  it('after a rest at ten times speed stores the shortened due time', () => {
    homeDue(timer(), true, 10, NOW);
    expect(readDue()).toEqual({ at: NOW + 180_000, snoozes: 0 });
  });

  it.each([
    ['a snooze taken elsewhere', { at: NOW + 300_000, snoozes: 1 }, 300, 1],
    ['the second snooze', { at: NOW + 240_000, snoozes: 2 }, 240, 2],
    ['a new countdown started elsewhere', { at: NOW + 1_700_000, snoozes: 0 }, 1700, 0],
  ])('without a rest keeps %s', (_name, stored, left, snoozes) => {
    localStorage.setItem(dueKey, JSON.stringify(stored));
    const t = timer();
    t.left = 0;
    homeDue(t, false, 1, NOW);
    expect([t.left, t.snoozes]).toEqual([left, snoozes]);
    expect(readDue()).toEqual(stored);
  });

  it('without a rest and without a record stores the timer’s own countdown', () => {
    const t = timer();
    t.left = 600;
    homeDue(t, false, 1, NOW);
    expect(t.left).toBe(600);
    expect(readDue()).toEqual({ at: NOW + 600_000, snoozes: 0 });
  });
});

describe('dueChange', () => {
  const base = (at: number, snoozes = 0) => ({ at, snoozes });
  it.each([
    // name, base when the reminder began, stored now, → change
    ['nothing changed', base(NOW - 60_000), { at: NOW - 60_000, snoozes: 0 }, null],
    ['the other page reminds too and stores its own zero', base(NOW - 60_000), { at: NOW - 10, snoozes: 0 }, null],
    ['a rest elsewhere starts a new countdown', base(NOW - 60_000), { at: NOW + 1_800_000, snoozes: 0 }, 'restarted'],
    ['a rest elsewhere after snoozes', base(NOW - 1000, 1), { at: NOW + 1_800_000, snoozes: 0 }, 'restarted'],
    ['a snooze elsewhere', base(NOW - 60_000), { at: NOW + 300_000, snoozes: 1 }, 'snoozed'],
    ['the second snooze elsewhere', base(NOW - 1000, 1), { at: NOW + 300_000, snoozes: 2 }, 'snoozed'],
    // A reminder asked for by hand begins with the countdown still running.
    ['by hand: the countdown saved again unchanged', base(NOW + 600_000), { at: NOW + 600_000.4, snoozes: 0 }, null],
    ['by hand: the countdown clamped to a shorter interval', base(NOW + 600_000), { at: NOW + 300_000, snoozes: 0 }, null],
    ['by hand: a rest elsewhere', base(NOW + 600_000), { at: NOW + 1_800_000, snoozes: 0 }, 'restarted'],
    ['by hand: a snooze elsewhere', base(NOW + 600_000), { at: NOW + 300_000, snoozes: 1 }, 'snoozed'],
    ['a passed due time with more snoozes is still owed', base(NOW - 60_000), { at: NOW - 1, snoozes: 1 }, null],
  ] as const)('%s', (_name, began, stored, change) => {
    localStorage.setItem(dueKey, JSON.stringify(stored));
    expect(dueChange(began, NOW)).toBe(change);
  });

  it('knows nothing without a base or a record', () => {
    expect(dueChange(base(NOW - 1000), NOW)).toBeNull();
    localStorage.setItem(dueKey, JSON.stringify({ at: NOW + 1_800_000, snoozes: 0 }));
    expect(dueChange(null, NOW)).toBeNull();
  });
});
