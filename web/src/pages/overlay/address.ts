// What the page address asks of the overlay.

/** The time factor from `speed`: its value when that is 1 or more, else 1. */
export function speedFrom(search: string): number {
  const raw = new URLSearchParams(search).get('speed');
  const value = raw === null || raw.trim() === '' ? NaN : Number(raw);
  return Number.isFinite(value) && value > 1 ? value : 1;
}

/** `remind`, with any value or none, starts a reminder shortly after start. */
export function remindRequested(search: string): boolean {
  return new URLSearchParams(search).has('remind');
}
