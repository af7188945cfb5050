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
