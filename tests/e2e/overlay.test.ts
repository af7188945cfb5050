// The pet window's page in Chromium: as a preview in a desktop browser, on a phone, and as
// the desktop host sees it through a recording stand-in for the host bridge. Page time is
// driven by the test clock, never waited for.
import { createHash } from 'node:crypto';
import type { BrowserContext, Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import {
  bridgeCalls,
  contentPolicy,
  hostEmit,
  listenerCount,
  phoneUserAgent,
  releaseHeld,
  screenshot,
  setBridgeReply,
  useBrowserRig,
  useFakeBridge,
  type BridgeCall,
} from './support';

const rig = useBrowserRig();

const defaults = {
  species: 'cat', name: '咪咪', intervalMin: 30, breakMin: 3, timing: 'active', dismiss: 'feed',
  size: 'm', activity: 'normal', sound: 'remind', autoQuiet: true, strict: false,
};
type Record_ = typeof defaults;

const VIEW = { width: 1280, height: 720 };

interface Display {
  name: string;
  scaleFactor: number;
  position: { x: number; y: number };
  size: { width: number; height: number };
  workArea: { position: { x: number; y: number }; size: { width: number; height: number } };
}

/** A display whose work area is the viewport, `top` px under a menu bar. */
function display(name: string, x: number, top = 0): Display {
  return {
    name,
    scaleFactor: 1,
    position: { x, y: 0 },
    size: { width: VIEW.width, height: VIEW.height + top },
    workArea: { position: { x, y: top }, size: { ...VIEW } },
  };
}

// The host adds the hash of each page's inline script to the policy; so does this route.
async function withPageHashes(context: BrowserContext): Promise<void> {
  await context.route((url) => url.pathname.endsWith('.html'), async (route) => {
    const response = await route.fetch();
    const body = await response.text();
    const hashes: string[] = [];
    const re = /<script\b([^>]*)>([\s\S]*?)<\/script\s*>/gi;
    for (let m; (m = re.exec(body)); ) {
      if (!/\bsrc\s*=/i.test(m[1])) {
        hashes.push(`'sha256-${createHash('sha256').update(m[2]).digest('base64')}'`);
      }
    }
    const headers = { ...response.headers() };
    if (hashes.length) headers['content-security-policy'] = `${contentPolicy}; script-src 'self' ${hashes.join(' ')}`;
    await route.fulfill({ response, body, headers });
  });
}

/** Page time stands still from before the page loads until the test runs it. */
async function freezeClock(page: Page): Promise<void> {
  const start = new Date('2026-12-16T10:00:00');
  await page.clock.install({ time: start });
  await page.clock.pauseAt(new Date(start.getTime() + 60_000));
}

interface OpenOptions {
  query?: string;
  /** Inside the fake desktop host, with these command replies. */
  host?: Record<string, unknown>;
  /** Settings: stored in the browser, or answered by the fake host. */
  settings?: Partial<Record_>;
  userAgent?: string;
  colorScheme?: 'light' | 'dark';
  /** Host commands left unanswered until the test releases them; the page is not awaited. */
  held?: string[];
}

async function open(opts: OpenOptions = {}): Promise<Page> {
  const context = rig.track(
    await rig.browser.newContext({
      viewport: VIEW,
      userAgent: opts.userAgent,
      colorScheme: opts.colorScheme ?? 'light',
    }),
  );
  await withPageHashes(context);
  const settings = { ...defaults, ...opts.settings };
  if (opts.host) {
    await useFakeBridge(context, {
      replies: {
        get_settings: settings,
        system_status: { idleSecs: 0, fullscreen: false, inCall: false },
        'window.cursor_position': { x: 100, y: 100 },
        'window.display_at': display('A', 0),
        'window.primary_display': display('A', 0),
        ...opts.host,
      },
      held: opts.held,
    });
  } else if (opts.settings) {
    await context.addInitScript((s) => localStorage.setItem('tabbynap.settings', s), JSON.stringify(settings));
  }
  const page = await context.newPage();
  rig.watch(page);
  await freezeClock(page);
  await page.goto(rig.server.url(`/index.html${opts.query ?? ''}`));
  if (new URL(page.url()).pathname === '/index.html' && !opts.held) {
    // Started: the first tick has set the title.
    await expect.poll(() => page.title()).toMatch(/^喵歇站 · /);
  }
  return page;
}

interface PetView {
  mode: string;
  state: string;
  x: number;
  y: number;
  scale: number;
  anchor: { x: number; y: number } | null;
  pointer: { x: number | null; y: number | null };
  left: number;
  snoozes: number;
  pending: boolean;
  W: number;
}

function pet(page: Page): Promise<PetView> {
  return page.evaluate(() => {
    const t = window.tabbynap!;
    const p = t.brain.pet;
    return {
      mode: t.brain.mode, state: p.state, x: p.x, y: p.y, scale: p.scale, anchor: t.brain.anchor,
      pointer: { ...t.brain.pointer }, left: t.timer.left, snoozes: t.timer.snoozes,
      pending: t.timer.pending, W: t.brain.W,
    };
  });
}

/** Runs page time in steps until `test` holds of the pet; fails after `limitMs`. */
async function runUntil(page: Page, test: (p: PetView) => boolean, limitMs = 20_000, stepMs = 100): Promise<PetView> {
  for (let t = 0; t <= limitMs; t += stepMs) {
    const view = await pet(page);
    if (test(view)) return view;
    await page.clock.runFor(stepMs);
  }
  throw new Error(`not reached in ${limitMs} ms: ${JSON.stringify(await pet(page))}`);
}

const grabbing = (p: PetView) => p.state === 'grab';

async function cardBox(page: Page): Promise<{ x: number; y: number; width: number; height: number } | null> {
  return (await page.locator('#card').isVisible()) ? page.locator('#card').boundingBox() : null;
}

async function visibleControls(page: Page): Promise<string[]> {
  const ids = ['bag', 'hold', 'awayNote', 'later'];
  const shown: string[] = [];
  for (const id of ids) if (await page.locator(`#${id}`).isVisible()) shown.push(id);
  return shown;
}

const calls = async (page: Page, cmd: string): Promise<BridgeCall[]> =>
  (await bridgeCalls(page)).filter((c) => c.cmd === cmd);

const restCount = (page: Page) =>
  page.evaluate(() => JSON.parse(localStorage.getItem('tabbynap.rests') ?? '{"count":0}').count as number);

// ---------------------------------------------------------------------------------------

describe('overlay page in a desktop browser', () => {
  it('shows the preview and follows the mouse from page events', async () => {
    const page = await open();
    expect(await page.evaluate(() => document.body.className)).toBe('preview');
    expect(await page.evaluate(() => getComputedStyle(document.body).backgroundImage))
      .toBe('linear-gradient(160deg, rgb(159, 195, 214), rgb(215, 230, 200))');
    expect(await page.locator('html').getAttribute('lang')).toBe('zh-Hant');
    expect(await page.locator('#card').isVisible()).toBe(false);
    expect(await page.textContent('#cardName')).toBe('咪咪');

    // Asleep at 78 % of the width, on the floor; the canvas backed at device resolution.
    const start = await pet(page);
    expect(start.state).toBe('sleep');
    expect(start.x).toBeCloseTo(0.78 * VIEW.width, 5);
    expect(await page.evaluate(() => {
      const c = document.getElementById('pets') as HTMLCanvasElement;
      return [c.width, c.height];
    })).toEqual([VIEW.width, VIEW.height]);

    await page.mouse.move(321, 222);
    expect((await pet(page)).pointer).toEqual({ x: 321, y: 222 });

    await page.clock.runFor(3000);
    expect(await page.title()).toBe('喵歇站 · 29:57');
    await screenshot(page, 'overlay-preview-asleep');
  });

  it('draws a resting pet ten times a second, without a frame loop in between', async () => {
    const page = await open();
    // Counts canvas clears and frame requests from here on.
    await page.evaluate(() => {
      const w = window as unknown as { frames_: number; clears: number };
      w.frames_ = 0;
      w.clears = 0;
      const raf = window.requestAnimationFrame.bind(window);
      window.requestAnimationFrame = (cb) => {
        w.frames_ += 1;
        return raf(cb);
      };
      const clear = CanvasRenderingContext2D.prototype.clearRect;
      CanvasRenderingContext2D.prototype.clearRect = function (...args) {
        w.clears += 1;
        return clear.apply(this, args);
      };
    });
    const count = async (ms: number) => {
      await page.evaluate(() => Object.assign(window, { frames_: 0, clears: 0 }));
      await page.clock.runFor(ms);
      return page.evaluate(() => {
        const w = window as unknown as { frames_: number; clears: number };
        return { frames: w.frames_, clears: w.clears };
      });
    };
    const resting = await count(2000);
    expect((await pet(page)).state).toBe('sleep');
    expect(resting.frames).toBeLessThanOrEqual(20);
    expect(resting.clears).toBeLessThanOrEqual(20);
    expect(resting.clears).toBeGreaterThanOrEqual(15);

    await page.evaluate(() => window.tabbynap!.remindNow());
    const busy = await count(1000);
    expect(busy.frames).toBeGreaterThan(50);
  });

  it.each([
    ['10', 100],
    ['2.5', 25],
    ['0.5', 10],
    ['0', 10],
    ['abc', 10],
    ['', 10],
  ])('counts down with speed=%s', async (speed, seconds) => {
    const page = await open({ query: `?speed=${speed}` });
    const before = (await pet(page)).left;
    await page.clock.runFor(10_000);
    expect(before - (await pet(page)).left).toBeCloseTo(seconds, 0);
  });

  it('starts a reminder 0.8 s after start with remind in the address', async () => {
    const page = await open({ query: '?remind' });
    await page.clock.runFor(600);
    expect((await pet(page)).mode).toBe('free');
    await page.clock.runFor(300);
    expect((await pet(page)).mode).toBe('remind');
  });

  it('runs the stored interval in full on the first countdown', async () => {
    const page = await open({ settings: { intervalMin: 45 } });
    expect((await pet(page)).left).toBeGreaterThan(44 * 60);
  });

  it('walks a reminder through approach, grab, card and a fed kibble', async () => {
    const page = await open({ query: '?remind' });
    await page.mouse.move(700, 300);
    await page.clock.runFor(900);
    expect((await pet(page)).state).toBe('approach');

    const held = await runUntil(page, grabbing);
    await page.clock.runFor(1000);
    expect(await page.title()).toBe('喵歇站 · 休息時間');
    const box = (await cardBox(page))!;
    expect(box).not.toBeNull();
    // Beside the paw, on the far side from the pet.
    const a = held.anchor!;
    expect(held.x).toBeGreaterThan(a.x);
    expect(box.x + box.width).toBeCloseTo(a.x - 70, 0);
    expect(box.width).toBe(288);
    expect(await visibleControls(page)).toEqual(['bag', 'later']);
    await screenshot(page, 'overlay-preview-card');

    // Drag a kibble from the bag to the pet's mouth.
    const bag = (await page.locator('#bag').boundingBox())!;
    await page.mouse.move(bag.x + 20, bag.y + bag.height / 2);
    await page.mouse.down();
    const now = await pet(page);
    const mouth = { x: now.x, y: now.y - 20 * now.scale };
    await page.mouse.move(mouth.x, mouth.y, { steps: 5 });
    expect(await page.locator('.kibble').count()).toBe(1);
    await page.mouse.up();
    expect(await page.locator('.kibble').count()).toBe(0);
    const fed = await pet(page);
    expect(fed.state).toBe('eat');
    expect(await page.locator('#card').isVisible()).toBe(false);
    expect(await restCount(page)).toBe(1);

    // Home again: the timer starts a fresh cycle.
    const home = await runUntil(page, (p) => p.mode === 'free', 30_000, 250);
    expect(home.left).toBeGreaterThan(29 * 60);
  });

  it('lets a missed kibble sink away and keeps the pet holding on', async () => {
    const page = await open({ query: '?remind' });
    await page.mouse.move(300, 300);
    await runUntil(page, grabbing);
    const bag = (await page.locator('#bag').boundingBox())!;
    await page.mouse.move(bag.x + 20, bag.y + bag.height / 2);
    await page.mouse.down();
    await page.mouse.move(VIEW.width - 20, 20, { steps: 3 });
    await page.mouse.up();
    expect(await page.locator('.kibble.miss').count()).toBe(1);
    await page.clock.runFor(500);
    expect(await page.locator('.kibble').count()).toBe(0);
    expect((await pet(page)).mode).toBe('remind');
  });

  it('rests with a two-second hold of the button', async () => {
    const page = await open({ query: '?remind', settings: { dismiss: 'key' } });
    await page.mouse.move(300, 300);
    await runUntil(page, grabbing);
    expect(await visibleControls(page)).toEqual(['hold', 'later']);
    const hold = (await page.locator('#hold').boundingBox())!;
    await page.mouse.move(hold.x + hold.width / 2, hold.y + hold.height / 2);
    await page.mouse.down();
    await page.clock.runFor(1000);
    // The bar fills by one transition to full, run by the browser (not on the page clock that
    // this test drives), so the test reads what the transition was told.
    const fill = await page.evaluate(() => {
      const bar = document.getElementById('holdFill')!;
      const style = getComputedStyle(bar);
      return [bar.style.transform, style.transitionProperty, style.transitionDuration, style.transformOrigin];
    });
    expect(fill).toEqual(['scaleX(1)', 'transform', '2s', expect.stringMatching(/^0px /)]);
    expect((await pet(page)).state).toBe('grab');
    await page.clock.runFor(1100);
    expect((await pet(page)).state).toBe('pat');
    await page.mouse.up();
    expect(await page.locator('#card').isVisible()).toBe(false);
    expect(await restCount(page)).toBe(1);
  });

  it('rests with Space held for two seconds; repeats do not restart it', async () => {
    const page = await open({ query: '?remind', settings: { dismiss: 'key' } });
    await runUntil(page, grabbing);
    await page.keyboard.down('Space');
    await page.clock.runFor(1500);
    // Auto-repeat arrives while the key stays down.
    await page.keyboard.down('Space');
    await page.clock.runFor(600);
    expect((await pet(page)).state).toBe('pat');
    await page.keyboard.up('Space');
  });

  it.each(['feed', 'away'])('ignores Space while dismiss is %s', async (dismiss) => {
    const page = await open({ query: '?remind', settings: { dismiss } });
    await page.mouse.move(500, 300);
    await runUntil(page, grabbing);
    await page.keyboard.down('Space');
    await page.clock.runFor(2500);
    await page.keyboard.up('Space');
    const after = await pet(page);
    expect(after.mode).toBe('remind');
    expect(['grab', 'regrab']).toContain(after.state);
  });

  it('shows the controls the dismiss setting allows', async () => {
    const page = await open({
      query: '?remind',
      settings: { dismiss: 'any', breakMin: 5, name: '小橘' },
      colorScheme: 'dark',
    });
    await page.mouse.move(700, 300);
    await runUntil(page, grabbing);
    expect(await page.evaluate(() => getComputedStyle(document.getElementById('card')!).backgroundColor))
      .toBe('rgb(29, 37, 44)');
    await screenshot(page, 'overlay-preview-card-dark');
    expect(await visibleControls(page)).toEqual(['bag', 'hold', 'awayNote', 'later']);
    expect(await page.textContent('#awayNote')).toBe('離開電腦 5 分鐘，牠就會在游標上睡著。');
    expect(await page.textContent('#card h2')).toBe('小橘在等你休息');
  });

  it('snoozes twice, then hides the later button', async () => {
    const page = await open({ query: '?remind&speed=10' });
    await page.mouse.move(400, 300);
    for (const round of [1, 2]) {
      await runUntil(page, grabbing, 40_000, 500);
      expect(await page.locator('#later').isVisible(), `round ${round}`).toBe(true);
      await page.click('#later');
      const snoozed = await pet(page);
      expect(snoozed.state).toBe('snooze');
      expect(snoozed.snoozes).toBe(round);
      expect(snoozed.left).toBe(300);
      expect(await page.locator('#card').isVisible()).toBe(false);
      await page.clock.runFor(1000);
      expect(await page.title()).toMatch(/^喵歇站 · 04:[45]\d$/);
    }
    // Five minutes at speed 10: half a minute later the chase starts again.
    const back = await runUntil(page, grabbing, 40_000, 500);
    expect(back.snoozes).toBe(2);
    expect(await visibleControls(page)).toEqual(['bag']);
  });

  it('re-places the card when the paw wanders far from it, not during a hold', async () => {
    const page = await open({ query: '?remind', settings: { dismiss: 'key' } });
    await page.mouse.move(300, 300);
    await runUntil(page, grabbing);
    const first = (await cardBox(page))!;
    await page.mouse.move(1100, 250);
    await runUntil(page, (p) => grabbing(p) && p.anchor!.x > 900);
    await page.clock.runFor(100);
    const moved = (await cardBox(page))!;
    expect(Math.abs(moved.x - first.x)).toBeGreaterThan(300);
    // Never closer than 12 px to an edge.
    expect(moved.x).toBeGreaterThanOrEqual(12);
    expect(moved.x + moved.width).toBeLessThanOrEqual(VIEW.width - 12);
  });

  it('pats the pet on a click and carries it on a drag', async () => {
    const page = await open();
    const p = await pet(page);
    await page.mouse.click(p.x, p.y - 15 * p.scale);
    expect(await page.evaluate(() => window.tabbynap!.brain.pet.bubble)).toBe('…');

    await page.clock.runFor(1500);
    await page.mouse.move(p.x, p.y - 15 * p.scale);
    await page.mouse.down();
    await page.mouse.move(p.x - 200, p.y - 250, { steps: 4 });
    expect((await pet(page)).state).toBe('held');
    await page.mouse.up();
    expect((await pet(page)).state).toBe('fall');
    await runUntil(page, (v) => v.state !== 'fall', 2000);
  });
});

describe('overlay page on a phone', () => {
  it('leaves for the phone page without a history entry', async () => {
    const page = await open({ userAgent: phoneUserAgent });
    await expect.poll(() => new URL(page.url()).pathname).toBe('/mobile.html');
    // The page replaced itself: one step back is the blank page the tab started on.
    await page.goBack();
    expect(page.url()).toBe('about:blank');
  });
});

// ---------------------------------------------------------------------------------------

describe('overlay page inside the desktop host', () => {
  it('fits the window to the display under the pointer, shows it and lets clicks through', async () => {
    const page = await open({ host: {} });
    const order = (await bridgeCalls(page)).map((c) => c.cmd)
      .filter((c) => c.startsWith('window.') && c !== 'window.cursor_position' && c !== 'window.draw_pet');
    expect(order.slice(0, 5)).toEqual([
      'window.display_at', 'window.set_position', 'window.set_size', 'window.show',
      'window.set_ignore_cursor_events',
    ]);
    expect((await calls(page, 'window.display_at'))[0].args).toEqual({ x: 100, y: 100 });
    expect((await calls(page, 'window.set_position'))[0].args).toEqual({ x: 0, y: 0 });
    expect((await calls(page, 'window.set_size'))[0].args).toEqual({ width: 1280, height: 720 });
    expect((await calls(page, 'window.set_ignore_cursor_events'))[0].args).toEqual({ ignore: true });
    expect(await page.evaluate(() => document.body.className)).toBe('');
  });

  it('lays the first nap at 78 % of the fitted work area at once, whatever size the web view has yet', async () => {
    const page = await open({ host: {} });
    expect((await pet(page)).x).toBeCloseTo(0.78 * 1280, 5);
    // The web view takes a new window size late, or (a window the host keeps unmapped while
    // it shows nothing) only when next shown: the page goes by the work area, not by it.
    await page.setViewportSize({ width: 1600, height: 600 });
    await expect.poll(() => page.evaluate(() => innerWidth)).toBe(1600);
    const view = await pet(page);
    expect(view.x).toBeCloseTo(0.78 * 1280, 5);
    expect(await page.evaluate(() => [window.tabbynap!.brain.W, window.tabbynap!.brain.H])).toEqual([1280, 720]);
  });

  it('falls back to the primary display when the pointer cannot be read', async () => {
    const context = rig.track(await rig.browser.newContext({ viewport: VIEW }));
    await withPageHashes(context);
    await useFakeBridge(context, {
      replies: {
        get_settings: defaults,
        system_status: { idleSecs: 0, fullscreen: false, inCall: false },
        'window.primary_display': display('P', 0, 0),
      },
      failures: { 'window.cursor_position': 'no pointer' },
    });
    const page = await context.newPage();
    rig.watch(page);
    await freezeClock(page);
    await page.goto(rig.server.url('/index.html'));
    await expect.poll(async () => (await calls(page, 'window.show')).length).toBe(1);
    expect((await calls(page, 'window.primary_display')).length).toBe(1);
    expect((await calls(page, 'window.set_position'))[0].args).toEqual({ x: 0, y: 0 });
  });

  it('pushes the status to the tray every second, paused from the tray too', async () => {
    const page = await open({ host: {} });
    await page.clock.runFor(3000);
    const pushed = await calls(page, 'set_tray_status');
    expect(pushed.length).toBeGreaterThanOrEqual(4);
    expect(pushed.at(-1)!.args).toEqual({ text: '29:57', paused: false });
    expect((await calls(page, 'system_status')).length).toBe(pushed.length);

    await hostEmit(page, 'tray-action', 'toggle-pause');
    await page.clock.runFor(2000);
    expect((await calls(page, 'set_tray_status')).at(-1)!.args).toEqual({ text: '已暫停', paused: true });
    expect(await page.title()).toBe('喵歇站 · 已暫停');
    const left = (await pet(page)).left;
    await page.clock.runFor(5000);
    expect((await pet(page)).left).toBe(left);

    await hostEmit(page, 'tray-action', 'toggle-pause');
    await page.clock.runFor(1000);
    expect((await calls(page, 'set_tray_status')).at(-1)!.args).toEqual({ text: '29:56', paused: false });
  });

  describe('pauses that end by themselves', () => {
    const MIN = 60_000;
    const lastStatus = async (page: Page) =>
      (await calls(page, 'set_tray_status')).at(-1)!.args as { text: string; paused: boolean };

    /** The page three seconds into its countdown; page time stands at 10:01:03 local. */
    async function counting(): Promise<{ page: Page; left: number }> {
      const page = await open({ host: {} });
      await page.clock.runFor(3000);
      expect(await page.evaluate(() => new Date().toTimeString().slice(0, 8))).toBe('10:01:03');
      expect(await lastStatus(page)).toEqual({ text: '29:57', paused: false });
      return { page, left: (await pet(page)).left };
    }

    it.each([
      // choice, the tray's text, the same a second before the end, page time to the end: a
      // duration ends on the whole minute shown, so chosen at 10:01:03 it runs to 10:32 or 11:02
      ['pause-30m', '已暫停到 10:32', '已暫停到 10:32', 30 * MIN + 56_000],
      ['pause-1h', '已暫停到 11:02', '已暫停到 11:02', 60 * MIN + 56_000],
      ['pause-morning', '已暫停到明天 08:00', '已暫停到 08:00', (21 * 60 + 58) * MIN + 57_000],
    ])('%s: says until when, holds the countdown and resumes it by itself at the end', async (choice, text, lateText, toEndMs) => {
      const { page, left } = await counting();
      await hostEmit(page, 'tray-action', choice);
      await page.clock.runFor(1000);
      expect(await lastStatus(page)).toEqual({ text, paused: true });
      expect(await page.title()).toBe(`喵歇站 · ${text}`);

      // The clock jumps as it does for a machine asleep; just short of the end it still holds.
      await page.clock.fastForward(toEndMs - 3000);
      await page.clock.runFor(1000);
      expect(await lastStatus(page)).toEqual({ text: lateText, paused: true });
      expect((await pet(page)).left).toBe(left);

      await page.clock.runFor(2000);
      const resumed = await lastStatus(page);
      expect(resumed).toMatchObject({ paused: false });
      expect(resumed.text).toMatch(/^29:5[67]$/);
      await page.clock.runFor(1000);
      expect((await pet(page)).left).toBeLessThan(left);
      expect((await pet(page)).left).toBeGreaterThanOrEqual(left - 2);
    });

    it('ends on the first tick after a sleep far past its end, the countdown where it stood', async () => {
      const { page, left } = await counting();
      await hostEmit(page, 'tray-action', 'pause-30m');
      await page.clock.runFor(1000);
      // The one tick due while asleep runs on waking, without page time to run it.
      await page.clock.fastForward(5 * 60 * MIN);
      await expect.poll(() => lastStatus(page)).toEqual({ text: '29:57', paused: false });
      expect(await page.title()).toBe('喵歇站 · 29:57');
      expect((await pet(page)).left).toBe(left);
      await page.clock.runFor(1000);
      expect(await lastStatus(page)).toEqual({ text: '29:56', paused: false });
    });

    it.each([
      ['back an hour', -60 * MIN, '已暫停到 09:32'],
      ['ahead an hour', 60 * MIN, '已暫停到 11:32'],
    ])('lasts its length when the clock is set %s, and shows the end as the clock then reads', async (_what, jump, text) => {
      const { page, left } = await counting();
      await hostEmit(page, 'tray-action', 'pause-30m');
      await page.clock.runFor(1000);
      // Wall time jumps; the time that passes does not.
      await page.clock.setSystemTime((await page.evaluate(() => Date.now())) + jump);
      await page.clock.runFor(1000);
      expect(await lastStatus(page)).toEqual({ text, paused: true });
      // Chosen at 10:01:03 to end at 10:32:00: 30:57 in all, two seconds of it gone.
      await page.clock.fastForward(30 * MIN + 55_000 - 2000);
      await page.clock.runFor(1000);
      expect(await lastStatus(page)).toEqual({ text, paused: true });
      await page.clock.runFor(2000);
      expect(await lastStatus(page)).toMatchObject({ paused: false });
      // The countdown picks up where it stood, a tick into it at most.
      expect((await pet(page)).left).toBeGreaterThanOrEqual(left - 1);
    });

    it('takes a later choice\'s end, the toggle\'s pause too, and resumes from the toggle', async () => {
      const { page } = await counting();
      await hostEmit(page, 'tray-action', 'pause-1h');
      await hostEmit(page, 'tray-action', 'pause-30m');
      await page.clock.runFor(1000);
      expect(await lastStatus(page)).toEqual({ text: '已暫停到 10:32', paused: true });

      // The toggle while a timed pause is on resumes.
      await hostEmit(page, 'tray-action', 'toggle-pause');
      await page.clock.runFor(1000);
      expect(await lastStatus(page)).toEqual({ text: '29:56', paused: false });

      // An open-ended pause becomes a timed one, and that one ends by itself.
      await hostEmit(page, 'tray-action', 'toggle-pause');
      await page.clock.runFor(1000);
      expect(await lastStatus(page)).toEqual({ text: '已暫停', paused: true });
      await hostEmit(page, 'tray-action', 'pause-30m');
      await page.clock.runFor(1000);
      expect(await lastStatus(page)).toEqual({ text: '已暫停到 10:32', paused: true });
      await page.clock.fastForward(31 * MIN);
      await expect.poll(() => lastStatus(page)).toEqual({ text: '29:56', paused: false });
    });

    it('ends a running reminder like the toggle, and remind-now ends the pause', async () => {
      const page = await open({ host: {}, query: '?remind' });
      await runUntil(page, grabbing);
      await hostEmit(page, 'tray-action', 'pause-1h');
      expect(await page.locator('#card').isVisible()).toBe(false);
      await runUntil(page, (p) => p.mode === 'free', 30_000, 250);
      await page.clock.runFor(1000);
      expect(await page.title()).toMatch(/^喵歇站 · 已暫停到 11:0\d$/);

      await hostEmit(page, 'tray-action', 'remind-now');
      expect((await pet(page)).mode).toBe('remind');
      await page.clock.runFor(1000);
      expect(await lastStatus(page)).toEqual({ text: '休息時間', paused: false });
    });
  });

  it('a tray choice made while the page starts outlives the empty record the host kept', async () => {
    const page = await open({ host: { 'run.kept': { nowMs: 0, kept: null } }, held: ['run.kept'] });
    await expect.poll(() => listenerCount(page, 'tray-action')).toBe(1);
    await hostEmit(page, 'tray-action', 'pause-1h');
    await releaseHeld(page, 'run.kept');
    await page.clock.runFor(1000);
    expect((await calls(page, 'set_tray_status')).at(-1)!.args).toEqual({ text: '已暫停到 11:02', paused: true });
  });

  it('keeps the last status when the host cannot tell, and shrugs off a failing tray', async () => {
    const page = await open({ host: {} });
    await setBridgeReply(page, 'system_status', { failure: 'probe down' });
    await setBridgeReply(page, 'set_tray_status', { failure: 'no tray' });
    await page.clock.runFor(2000);
    expect(await page.title()).toBe('喵歇站 · 29:58');
  });

  it('leaves presses on the pet to the host\'s layer: its window stays click-through over the pet', async () => {
    const page = await open({ host: {} });
    const toggles = async () => (await calls(page, 'window.set_ignore_cursor_events')).map((c) => c.args);
    await page.clock.runFor(1000);
    expect(await toggles()).toEqual([{ ignore: true }]);

    const p = await pet(page);
    await setBridgeReply(page, 'window.cursor_position', { value: { x: p.x, y: p.y - 15 * p.scale } });
    await page.clock.runFor(3000);
    expect(await toggles()).toEqual([{ ignore: true }]);
    // The layer takes clicks exactly over the pet: its hit box goes with each picture.
    type Scene = { hit: { x: number; y: number; width: number; height: number } };
    const scene = (await calls(page, 'window.draw_pet')).at(-1)!.args as Scene;
    expect(scene.hit.x).toBeLessThan(p.x);
    expect(scene.hit.x + scene.hit.width).toBeGreaterThan(p.x);
    expect(scene.hit.y + scene.hit.height).toBeGreaterThanOrEqual(p.y);
  });

  it('carries and pats the pet from the presses the host\'s layer sends', async () => {
    const page = await open({ host: {} });
    await page.clock.runFor(500);
    const p = await pet(page);
    const press = (type: string, x: number, y: number) => hostEmit(page, 'pet-pointer', { type, x, y });
    await press('down', p.x, p.y - 20);
    await press('up', p.x, p.y - 20);
    // The sleeping cat murmurs when patted.
    expect(await page.evaluate(() => window.tabbynap!.brain.pet.bubble)).toBe('…');
    await page.clock.runFor(1500);
    await press('down', p.x, p.y - 20);
    await press('move', p.x - 100, p.y - 200);
    expect((await pet(page)).state).toBe('held');
    await press('up', p.x - 100, p.y - 200);
    expect((await pet(page)).state).toBe('fall');
    // A press that starts beside the pet is no press on it.
    await runUntil(page, (v) => v.state !== 'fall', 2000);
    const now = await pet(page);
    await press('down', now.x + 300, now.y - 20);
    await press('move', now.x + 100, now.y - 200);
    expect((await pet(page)).state).not.toBe('held');
    await press('up', now.x + 100, now.y - 200);
  });

  it('reads the pointer every two seconds while the pet rests and every 33 ms in a reminder', async () => {
    const page = await open({ host: {} });
    const polls = async (ms: number) => {
      const before = (await calls(page, 'window.cursor_position')).length;
      await page.clock.runFor(ms);
      return (await calls(page, 'window.cursor_position')).length - before;
    };
    await page.clock.runFor(500);
    expect(await polls(6000)).toBeGreaterThanOrEqual(2);
    expect(await polls(6000)).toBeLessThanOrEqual(4);
    await page.evaluate(() => window.tabbynap!.remindNow());
    await page.clock.runFor(200);
    expect(await polls(990)).toBeGreaterThanOrEqual(28);
  });

  it('takes the pointer from the answer to a picture instead of asking again', async () => {
    // Far from the pet, so it runs a while: its picture changes on every frame.
    const page = await open({ host: { 'window.draw_pet': { x: 100, y: 600 }, 'window.cursor_position': { x: 100, y: 600 } } });
    await page.evaluate(() => window.tabbynap!.remindNow());
    await page.clock.runFor(200);
    const before = (await calls(page, 'window.cursor_position')).length;
    await page.clock.runFor(500);
    expect((await pet(page)).state).toBe('approach');
    // Fifteen polls in that time, all answered by the pictures' answers.
    expect((await calls(page, 'window.cursor_position')).length - before).toBeLessThan(3);
    expect((await pet(page)).pointer).toEqual({ x: 100, y: 600 });
  });

  it('takes clicks over the card and within 4 px of it', async () => {
    const page = await open({ host: {}, query: '?remind' });
    await runUntil(page, grabbing);
    const box = (await cardBox(page))!;
    const ignoreAt = async (x: number, y: number) => {
      await setBridgeReply(page, 'window.cursor_position', { value: { x, y } });
      await page.clock.runFor(150);
      return (await calls(page, 'window.set_ignore_cursor_events')).at(-1)!.args;
    };
    expect(await ignoreAt(box.x + box.width + 3, box.y + 10)).toEqual({ ignore: false });
    expect(await ignoreAt(box.x + box.width + 30, box.y + 10)).toEqual({ ignore: true });
    expect(await ignoreAt(box.x - 4, box.y + box.height + 4)).toEqual({ ignore: false });
  });

  it('slows a held pointer to 45 % in strict mode, small moves pass', async () => {
    const page = await open({ host: { 'window.cursor_position': { x: 400, y: 300 } }, settings: { strict: true } });
    await page.clock.runFor(300);
    await page.evaluate(() => window.tabbynap!.remindNow());
    await runUntil(page, grabbing);
    await page.clock.runFor(100);

    await setBridgeReply(page, 'window.cursor_position', { value: { x: 400, y: 298 } });
    await page.clock.runFor(40);
    expect(await calls(page, 'window.set_cursor_position')).toEqual([]);
    expect((await pet(page)).pointer).toEqual({ x: 400, y: 298 });

    // A hand movement of 100 px straight up, away from the card beside the paw.
    await setBridgeReply(page, 'window.cursor_position', { value: { x: 400, y: 198 } });
    await page.clock.runFor(40);
    const moves = await calls(page, 'window.set_cursor_position');
    expect(moves[0].args).toEqual({ x: 400, y: 253 });
    expect((await pet(page)).pointer).toEqual({ x: 400, y: 253 });
  });

  it.each([
    ['to the right', 0, 1280, 1400, 'left'],
    ['to the left', 1280, 0, 200, 'right'],
  ])('follows a reminder to a display %s and enters from its %s edge', async (_l, from, to, cursorX, edge) => {
    const page = await open({
      host: {
        'window.cursor_position': { x: from + 400, y: 300 },
        'window.display_at': display('from', from),
      },
    });
    await page.evaluate(() => window.tabbynap!.remindNow());
    await runUntil(page, grabbing);
    await setBridgeReply(page, 'window.display_at', { value: display('to', to) });
    await setBridgeReply(page, 'window.cursor_position', { value: { x: cursorX, y: 300 } });
    await page.clock.runFor(40);
    expect((await calls(page, 'window.set_position')).at(-1)!.args).toEqual({ x: to, y: 0 });
    // Placed at the edge, and at most a couple of frames into its run from there.
    const arrived = await pet(page);
    const fromEdge = edge === 'left' ? arrived.x - 24 : arrived.W - 24 - arrived.x;
    expect(fromEdge).toBeGreaterThanOrEqual(0);
    expect(fromEdge).toBeLessThan(40);
    expect(arrived.state).toBe('approach');
  });

  it('moves nothing when the pointer leaves the work area on the same display', async () => {
    const page = await open({
      host: { 'window.cursor_position': { x: 400, y: 300 }, 'window.display_at': display('A', 0, 30) },
    });
    await page.evaluate(() => window.tabbynap!.remindNow());
    await runUntil(page, grabbing);
    await setBridgeReply(page, 'window.cursor_position', { value: { x: 400, y: 10 } });
    await page.clock.runFor(200);
    expect((await calls(page, 'window.set_position')).length).toBe(1);
  });

  it('sends the host pictures of the pet instead of drawing it: a resting pet a second ahead, a new one only when it changes', async () => {
    type Scene = {
      frames: Array<{ delayMs: number; ops: number[]; strings: string[] }>;
      box: { x: number; y: number; width: number; height: number } | null;
    };
    const page = await open({ host: {} });
    const scenes = async () => (await calls(page, 'window.draw_pet')).map((c) => c.args as Scene);
    await page.clock.runFor(500);
    const p = await pet(page);
    const resting = (await scenes()).at(-1)!;
    // Ten pictures a second, sent two seconds' worth at a time, each at its time.
    expect(resting.frames.map((f) => f.delayMs)).toEqual(Array.from({ length: 20 }, (_, i) => i * 100));
    // The sleeping pet's breathing and letters change with the clock.
    expect(new Set(resting.frames.map((f) => JSON.stringify(f.ops))).size).toBeGreaterThan(5);
    const box = resting.box!;
    expect(box.x).toBeLessThan(p.x - 20);
    expect(box.x + box.width).toBeGreaterThan(p.x + 20);
    expect(box.y + box.height).toBeGreaterThanOrEqual(p.y);
    expect(box.width).toBeLessThan(200);
    const sent = (await scenes()).length;
    await page.clock.runFor(6000);
    expect((await scenes()).length - sent).toBeLessThanOrEqual(4);
    // The page's own canvas stays out of the way.
    expect(await page.evaluate(() => getComputedStyle(document.getElementById('pets')!).display)).toBe('none');

    // During a reminder a picture goes only when it differs from the last one.
    await page.evaluate(() => window.tabbynap!.remindNow());
    await runUntil(page, grabbing);
    await page.clock.runFor(2000);
    const pictures = (await scenes()).slice(-20).map((sc) => JSON.stringify(sc.frames));
    for (let i = 1; i < pictures.length; i++) expect(pictures[i]).not.toBe(pictures[i - 1]);
  });

  it('asks the host to composite its page only while the card or a kibble shows', async () => {
    const page = await open({ host: {}, settings: { dismiss: 'any' } });
    const composited = async () =>
      (await calls(page, 'window.set_composited')).map((c) => (c.args as { composited: boolean }).composited);
    await page.clock.runFor(2000);
    expect(await composited()).toEqual([]);
    await page.evaluate(() => window.tabbynap!.remindNow());
    await runUntil(page, grabbing);
    expect(await composited()).toEqual([true]);
    await hostEmit(page, 'tray-action', 'toggle-pause');
    await page.clock.runFor(2000);
    expect(await composited()).toEqual([true, false]);
  });

  it('ends a reminder when paused from the tray', async () => {
    const page = await open({ host: {}, query: '?remind' });
    await runUntil(page, grabbing);
    await hostEmit(page, 'tray-action', 'toggle-pause');
    expect(await page.locator('#card').isVisible()).toBe(false);
    const home = await runUntil(page, (p) => p.mode === 'free', 30_000, 250);
    expect(home.left).toBeGreaterThan(29 * 60);
    await page.clock.runFor(1000);
    expect(await page.title()).toBe('喵歇站 · 已暫停');

    // Remind-now clears the pause.
    await hostEmit(page, 'tray-action', 'remind-now');
    expect((await pet(page)).mode).toBe('remind');
    await page.clock.runFor(1000);
    expect(await page.title()).toBe('喵歇站 · 休息時間');
  });

  it('rests when the host reports the break length of idle time, and wakes when the user is back', async () => {
    const page = await open({ host: {}, query: '?remind', settings: { dismiss: 'away', breakMin: 3 } });
    await runUntil(page, grabbing);
    expect(await visibleControls(page)).toEqual(['awayNote', 'later']);
    await setBridgeReply(page, 'system_status', { value: { idleSecs: 179, fullscreen: false, inCall: false } });
    await page.clock.runFor(1000);
    expect((await pet(page)).state).toBe('grab');
    await setBridgeReply(page, 'system_status', { value: { idleSecs: 180, fullscreen: false, inCall: false } });
    await page.clock.runFor(1000);
    expect((await pet(page)).state).toBe('rest');
    expect(await restCount(page)).toBe(1);

    await setBridgeReply(page, 'system_status', { value: { idleSecs: 1, fullscreen: false, inCall: false } });
    await page.clock.runFor(1000);
    expect((await pet(page)).state).toBe('leave');
    await runUntil(page, (p) => p.mode === 'free', 30_000, 250);
  });

  it.each([
    ['full screen', { fullscreen: true, inCall: false }, true, '全螢幕結束後提醒'],
    ['a call', { fullscreen: false, inCall: true }, false, '會議後提醒'],
    // The desktop's Do Not Disturb holds it back as a call does, and says so, not "a meeting".
    ['Do Not Disturb', { fullscreen: false, inCall: false, doNotDisturb: true }, false, '勿擾結束後提醒'],
  ])('holds a due reminder back during %s', async (_l, quiet, hides, text) => {
    const page = await open({
      host: { system_status: { idleSecs: 0, ...quiet } },
      query: '?speed=600',
      settings: { intervalMin: 1 },
    });
    await page.clock.runFor(1000);
    expect(await page.evaluate(() => document.getElementById('pets')!.classList.contains('hiding'))).toBe(hides);
    await page.clock.runFor(1000);
    expect((await pet(page)).mode).toBe('free');
    expect(await page.title()).toBe(`喵歇站 · ${text}`);
    if (hides) {
      // A faded pet takes no clicks.
      const p = await pet(page);
      await setBridgeReply(page, 'window.cursor_position', { value: { x: p.x, y: p.y - 15 * p.scale } });
      await page.clock.runFor(300);
      expect((await calls(page, 'window.set_ignore_cursor_events')).map((c) => c.args)).toEqual([{ ignore: true }]);
    }
    await setBridgeReply(page, 'system_status', {
      value: { idleSecs: 0, fullscreen: false, inCall: false, doNotDisturb: false },
    });
    await page.clock.runFor(1000);
    expect((await pet(page)).mode).toBe('remind');
  });

  it('applies changed settings at once', async () => {
    const page = await open({ host: {}, query: '?remind' });
    await runUntil(page, grabbing);
    await hostEmit(page, 'settings-changed', { ...defaults, name: '奶茶', species: 'dog', size: 'l', dismiss: 'any' });
    expect(await page.textContent('#cardName')).toBe('奶茶');
    expect(await visibleControls(page)).toEqual(['bag', 'hold', 'awayNote', 'later']);
    const p = await page.evaluate(() => [window.tabbynap!.brain.species, window.tabbynap!.brain.pet.scale]);
    expect(p).toEqual(['dog', 1.75]);
  });
});
