// The real program's tray item under Xvfb, read and chosen over D-Bus the way a desktop's
// tray host does: the exported menu right after start, the pet's countdown reaching the
// status line, the title and the tooltip, pause and settings through the menu, a pause until
// a time, and quit.
import { mkdirSync, writeFileSync } from 'node:fs';
import { afterEach, describe, expect, it } from 'vitest';
import {
  defaults, startHost, startSession, trayClick, trayItemOf, trayMenu, trayProperty, waitFor, windowsTitled,
  type Host, type Session, type TrayEntry,
} from './harness';

// What the pet's brain reports once a second while it counts down: minutes and seconds.
const countdown = /^\d{1,3}:\d{2}$/;

let session: Session | undefined;
let host: Host | undefined;

afterEach(async () => {
  await host?.stop();
  await session?.close();
  host = undefined;
  session = undefined;
});

// A later run: the settings file is there, so no settings window opens by itself.
async function startLaterRun(env?: NodeJS.ProcessEnv): Promise<{ session: Session; host: Host; item: string }> {
  session = await startSession();
  mkdirSync(session.appConfig, { recursive: true });
  writeFileSync(session.settingsFile, JSON.stringify(defaults));
  host = startHost(session, { env });
  const item = await trayItemOf(session, host.process.pid!);
  return { session, host, item };
}

const entry = (menu: TrayEntry[], label: string) => {
  const found = menu.find((e) => e.props.label === label);
  if (!found) throw new Error(`no menu entry "${label}" in ${JSON.stringify(menu)}`);
  return found;
};
const statusOf = (menu: TrayEntry[]) => String(menu[0].props.label);
const timedPauses = ['暫停 30 分鐘', '暫停 1 小時', '暫停到明天早上'];
// gdbus prints a string property as "(<'text'>,)".
const stringProperty = async (s: Session, item: string, name: string) =>
  /^\(<'(.*)'>,\)$/s.exec((await trayProperty(s, item, name)).trim())?.[1];

