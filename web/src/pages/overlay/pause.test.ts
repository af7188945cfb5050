import { afterAll, describe, expect, it } from 'vitest';
import type { TrayAction } from '../../platform/platform';
import { isTimedPause, Pause, pauseEnd, pausedText, type TimedPause } from './pause';

// Local times are read in a zone with clock changes, so a 24-hour shortcut would show.
// Berlin moves to summer time on 2026-03-29 (02:00 → 03:00) and back on 2026-10-25.
// Set while the file loads, for the times its tables compute too; put back for other files.
const zone = process.env.TZ;
process.env.TZ = 'Europe/Berlin';
afterAll(() => {
  if (zone === undefined) delete process.env.TZ;
  else process.env.TZ = zone;
});

/** Local wall-clock time in the test zone, "2026-12-16 15:00:40". */
function local(text: string): number {
  const [date, time] = text.split(' ');
  const [y, mo, d] = date.split('-').map(Number);
  const [h, mi, s = 0] = time.split(':').map(Number);
  return new Date(y, mo - 1, d, h, mi, s).getTime();
}

const HOUR_MS = 3_600_000;

describe('pauseEnd', () => {
  it.each([
    // A duration ends on the whole minute the tray shows, never short of its length.
    ['pause-30m', '2026-12-16 10:00:40', '2026-12-16 10:31'],
    ['pause-30m', '2026-12-16 10:00:00', '2026-12-16 10:30'],
    ['pause-1h', '2026-12-16 15:00:40', '2026-12-16 16:01'],
    ['pause-1h', '2026-12-16 23:30', '2026-12-17 00:30'],
    ['pause-30m', '2026-12-31 23:45', '2027-01-01 00:15'],
    ['pause-morning', '2026-12-16 15:00', '2026-12-17 08:00'],
    // In the small hours "tomorrow morning" is the coming one, the same day's.
    ['pause-morning', '2026-12-16 00:00', '2026-12-16 08:00'],
    ['pause-morning', '2026-12-16 03:59:59', '2026-12-16 08:00'],
    // From 04:00 on it is the next day's, however close this day's 08:00 is.
    ['pause-morning', '2026-12-16 04:00', '2026-12-17 08:00'],
    ['pause-morning', '2026-12-16 07:30', '2026-12-17 08:00'],
    ['pause-morning', '2026-12-16 07:59', '2026-12-17 08:00'],
    ['pause-morning', '2026-12-16 08:00', '2026-12-17 08:00'],
    ['pause-morning', '2026-12-31 22:00', '2027-01-01 08:00'],
    ['pause-morning', '2026-02-28 09:00', '2026-03-01 08:00'],
  ] as const)('%s at %s ends at %s', (choice, now, end) => {
    expect(pauseEnd(choice, local(now))).toBe(local(end));
  });

  it('reaches 08:00 on the clock across a clock change, and counts durations in real time', () => {
    // The night the clocks go forward is an hour short, the night they go back an hour long.
    expect(pauseEnd('pause-morning', local('2026-03-28 22:00')) - local('2026-03-28 22:00')).toBe(9 * HOUR_MS);
    expect(pauseEnd('pause-morning', local('2026-10-24 22:00')) - local('2026-10-24 22:00')).toBe(11 * HOUR_MS);
    expect(pauseEnd('pause-morning', local('2026-03-29 01:00'))).toBe(local('2026-03-29 08:00'));
    // An hour from 01:30 on the short night is 03:30 on the clock.
    expect(pauseEnd('pause-1h', local('2026-03-29 01:30'))).toBe(local('2026-03-29 03:30'));
  });
});

describe('pausedText', () => {
  it.each([
    [null, '2026-12-16 15:00', '已暫停'],
    ['2026-12-16 15:31', '2026-12-16 15:00:40', '已暫停到 15:31'],
    // An end off the minute reads as the minute it falls in, never the one before.
    ['2026-12-16 15:30:40', '2026-12-16 15:00:40', '已暫停到 15:31'],
    ['2026-12-16 08:00', '2026-12-16 00:10', '已暫停到 08:00'],
    ['2026-12-16 23:59', '2026-12-16 23:40', '已暫停到 23:59'],
    ['2026-12-16 23:59:30', '2026-12-16 23:40', '已暫停到明天 00:00'],
    ['2026-12-17 00:00', '2026-12-16 23:40', '已暫停到明天 00:00'],
    ['2026-12-17 00:30', '2026-12-16 23:30', '已暫停到明天 00:30'],
    ['2026-12-17 08:00', '2026-12-16 15:00', '已暫停到明天 08:00'],
    ['2027-01-01 08:00', '2026-12-31 22:00', '已暫停到明天 08:00'],
    // Tomorrow by the calendar on the short night, though less than a day of hours away.
    ['2026-03-29 08:00', '2026-03-28 07:30', '已暫停到明天 08:00'],
    ['2026-03-29 08:00', '2026-03-28 23:30', '已暫停到明天 08:00'],
    // A clock set back by days after the choice.
    ['2026-12-17 08:00', '2026-12-14 12:00', '已暫停到 12月17日 08:00'],
  ] as const)('until %s, at %s: "%s"', (until, now, text) => {
    expect(pausedText(until === null ? null : local(until), local(now))).toBe(text);
  });

  it('reads an end on the minute as that minute when the two clocks are read a moment apart', () => {
    for (const off of [-4, -1, 0, 1, 4]) {
      expect(pausedText(local('2026-12-16 10:31') + off, local('2026-12-16 10:00'))).toBe('已暫停到 10:31');
    }
  });
});

