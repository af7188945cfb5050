// The pet window's page in Chromium: as a preview in a desktop browser, on a phone, and as
// the desktop host sees it through a recording stand-in for the host bridge. Page time is
// driven by the test clock, never waited for.
import { createHash } from 'node:crypto';
import type { BrowserContext, Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import {
  bridgeCalls,
  contentPolicy,
  phoneUserAgent,
  screenshot,
  useBrowserRig,
  useFakeBridge,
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
  it('is only the reminder card: the pet, its timer and the tray belong to the host\'s runtime', async () => {
    // Nothing to wait for: inside the host the page keeps no countdown in its title.
    const page = await open({ host: {}, held: [] });
    await page.clock.runFor(3000);
    const made = new Set((await bridgeCalls(page)).map((c) => c.cmd));
    for (const cmd of ['set_tray_status', 'system_status', 'window.draw_pet', 'window.set_position', 'window.cursor_position']) {
      expect(made.has(cmd), cmd).toBe(false);
    }
    expect(await page.evaluate(() => window.tabbynap)).toBeUndefined();
    expect(await page.evaluate(() => document.body.className)).toBe('');
  });
});
