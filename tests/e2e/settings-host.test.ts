// The settings page inside the desktop host, with a recording stand-in for the host's bridge:
// the exact commands and arguments the page sends, the host's events, start at login and quit.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import {
  bridgeCalls,
  hostEmit,
  listenerCount,
  phoneUserAgent,
  releaseHeld,
  setBridgeReply,
  useBrowserRig,
  useFakeBridge,
  type BridgeCall,
  type FakeBridgeOptions,
} from './support';

const rig = useBrowserRig();

const hostRecord = {
  species: 'cat', name: '阿橘', intervalMin: 45, breakMin: 5, timing: 'wall', dismiss: 'key',
  size: 's', activity: 'calm', sound: 'on', autoQuiet: false, strict: true,
};

interface HostOpenOptions {
  userAgent?: string;
  clock?: boolean;
  query?: string;
  /** script run after the fake bridge is in place and before the page's own */
  init?: string;
  /** false: do not wait for the form to show the host's record */
  filled?: boolean;
  /** false: do not wait for the page to ask the launcher (it asks after the rest count) */
  started?: boolean;
}

async function openInHost(bridge: FakeBridgeOptions = {}, opts: HostOpenOptions = {}): Promise<Page> {
  const context = rig.track(
    await rig.browser.newContext({ userAgent: opts.userAgent, viewport: { width: 460, height: 720 } }),
  );
  await useFakeBridge(context, {
    echoSave: true,
    ...bridge,
    replies: { get_settings: hostRecord, 'autostart.is_enabled': false, ...bridge.replies },
  });
  if (opts.init) await context.addInitScript({ content: opts.init });
  const page = await context.newPage();
  rig.watch(page);
  if (opts.clock) await page.clock.install();
  await page.goto(rig.server.url(`/settings.html${opts.query ?? ''}`));
  if (opts.clock) await page.clock.pauseAt(Date.now() + 1000);
  if (opts.filled !== false) {
    await expect.poll(() => page.inputValue('#name')).toBe(String((bridge.replies?.get_settings as { name?: string })?.name ?? hostRecord.name));
  }
  if (opts.started !== false) {
    await expect.poll(async () => (await bridgeCalls(page)).some((c) => c.cmd.startsWith('autostart.'))).toBe(true);
  }
  return page;
}

const commands = async (page: Page, prefix = ''): Promise<BridgeCall[]> =>
  (await bridgeCalls(page)).filter((c) => c.cmd.startsWith(prefix));

/** A host that answers `cmd` only `ms` of page time after it is called. */
const slowHost = (cmd: string, ms: number) => `{
  const bridge = window.__TABBYNAP__;
  const invoke = bridge.invoke.bind(bridge);
  bridge.invoke = (name, args) => name === ${JSON.stringify(cmd)}
    ? new Promise((ok) => setTimeout(ok, ${ms})).then(() => invoke(name, args))
    : invoke(name, args);
}`;

/** Runs the page clock in steps of `stepMs` until `count` calls of `cmd` have been made. */
async function runUntilCalls(page: Page, cmd: string, count: number, stepMs: number): Promise<void> {
  await expect.poll(async () => {
    await page.clock.runFor(stepMs);
    return (await commands(page, cmd)).length;
  }, { timeout: 10_000 }).toBeGreaterThanOrEqual(count);
}

async function pressed(page: Page, seg: string): Promise<string[]> {
  return page.locator(`#${seg} button[aria-pressed="true"]`).evaluateAll((els) =>
    els.map((el) => (el as HTMLElement).dataset.v ?? ''),
  );
}