describe('the tray menu', () => {
  it('exports the ten entries, the status line disabled and pause an unchecked toggle', async () => {
    const { session: s, item } = await startLaterRun();
    // Read as soon as the item is on the bus; the brain may or may not have reported yet.
    // The title first: if the menu still shows no countdown afterwards, the title could not
    // have had one either.
    const title = await stringProperty(s, item, 'XAyatanaLabel');
    const menu = await trayMenu(s, item);
    expect(statusOf(menu)).toMatch(/^距離下次休息：(--:--|\d{1,3}:\d{2})$/);
    expect(menu.map((e) => (e.props.type === 'separator' ? '---' : e.props.label))).toEqual([
      statusOf(menu), '---', '立刻提醒一次', '暫停提醒（專注模式）', ...timedPauses, '設定…', '---', '結束喵歇站',
    ]);
    expect(menu[0].props.enabled).toBe(false);
    for (const label of ['立刻提醒一次', '暫停提醒（專注模式）', ...timedPauses, '設定…', '結束喵歇站']) {
      // dbusmenu leaves out "enabled" when it is true.
      expect(entry(menu, label).props.enabled ?? true).toBe(true);
      expect(entry(menu, label).props).not.toHaveProperty('shortcut');
    }
    expect(entry(menu, '暫停提醒（專注模式）').props).toMatchObject({ 'toggle-type': 'checkmark', 'toggle-state': 0 });
    for (const label of ['立刻提醒一次', ...timedPauses, '設定…', '結束喵歇站']) {
      expect(entry(menu, label).props).not.toHaveProperty('toggle-type');
    }
    // Until the brain reports, only the image shows; afterwards title and status agree.
    if (statusOf(menu) === '距離下次休息：--:--') expect(title).toBe('');
    else expect(title).toMatch(/^(|\d{1,3}:\d{2})$/);
    expect(await stringProperty(s, item, 'Title')).toMatch(/^喵歇站( · \d{1,3}:\d{2})?$/);
    expect(await stringProperty(s, item, 'Status')).toBe('Active');
  });

  it('shows the pet\'s countdown as the title, after "喵歇站 · " in the tooltip and in the status line', async () => {
    const { session: s, item } = await startLaterRun();
    const status = await waitFor(async () => {
      const line = statusOf(await trayMenu(s, item));
      return /^距離下次休息：\d{1,3}:\d{2}$/.test(line) ? line : undefined;
    }, 60_000, 'the first countdown in the status line');
    const text = status.slice('距離下次休息：'.length);
    // The page sends a fresh text every second: the three places agree within a tick.
    const [minutes] = text.split(':').map(Number);
    expect(minutes).toBeGreaterThanOrEqual(29);
    expect(await stringProperty(s, item, 'XAyatanaLabel')).toMatch(countdown);
    expect(await stringProperty(s, item, 'Title')).toMatch(/^喵歇站 · \d{1,3}:\d{2}$/);
    expect(entry(await trayMenu(s, item), '暫停提醒（專注模式）').props['toggle-state']).toBe(0);
  });

  it('pauses the pet when pause is chosen, and resumes when it is chosen again', async () => {
    const { session: s, item } = await startLaterRun();
    await waitFor(async () => countdown.test(statusOf(await trayMenu(s, item)).slice(7)), 60_000, 'the countdown');
    const pause = entry(await trayMenu(s, item), '暫停提醒（專注模式）').id;

    await trayClick(s, item, pause);
    const paused = await waitFor(async () => {
      const menu = await trayMenu(s, item);
      return statusOf(menu) === '距離下次休息：已暫停' ? menu : undefined;
    }, 10_000, 'the paused state');
    expect(entry(paused, '暫停提醒（專注模式）').props['toggle-state']).toBe(1);
    expect(await stringProperty(s, item, 'XAyatanaLabel')).toBe('已暫停');
    expect(await stringProperty(s, item, 'Title')).toBe('喵歇站 · 已暫停');

    await trayClick(s, item, pause);
    const resumed = await waitFor(async () => {
      const menu = await trayMenu(s, item);
      return countdown.test(statusOf(menu).slice(7)) ? menu : undefined;
    }, 10_000, 'the countdown again');
    expect(entry(resumed, '暫停提醒（專注模式）').props['toggle-state']).toBe(0);
  });

  it('pauses for 30 minutes from "暫停 30 分鐘": the status line says until when, the toggle resumes', async () => {
    // The page reads the program's local clock; it is told this process's zone so both agree.
    const zone = Intl.DateTimeFormat().resolvedOptions().timeZone;
    const { session: s, item } = await startLaterRun({ TZ: zone });
    await waitFor(async () => countdown.test(statusOf(await trayMenu(s, item)).slice(7)), 60_000, 'the countdown');
    const menu = await trayMenu(s, item);
    // The minute, or even the day, may turn between the clock reads here and the brain's.
    const before = Date.now();
    await trayClick(s, item, entry(menu, '暫停 30 分鐘').id);
    const paused = await waitFor(async () => {
      const now = await trayMenu(s, item);
      return statusOf(now).startsWith('距離下次休息：已暫停') ? now : undefined;
    }, 10_000, 'the timed pause');
    const after = Date.now();
    const line = (chosenMs: number, nowMs: number) => {
      // It ends on the whole minute shown, never short of 30 minutes.
      const end = new Date(Math.ceil((chosenMs + 30 * 60_000) / 60_000) * 60_000);
      const tomorrow = end.toDateString() !== new Date(nowMs).toDateString();
      return `距離下次休息：已暫停到${tomorrow ? '明天 ' : ' '}${end.toTimeString().slice(0, 5)}`;
    };
    expect([line(before, before), line(before, after), line(after, after)]).toContain(statusOf(paused));
    // Any pause shows as the toggle's check mark.
    expect(entry(paused, '暫停提醒（專注模式）').props['toggle-state']).toBe(1);
    expect(await stringProperty(s, item, 'Title')).toBe(`喵歇站 · ${statusOf(paused).slice(7)}`);

    await trayClick(s, item, entry(paused, '暫停提醒（專注模式）').id);
    const resumed = await waitFor(async () => {
      const now = await trayMenu(s, item);
      return countdown.test(statusOf(now).slice(7)) ? now : undefined;
    }, 10_000, 'the countdown again');
    expect(entry(resumed, '暫停提醒（專注模式）').props['toggle-state']).toBe(0);
  });

  it('ignores the status line and opens the settings window from "設定…"', async () => {
    const { session: s, host: h, item } = await startLaterRun();
    const before = await trayMenu(s, item);
    await trayClick(s, item, before[0].id);
    // Calls on one connection are handled in order: once the layout answers, the click is done.
    const after = await trayMenu(s, item);
    expect(after.map((e) => e.props.label).slice(1)).toEqual(before.map((e) => e.props.label).slice(1));
    expect(await windowsTitled(s, '喵歇站 設定')).toEqual([]);
    expect(h.process.exitCode).toBeNull();

    await trayClick(s, item, entry(after, '設定…').id);
    const windows = await waitFor(async () => {
      const ids = await windowsTitled(s, '喵歇站 設定');
      return ids.length ? ids : undefined;
    }, 60_000, 'the settings window');
    expect(windows).toHaveLength(1);
    expect(h.process.exitCode).toBeNull();
  });

  it('ends the program with status 0 when "結束喵歇站" is chosen', async () => {
    const { session: s, host: h, item } = await startLaterRun();
    const quit = entry(await trayMenu(s, item), '結束喵歇站').id;
    // The reply may or may not arrive before the process is gone.
    await trayClick(s, item, quit).catch(() => {});
    expect(await h.exited).toBe(0);
  });
});
