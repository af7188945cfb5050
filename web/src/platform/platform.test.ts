// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Settings } from './platform';

// A recording stand-in for the host bridge client; only the host-mode tests reach it.
const shellCalls = vi.hoisted(() => ({
  invoke: [] as Array<[string, unknown]>,
  emit: [] as Array<[string, unknown]>,
  listeners: new Map<string, Set<(event: { payload: unknown }) => void>>(),
  unlistened: [] as string[],
  replies: new Map<string, unknown>(),
  failures: new Map<string, string>(),
}));

vi.mock('../shell/core', () => ({
  inHost: () => true,
  invoke: async (cmd: string, args?: unknown) => {
    shellCalls.invoke.push([cmd, args]);
    const failure = shellCalls.failures.get(cmd);
    if (failure) throw new Error(failure);
    return shellCalls.replies.get(cmd) ?? null;
  },
}));

vi.mock('../shell/event', () => ({
  listen: async (name: string, handler: (event: { payload: unknown }) => void) => {
    const set = shellCalls.listeners.get(name) ?? new Set();
    set.add(handler);
    shellCalls.listeners.set(name, set);
    return () => {
      shellCalls.unlistened.push(name);
      set.delete(handler);
    };
  },
  emit: async (name: string, payload: unknown) => {
    shellCalls.emit.push([name, payload]);
  },
}));

type Platform = typeof import('./platform');

const openChannels: BroadcastChannel[] = [];

/** Loads a fresh copy of the layer, as a new page would, inside or outside the host. */
async function loadPlatform(opts: { host?: boolean; channels?: boolean } = {}): Promise<Platform> {
  vi.resetModules();
  const w = window as unknown as Record<string, unknown>;
  if (opts.host) w.__TABBYNAP__ = { invoke: () => Promise.resolve(null) };
  else delete w.__TABBYNAP__;
  if (opts.channels === false) vi.stubGlobal('BroadcastChannel', undefined);
  return import('./platform');
}

/** Another page of the same origin, listening on the shared channel. */
function otherPage(): { channel: BroadcastChannel; received: unknown[] } {
  const channel = new BroadcastChannel('tabbynap');
  openChannels.push(channel);
  const received: unknown[] = [];
  channel.onmessage = (event) => received.push(event.data);
  return { channel, received };
}