describe('settings page inside the desktop host', () => {
  it('reads the host record, asks about start at login, and touches no local settings', async () => {
    const page = await openInHost();
    const calls = await bridgeCalls(page);
    expect(calls[0]).toEqual({ cmd: 'get_settings', args: {} });
    expect(calls.filter((c) => c.cmd === 'autostart.is_enabled')).toEqual([{ cmd: 'autostart.is_enabled', args: {} }]);
    expect(await pressed(page, 'species')).toEqual(['cat']);
    expect(await pressed(page, 'timing')).toEqual(['wall']);
    expect(await pressed(page, 'breakMin')).toEqual(['5']);
    expect(await page.inputValue('#interval')).toBe('45');
    expect(await page.isChecked('#strict')).toBe(true);
    expect(await page.isChecked('#autoQuiet')).toBe(false);
    expect(await page.isDisabled('#autostart')).toBe(false);
    expect(await page.isChecked('#autostart')).toBe(false);
    expect(await listenerCount(page, 'settings-changed')).toBe(1);
    expect(await page.evaluate(() => localStorage.getItem('tabbynap.settings'))).toBeNull();
  });

  it('saves the whole record as the one named argument "settings"', async () => {
    const page = await openInHost();
    await page.click('#size button[data-v="l"]');
    await expect.poll(() => commands(page, 'save_settings')).toHaveLength(1);
    const [call] = await commands(page, 'save_settings');
    expect(call.args).toEqual({ settings: { ...hostRecord, size: 'l' } });
    expect(Object.keys((call.args as { settings: object }).settings)).toEqual(Object.keys(hostRecord));
    await expect.poll(() => page.textContent('#saved')).toBe('已儲存');

    await page.click('#breakMin button[data-v="10"]');
    await expect.poll(() => commands(page, 'save_settings')).toHaveLength(2);
    const second = (await commands(page, 'save_settings'))[1];
    expect(second.args).toEqual({ settings: { ...hostRecord, size: 'l', breakMin: 10 } });
  });

  it('keeps the host\'s answer, not what it sent', async () => {
    const normalised = { ...hostRecord, intervalMin: 120, name: '咪咪' };
    const page = await openInHost({ replies: { save_settings: normalised } });
    await page.fill('#name', '   ');
    await page.press('#name', 'Enter');
    await expect.poll(() => commands(page, 'save_settings')).toHaveLength(1);
    // The page fills an empty name with the species' default before it sends.
    expect((await commands(page, 'save_settings'))[0].args).toEqual({ settings: { ...hostRecord, name: '咪咪' } });
    await expect.poll(() => page.inputValue('#interval')).toBe('120');
    expect(await page.textContent('#ivTxt')).toBe('120');
  });

  it('does not lose a change made while the previous save is still on its way', async () => {
    const page = await openInHost();
    await page.evaluate(() => {
      (document.querySelector('#size button[data-v="l"]') as HTMLElement).click();
      (document.querySelector('#activity button[data-v="lively"]') as HTMLElement).click();
      (document.querySelector('#strict') as HTMLElement).click();
    });
    await expect.poll(() => commands(page, 'save_settings')).toHaveLength(3);
    const last = (await commands(page, 'save_settings'))[2];
    expect(last.args).toEqual({ settings: { ...hostRecord, size: 'l', activity: 'lively', strict: false } });
  });

  it('redraws the form from "settings-changed" sent by the host', async () => {
    const page = await openInHost();
    const changed = {
      ...hostRecord, species: 'dog', name: '奶茶', intervalMin: 10, dismiss: 'away', strict: false,
    };
    await hostEmit(page, 'settings-changed', changed);
    expect(await pressed(page, 'species')).toEqual(['dog']);
    expect(await page.inputValue('#name')).toBe('奶茶');
    expect(await page.inputValue('#interval')).toBe('15');
    expect(await page.textContent('#ivTxt')).toBe('10');
    expect(await page.isChecked('#strict')).toBe(false);
    expect(await page.textContent('#dismissHint')).toBe(
      '真的離開電腦到建議休息長度，牠會睡在你的游標上，你回來時打個哈欠才走。');
    // A change from elsewhere is not this page's save.
    expect(await page.textContent('#saved')).toBe('');

    // The next save merges over the record the host sent.
    await page.click('#size button[data-v="m"]');
    await expect.poll(() => commands(page, 'save_settings')).toHaveLength(1);
    expect((await commands(page, 'save_settings'))[0].args).toEqual({ settings: { ...changed, size: 'm' } });
  });

  it('shows nothing and keeps the record when a save fails', async () => {
    const page = await openInHost({ failures: { save_settings: 'Permission denied' } }, { clock: true });
    await page.click('#size button[data-v="l"]');
    await expect.poll(() => commands(page, 'save_settings')).toHaveLength(1);
    await page.clock.runFor(100);
    expect(await page.textContent('#saved')).toBe('');
    expect(await pressed(page, 'size')).toEqual(['s']);

    await page.click('#strict');
    await expect.poll(() => commands(page, 'save_settings')).toHaveLength(2);
    await expect.poll(() => page.isChecked('#strict')).toBe(true);

    // The next save sends the old record with only the new change.
    await setBridgeReply(page, 'save_settings', { value: { ...hostRecord, sound: 'off' } });
    await page.click('#sound button[data-v="off"]');
    await expect.poll(() => commands(page, 'save_settings')).toHaveLength(3);
    expect((await commands(page, 'save_settings'))[2].args).toEqual({ settings: { ...hostRecord, sound: 'off' } });
  });

  // The host answers each save 150 ms late, so the second change is made before the first is saved.
  it.each<[string, string, (page: Page) => Promise<void>, Array<Partial<typeof hostRecord>>]>([
    ['keeps a name typed just before a species switch', '咪咪', async (page) => {
      await page.fill('#name', '小黑');
      // Leaving the field for the species button commits the name first.
      await page.click('#species button[data-v="dog"]');
    }, [{ name: '小黑' }, { name: '小黑', species: 'dog' }]],
    ['fills a name emptied just after a species switch with the new species\' default', '阿橘', async (page) => {
      await page.click('#species button[data-v="dog"]');
      await page.fill('#name', '');
      await page.press('#name', 'Enter');
    }, [{ species: 'dog' }, { species: 'dog', name: '奶茶' }]],
  ])('%s while the host is slow to answer', async (_label, name, act, saves) => {
    const record = { ...hostRecord, name };
    const page = await openInHost(
      { replies: { get_settings: record } },
      { clock: true, init: slowHost('save_settings', 150) },
    );
    await act(page);
    await runUntilCalls(page, 'save_settings', saves.length, 150);
    await page.clock.runFor(150);
    expect((await commands(page, 'save_settings')).map((c) => c.args))
      .toEqual(saves.map((change) => ({ settings: { ...record, ...change } })));
    await expect.poll(() => page.inputValue('#name')).toBe(saves.at(-1)!.name);
    expect(await pressed(page, 'species')).toEqual(['dog']);
  });

  it('saves nothing until the host\'s record is read, says so, and reads again, less and less often', async () => {
    const page = await openInHost(
      { failures: { get_settings: 'no answer to get_settings' } },
      { clock: true, filled: false },
    );
    await expect.poll(() => page.isVisible('#unread')).toBe(true);
    expect(await page.textContent('#unread')).toBe('暫時讀不到你的設定，讀到之前先不能修改。正在重新讀取…');
    expect(await page.getAttribute('#unread', 'role')).toBe('alert');
    // No defaults pass for the user's settings, and no control that changes them can be used.
    expect(await pressed(page, 'species')).toEqual([]);
    expect(await page.inputValue('#name')).toBe('');
    expect(await page.textContent('#dismissHint')).toBe('');
    for (const sel of ['#species button[data-v="dog"]', '#name', '#interval', '.chip[data-iv="25"]',
      '#breakMin button[data-v="10"]', '#strict', '#autoQuiet']) {
      expect(await page.isDisabled(sel), sel).toBe(true);
    }
    for (const sel of ['#now', '#quit', '#autostart']) expect(await page.isDisabled(sel), sel).toBe(false);

    // Not even a change that gets past the locked controls is saved.
    await page.evaluate(() => {
      for (const sel of ['#size button[data-v="l"]', '.chip[data-iv="25"]', '#strict']) {
        document.querySelector(sel)!.dispatchEvent(new MouseEvent('click', { bubbles: true }));
      }
      const name = document.querySelector('#name') as HTMLInputElement;
      name.value = '小黑';
      name.dispatchEvent(new Event('change', { bubbles: true }));
      document.querySelector('#interval')!.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await page.clock.runFor(100);
    expect(await commands(page, 'save_settings')).toEqual([]);
    expect(await page.textContent('#saved')).toBe('');

    // It keeps trying, at first within seconds, then no more often than every 10 s.
    const reads = async () => (await commands(page, 'get_settings')).length;
    const first = await reads();
    await page.clock.runFor(60_000);
    const second = await reads();
    expect(second - first).toBeGreaterThanOrEqual(5);
    expect(second - first).toBeLessThanOrEqual(9);
    await page.clock.runFor(60_000);
    expect(await reads() - second).toBeGreaterThanOrEqual(2);
    expect(await reads() - second).toBeLessThanOrEqual(6);
    expect(await commands(page, 'save_settings')).toEqual([]);
    expect(await page.isVisible('#unread')).toBe(true);

    // The host answers again: the page fills in, unlocks and stops reading.
    await setBridgeReply(page, 'get_settings', { value: hostRecord });
    await page.clock.runFor(10_000);
    await expect.poll(() => page.inputValue('#name')).toBe('阿橘');
    expect(await page.isVisible('#unread')).toBe(false);
    expect(await pressed(page, 'species')).toEqual(['cat']);
    expect(await page.isDisabled('#species button[data-v="dog"]')).toBe(false);
    const settledReads = await reads();
    await page.clock.runFor(120_000);
    expect(await reads()).toBe(settledReads);

    await page.click('#size button[data-v="l"]');
    await expect.poll(() => commands(page, 'save_settings')).toHaveLength(1);
    expect((await commands(page, 'save_settings'))[0].args).toEqual({ settings: { ...hostRecord, size: 'l' } });
    await expect.poll(() => page.textContent('#saved')).toBe('已儲存');
  });

  it('takes a record the host sends before any read has succeeded, and stops reading', async () => {
    const page = await openInHost({ replies: { get_settings: null } }, { clock: true, filled: false });
    await expect.poll(() => page.isVisible('#unread')).toBe(true);
    const changed = { ...hostRecord, species: 'dog', name: '奶茶', size: 'l' };
    await hostEmit(page, 'settings-changed', changed);
    expect(await page.isVisible('#unread')).toBe(false);
    expect(await page.inputValue('#name')).toBe('奶茶');
    expect(await pressed(page, 'size')).toEqual(['l']);
    const reads = (await commands(page, 'get_settings')).length;
    await page.clock.runFor(60_000);
    expect(await commands(page, 'get_settings')).toHaveLength(reads);

    await page.click('#strict');
    await expect.poll(() => commands(page, 'save_settings')).toHaveLength(1);
    expect((await commands(page, 'save_settings'))[0].args).toEqual({ settings: { ...changed, strict: false } });
  });

  it('remind now emits "tray-action" app-wide, which this page hears too', async () => {
    const page = await openInHost();
    await page.evaluate(() => {
      const w = window as unknown as {
        __heard: unknown[];
        __TABBYNAP__: { listen(n: string, h: (e: { payload: unknown }) => void): () => void };
      };
      w.__heard = [];
      w.__TABBYNAP__.listen('tray-action', (e) => w.__heard.push(e.payload));
    });
    await page.click('#now');
    await expect.poll(() => commands(page, 'event.emit')).toEqual([
      { cmd: 'event.emit', args: { event: 'tray-action', payload: 'remind-now' } },
    ]);
    await expect.poll(() => page.evaluate(() => (window as unknown as { __heard: unknown[] }).__heard))
      .toEqual(['remind-now']);
  });

  it('quit calls quit_app without arguments', async () => {
    const page = await openInHost();
    await page.click('#quit');
    await expect.poll(() => commands(page, 'quit_app')).toEqual([{ cmd: 'quit_app', args: {} }]);
  });

  it('is the desktop layout even with a phone user agent', async () => {
    const page = await openInHost({}, { userAgent: phoneUserAgent });
    expect(await page.evaluate(() => document.body.classList.contains('mobile'))).toBe(false);
    for (const sel of ['#timing', '#autoQuiet', '#strict', '#autostart', '#pause', '#quit']) {
      expect(await page.isVisible(sel), sel).toBe(true);
    }
    expect(await page.isVisible('#back')).toBe(false);
  });

  it('takes the phone layout when asked with m', async () => {
    const page = await openInHost({}, { query: '?m' });
    expect(await page.evaluate(() => document.body.classList.contains('mobile'))).toBe(true);
    expect(await page.isVisible('#quit')).toBe(false);
    expect(await page.isVisible('#pause')).toBe(false);
  });
});

describe('pause and quit where no tray shows them', () => {
  const noTrayNote = '這個桌面沒有系統匣，看不到喵歇站的圖示：暫停和結束都在這裡。關掉這個視窗後，從應用程式選單再開一次喵歇站，就會回到這裡。';

  /** The pause control's state as a person and a screen reader get it. */
  const pauseControl = async (page: Page) => ({
    text: (await page.textContent('#pause'))?.trim(),
    pressed: await page.getAttribute('#pause', 'aria-pressed'),
  });
  const running = { text: '暫停提醒', pressed: 'false' };
  const paused = { text: '暫停提醒', pressed: 'true' };

  it.each<[string, FakeBridgeOptions, boolean, typeof running]>([
    ['no tray host', { replies: { 'tray.status': { paused: false, shown: false } } }, true, running],
    ['no tray host, paused', { replies: { 'tray.status': { paused: true, shown: false } } }, true, paused],
    ['a tray host', { replies: { 'tray.status': { paused: true, shown: true } } }, false, paused],
    ['a tray host not seen yet', { replies: { 'tray.status': { paused: false, shown: null } } }, false, running],
    ['a host that cannot say', { failures: { 'tray.status': 'operation not available' } }, false, running],
  ])('with %s: the note shows only when no tray host is there, and pause and quit always', async (_, bridge, note, pause) => {
    const page = await openInHost(bridge);
    await expect.poll(async () => (await commands(page, 'tray.status')).length).toBe(1);
    expect(await commands(page, 'tray.status')).toEqual([{ cmd: 'tray.status', args: {} }]);
    await expect.poll(() => pauseControl(page)).toEqual(pause);
    expect(await page.isVisible('#noTray')).toBe(note);
    if (note) expect(await page.textContent('#noTray')).toBe(noTrayNote);
    expect(await page.isVisible('#pause')).toBe(true);
    expect(await page.isVisible('#quit')).toBe(true);
    expect(await listenerCount(page, 'tray-status')).toBe(1);
  });

  it('follows the host\'s "tray-status": the pause the pet page reported and a tray host coming or going', async () => {
    const page = await openInHost({ replies: { 'tray.status': { paused: false, shown: false } } });
    await expect.poll(() => page.isVisible('#noTray')).toBe(true);
    await hostEmit(page, 'tray-status', { paused: true, shown: false });
    await expect.poll(() => pauseControl(page)).toEqual(paused);
    await hostEmit(page, 'tray-status', { paused: true, shown: true });
    await expect.poll(() => page.isVisible('#noTray')).toBe(false);
    expect(await pauseControl(page)).toEqual(paused);
    await hostEmit(page, 'tray-status', { paused: false, shown: false });
    await expect.poll(() => pauseControl(page)).toEqual(running);
    expect(await page.isVisible('#noTray')).toBe(true);
    // Anything else on the event is not a status and changes nothing.
    for (const junk of [null, 'paused', { paused: 'yes', shown: 1 }]) await hostEmit(page, 'tray-status', junk);
    expect(await pauseControl(page)).toEqual(running);
    expect(await page.isVisible('#noTray')).toBe(true);
  });

  it('pause sends "tray-action" with "toggle-pause" app-wide as the tray does, shows it at once, then what the host says', async () => {
    const page = await openInHost({ replies: { 'tray.status': { paused: false, shown: false } } }, { clock: true });
    await expect.poll(() => pauseControl(page)).toEqual(running);
    await page.click('#pause');
    await expect.poll(() => commands(page, 'event.emit')).toEqual([
      { cmd: 'event.emit', args: { event: 'tray-action', payload: 'toggle-pause' } },
    ]);
    expect(await pauseControl(page)).toEqual(paused);
    // No pet page acted on it here: the host still says running, and the control comes back
    // to that once the pet page has had its turn to report.
    await runUntilCalls(page, 'tray.status', 2, 500);
    await expect.poll(() => pauseControl(page)).toEqual(running);

    await setBridgeReply(page, 'tray.status', { value: { paused: true, shown: false } });
    await page.click('#pause');
    await runUntilCalls(page, 'tray.status', 3, 500);
    await expect.poll(() => pauseControl(page)).toEqual(paused);
    expect((await commands(page, 'event.emit')).map((c) => c.args)).toEqual([
      { event: 'tray-action', payload: 'toggle-pause' },
      { event: 'tray-action', payload: 'toggle-pause' },
    ]);
  });
});

describe('where updates come from', () => {
  it.each<[string, FakeBridgeOptions, boolean]>([
    ['a package manager\'s copy', { replies: { 'app.bundle_type': 'deb' } }, true],
    ['a copy that updates itself', { replies: { 'app.bundle_type': 'tarball' } }, false],
    ['a host that cannot say', { failures: { 'app.bundle_type': 'operation not available' } }, false],
  ])('says updates come with the system only for %s', async (_label, bridge, said) => {
    const page = await openInHost(bridge);
    await expect.poll(async () => (await bridgeCalls(page)).some((c) => c.cmd === 'app.bundle_type')).toBe(true);
    await expect.poll(() => page.isVisible('#systemUpdates')).toBe(said);
  });
});

describe('start at login inside the desktop host', () => {
  it.each<[string, FakeBridgeOptions, boolean]>([
    ['enabled', { replies: { 'autostart.is_enabled': true } }, true],
    ['disabled', { replies: { 'autostart.is_enabled': false } }, false],
    ['a failed query', { failures: { 'autostart.is_enabled': 'no home folder' } }, false],
  ])('shows the launcher\'s state at load: %s', async (_label, bridge, ticked) => {
    const page = await openInHost(bridge);
    expect(await page.isChecked('#autostart')).toBe(ticked);
  });

  it('enables, then shows what the launcher reports', async () => {
    const page = await openInHost();
    await setBridgeReply(page, 'autostart.is_enabled', { value: true });
    await page.click('#autostart');
    await expect.poll(() => commands(page, 'autostart.')).toEqual([
      { cmd: 'autostart.is_enabled', args: {} },
      { cmd: 'autostart.enable', args: {} },
      { cmd: 'autostart.is_enabled', args: {} },
    ]);
    expect(await page.isChecked('#autostart')).toBe(true);

    await setBridgeReply(page, 'autostart.is_enabled', { value: false });
    await page.click('#autostart');
    await expect.poll(async () => (await commands(page, 'autostart.')).map((c) => c.cmd)).toEqual([
      'autostart.is_enabled', 'autostart.enable', 'autostart.is_enabled', 'autostart.disable',
      'autostart.is_enabled',
    ]);
    expect(await page.isChecked('#autostart')).toBe(false);
    // Start at login is not a setting.
    expect(await commands(page, 'save_settings')).toEqual([]);
  });

  it('handles a refused enable silently and shows the launcher\'s answer', async () => {
    const page = await openInHost({ failures: { 'autostart.enable': 'not allowed: autostart.enable' } });
    await page.click('#autostart');
    await expect.poll(async () => (await commands(page, 'autostart.')).map((c) => c.cmd)).toEqual([
      'autostart.is_enabled', 'autostart.enable', 'autostart.is_enabled',
    ]);
    await expect.poll(() => page.isChecked('#autostart')).toBe(false);
    expect(await page.textContent('#saved')).toBe('');
  });

  it('keeps the ticked box when the query after the change fails', async () => {
    const page = await openInHost();
    await setBridgeReply(page, 'autostart.is_enabled', { failure: 'gone' });
    await page.click('#autostart');
    await expect.poll(async () => (await commands(page, 'autostart.')).length).toBe(3);
    expect(await page.isChecked('#autostart')).toBe(true);
  });
});

describe('the rest history inside the desktop host', () => {
  const day = (offset: number) => {
    const d = new Date();
    d.setDate(d.getDate() + offset);
    return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
  };
  const today = day(0);
  const yesterday = day(-1);
  const record = (days: Record<string, number>) => JSON.stringify({ date: today, count: days[today] ?? 0, days, seen: today });
  /** The counts over the chart's bars, oldest first; a day without rests has none. */
  const bars = (page: Page) => page.locator('#restChart g.day .count').allTextContents();
  /** What an earlier version's pet page left in this origin's storage, until it was handed over. */
  const olderPage = `if (localStorage.getItem('tabbynap.rests.handedOver') === null)
    localStorage.setItem('tabbynap.rests', ${JSON.stringify(record({ [yesterday]: 3, [today]: 1 }))});`;

  it('takes the brain\'s count from the host, hands an older page history over once, and follows new rests', async () => {
    const page = await openInHost({ replies: { 'storage.get': record({ [today]: 2 }) } }, { init: olderPage });
    await expect.poll(async () => (await bars(page)).slice(-2)).toEqual(['3', '3']);
    const handed = await commands(page, 'storage.set');
    expect(handed.length).toBe(1);
    expect(handed[0].args).toMatchObject({ key: 'tabbynap.rests' });
    expect(JSON.parse((handed[0].args as { value: string }).value).days).toEqual({ [yesterday]: 3, [today]: 3 });

    // A rest the brain counts now shows at once; nothing is handed over a second time.
    await setBridgeReply(page, 'storage.get', { value: record({ [yesterday]: 3, [today]: 4 }) });
    await hostEmit(page, 'storage-changed', { key: 'tabbynap.rests' });
    await expect.poll(async () => (await bars(page)).slice(-2)).toEqual(['3', '4']);
    // Opened again (the fake host answers as at first: today's 2 only), the page shows the host's
    // history as it is and hands nothing over again.
    await page.reload();
    await expect.poll(() => bars(page)).toEqual(['2']);
    expect((await commands(page, 'storage.set')).length).toBe(0);
  });

  it('shows no count until the host answers, not the page\'s own copy from the last time it was open', async () => {
    // The page's copy says 1; the brain has counted a second rest since.
    const lastTime = `if (localStorage.getItem('tabbynap.rests.handedOver') === null) {
      localStorage.setItem('tabbynap.rests', ${JSON.stringify(record({ [today]: 1 }))});
      localStorage.setItem('tabbynap.rests.handedOver', '1');
    }`;
    const page = await openInHost(
      { replies: { 'storage.get': record({ [today]: 2 }) }, held: ['storage.get'] },
      { init: lastTime, started: false },
    );
    await expect.poll(async () => (await commands(page, 'storage.get')).length).toBe(1);
    expect(await page.textContent('#rests')).toBe('');
    await releaseHeld(page, 'storage.get');
    await expect.poll(() => page.textContent('#rests')).toBe('2');
  });

  it('with nothing in the host yet, the older history goes over as it was', async () => {
    const page = await openInHost({}, { init: olderPage });
    await expect.poll(async () => (await bars(page)).slice(-2)).toEqual(['3', '1']);
    expect(JSON.parse(((await commands(page, 'storage.set'))[0].args as { value: string }).value).days)
      .toEqual({ [yesterday]: 3, [today]: 1 });
  });
});
