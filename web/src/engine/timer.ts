// The break timer: counts the work interval down and decides, tick by tick, whether a
// reminder is due or the user has just rested on their own. It owns no clock: the page
// hands it the elapsed seconds and a snapshot of the user's activity.

/** Seconds, as floating-point numbers: the engine's unit of time. */
export type Seconds = number;

/** The part of the user's settings the timer reads. */
export interface TimerSettings {
  /** Work time between reminders, minutes. */
  intervalMin: number;
  /** Break length, minutes. */
  breakMin: number;
  /** "active" counts only time in use; "wall" counts all time. */
  timing: string;
}

/** What the page knows about the user at one tick. */
export interface TickInput {
  /** Seconds since the user's last input; null (or absent) counts as an active user. */
  idleSecs?: Seconds | null;
  /** Hold a due reminder back (full screen or a call, with quiet mode on). */
  quiet?: boolean;
  /** Reminders are paused by the user. */
  paused?: boolean;
}

export type TickResult = 'remind' | 'rested' | null;

/** A snooze gives the user this much more time. */
export const SNOOZE_SECS: Seconds = 300;
/** Snoozes offered per cycle. */
export const MAX_SNOOZES = 2;
/** In "active" timing the countdown runs only while the user was active this recently. */
export const ACTIVITY_WINDOW_SECS: Seconds = 60;

export class BreakTimer<S extends TimerSettings = TimerSettings> {
  cfg: S;
  snoozes = 0;
  pending = false;
  restedThisIdle = false;
  left: Seconds;

  constructor(settings: S) {
    this.cfg = settings;
    this.left = settings.intervalMin * 60;
  }

  /** The whole interval, always from the settings in force. */
  get full(): Seconds {
    return this.cfg.intervalMin * 60;
  }

  get canSnooze(): boolean {
    return this.snoozes < MAX_SNOOZES;
  }

  /** Adopts new settings; a changed interval never lengthens a running countdown. */
  configure(settings: S): void {
    const changed = settings.intervalMin !== this.cfg.intervalMin;
    this.cfg = settings;
    if (changed) {
      this.left = Math.min(this.left, this.full);
      if (this.left <= 0) this.left = this.full;
    }
  }

  /** A fresh cycle; the idle latch is deliberately kept, so one absence counts once. */
  reset(): void {
    this.left = this.full;
    this.snoozes = 0;
    this.pending = false;
  }

  /** Callers offer the snooze only while `canSnooze`; this does not check. */
  snooze(): void {
    this.snoozes += 1;
    this.left = SNOOZE_SECS;
  }

  tick(dtSecs: Seconds, input: TickInput): TickResult {
    const idle = input.idleSecs ?? 0;

    // A long absence is a break even while paused, so it comes before the pause test.
    if (idle >= this.cfg.breakMin * 60) {
      if (this.restedThisIdle) return null;
      this.restedThisIdle = true;
      const wasRunning = this.left < this.full || this.pending;
      this.reset();
      return wasRunning ? 'rested' : null;
    }
    if (idle < 1) this.restedThisIdle = false;
    if (input.paused) return null;

    if (this.left > 0) {
      if (this.cfg.timing === 'wall' || idle < ACTIVITY_WINDOW_SECS) {
        this.left = Math.max(0, this.left - dtSecs);
      }
      if (this.left > 0) return null;
      this.pending = true;
    }
    if (this.pending && !input.quiet) {
      this.pending = false;
      return 'remind';
    }
    return null;
  }
}

/** Time left as "MM:SS", rounded up so the clock never shows 00:00 while time remains. */
export function formatClock(seconds: Seconds): string {
  const s = Math.max(0, Math.ceil(seconds));
  const minutes = String(Math.floor(s / 60)).padStart(2, '0');
  const secs = String(s % 60).padStart(2, '0');
  return `${minutes}:${secs}`;
}
