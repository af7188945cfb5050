// The user's pause from the tray: open-ended from the toggle, or until a wall-clock time from
// the timed choices, and how the tray says so. Every time is passed in, never read here.
import type { TrayAction } from '../../platform/platform';

/** Milliseconds since the epoch, as `Date.now()` gives them. */
export type EpochMillis = number;

/** The tray choices that pause until a time. */
export type TimedPause = Extract<TrayAction, 'pause-30m' | 'pause-1h' | 'pause-morning'>;

const MINUTE_MS = 60_000;
/** "Tomorrow morning" is the next time the local clock reads this hour. */
const MORNING_HOUR = 8;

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

/**
 * When a pause chosen at `now` ends. Durations are real time; the morning is the next 08:00
 * on the local clock after `now`, today's when it is still ahead.
 */
export function pauseEnd(choice: TimedPause, now: EpochMillis): EpochMillis {
  if (choice !== 'pause-morning') return now + DURATION_MS[choice];
  const today = localDay(now, 0, MORNING_HOUR).getTime();
  return today > now ? today : localDay(now, 1, MORNING_HOUR).getTime();
}

const pad2 = (n: number) => String(n).padStart(2, '0');

/** The status text of a pause: its end as the tray's clock reads it, or none. */
export function pausedText(until: EpochMillis | null, now: EpochMillis): string {
  if (until === null) return '已暫停';
  const end = new Date(until);
  const clock = `${pad2(end.getHours())}:${pad2(end.getMinutes())}`;
  if (until < localDay(now, 1).getTime()) return `已暫停到 ${clock}`;
  if (until < localDay(now, 2).getTime()) return `已暫停到明天 ${clock}`;
  // Only a clock set back by days puts the end further out than tomorrow.
  return `已暫停到 ${end.getMonth() + 1}月${end.getDate()}日 ${clock}`;
}

export class Pause {
  /** Paused at all, open-ended or timed. */
  on = false;
  /** The wall-clock end of a timed pause; null while open-ended or not paused. */
  until: EpochMillis | null = null;

  /** The toggle: any pause ends, otherwise an open-ended one starts. True when now paused. */
  toggle(): boolean {
    if (this.on) this.resume();
    else this.on = true;
    return this.on;
  }

  /** Pauses until `end`, in place of any pause already on. */
  pauseUntil(end: EpochMillis): void {
    this.on = true;
    this.until = end;
  }

  resume(): void {
    this.on = false;
    this.until = null;
  }

  /**
   * Ends a timed pause whose end has come; true when it just ended. Judged on the wall clock,
   * so a machine that slept past the end resumes on its first tick awake.
   */
  expire(now: EpochMillis): boolean {
    if (this.until === null || now < this.until) return false;
    this.resume();
    return true;
  }

  text(now: EpochMillis): string {
    return pausedText(this.until, now);
  }
}
