// The floating pet page in Chromium dressed as a phone, with the phone host's bridge as a
// recording stand-in: the window that follows the pet, the sheet strip, the countdown shared
// with the phone page. Page time runs on the test clock.
import type { BrowserContext, Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import {
  defaults,
  dueKey,
  INSETS,
  nativeCalls,
  pageNow,
  pet,
  PHONE,
  rests,
  runUntil,
  setNative,
  storedDue,
  untilGrab,
  usePhoneRig,
  type NativeState,
  type PhoneSetup,
} from './phone-support';
import { screenshot } from './support';

const rig = usePhoneRig();

interface Phone {
  context: BrowserContext;
  /** Opens one of the phone pages in this phone; pages of one phone share storage and clock. */
  open(path: '/float.html' | '/mobile.html' | '/mobile.html?remind'): Promise<Page>;
}

/** One phone with paused page time; `due` is stored before any page opens. */
async function phone(setup: PhoneSetup = {}): Promise<Phone> {
  const { context, page: first } = await rig.phone(setup);
  let spare: Page | null = first;
  return {
    context,
    async open(path) {
      const page = spare ?? (await context.newPage());
      spare = null;
      return rig.load(page, path);
    },
  };
}

async function openFloat(setup: PhoneSetup = {}): Promise<Page> {
  return (await phone(setup)).open('/float.html');
}

const screenJson = JSON.stringify({ w: PHONE.width, h: PHONE.height, top: INSETS.top, bottom: INSETS.bottom });
const bridge: Partial<NativeState> = { screen: screenJson };
const passed = () => JSON.stringify({ at: Date.now() - 1000, snoozes: 0 });

type Rect = [number, number, number, number];

async function lastRect(page: Page): Promise<Rect> {
  const moves = await nativeCalls(page, 'moveWindow');
  return moves[moves.length - 1].slice(1) as Rect;
}

/** Taps the pet through the window: the page sees window coordinates. */
async function tapPet(page: Page): Promise<void> {
  const p = await pet(page);
  const [x, y] = await lastRect(page);
  await page.touchscreen.tap(p.x - x, p.y - 25 * p.scale - y);
}

const visible = (page: Page, selector: string) => page.locator(selector).isVisible();

/** A finger on a sheet's hold button for 2.1 s of page time. */
async function holdRest(page: Page): Promise<void> {
  const box = (await page.locator('#hold').boundingBox())!;
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Input.dispatchTouchEvent', {
    type: 'touchStart', touchPoints: [{ x: box.x + box.width / 2, y: box.y + box.height / 2, id: 1 }],
  });
  await page.clock.runFor(2100);
  await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
}

/** Seconds until the stored due time. */
async function dueInSecs(page: Page): Promise<number> {
  return ((await storedDue(page))!.at - (await pageNow(page))) / 1000;
}

