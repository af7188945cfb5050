// The one place that knows where a page runs: inside the desktop host (settings and events
// go through the host bridge), or anywhere else (local storage plus a broadcast channel
// between tabs of one origin). Pages call these operations and never pick a transport.

export type Species = 'cat' | 'dog';
export type Timing = 'active' | 'wall';
export type Dismiss = 'feed' | 'key' | 'away' | 'any';
export type DismissMethod = 'feed' | 'key' | 'away';
export type Size = 's' | 'm' | 'l';
export type Activity = 'calm' | 'normal' | 'lively';
export type Sound = 'off' | 'remind' | 'on';

/** The user's settings record; the host owns it on the desktop, local storage elsewhere. */
export interface Settings {
  species: Species;
  name: string;
  intervalMin: number;
  breakMin: number;
  timing: Timing;
  dismiss: Dismiss;
  size: Size;
  activity: Activity;
  sound: Sound;
  autoQuiet: boolean;
  strict: boolean;
}

export interface SystemStatus {
  idleSecs: number | null;
  fullscreen: boolean;
  inCall: boolean;
}

/** The tray's choices; the three "pause-…" ones pause until a time the page works out. */
export type TrayAction = 'remind-now' | 'toggle-pause' | 'pause-30m' | 'pause-1h' | 'pause-morning';

/** One local day's rests. */
export interface RestCount {
  date: string;
  count: number;
}

/**
 * What is kept under `restsKey`: the latest day's count at the top, the whole record as pages
 * before the history wrote and read it, and every kept day's count, that one too, by local date.
 */
interface RestRecord extends RestCount {
  days: Record<string, number>;
}

export const settingsKey = 'tabbynap.settings';
export const restsKey = 'tabbynap.rests';
export const channelName = 'tabbynap';

/** How many local days of rests are kept, today counted as the first. */
export const restDaysKept = 90;

export const defaultSettings: Readonly<Settings> = Object.freeze({
  species: 'cat',
  name: '咪咪',
  intervalMin: 30,
  breakMin: 3,
  timing: 'active',
  dismiss: 'feed',
  size: 'm',
  activity: 'normal',
  sound: 'remind',
  autoQuiet: true,
  strict: false,
});

export const defaultNames: Readonly<Record<Species, string>> = Object.freeze({ cat: '咪咪', dog: '奶茶' });

export const sizeScale: Readonly<Record<Size, number>> = Object.freeze({ s: 1, m: 1.35, l: 1.75 });

const browserStatus: Readonly<SystemStatus> = Object.freeze({ idleSecs: null, fullscreen: false, inCall: false });

// The host injects its bridge before any page script runs, so one look at load is enough;
// nothing re-tests it.
export const inDesktopHost: boolean =
  typeof window !== 'undefined' && (window as unknown as Record<string, unknown>).__TABBYNAP__ != null;

type Message =
  | { type: 'settings-changed'; payload: Settings }
  | { type: 'tray-action'; payload: TrayAction };

const channel: BroadcastChannel | null =
  !inDesktopHost && typeof BroadcastChannel === 'function' ? new BroadcastChannel(channelName) : null;

interface ShellClient {
  invoke<T>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  listen<T>(name: string, handler: (event: { payload: T }) => void): Promise<() => void>;
  emit(name: string, payload: unknown): Promise<void>;
}

let shellLoad: Promise<ShellClient> | null = null;

// Loaded on first use and only inside the host, so a page in a plain browser never fetches
// the client. A failed load is forgotten so the next call tries again.
function shell(): Promise<ShellClient> {
  shellLoad ??= Promise.all([import('../shell/core'), import('../shell/event')]).then(
    ([core, event]) => ({
      invoke: <T>(cmd: string, args?: Record<string, unknown>) =>
        core.invoke(cmd, args) as Promise<T>,
      listen: <T>(name: string, handler: (event: { payload: T }) => void) =>
        event.listen(name, handler as (event: { payload: unknown }) => void),
      emit: (name: string, payload: unknown) => event.emit(name, payload),
    }),
    (err: unknown) => {
      shellLoad = null;
      throw err;
    },
  );
  return shellLoad;
}

async function invoke<T>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  return (await shell()).invoke<T>(cmd, args);
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function readJson(key: string): unknown {
  return JSON.parse(localStorage.getItem(key) ?? '{}');
}

function writeJson(key: string, value: unknown): void {
  try {
    localStorage.setItem(key, JSON.stringify(value));
  } catch {
    // Full or blocked storage: the page carries on with what it has in memory.
  }
}

export async function getSettings(): Promise<Settings> {
  if (inDesktopHost) return invoke<Settings>('get_settings');
  try {
    const stored = readJson(settingsKey);
    // Stored keys win; keys the defaults lack are kept for whoever wrote them.
    if (isRecord(stored)) return { ...defaultSettings, ...stored } as Settings;
  } catch {
    // Unreadable or broken storage falls through to the defaults.
  }
  return { ...defaultSettings };
}