describe('isTimedPause', () => {
  it.each([
    ['pause-30m', true],
    ['pause-1h', true],
    ['pause-morning', true],
    ['toggle-pause', false],
    ['remind-now', false],
    // Payloads come off the event bus unchecked.
    ['constructor', false],
    ['pause', false],
  ])('%s → %s', (action, timed) => {
    expect(isTimedPause(action as TrayAction)).toBe(timed);
  });
});

describe('Pause', () => {
  const at = local('2026-12-16 15:00');
  /** The run clock at the choice: any value, only differences count. */
  const run0 = 5_000_000;

  it('toggles an open-ended pause that no clock ends', () => {
    const pause = new Pause();
    expect(pause.toggle()).toBe(true);
    expect(pause).toMatchObject({ on: true, untilMs: null });
    expect(pause.expire(run0 + 1000 * 24 * HOUR_MS)).toBe(false);
    expect(pause.on).toBe(true);
    expect(pause.text(at, run0)).toBe('已暫停');
    expect(pause.toggle()).toBe(false);
    expect(pause).toMatchObject({ on: false, untilMs: null });
  });

  it('ends a timed pause once the run clock reaches its end, however late it looks', () => {
    for (const late of [0, 1, 9 * HOUR_MS]) {
      const pause = new Pause();
      pause.pauseUntil(pauseEnd('pause-30m', at), at, run0);
      expect(pause.text(at, run0)).toBe('已暫停到 15:30');
      expect(pause.expire(run0 + 30 * 60_000 - 1)).toBe(false);
      expect(pause.on).toBe(true);
      // A machine that slept past the end sees it on its first look.
      expect(pause.expire(run0 + 30 * 60_000 + late)).toBe(true);
      expect(pause).toMatchObject({ on: false, untilMs: null });
      expect(pause.expire(run0 + 30 * 60_000 + late + 1000)).toBe(false);
    }
  });

  it.each([
    ['set back an hour', -HOUR_MS, '已暫停到 14:30'],
    ['set ahead an hour', HOUR_MS, '已暫停到 16:30'],
    ['set back a day', -24 * HOUR_MS, '已暫停到 15:30'],
  ])('lasts its length when the wall clock is %s, and shows the end as the clock now reads', (_what, jump, text) => {
    const pause = new Pause();
    pause.pauseUntil(pauseEnd('pause-30m', at), at, run0);
    // Five minutes in, the wall clock jumps.
    const run = run0 + 5 * 60_000;
    const now = at + 5 * 60_000 + jump;
    expect(pause.text(now, run)).toBe(text);
    expect(pause.expire(run0 + 30 * 60_000 - 1)).toBe(false);
    expect(pause.expire(run0 + 30 * 60_000)).toBe(true);
  });

  it.each<[string, (p: Pause) => void, { on: boolean; untilMs: number | null }]>([
    ['a later choice replaces the end', (p) => p.pauseUntil(pauseEnd('pause-30m', at + 60_000), at + 60_000, run0 + 60_000),
      { on: true, untilMs: run0 + 31 * 60_000 }],
    ['a shorter later choice too', (p) => p.pauseUntil(pauseEnd('pause-30m', at), at, run0), { on: true, untilMs: run0 + 30 * 60_000 }],
    ['the toggle resumes', (p) => p.toggle(), { on: false, untilMs: null }],
    ['resume clears it', (p) => p.resume(), { on: false, untilMs: null }],
  ])('during a timed pause, %s', (_what, act, after) => {
    const pause = new Pause();
    pause.pauseUntil(pauseEnd('pause-1h', at), at, run0);
    act(pause);
    expect({ on: pause.on, untilMs: pause.untilMs }).toEqual(after);
  });

  it('turns an open-ended pause into a timed one', () => {
    const pause = new Pause();
    pause.toggle();
    const choice: TimedPause = 'pause-morning';
    pause.pauseUntil(pauseEnd(choice, at), at, run0);
    expect(pause.text(at, run0)).toBe('已暫停到明天 08:00');
    expect(pause.expire(run0 + 17 * HOUR_MS)).toBe(true);
    expect(pause.on).toBe(false);
  });

  it.each<[string, (p: Pause) => void]>([
    ['nothing', () => {}],
    ['an open-ended pause', (p) => p.toggle()],
    ['a timed pause', (p) => p.pauseUntil(pauseEnd('pause-1h', at), at, run0)],
  ])('hands over %s to a fresh pause, as a reloaded page takes it back', (_what, act) => {
    const pause = new Pause();
    act(pause);
    const again = new Pause();
    again.toggle();
    again.restore(JSON.parse(JSON.stringify(pause.kept())) as ReturnType<Pause['kept']>);
    expect({ on: again.on, untilMs: again.untilMs }).toEqual({ on: pause.on, untilMs: pause.untilMs });
  });
});