describe('the window', () => {
  it('follows the pet in the host’s screen metrics and moves only when it changes', async () => {
    const page = await openFloat({ native: bridge });
    const p = await pet(page);
    expect(p.floorY).toBe(PHONE.height - INSETS.bottom - 4);
    expect(p.x).toBeCloseTo(0.8 * PHONE.width, 5);
    expect(p.state).toBe('sleep');
    const expected: Rect = [Math.round(p.x - 90), Math.round(p.y - 180 + 30 * p.scale), 180, 180];
    expect(await nativeCalls(page, 'moveWindow')).toEqual([['moveWindow', ...expected]]);
    await page.clock.runFor(5000);
    expect(await nativeCalls(page, 'moveWindow')).toHaveLength(1);
    const canvas = await page.locator('#pets').evaluate((c: HTMLCanvasElement) => [
      c.width, c.height, c.style.width, c.style.height,
    ]);
    expect(canvas).toEqual([180, 180, '180px', '180px']);
  });

  it('a walking pet takes its window along', async () => {
    const page = await openFloat({ native: bridge });
    await page.evaluate(() => {
      const { brain } = (window as unknown as { tabbynap: { brain: { go(x: number, plat: number, speed: number): void } } }).tabbynap;
      brain.go(60, 0, 120);
    });
    await page.clock.runFor(3000);
    const p = await pet(page);
    const moves = await nativeCalls(page, 'moveWindow');
    expect(moves.length).toBeGreaterThan(5);
    // No two moves in a row to the same rectangle.
    for (let i = 1; i < moves.length; i++) expect(moves[i]).not.toEqual(moves[i - 1]);
    expect(await lastRect(page)).toEqual([Math.round(p.x - 90), Math.round(p.y - 180 + 30 * p.scale), 180, 180]);
  });

  it.each([
    ['no bridge', undefined],
    ['an answer that is no JSON', { screen: 'huh' }],
    ['a failing screen call', { screen: null }],
  ] as const)('with %s it uses its own size with bars of 24 and 48', async (_name, native) => {
    const page = await openFloat({ native });
    const p = await pet(page);
    expect(p.floorY).toBe(PHONE.height - 48 - 4);
    expect(p.x).toBeCloseTo(0.8 * PHONE.width, 5);
    if (!native) {
      expect(await page.evaluate(() => 'TabbyNative' in window)).toBe(false);
      expect(await page.locator('#pets').evaluate((c: HTMLCanvasElement) => [c.width, c.height])).toEqual([180, 180]);
    }
  });
});

describe('taps', () => {
  it('a tap on a free pet pats it and buzzes 10 ms', async () => {
    const page = await openFloat({ native: bridge });
    await tapPet(page);
    expect(await nativeCalls(page, 'vibrate')).toEqual([['vibrate', 10]]);
    expect(await visible(page, '#card')).toBe(false);
  });

  it('a countdown that ran out sends the pet to the thumb; a tap while it approaches does nothing', async () => {
    const page = await openFloat({ native: bridge, due: passed() });
    expect((await pet(page)).mode).toBe('remind');
    expect((await pet(page)).pointer).toEqual({ x: 0.62 * PHONE.width, y: PHONE.height - INSETS.bottom - 150 });
    expect(await nativeCalls(page, 'vibrate')).toEqual([['vibrate', 40]]);
    await page.clock.runFor(200);
    expect((await pet(page)).state).toBe('approach');
    await tapPet(page);
    expect(await visible(page, '#card')).toBe(false);
    expect(await nativeCalls(page, 'vibrate')).toEqual([['vibrate', 40]]);
    // Holding on near the thumb, it buzzes 15 ms every 2 s.
    await untilGrab(page);
    await page.clock.runFor(4500);
    const buzzes = (await nativeCalls(page, 'vibrate')).slice(1);
    expect(buzzes.length).toBeGreaterThanOrEqual(2);
    expect(buzzes.every(([, ms]) => ms === 15)).toBe(true);
  });

  it.each([
    ['away', { bag: false, hold: true }],
    ['any', { bag: true, hold: true }],
    ['feed', { bag: true, hold: false }],
    ['key', { bag: false, hold: true }],
  ] as const)('tapping the grabbing pet with dismiss "%s" opens the strip showing %o', async (dismiss, shown) => {
    const page = await openFloat({ native: bridge, due: passed(), settings: { dismiss } });
    await untilGrab(page);
    await tapPet(page);
    expect(await visible(page, '#card')).toBe(true);
    expect({ bag: await visible(page, '#bag'), hold: await visible(page, '#hold') }).toEqual(shown);
    expect(await visible(page, '#later')).toBe(true);
    expect(await visible(page, '#open')).toBe(true);
    expect(await lastRect(page)).toEqual([0, PHONE.height - 420, PHONE.width, 420]);
    const p = await pet(page);
    expect(p.maxY).toBe(PHONE.height - 420 + 150);
    expect(p.pointer).toEqual({ x: 0.5 * PHONE.width, y: PHONE.height - 420 + 150 });
    // The pet climbs into the strip and holds on 150 px below its top; the sheet keeps 8 px
    // from the edges.
    await page.clock.runFor(2000);
    const anchor = await page.evaluate(() => (window as unknown as { tabbynap: { brain: { anchor: { y: number } } } }).tabbynap.brain.anchor);
    expect(anchor.y).toBeCloseTo(PHONE.height - 420 + 150, 0);
    if (dismiss === 'any') {
      // The host sizes its web view to the window; so does the picture.
      await page.setViewportSize({ width: PHONE.width, height: 420 });
      await page.clock.runFor(200);
      await screenshot(page, 'float-strip');
      await page.setViewportSize(PHONE);
    }
    // The sheet's entrance runs on the browser's own time, not the page clock: measure it at rest.
    await page.evaluate(() =>
      Promise.all(
        document
          .getAnimations()
          .filter((a) => a.effect?.getTiming().iterations !== Infinity)
          .map((a) => a.finished),
      ),
    );
    const box = (await page.locator('#card').boundingBox())!;
    expect([box.x, PHONE.width - box.x - box.width, PHONE.height - box.y - box.height]).toEqual([8, 8, 8]);
    // No buzzing while the user reads the sheet.
    const before = (await nativeCalls(page, 'vibrate')).length;
    await page.clock.runFor(4000);
    expect(await nativeCalls(page, 'vibrate')).toHaveLength(before);
    await page.locator('#open').click();
    expect(await nativeCalls(page, 'openApp')).toEqual([['openApp']]);
  });

  it('the hold button on the strip rests the pet and the window shrinks back', async () => {
    const page = await openFloat({ native: bridge, due: passed(), settings: { dismiss: 'key' } });
    await untilGrab(page);
    await tapPet(page);
    await page.clock.runFor(1000);
    await holdRest(page);
    expect(await rests(page)).toBe(1);
    expect(await visible(page, '#card')).toBe(false);
    await page.clock.runFor(100);
    expect((await lastRect(page))[2]).toBe(180);
    await runUntil(page, async () => (await pet(page)).mode === 'free');
    expect((await storedDue(page))!.at - (await pageNow(page))).toBeGreaterThan(1799_000);
  });
});