/** Saves the whole record; resolves to the record as it is now kept. */
export async function saveSettings(record: Settings): Promise<Settings> {
  if (inDesktopHost) return invoke<Settings>('save_settings', { settings: record });
  writeJson(settingsKey, record);
  post({ type: 'settings-changed', payload: record });
  return record;
}

function post(message: Message): void {
  try {
    channel?.postMessage(message);
  } catch {
    // A closed channel only means no other tab hears this change.
  }
}

function subscribe<T>(type: Message['type'], handler: (payload: T) => void): () => void {
  if (inDesktopHost) {
    let unlisten: (() => void) | null = null;
    let stopped = false;
    shell()
      .then((s) => s.listen<T>(type, (event) => handler(event.payload)))
      .then((off) => {
        if (stopped) off();
        else unlisten = off;
      })
      .catch(() => {
        // No bridge events: the page keeps working with what it last read.
      });
    return () => {
      stopped = true;
      unlisten?.();
      unlisten = null;
    };
  }
  if (!channel) return () => {};
  const onMessage = (event: MessageEvent<unknown>) => {
    const data = event.data;
    if (isRecord(data) && data.type === type) handler(data.payload as T);
  };
  channel.addEventListener('message', onMessage);
  return () => channel.removeEventListener('message', onMessage);
}

export function onSettingsChanged(handler: (settings: Settings) => void): () => void {
  return subscribe<Settings>('settings-changed', handler);
}

export function onTrayAction(handler: (action: TrayAction) => void): () => void {
  return subscribe<TrayAction>('tray-action', handler);
}

export async function emitTrayAction(action: TrayAction): Promise<void> {
  if (inDesktopHost) {
    await (await shell()).emit('tray-action', action);
    return;
  }
  post({ type: 'tray-action', payload: action });
}

export async function getSystemStatus(): Promise<SystemStatus> {
  if (inDesktopHost) return invoke<SystemStatus>('system_status');
  return { ...browserStatus };
}

export async function setTrayStatus(text: string, paused: boolean): Promise<void> {
  if (inDesktopHost) await invoke<null>('set_tray_status', { text, paused });
}

/** The local calendar date as YYYY-MM-DD, taken afresh so a page left open past midnight rolls over. */
export function todayKey(now: Date = new Date()): string {
  const pad = (n: number, width: number) => String(n).padStart(width, '0');
  return `${pad(now.getFullYear(), 4)}-${pad(now.getMonth() + 1, 2)}-${pad(now.getDate(), 2)}`;
}

/** The local dates of the `n` days up to `now`, oldest first and today last. */
function lastDays(n: number, now: Date): string[] {
  const dates: string[] = [];
  for (let back = n - 1; back >= 0; back--) {
    // Stepped at noon, which every day has: a daylight-saving jump never moves it to another date.
    const day = new Date(now);
    day.setHours(12, 0, 0, 0);
    day.setDate(day.getDate() - back);
    dates.push(todayKey(day));
  }
  return dates;
}

function restCount(value: unknown): number {
  // Only a whole, positive count is trusted; anything else would poison addRest.
  return typeof value === 'number' && Number.isSafeInteger(value) && value > 0 ? value : 0;
}

/**
 * The kept days that have rests, oldest first, read afresh from storage. Only the dates of the
 * kept window are looked up, so a bad or far-off date in the record is never seen.
 */
function readRestDays(now: Date): Map<string, number> {
  const found = new Map<string, number>();
  let stored: unknown;
  try {
    stored = readJson(restsKey);
  } catch {
    return found;
  }
  if (!isRecord(stored)) return found;
  const days = isRecord(stored.days) ? stored.days : {};
  // The top pair is the freshest write, and the only one in a record from before the history.
  const latest = restCount(stored.count);
  for (const date of lastDays(restDaysKept, now)) {
    const count =
      latest && date === stored.date ? latest : Object.hasOwn(days, date) ? restCount(days[date]) : 0;
    if (count) found.set(date, count);
  }
  return found;
}

export function restsToday(): number {
  const now = new Date();
  return readRestDays(now).get(todayKey(now)) ?? 0;
}

/** Counts one rest today; the record written keeps only the last `restDaysKept` days. */
export function addRest(): number {
  const now = new Date();
  const date = todayKey(now);
  const days = readRestDays(now);
  const count = (days.get(date) ?? 0) + 1;
  days.set(date, count);
  const record: RestRecord = { date, count, days: Object.fromEntries(days) };
  writeJson(restsKey, record);
  return count;
}

/**
 * The last `days` local days' rests, oldest first and today last, 0 for a day without any; never
 * more days than are kept.
 */
export function restHistory(days = 7): RestCount[] {
  const now = new Date();
  const found = readRestDays(now);
  const n = Math.min(restDaysKept, Math.max(0, Math.floor(days)));
  return lastDays(n, now).map((date) => ({ date, count: found.get(date) ?? 0 }));
}

export function dismissAllows(setting: Dismiss | string, method: DismissMethod): boolean {
  return setting === 'any' || setting === method;
}
