// The phone countdown as a due time in local storage, so that it survives reloads and the
// phone page and the floating page show one countdown. Neither page keeps the countdown in
// memory across ticks: each restores before it reads the timer and saves after changing it.

/** Milliseconds since the epoch. */
export type EpochMillis = number;

export const dueKey = 'tabbynap.mobile.due';

export interface DueRecord {
  /** When the countdown reaches zero. */
  at: EpochMillis;
  /** Snoozes already used in this countdown cycle. */
  snoozes: number;
}

/** What the record needs of a `BreakTimer`. */
export interface DueTimer {
  left: number;
  snoozes: number;
  pending: boolean;
  readonly full: number;
}

/** The stored record, or null when nothing usable is stored. */
export function readDue(): DueRecord | null {
  let value: unknown;
  try {
    const raw = localStorage.getItem(dueKey);
    if (raw === null) return null;
    value = JSON.parse(raw);
  } catch {
    return null;
  }
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return null;
  const { at, snoozes } = value as { at?: unknown; snoozes?: unknown };
  if (typeof at !== 'number' || !Number.isFinite(at)) return null;
  // A count the timer could not have written would let the user snooze forever, or never.
  const used = typeof snoozes === 'number' && Number.isInteger(snoozes) && snoozes >= 0 ? snoozes : 0;
  return { at, snoozes: used };
}

/** Stores the timer's countdown as a due time; `speed` shortens seconds as on the page. */
export function saveDue(timer: DueTimer, speed = 1, now: EpochMillis = Date.now()): void {
  const record: DueRecord = { at: now + (timer.left / speed) * 1000, snoozes: timer.snoozes };
  try {
    localStorage.setItem(dueKey, JSON.stringify(record));
  } catch {
    // Full or blocked storage: this page keeps counting; the other page starts its own.
  }
}

/** Takes the countdown from the stored record; without one, stores the timer's own. */
export function restoreDue(timer: DueTimer, speed = 1, now: EpochMillis = Date.now()): void {
  const record = readDue();
  if (!record) {
    saveDue(timer, speed, now);
    return;
  }
  const left = Math.min(timer.full, Math.max(0, ((record.at - now) / 1000) * speed));
  // A due time that passed while nothing ran still has to bring the reminder.
  if (left === 0 && timer.left > 0) timer.pending = true;
  timer.left = left;
  timer.snoozes = record.snoozes;
}

/** The stored due time, or null. */
export function dueAt(): EpochMillis | null {
  return readDue()?.at ?? null;
}

/** What the pet's way home needs of a `BreakTimer`. */
export interface HomeTimer extends DueTimer {
  reset(): void;
}

/**
 * The pet came home after a reminder. Only a rest starts a new countdown: the timer is reset
 * and stored. A reminder called off without one (another page snoozed, or the app came to the
 * front) leaves the shared record as it stands, due time and snoozes, and the timer takes it.
 */
export function homeDue(timer: HomeTimer, rested: boolean, speed = 1, now: EpochMillis = Date.now()): void {
  if (rested) {
    timer.reset();
    saveDue(timer, speed, now);
  } else {
    restoreDue(timer, speed, now);
  }
}

/** What another page did to the countdown while this page's reminder ran. */
export type DueChange = 'snoozed' | 'restarted' | null;

/**
 * The other page rewrites an unchanged due time as it restores and saves; a rest or a snooze
 * moves it by minutes. Anything within this much counts as the same due time.
 */
const SAME_DUE_MS: EpochMillis = 1000;

/**
 * Compares the stored record with `base`, the record as it stood when this page's reminder
 * began. While the due time lies ahead, more snoozes mean another page snoozed this reminder;
 * fewer snoozes or a later due time mean it ended with a rest there and a new countdown runs.
 * A due time that has passed changes nothing: the reminder is still owed.
 */
export function dueChange(base: DueRecord | null, now: EpochMillis = Date.now()): DueChange {
  const record = readDue();
  if (!base || !record || record.at <= now) return null;
  if (record.snoozes > base.snoozes) return 'snoozed';
  if (record.snoozes < base.snoozes || record.at > base.at + SAME_DUE_MS) return 'restarted';
  return null;
}