describe('with the app in front', () => {
  it('the floating pet neither counts down nor reminds', async () => {
    const page = await openFloat({ native: { ...bridge, inFront: true }, due: passed() });
    const before = await storedDue(page);
    await page.clock.runFor(5000);
    const p = await pet(page);
    expect(p.mode).toBe('free');
    expect(p.left).toBe(0);
    expect(await storedDue(page)).toEqual(before);
  });

  it('a snooze taken on the strip survives the app coming to the front', async () => {
    const page = await openFloat({ native: bridge, due: passed() });
    await untilGrab(page);
    await tapPet(page);
    await page.locator('#later').click();
    const snoozed = await storedDue(page);
    expect(snoozed!.snoozes).toBe(1);
    await setNative(page, { inFront: true });
    await runUntil(page, async () => (await pet(page)).mode === 'free', 5000);
    await page.clock.runFor(2000);
    // The pet stood down without a rest: the five minutes and the count of snoozes stand.
    expect(await storedDue(page)).toEqual(snoozed);
    const p = await pet(page);
    expect(Math.abs(p.left - (await dueInSecs(page)))).toBeLessThanOrEqual(1);
    expect(p.snoozes).toBe(1);
    expect(await rests(page)).toBe(0);
  });

  it('a running reminder goes on until the countdown restarts, then stands down', async () => {
    const page = await openFloat({ native: bridge, due: passed() });
    await untilGrab(page);
    await setNative(page, { inFront: true });
    await page.clock.runFor(3000);
    expect((await pet(page)).mode).toBe('remind');
    await page.evaluate((k) => localStorage.setItem(k, JSON.stringify({ at: Date.now() + 1_800_000, snoozes: 0 })), dueKey);
    await page.clock.runFor(1000);
    const p = await pet(page);
    expect(p.mode === 'free' || p.state === 'leave').toBe(true);
  });
});

