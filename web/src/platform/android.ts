// The phone host app's bridge, when the page runs inside it. Every call is synchronous.

export interface TabbyNative {
  vibrate(durationMs: number): void;
  isFloating(): boolean;
  setFloating(on: boolean): void;
  /** JSON text {w, h, top, bottom} in the floating page's pixels. */
  screen(): string;
  moveWindow(x: number, y: number, w: number, h: number): void;
  openApp(): void;
  appInFront(): boolean;
  /** `dueMs` is milliseconds since the epoch. */
  scheduleReminder(dueMs: number, title: string, body: string): void;
  cancelReminder(): void;
}

function readBridge(): TabbyNative | null {
  try {
    const bridge = (globalThis as { TabbyNative?: TabbyNative | null }).TabbyNative;
    return bridge ?? null;
  } catch {
    return null;
  }
}

/** The phone bridge, read once at load; null outside the phone host app. */
export const tabbyNative: TabbyNative | null = readBridge();

/** One short buzz; never throws, whatever the device offers. */
export function vibrateDevice(durationMs: number): void {
  try {
    if (tabbyNative) tabbyNative.vibrate(durationMs);
    else if (typeof navigator !== 'undefined' && typeof navigator.vibrate === 'function') {
      navigator.vibrate(durationMs);
    }
  } catch {
    // Some hosts refuse vibration outright; a missing buzz is harmless.
  }
}