/** The local date of `d` as the layer keys days, YYYY-MM-DD. */
const todayKeyOf = (d: Date) =>
  `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;

const settle = () => new Promise((resolve) => setTimeout(resolve, 30));

const dogRecord: Settings = {
  species: 'dog', name: '奶茶', intervalMin: 45, breakMin: 5, timing: 'wall', dismiss: 'any',
  size: 'l', activity: 'lively', sound: 'on', autoQuiet: false, strict: true,
};

beforeEach(() => {
  localStorage.clear();
  shellCalls.invoke.length = 0;
  shellCalls.emit.length = 0;
  shellCalls.unlistened.length = 0;
  shellCalls.listeners.clear();
  shellCalls.replies.clear();
  shellCalls.failures.clear();
});

afterEach(() => {
  for (const c of openChannels.splice(0)) c.close();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe('shared constants', () => {
  it('match the host defaults and tables', async () => {
    const p = await loadPlatform();
    expect(Object.keys(p.defaultSettings)).toEqual([
      'species', 'name', 'intervalMin', 'breakMin', 'timing', 'dismiss', 'size', 'activity',
      'sound', 'autoQuiet', 'strict',
    ]);
    expect(p.defaultSettings).toEqual({
      species: 'cat', name: '咪咪', intervalMin: 30, breakMin: 3, timing: 'active',
      dismiss: 'feed', size: 'm', activity: 'normal', sound: 'remind', autoQuiet: true,
      strict: false,
    });
    expect(p.defaultNames).toEqual({ cat: '咪咪', dog: '奶茶' });
    expect(p.sizeScale).toEqual({ s: 1, m: 1.35, l: 1.75 });
  });

  it.each([
    ['any', 'feed', true], ['any', 'key', true], ['any', 'away', true],
    ['feed', 'feed', true], ['feed', 'key', false], ['feed', 'away', false],
    ['key', 'key', true], ['key', 'feed', false],
    ['away', 'away', true], ['away', 'key', false],
    ['', 'feed', false],
  ] as const)('dismissAllows(%j, %j) is %s', async (setting, method, allowed) => {
    const p = await loadPlatform();
    expect(p.dismissAllows(setting, method)).toBe(allowed);
  });
});

describe('settings outside the host', () => {
  it.each<[string, string | null, object]>([
    ['nothing stored', null, {}],
    ['only a name', JSON.stringify({ name: '小花' }), { name: '小花' }],
    ['text that is not JSON', '{"name": "小', {}],
    ['JSON null', 'null', {}],
    ['a JSON string', '"dog"', {}],
    ['a JSON array', '["dog"]', {}],
    ['a JSON number', '7', {}],
    ['a key the defaults lack', JSON.stringify({ species: 'dog', extra: 1 }), { species: 'dog', extra: 1 }],
    ['a whole record', JSON.stringify(dogRecord), dogRecord],
  ])('%s', async (_label, stored, expected) => {
    if (stored !== null) localStorage.setItem('tabbynap.settings', stored);
    const p = await loadPlatform();
    expect(p.inDesktopHost).toBe(false);
    expect(await p.getSettings()).toEqual({ ...p.defaultSettings, ...expected });
  });

  it('hands out a fresh copy that cannot change the defaults', async () => {
    const p = await loadPlatform();
    const first = await p.getSettings();
    first.name = '改掉';
    expect((await p.getSettings()).name).toBe('咪咪');
    expect(p.defaultSettings.name).toBe('咪咪');
  });

  it('falls back to the defaults when storage cannot be read', async () => {
    const p = await loadPlatform();
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new DOMException('blocked', 'SecurityError');
    });
    expect(await p.getSettings()).toEqual(p.defaultSettings);
    expect(p.restsToday()).toBe(0);
  });

  it('saves, resolves to the same record and tells other pages, not itself', async () => {
    const p = await loadPlatform();
    const other = otherPage();
    const own = vi.fn();
    p.onSettingsChanged(own);
    await expect(p.saveSettings(dogRecord)).resolves.toEqual(dogRecord);
    expect(JSON.parse(localStorage.getItem('tabbynap.settings')!)).toEqual(dogRecord);
    await settle();
    expect(other.received).toEqual([{ type: 'settings-changed', payload: dogRecord }]);
    expect(own).not.toHaveBeenCalled();
    expect(await p.getSettings()).toEqual(dogRecord);
    expect(shellCalls.invoke).toEqual([]);
  });

  it('still resolves when the write fails', async () => {
    const p = await loadPlatform();
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    await expect(p.saveSettings(dogRecord)).resolves.toEqual(dogRecord);
    expect(p.addRest()).toBe(1);
  });

  it('without broadcast channels stores the record and never calls handlers', async () => {
    const p = await loadPlatform({ channels: false });
    const handler = vi.fn();
    const off = p.onSettingsChanged(handler);
    const offTray = p.onTrayAction(handler);
    await expect(p.saveSettings(dogRecord)).resolves.toEqual(dogRecord);
    await expect(p.emitTrayAction('remind-now')).resolves.toBeUndefined();
    expect(JSON.parse(localStorage.getItem('tabbynap.settings')!)).toEqual(dogRecord);
    expect(() => { off(); offTray(); }).not.toThrow();
    expect(handler).not.toHaveBeenCalled();
  });

  it('routes channel messages by type and stops after unsubscribing', async () => {
    const p = await loadPlatform();
    const other = otherPage();
    const settingsSeen = vi.fn();
    const actions = vi.fn();
    const offSettings = p.onSettingsChanged(settingsSeen);
    const offActions = p.onTrayAction(actions);

    other.channel.postMessage({ type: 'tray-action', payload: 'toggle-pause' });
    other.channel.postMessage({ type: 'settings-changed', payload: dogRecord });
    other.channel.postMessage('noise');
    other.channel.postMessage({ type: 'something-else', payload: 1 });
    await settle();
    expect(actions.mock.calls).toEqual([['toggle-pause']]);
    expect(settingsSeen.mock.calls).toEqual([[dogRecord]]);

    offSettings();
    offActions();
    other.channel.postMessage({ type: 'tray-action', payload: 'remind-now' });
    other.channel.postMessage({ type: 'settings-changed', payload: dogRecord });
    await settle();
    expect(actions).toHaveBeenCalledTimes(1);
    expect(settingsSeen).toHaveBeenCalledTimes(1);
  });

  it('sends tray actions to other pages', async () => {
    const p = await loadPlatform();
    const other = otherPage();
    await p.emitTrayAction('remind-now');
    await settle();
    expect(other.received).toEqual([{ type: 'tray-action', payload: 'remind-now' }]);
  });

  it('reports the browser status and ignores tray status without loading the shell', async () => {
    const p = await loadPlatform();
    await expect(p.getSystemStatus()).resolves.toEqual({
      idleSecs: null, fullscreen: false, inCall: false, doNotDisturb: false,
    });
    await expect(p.setTrayStatus('12:34', false)).resolves.toBeUndefined();
    expect(shellCalls.invoke).toEqual([]);
  });

  it('keeps nothing over a reload and runs on the page\'s own clock', async () => {
    const p = await loadPlatform();
    const run = await p.readRunState();
    expect(run.kept).toBeNull();
    expect(run.nowMs).toBeGreaterThanOrEqual(0);
    await expect(p.keepRunState({ pause: { untilMs: null }, snooze: null })).resolves.toBeUndefined();
    expect(shellCalls.invoke).toEqual([]);
  });
});

describe('rest counter', () => {
  const today = new Date(2026, 0, 5, 9, 30);
  const yesterday = '2026-01-04';

  it.each<[string, string | null, number]>([
    ['nothing stored', null, 0],
    ["yesterday's record", JSON.stringify({ date: yesterday, count: 4 }), 0],
    ["today's record", JSON.stringify({ date: '2026-01-05', count: 3 }), 3],
    ['a record without a count', JSON.stringify({ date: '2026-01-05' }), 0],
    ['a zero count', JSON.stringify({ date: '2026-01-05', count: 0 }), 0],
    ['a count written as text', JSON.stringify({ date: '2026-01-05', count: '3' }), 0],
    ['a negative count', JSON.stringify({ date: '2026-01-05', count: -2 }), 0],
    ['a fractional count', JSON.stringify({ date: '2026-01-05', count: 1.5 }), 0],
    ['text that is not JSON', '{"date":', 0],
    ['JSON null', 'null', 0],
  ])('%s', async (_label, stored, expected) => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(today);
    if (stored !== null) localStorage.setItem('tabbynap.rests', stored);
    const p = await loadPlatform();
    expect(p.restsToday()).toBe(expected);
    expect(p.addRest()).toBe(expected + 1);
    // The top pair still reads as the one-day record, for anything that knows only that.
    expect(JSON.parse(localStorage.getItem('tabbynap.rests')!)).toMatchObject({ date: '2026-01-05', count: expected + 1 });
  });

  it('starts a new day on its own after midnight', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date(2026, 11, 31, 23, 59, 50));
    const p = await loadPlatform();
    p.addRest();
    expect(p.addRest()).toBe(2);
    vi.setSystemTime(new Date(2027, 0, 1, 0, 0, 5));
    expect(p.restsToday()).toBe(0);
    expect(p.addRest()).toBe(1);
    expect(JSON.parse(localStorage.getItem('tabbynap.rests')!)).toEqual({
      date: '2027-01-01', count: 1, seen: '2027-01-01', days: { '2026-12-31': 2, '2027-01-01': 1 },
    });
  });

  it.each([
    [new Date(2026, 8, 7, 0, 0, 0), '2026-09-07'],
    [new Date(2026, 11, 31, 23, 59, 59), '2026-12-31'],
    [new Date(987, 0, 1, 12), '0987-01-01'],
  ])('todayKey(%s) is %s in local time', async (date, key) => {
    const p = await loadPlatform();
    expect(p.todayKey(date)).toBe(key);
  });
});

describe('rest history', () => {
  // Monday 5 January 2026, so the week before it starts on a Tuesday.
  const today = new Date(2026, 0, 5, 9, 30);
  const stored = () => JSON.parse(localStorage.getItem('tabbynap.rests')!) as Record<string, unknown>;
  const seed = (record: unknown) => localStorage.setItem('tabbynap.rests', JSON.stringify(record));
  const counts = (history: Array<{ count: number }>) => history.map((day) => day.count);

  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(today);
  });

  it('keeps the counts over a reload and a day change', async () => {
    let p = await loadPlatform();
    p.addRest();
    p.addRest();
    p = await loadPlatform();
    expect(p.restsToday()).toBe(2);
    expect(p.addRest()).toBe(3);

    // The same page, still open the next morning.
    vi.setSystemTime(new Date(2026, 0, 6, 7, 0));
    expect(p.restsToday()).toBe(0);
    expect(p.addRest()).toBe(1);
    p = await loadPlatform();
    expect(p.restHistory(3)).toEqual([
      { date: '2026-01-04', count: 0 },
      { date: '2026-01-05', count: 3 },
      { date: '2026-01-06', count: 1 },
    ]);
  });

  it('gives the last days oldest first, today last, with zeros for days without rests', async () => {
    seed({ date: '2026-01-05', count: 4, days: { '2025-12-30': 2, '2026-01-02': 7, '2026-01-05': 4, '2025-12-01': 9 } });
    const p = await loadPlatform();
    const week = p.restHistory();
    expect(week.map((day) => day.date)).toEqual([
      '2025-12-30', '2025-12-31', '2026-01-01', '2026-01-02', '2026-01-03', '2026-01-04', '2026-01-05',
    ]);
    expect(counts(week)).toEqual([2, 0, 0, 7, 0, 0, 4]);
    expect(p.restHistory(1)).toEqual([{ date: '2026-01-05', count: 4 }]);
    expect(p.restHistory(0)).toEqual([]);
    // Never more days than are kept.
    const all = p.restHistory(365);
    expect(all).toHaveLength(90);
    expect(all[0].date).toBe('2025-10-08');
    expect(all.at(-1)).toEqual({ date: '2026-01-05', count: 4 });
    expect(all.find((day) => day.date === '2025-12-01')!.count).toBe(9);
  });

  it('drops days older than the kept 90, and days to come, when it writes', async () => {
    seed({
      date: '2026-01-04',
      count: 1,
      seen: '2026-01-04',
      days: { '2025-10-07': 5, '2025-10-08': 6, '2026-01-04': 1, '2026-01-06': 3, '2024-01-05': 8 },
    });
    const p = await loadPlatform();
    p.addRest();
    expect(stored()).toEqual({
      date: '2026-01-05', count: 1, seen: '2026-01-05', days: { '2025-10-08': 6, '2026-01-04': 1, '2026-01-05': 1 },
    });
    // Day 90 goes too once another day has begun.
    vi.setSystemTime(new Date(2026, 0, 6, 8));
    p.addRest();
    expect(Object.keys(stored().days as object)).toEqual(['2026-01-04', '2026-01-05', '2026-01-06']);
  });

  describe('under a clock set wrong', () => {
    // Two weeks of rests up to today, as a page that kept them wrote them.
    const fortnight: Record<string, number> = {};
    for (let back = 13; back >= 0; back--) fortnight[todayKeyOf(new Date(2026, 0, 5 - back, 12))] = back + 1;
    const twoWeeks = () => Object.values(fortnight);

    it.each<[string, Date[]]>([
      ['to 2000', [new Date(2000, 0, 1, 10)]],
      ['a year ahead', [new Date(2027, 0, 5, 10)]],
      ['ahead for a few days', [new Date(2027, 0, 5, 10), new Date(2027, 0, 6, 10), new Date(2027, 0, 8, 10)]],
      ['back, then ahead', [new Date(2000, 0, 1, 10), new Date(2031, 5, 1, 10), new Date(2000, 0, 2, 10)]],
    ])('set %s, erases no day, and the history is back with the clock', async (_label, wrong) => {
      for (const withSeen of [true, false]) {
        localStorage.clear();
        vi.setSystemTime(today);
        // A record written before the history knew how far the clock had come, too.
        seed({ date: '2026-01-05', count: 1, days: fortnight, ...(withSeen ? { seen: '2026-01-05' } : {}) });
        let p = await loadPlatform();
        for (const at of wrong) {
          vi.setSystemTime(at);
          expect(p.addRest()).toBe(1);
          expect(p.restsToday()).toBe(1);
        }
        vi.setSystemTime(new Date(2026, 0, 5, 18));
        p = await loadPlatform();
        expect(counts(p.restHistory(14))).toEqual(twoWeeks());
        expect(p.addRest()).toBe(2);
        expect(counts(p.restHistory(14))).toEqual([...twoWeeks().slice(0, -1), 2]);
        // The days counted under the wrong clock are not kept once it is right again.
        expect(Object.keys(stored().days as object)).toEqual(Object.keys(fortnight));
      }
    });

    it('takes a jump ahead as the real date once the clock has gone on from it in steps', async () => {
      seed({ date: '2026-01-05', count: 1, seen: '2026-01-05', days: fortnight });
      const p = await loadPlatform();
      // Back from four months away: the old days stay until the new date has held for a week.
      const back = new Date(2026, 4, 5, 10);
      for (let day = 0; day < 7; day++) {
        vi.setSystemTime(new Date(back.getFullYear(), back.getMonth(), back.getDate() + day, 10));
        p.addRest();
        expect(Object.keys(stored().days as object)).toHaveLength(14 + day + 1);
      }
      vi.setSystemTime(new Date(2026, 4, 12, 10));
      p.addRest();
      expect(stored().days).toEqual(Object.fromEntries(
        Array.from({ length: 8 }, (_, i) => [todayKeyOf(new Date(2026, 4, 5 + i, 12)), 1]),
      ));
      expect(stored().seen).toBe('2026-05-12');
    });
  });

  it.each<[string, unknown]>([
    ['a count written as text', '3'],
    ['a negative count', -2],
    ['a fractional count', 1.5],
    ['a count too large to add to', 2 ** 53],
    ['no count', null],
    ['an object', { count: 3 }],
  ])('ignores a day with %s', async (_label, bad) => {
    seed({ date: '2026-01-05', count: 2, days: { '2026-01-03': bad, '2026-01-04': 5, '2026-01-05': 2 } });
    const p = await loadPlatform();
    expect(counts(p.restHistory(3))).toEqual([0, 5, 2]);
    expect(p.addRest()).toBe(3);
    expect(stored().days).toEqual({ '2026-01-04': 5, '2026-01-05': 3 });
  });

  it.each<[string, string, number]>([
    ['dates that are no dates', '{"2026-01-04":5,"2026-02-30":1,"2026-1-3":1,"yesterday":1,"":1,"__proto__":1}', 5],
    ['days as a list', '[1,2,3]', 0],
    ['days as text', '"2026-01-04"', 0],
    ['days as null', 'null', 0],
  ])('reads past %s', async (_label, days, yesterday) => {
    localStorage.setItem('tabbynap.rests', `{"date":"2026-01-05","count":2,"days":${days}}`);
    const p = await loadPlatform();
    expect(counts(p.restHistory(2))).toEqual([yesterday, 2]);
    expect(p.addRest()).toBe(3);
    expect(stored().days).toEqual(yesterday ? { '2026-01-04': 5, '2026-01-05': 3 } : { '2026-01-05': 3 });
  });

  it.each<[string, string]>([
    ['text that is not JSON', '{"days":'],
    ['JSON null', 'null'],
    ['a list', '[{"date":"2026-01-05","count":3}]'],
    ['a top pair with a bad date', '{"date":"5 January","count":3}'],
  ])('starts afresh from %s', async (_label, text) => {
    localStorage.setItem('tabbynap.rests', text);
    const p = await loadPlatform();
    expect(counts(p.restHistory())).toEqual([0, 0, 0, 0, 0, 0, 0]);
    expect(p.addRest()).toBe(1);
    expect(stored()).toEqual({ date: '2026-01-05', count: 1, seen: '2026-01-05', days: { '2026-01-05': 1 } });
  });

  it.each([
    ["today's", '2026-01-05', [0, 0, 3], { '2026-01-05': 4 }],
    ["yesterday's", '2026-01-04', [0, 3, 0], { '2026-01-04': 3, '2026-01-05': 1 }],
  ])('reads a one-day record of %s from before the history', async (_label, date, week, written) => {
    seed({ date, count: 3 });
    const p = await loadPlatform();
    expect(counts(p.restHistory(3))).toEqual(week);
    p.addRest();
    expect(stored().days).toEqual(written);
  });

  it('lets the top pair win over its own day in the list', async () => {
    // As a page from before the history would leave it after counting a rest.
    seed({ date: '2026-01-05', count: 6, days: { '2026-01-05': 5 } });
    const p = await loadPlatform();
    expect(p.restsToday()).toBe(6);
  });

  it('steps whole local days across a daylight-saving change at midnight', async () => {
    const zone = process.env.TZ;
    // São Paulo skipped from 00:00 to 01:00 on 4 November 2018.
    process.env.TZ = 'America/Sao_Paulo';
    try {
      vi.setSystemTime(new Date(2018, 10, 6, 0, 30));
      const p = await loadPlatform();
      expect(p.restHistory(4).map((day) => day.date)).toEqual([
        '2018-11-03', '2018-11-04', '2018-11-05', '2018-11-06',
      ]);
    } finally {
      if (zone === undefined) delete process.env.TZ;
      else process.env.TZ = zone;
    }
  });

  it('reads nothing and still counts when storage is blocked', async () => {
    const p = await loadPlatform();
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new DOMException('blocked', 'SecurityError');
    });
    expect(counts(p.restHistory(2))).toEqual([0, 0]);
    expect(p.addRest()).toBe(1);
  });
});

describe('inside the desktop host', () => {
  it('reads and saves through the host commands with named arguments', async () => {
    const p = await loadPlatform({ host: true });
    expect(p.inDesktopHost).toBe(true);
    const normalised = { ...dogRecord, intervalMin: 240 };
    shellCalls.replies.set('get_settings', dogRecord);
    shellCalls.replies.set('save_settings', normalised);

    await expect(p.getSettings()).resolves.toEqual(dogRecord);
    await expect(p.saveSettings({ ...dogRecord, intervalMin: 500 })).resolves.toEqual(normalised);
    expect(shellCalls.invoke).toEqual([
      ['get_settings', undefined],
      ['save_settings', { settings: { ...dogRecord, intervalMin: 500 } }],
    ]);
    expect(localStorage.getItem('tabbynap.settings')).toBeNull();
  });

  it('lets a failing command reject for the caller to handle', async () => {
    const p = await loadPlatform({ host: true });
    shellCalls.failures.set('save_settings', 'Permission denied');
    shellCalls.failures.set('system_status', 'no display');
    await expect(p.saveSettings(dogRecord)).rejects.toThrow('Permission denied');
    await expect(p.getSystemStatus()).rejects.toThrow('no display');
  });

  it('asks the host for status and pushes the tray status', async () => {
    const p = await loadPlatform({ host: true });
    const status = { idleSecs: 12.5, fullscreen: true, inCall: false };
    shellCalls.replies.set('system_status', status);
    await expect(p.getSystemStatus()).resolves.toEqual(status);
    await p.setTrayStatus('已暫停', true);
    expect(shellCalls.invoke).toEqual([
      ['system_status', undefined],
      ['set_tray_status', { text: '已暫停', paused: true }],
    ]);
  });

  it.each<[string, unknown, unknown]>([
    ['a pause and a snooze', { pause: { untilMs: 9000 }, snooze: { leftSecs: 240, snoozes: 1 } },
      { pause: { untilMs: 9000 }, snooze: { leftSecs: 240, snoozes: 1 } }],
    ['an open-ended pause', { pause: { untilMs: null }, snooze: null }, { pause: { untilMs: null }, snooze: null }],
    ['nothing', null, null],
    ['a record it cannot use', { pause: { untilMs: 'soon' }, snooze: { leftSecs: -1, snoozes: 1 } }, null],
  ])('reads %s kept by the host, with the run clock', async (_what, kept, read) => {
    const p = await loadPlatform({ host: true });
    shellCalls.replies.set('run.kept', { nowMs: 123456.5, kept });
    await expect(p.readRunState()).resolves.toEqual({ nowMs: 123456.5, kept: read });
    await p.keepRunState({ pause: null, snooze: { leftSecs: 100, snoozes: 2 } });
    expect(shellCalls.invoke).toEqual([
      ['run.kept', undefined],
      ['run.keep', { kept: { pause: null, snooze: { leftSecs: 100, snoozes: 2 } } }],
    ]);
  });

  it('falls back to its own clock and nothing kept when the host answers without a clock', async () => {
    const p = await loadPlatform({ host: true });
    shellCalls.replies.set('run.kept', null);
    await expect(p.readRunState()).resolves.toMatchObject({ kept: null });
    shellCalls.failures.set('run.kept', 'not allowed: run.kept');
    await expect(p.readRunState()).rejects.toThrow('not allowed');
  });

  it('follows host events and emits tray actions app-wide', async () => {
    const p = await loadPlatform({ host: true });
    const settingsSeen = vi.fn();
    const actions = vi.fn();
    const offSettings = p.onSettingsChanged(settingsSeen);
    p.onTrayAction(actions);
    await settle();
    for (const h of shellCalls.listeners.get('settings-changed')!) h({ payload: dogRecord });
    for (const h of shellCalls.listeners.get('tray-action')!) h({ payload: 'remind-now' });
    expect(settingsSeen.mock.calls).toEqual([[dogRecord]]);
    expect(actions.mock.calls).toEqual([['remind-now']]);

    offSettings();
    expect(shellCalls.unlistened).toEqual(['settings-changed']);
    expect(shellCalls.listeners.get('settings-changed')!.size).toBe(0);

    await p.emitTrayAction('toggle-pause');
    expect(shellCalls.emit).toEqual([['tray-action', 'toggle-pause']]);
  });

  it('unlistens even when unsubscribed before the listener was in place', async () => {
    const p = await loadPlatform({ host: true });
    const off = p.onSettingsChanged(vi.fn());
    off();
    await settle();
    expect(shellCalls.unlistened).toEqual(['settings-changed']);
    expect(shellCalls.listeners.get('settings-changed')!.size).toBe(0);
  });

  it('opens no channel and keeps only the rest count in storage', async () => {
    const constructed = vi.fn();
    vi.stubGlobal('BroadcastChannel', class { constructor() { constructed(); } });
    const p = await loadPlatform({ host: true });
    await p.emitTrayAction('remind-now');
    expect(constructed).not.toHaveBeenCalled();
    expect(p.addRest()).toBe(1);
    expect(p.restsToday()).toBe(1);
    expect(Object.keys(localStorage)).toEqual(['tabbynap.rests']);
  });
});

describe('two rest records as one', () => {
  it.each([
    ['neither is a record', null, 'junk', null],
    ['only the newer', { date: '2026-01-05', count: 1, days: { '2026-01-05': 1 }, seen: '2026-01-05' }, null,
      { date: '2026-01-05', count: 1, days: { '2026-01-05': 1 }, seen: '2026-01-05' }],
    ['only the older', null, { date: '2026-01-04', count: 2, days: { '2026-01-04': 2 }, seen: '2026-01-04' },
      { date: '2026-01-04', count: 2, days: { '2026-01-04': 2 }, seen: '2026-01-04' }],
    ['days added up, broken entries left out, the top pair and the jump of the newer',
      { date: '2026-01-05', count: 2, days: { '2026-01-05': 2, 'not a day': 4 }, seen: '2026-01-05',
        ahead: { from: '2026-03-01', last: '2026-03-01' } },
      { date: '2026-01-05', count: 1, days: { '2026-01-04': 3, '2026-01-05': 1, '2026-02-30': 9, '2026-01-03': -1 },
        seen: '2026-01-06' },
      { date: '2026-01-05', count: 3, days: { '2026-01-05': 3, '2026-01-04': 3 }, seen: '2026-01-06',
        ahead: { from: '2026-03-01', last: '2026-03-01' } }],
  ])('%s', async (_what, newer, older, merged) => {
    const { mergeRestRecords } = await loadPlatform();
    expect(mergeRestRecords(newer, older)).toEqual(merged);
  });
});