describe('settings', () => {
  it('reach the page by storage event, by message and every ten seconds', async () => {
    const p = await phone({ native: bridge });
    const float = await p.open('/float.html');
    const other = await p.context.newPage();
    await other.goto(rig.server.url('/manifest.webmanifest'));
    const name = () => float.locator('#cardName').textContent();
    const store = (page: Page, n: string) =>
      page.evaluate((s) => localStorage.setItem('tabbynap.settings', s), JSON.stringify({ ...defaults, name: n }));

    // Another page of the origin writes the record.
    await store(other, '阿福');
    await expect.poll(name).toBe('阿福');

    // Written by this page itself: no storage event here; a message makes it read again.
    await store(float, '小白');
    await float.clock.runFor(500);
    expect(await name()).toBe('阿福');
    await other.evaluate(() => new BroadcastChannel('tabbynap').postMessage({ type: 'settings-changed', payload: {} }));
    await expect.poll(name).toBe('小白');

    // Neither: the ten-second refresh.
    await store(float, '豆豆');
    await float.clock.runFor(5000);
    expect(await name()).toBe('小白');
    await float.clock.runFor(5000);
    expect(await name()).toBe('豆豆');
  });
});

describe('both phone pages at once', () => {
  it('show one countdown', async () => {
    const p = await phone({ native: bridge });
    const mobile = await p.open('/mobile.html');
    const float = await p.open('/float.html');
    await mobile.clock.runFor(65_000);
    const left = (await pet(float)).left;
    const shown = await mobile.locator('#count').innerText();
    const clock = `${String(Math.floor(Math.ceil(left) / 60)).padStart(2, '0')}:${String(Math.ceil(left) % 60).padStart(2, '0')}`;
    expect(shown).toBe(clock);
    expect(shown).toMatch(/^28:5\d$/);
  });

  it.each([
    ['closed', true],
    ['open', false],
  ] as const)('a rest on the phone page, with the floating sheet %s (ends it: %s)', async (sheet, ends) => {
    const p = await phone({ native: bridge, due: passed(), settings: { dismiss: 'key' } });
    const mobile = await p.open('/mobile.html');
    const float = await p.open('/float.html');
    expect((await pet(mobile)).mode).toBe('remind');
    expect((await pet(float)).mode).toBe('remind');
    await untilGrab(mobile);
    await untilGrab(float);
    if (sheet === 'open') {
      await tapPet(float);
      expect(await visible(float, '#card')).toBe(true);
    }
    await holdRest(mobile);
    // The phone page's pet goes home and restarts the countdown.
    await runUntil(mobile, async () => ((await storedDue(mobile))!.at > (await pageNow(mobile))), 10_000, 50);
    await mobile.clock.runFor(1000);
    const f = await pet(float);
    if (ends) {
      expect(f.mode === 'free' || f.state === 'leave').toBe(true);
    } else {
      expect(f.mode).toBe('remind');
      expect(await visible(float, '#card')).toBe(true);
    }
  });

  it('a snooze on the phone page stands the floating pet down and keeps both snoozes countable', async () => {
    // Ten minutes of break, so that five untouched minutes do not count as one.
    const p = await phone({ native: bridge, due: passed(), settings: { breakMin: 10 } });
    const mobile = await p.open('/mobile.html');
    const float = await p.open('/float.html');
    for (const used of [1, 2]) {
      await untilGrab(mobile);
      await untilGrab(float);
      await mobile.locator('#later').click();
      const snoozed = await storedDue(mobile);
      expect(snoozed!.snoozes).toBe(used);
      // The floating pet stands down within a second and goes home without a rest.
      await runUntil(float, async () => (await pet(float)).mode === 'free', 10_000);
      await float.clock.runFor(1000);
      expect(await storedDue(float)).toEqual(snoozed);
      expect(await dueInSecs(float)).toBeGreaterThan(290);
      expect(await dueInSecs(float)).toBeLessThanOrEqual(300);
      expect(await mobile.locator('#count').innerText()).toMatch(/^0[45]:\d\d$/);
      // Five minutes later both pages remind again. One long run of the clock may run the pages
      // one after the other; short steps keep them in turn.
      for (let spent = 0; spent < 300_000; spent += 10_000) await mobile.clock.runFor(10_000);
      expect((await pet(mobile)).mode).toBe('remind');
      expect((await pet(float)).mode).toBe('remind');
    }
    // The two snoozes are used up: neither sheet offers a third.
    expect(await visible(mobile, '#later')).toBe(false);
    await untilGrab(float);
    await tapPet(float);
    expect(await visible(float, '#later')).toBe(false);
    expect(await rests(mobile)).toBe(0);
  });

  it('a rest on the floating sheet ends the phone page’s reminder; the break counts once', async () => {
    const p = await phone({ native: bridge, due: passed(), settings: { dismiss: 'key' } });
    const mobile = await p.open('/mobile.html');
    const float = await p.open('/float.html');
    await untilGrab(mobile);
    await untilGrab(float);
    expect(await mobile.locator('#count').innerText()).toBe('休息時間');
    await tapPet(float);
    await holdRest(float);
    expect(await rests(float)).toBe(1);
    // The floating pet goes home and restarts the countdown; the phone page learns of it.
    await runUntil(float, async () => (await storedDue(float))!.at > (await pageNow(float)), 10_000, 50);
    const restarted = await storedDue(float);
    await mobile.clock.runFor(1000);
    expect(await visible(mobile, '#card')).toBe(false);
    const m = await pet(mobile);
    expect(m.state === 'leave' || m.mode === 'free').toBe(true);
    // Once its pet is home, the page counts down again.
    await runUntil(mobile, async () => (await pet(mobile)).mode === 'free', 10_000);
    await mobile.clock.runFor(1000);
    expect(await mobile.locator('#count').innerText()).toMatch(/^(30:00|29:[45]\d)$/);
    expect(await mobile.locator('#status').getAttribute('class')).not.toContain('alert');
    expect(await mobile.title()).toBe('喵歇站');
    await mobile.clock.runFor(2000);
    expect(await rests(mobile)).toBe(1);
    // Neither pet's way home moved the new countdown.
    expect(await storedDue(mobile)).toEqual(restarted);
  });

  it('a snooze on the floating sheet sends the phone page’s pet to wait as well', async () => {
    const p = await phone({ native: bridge, due: passed() });
    const mobile = await p.open('/mobile.html');
    const float = await p.open('/float.html');
    await untilGrab(mobile);
    await untilGrab(float);
    await tapPet(float);
    await float.locator('#later').click();
    await mobile.clock.runFor(1000);
    const m = await pet(mobile);
    expect([m.mode, m.state, m.snoozes]).toEqual(['remind', 'snooze', 1]);
    expect(await visible(mobile, '#card')).toBe(false);
    expect(await mobile.locator('#count').innerText()).toMatch(/^(05:00|04:5\d)$/);
    expect((await storedDue(mobile))!.snoozes).toBe(1);
  });

  it('a reminder asked for by hand on the phone page is not ended by the floating pet’s countdown', async () => {
    const p = await phone({ native: bridge });
    const float = await p.open('/float.html');
    await float.clock.runFor(3000);
    const mobile = await p.open('/mobile.html?remind');
    await untilGrab(mobile);
    await mobile.clock.runFor(5000);
    expect((await pet(mobile)).state).toBe('grab');
    expect((await pet(float)).mode).toBe('free');
  });

  it('a snooze from the floating sheet gives five minutes that both pages show', async () => {
    const p = await phone({ native: bridge, due: passed() });
    const float = await p.open('/float.html');
    await untilGrab(float);
    await tapPet(float);
    await float.locator('#later').click();
    expect(await visible(float, '#card')).toBe(false);
    const due = await storedDue(float);
    expect(due!.snoozes).toBe(1);
    expect(Math.round((due!.at - (await pageNow(float))) / 1000)).toBe(300);
    expect((await pet(float)).state).toBe('snooze');

    const mobile = await p.open('/mobile.html');
    expect(await mobile.locator('#count').innerText()).toMatch(/^(05:00|04:59)$/);
    expect((await pet(mobile)).snoozes).toBe(1);
    await mobile.clock.runFor(1000);
    expect(Math.abs((await pet(float)).left - (await pet(mobile)).left)).toBeLessThanOrEqual(1);
  });
});
