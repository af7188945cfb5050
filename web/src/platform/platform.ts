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
  /** The default audio input is in use: a call, a recording. */
  inCall: boolean;
  /** The desktop's Do Not Disturb is on; absent from a host that does not tell. */
  doNotDisturb?: boolean;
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
 * `seen` is the furthest day the clock has reached by steps, the day pruning counts back from;
 * `ahead` is a run of days the clock jumped to past it, kept until it proves to be the real date.
 */
interface RestRecord extends RestCount {
  days: Record<string, number>;
  seen: string;
  ahead?: { from: string; last: string };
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

const browserStatus: Readonly<SystemStatus> = Object.freeze({
  idleSecs: null, fullscreen: false, inCall: false, doNotDisturb: false,
});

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

/**
 * What the desktop host keeps of the pet page's state for the run, so that a reload (a web
 * process that died, an update's restart) takes up a pause or a snooze where it stood. Times
 * are on the run clock.
 */
export interface KeptState {
  /** A pause: its end on the run clock, null while open-ended. */
  pause: { untilMs: number | null } | null;
  /** A snooze under way: the countdown left and the snoozes taken this cycle. */
  snooze: { leftSecs: number; snoozes: number } | null;
}

/** The run clock now, in milliseconds, and what is kept for the page. */
export interface RunState {
  nowMs: number;
  kept: KeptState | null;
}

function keptFrom(value: unknown): KeptState | null {
  if (!isRecord(value)) return null;
  const finite = (n: unknown): n is number => typeof n === 'number' && Number.isFinite(n);
  const p = value.pause;
  const s = value.snooze;
  const pause = isRecord(p) && (p.untilMs === null || finite(p.untilMs)) ? { untilMs: p.untilMs as number | null } : null;
  const snooze = isRecord(s) && finite(s.leftSecs) && s.leftSecs >= 0 && Number.isSafeInteger(s.snoozes) &&
      (s.snoozes as number) >= 0
    ? { leftSecs: s.leftSecs, snoozes: s.snoozes as number }
    : null;
  return pause || snooze ? { pause, snooze } : null;
}

/**
 * The run clock (monotonic, counting time asleep) and the kept state. Outside the host, or
 * from a host that does not answer with a clock, the page's own monotonic clock and nothing
 * kept: there the page lives only as long as its state does.
 */
export async function readRunState(): Promise<RunState> {
  if (inDesktopHost) {
    const reply = await invoke<unknown>('run.kept');
    if (isRecord(reply) && typeof reply.nowMs === 'number' && Number.isFinite(reply.nowMs)) {
      return { nowMs: reply.nowMs, kept: keptFrom(reply.kept) };
    }
  }
  return { nowMs: performance.now(), kept: null };
}

/** Hands the host what to keep for the run; nothing outside the host. */
export async function keepRunState(kept: KeptState | null): Promise<void> {
  if (inDesktopHost) await invoke<unknown>('run.keep', { kept });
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

const DAY_MS = 86_400_000;

/** A YYYY-MM-DD date as a count of days, or null when it names no day of the calendar. */
function dayNumber(date: unknown): number | null {
  if (typeof date !== 'string') return null;
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(date);
  if (!m) return null;
  const [y, mo, d] = [Number(m[1]), Number(m[2]), Number(m[3])];
  const at = new Date(Date.UTC(2000, mo - 1, d));
  at.setUTCFullYear(y);
  if (at.getUTCMonth() !== mo - 1 || at.getUTCDate() !== d) return null;
  return Math.round(at.getTime() / DAY_MS);
}

/** Every day of the stored record with rests, by date, and the record itself (null if none). */
function readRestRecord(): { days: Map<string, number>; stored: Record<string, unknown> | null } {
  const days = new Map<string, number>();
  let stored: unknown;
  try {
    stored = readJson(restsKey);
  } catch {
    return { days, stored: null };
  }
  if (!isRecord(stored)) return { days, stored: null };
  const list = isRecord(stored.days) ? stored.days : {};
  for (const date of Object.keys(list)) {
    const count = restCount(list[date]);
    if (count && dayNumber(date) !== null) days.set(date, count);
  }
  // The top pair is the freshest write, and the only one in a record from before the history.
  const latest = restCount(stored.count);
  if (latest && dayNumber(stored.date) !== null) days.set(stored.date as string, latest);
  return { days, stored };
}

/** The kept days up to `now` that have rests, oldest first, read afresh from storage. */
function readRestDays(now: Date): Map<string, number> {
  const { days } = readRestRecord();
  const found = new Map<string, number>();
  for (const date of lastDays(restDaysKept, now)) {
    const count = days.get(date);
    if (count) found.set(date, count);
  }
  return found;
}

export function restsToday(): number {
  const now = new Date();
  return readRestDays(now).get(todayKey(now)) ?? 0;
}

/**
 * A clock that moves on by no more than this many days between two rests moves in steps; a
 * longer jump, ahead or back, may be a clock set wrong.
 */
export const restStepDays = 7;
/** A jump ahead counts as the real date once the clock has gone on from it in steps this long. */
export const restJumpProvenDays = 7;

/** The YYYY-MM-DD date of a day count (dayNumber's inverse). */
function isoDay(day: number): string {
  return new Date(day * DAY_MS).toISOString().slice(0, 10);
}

/**
 * Counts one rest today. Days are pruned from the furthest day the clock has reached by steps,
 * never from today's date alone: one rest counted under a clock set years back or ahead must not
 * erase the real days, which come back as soon as the clock does.
 */
export function addRest(): number {
  const now = new Date();
  const date = todayKey(now);
  const today = dayNumber(date)!;
  const { days, stored } = readRestRecord();
  const count = (days.get(date) ?? 0) + 1;

  const numbers = [...days.keys()].map((d) => dayNumber(d)!);
  // A record from before `seen`: the newest day not far ahead of the clock, else the newest.
  const near = numbers.filter((d) => d <= today + restStepDays);
  let seen = dayNumber(stored?.seen) ?? (near.length ? Math.max(...near) : numbers.length ? Math.max(...numbers) : today);
  const aheadStored = isRecord(stored?.ahead) ? stored.ahead : null;
  let ahead: { from: number; last: number } | null = null;
  const from = dayNumber(aheadStored?.from);
  const last = dayNumber(aheadStored?.last);
  if (from !== null && last !== null && from <= last) ahead = { from, last };

  if (today > seen && today <= seen + restStepDays) {
    seen = today;
    ahead = null;
  } else if (today > seen + restStepDays) {
    ahead = ahead && today >= ahead.last && today <= ahead.last + restStepDays
      ? { from: ahead.from, last: today }
      : { from: today, last: today };
    if (ahead.last - ahead.from >= restJumpProvenDays) {
      seen = ahead.last;
      ahead = null;
    }
  } else {
    // A clock set back moves nothing, and its days are kept only while they are today; a clock
    // back on the date reached in steps shows the jump ahead was a wrong one.
    ahead = null;
  }

  days.set(date, count);
  const kept: Record<string, number> = {};
  for (const [d, n] of [...days].sort(([x], [y]) => (x < y ? -1 : x > y ? 1 : 0))) {
    const day = dayNumber(d)!;
    const inWindow = day > seen - restDaysKept && day <= seen;
    const inJump = ahead !== null && day >= ahead.from && day <= ahead.last;
    if (d === date || inWindow || inJump) kept[d] = n;
  }
  const record: RestRecord = { date, count, days: kept, seen: isoDay(seen) };
  if (ahead) record.ahead = { from: isoDay(ahead.from), last: isoDay(ahead.last) };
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

/** Set in a page's own storage once its rest history went over to the host's. */
export const restsHandedOverKey = 'tabbynap.rests.handedOver';

/**
 * Two rest records as one: each day's rests added up, the newer `seen`, and the top pair and
 * any jump ahead of `newer` (the one written last). Null when neither is a record.
 */
export function mergeRestRecords(newer: unknown, older: unknown): RestRecord | null {
  const asRecord = (v: unknown) => (isRecord(v) && isRecord(v.days) ? v : null);
  const a = asRecord(newer);
  const b = asRecord(older);
  if (!a || !b) return (a ?? b) as RestRecord | null;
  const days: Record<string, number> = {};
  for (const list of [a.days, b.days] as Array<Record<string, unknown>>) {
    for (const [date, n] of Object.entries(list)) {
      const count = restCount(n);
      if (count && dayNumber(date) !== null) days[date] = (days[date] ?? 0) + count;
    }
  }
  const seenA = dayNumber(a.seen);
  const seenB = dayNumber(b.seen);
  const seen = seenA === null ? b.seen : seenB === null || seenA >= seenB ? a.seen : b.seen;
  const date = typeof a.date === 'string' ? a.date : String(b.date);
  const merged: RestRecord = { date, count: days[date] ?? 0, days, seen: String(seen) };
  if (isRecord(a.ahead)) merged.ahead = a.ahead as RestRecord['ahead'];
  return merged;
}

/**
 * Inside the host the rest history lives in the host's storage, where the pet's brain counts
 * rests; a page reads it from its own storage, so it takes a copy first. The history a page
 * of an earlier version kept in its own storage goes over to the host once, added up with
 * whatever the host has counted since.
 */
export async function takeHostRests(): Promise<void> {
  if (!inDesktopHost) return;
  let kept = await invoke<string | null>('storage.get', { key: restsKey });
  try {
    const own = localStorage.getItem(restsKey);
    if (own !== null && localStorage.getItem(restsHandedOverKey) === null) {
      const parse = (text: string | null) => {
        try {
          return text === null ? null : (JSON.parse(text) as unknown);
        } catch {
          return null;
        }
      };
      const merged = mergeRestRecords(parse(kept), parse(own));
      if (merged) {
        kept = JSON.stringify(merged);
        await invoke('storage.set', { key: restsKey, value: kept });
      }
      localStorage.setItem(restsHandedOverKey, '1');
    }
    if (kept !== null) localStorage.setItem(restsKey, kept);
  } catch {
    // Blocked storage: the page shows what it has.
  }
}

export function dismissAllows(setting: Dismiss | string, method: DismissMethod): boolean {
  return setting === 'any' || setting === method;
}
