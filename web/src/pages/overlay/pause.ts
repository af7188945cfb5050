// The user's pause from the tray: open-ended from the toggle, or for a stretch from the timed
// choices, and how the tray says so. Every time is passed in, never read here.
//
// A timed pause is measured on the run clock, which goes on while the machine sleeps and never
// jumps with the wall clock: setting the clock back an hour does not lengthen a 30-minute pause.
// Its end is shown in wall time, as the clock reads now.
import type { TrayAction } from '../../platform/platform';

/** Milliseconds since the epoch, as `Date.now()` gives them. */
export type EpochMillis = number;
/** Milliseconds on the run clock: monotonic, counting sleep; only differences mean anything. */
export type RunMillis = number;

/** The tray choices that pause until a time. */
export type TimedPause = Extract<TrayAction, 'pause-30m' | 'pause-1h' | 'pause-morning'>;

const SECOND_MS = 1000;
const MINUTE_MS = 60_000;
/** "Tomorrow morning" ends when the local clock reads this hour. */
const MORNING_HOUR = 8;
/**
 * Before this hour the night is still the one before the morning meant: "until tomorrow
 * morning" at 02:00 ends at 08:00 that day, from this hour on at 08:00 the next.
 */
const NIGHT_ENDS_HOUR = 4;

const DURATION_MS: Record<Exclude<TimedPause, 'pause-morning'>, number> = {
  'pause-30m': 30 * MINUTE_MS,
  'pause-1h': 60 * MINUTE_MS,
};

export function isTimedPause(action: TrayAction): action is TimedPause {
  // The payload comes off the event bus: "constructor" must not count as a key of the table.
  return action === 'pause-morning' || Object.hasOwn(DURATION_MS, action);
}

/** `hour` o'clock (midnight by default) on the local day `days` after the one `at` falls on. */
function localDay(at: EpochMillis, days: number, hour = 0): Date {
  const d = new Date(at);
  // The calendar fields, not 24-hour steps: a day with a clock change is not 24 hours long.
  return new Date(d.getFullYear(), d.getMonth(), d.getDate() + days, hour);
}

const upToMinute = (at: EpochMillis) => Math.ceil(at / MINUTE_MS) * MINUTE_MS;

/**
 * When a pause chosen at `now` ends, in wall time. A duration ends on the whole minute the
 * tray shows, never before the full length; the morning is 08:00 of the coming day, or of this
 * one when chosen in the small hours.
 */
export function pauseEnd(choice: TimedPause, now: EpochMillis): EpochMillis {
  if (choice !== 'pause-morning') return upToMinute(now + DURATION_MS[choice]);
  const sameDay = new Date(now).getHours() < NIGHT_ENDS_HOUR;
  return localDay(now, sameDay ? 0 : 1, MORNING_HOUR).getTime();
}

const pad2 = (n: number) => String(n).padStart(2, '0');

/**
 * The status text of a pause: its end as the tray's clock reads it, or none. The end is shown
 * rounded up to its minute, to the second first: the run clock and the wall clock are read a
 * moment apart, and an end on 10:31:00 must not read 10:30 for a millisecond's difference.
 */
export function pausedText(until: EpochMillis | null, now: EpochMillis): string {
  if (until === null) return '已暫停';
  const shown = upToMinute(Math.round(until / SECOND_MS) * SECOND_MS);
  const end = new Date(shown);
  const clock = `${pad2(end.getHours())}:${pad2(end.getMinutes())}`;
  if (shown < localDay(now, 1).getTime()) return `已暫停到 ${clock}`;
  if (shown < localDay(now, 2).getTime()) return `已暫停到明天 ${clock}`;
  // Only a clock set back by days puts the end further out than tomorrow.
  return `已暫停到 ${end.getMonth() + 1}月${end.getDate()}日 ${clock}`;
}

/** What the host keeps of a pause over a reload: its end on the run clock, null when open-ended. */
export interface KeptPause {
  untilMs: RunMillis | null;
}

export class Pause {
  /** Paused at all, open-ended or timed. */
  on = false;
  /** The end of a timed pause on the run clock; null while open-ended or not paused. */
  untilMs: RunMillis | null = null;

  /** The toggle: any pause ends, otherwise an open-ended one starts. True when now paused. */
  toggle(): boolean {
    if (this.on) this.resume();
    else this.on = true;
    return this.on;
  }

  /**
   * Pauses until the wall time `end`, chosen at wall time `now` and run-clock time `runNow`, in
   * place of any pause already on.
   */
  pauseUntil(end: EpochMillis, now: EpochMillis, runNow: RunMillis): void {
    this.on = true;
    this.untilMs = runNow + Math.max(0, end - now);
  }

  resume(): void {
    this.on = false;
    this.untilMs = null;
  }

  /**
   * Ends a timed pause whose end has come; true when it just ended. Judged on the run clock, so
   * a machine that slept past the end resumes on its first tick awake.
   */
  expire(runNow: RunMillis): boolean {
    if (this.untilMs === null || runNow < this.untilMs) return false;
    this.resume();
    return true;
  }

  /** The wall-clock end as the clock reads at `now`; null while open-ended or not paused. */
  endAt(now: EpochMillis, runNow: RunMillis): EpochMillis | null {
    return this.untilMs === null ? null : now + (this.untilMs - runNow);
  }

  text(now: EpochMillis, runNow: RunMillis): string {
    return pausedText(this.endAt(now, runNow), now);
  }

  kept(): KeptPause | null {
    return this.on ? { untilMs: this.untilMs } : null;
  }

  restore(kept: KeptPause | null): void {
    this.on = kept !== null;
    this.untilMs = kept?.untilMs ?? null;
  }
}
