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

export type TrayAction = 'remind-now' | 'toggle-pause' | 'pause-30m' | 'pause-1h' | 'pause-morning';

/** Today's rests; one record, replaced when a rest lands on a new day. */
export interface RestCount {
  date: string;
  count: number;
}

export const settingsKey = 'tabbynap.settings';
export const restsKey = 'tabbynap.rests';
export const channelName = 'tabbynap';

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

export function restsToday(): number {
  try {
    const stored = readJson(restsKey);
    if (!isRecord(stored) || stored.date !== todayKey()) return 0;
    const count = stored.count;
    // Only a whole, non-negative count is trusted; anything else would poison addRest.
    return typeof count === 'number' && Number.isSafeInteger(count) && count > 0 ? count : 0;
  } catch {
    return 0;
  }
}

export function addRest(): number {
  const count = restsToday() + 1;
  const record: RestCount = { date: todayKey(), count };
  writeJson(restsKey, record);
  return count;
}

export function dismissAllows(setting: Dismiss | string, method: DismissMethod): boolean {
  return setting === 'any' || setting === method;
}
