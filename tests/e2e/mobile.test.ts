// The phone page in Chromium dressed as a phone: touch, a notched screen, device orientation,
// and the phone host's bridge as a recording stand-in. Page time runs on the test clock.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import {
  dueKey,
  emulateInsets,
  nativeCalls,
  nativeLog,
  pageNow,
  pet,
  PHONE,
  INSETS,
  rests,
  runUntil,
  setNative,
  setVisibility,
  storedDue,
  tilt,
  untilGrab,
  usePhoneRig,
  type PhoneSetup,
} from './phone-support';
import { screenshot } from './support';

const rig = usePhoneRig();

interface OpenOptions extends PhoneSetup {
  query?: string;
}

async function open(opts: OpenOptions = {}): Promise<Page> {
  const { page } = await rig.phone(opts);
  await emulateInsets(page);
  return rig.load(page, `/mobile.html${opts.query ?? ''}`);
}

const text = (page: Page, selector: string) => page.locator(selector).innerText();
const visible = (page: Page, selector: string) => page.locator(selector).isVisible();

/** A finger on the pet, where its body is. */
async function tapPet(page: Page): Promise<void> {
  const p = await pet(page);
  await page.touchscreen.tap(p.x, p.y - 25 * p.scale);
}

describe('the page as it opens', () => {
  it('declares itself a home-screen app with its icons, and starts asleep on the rug', async () => {
    const page = await open();
    const head = await page.evaluate(() => {
      const meta = (name: string) => document.querySelector(`meta[name="${name}"]`)?.getAttribute('content');
      const link = (rel: string) => document.querySelector(`link[rel="${rel}"]`)?.getAttribute('href');
      return {
        lang: document.documentElement.lang,
        title: document.title,
        viewport: meta('viewport'),
        theme: meta('theme-color'),
        capable: meta('mobile-web-app-capable'),
        appleCapable: meta('apple-mobile-web-app-capable'),
        appleTitle: meta('apple-mobile-web-app-title'),
        barStyle: meta('apple-mobile-web-app-status-bar-style'),
        manifest: link('manifest'),
        touchIcon: link('apple-touch-icon'),
        touchSizes: document.querySelector('link[rel="apple-touch-icon"]')?.getAttribute('sizes'),
        icon: link('icon'),
        inlineScripts: [...document.scripts].filter((s) => !s.src).length,
        roomHidden: document.getElementById('room')?.getAttribute('aria-hidden'),
        gear: document.querySelector('a[href="/settings.html"]')?.getAttribute('aria-label'),
      };
    });
    expect(head).toEqual({
      lang: 'zh-Hant',
      title: '喵歇站',
      viewport: expect.stringMatching(/width=device-width.*initial-scale=1.*user-scalable=no.*viewport-fit=cover/),
      theme: '#2f7d6d',
      capable: 'yes',
      appleCapable: 'yes',
      appleTitle: '喵歇站',
      barStyle: 'default',
      manifest: '/manifest.webmanifest',
      touchIcon: '/icons/apple-touch-icon.png',
      touchSizes: '180x180',
      icon: '/icons/icon-192.png',
      inlineScripts: 0,
      roomHidden: 'true',
      gear: '設定',
    });
    for (const path of ['/manifest.webmanifest', '/icons/apple-touch-icon.png', '/icons/icon-192.png']) {
      expect((await page.request.get(rig.server.url(path))).status()).toBe(200);
    }
    expect(await text(page, '#petName')).toBe('咪咪');
    expect(await text(page, '#count')).toBe('30:00');
    expect(await visible(page, '#hint')).toBe(true);
    for (const hidden of ['#card', '#banner', '#night']) expect(await visible(page, hidden)).toBe(false);

    const p = await pet(page);
    expect(p.state).toBe('sleep');
    expect(p.x).toBeCloseTo(0.3 * PHONE.width, 0);
    // On the rug: 56 px above the home-indicator inset.
    expect(p.floorY).toBe(PHONE.height - INSETS.bottom - 56);
    expect(p.scale).toBeCloseTo(1.35 * 1.15, 5);
    // The first countdown is stored as a due time a full interval ahead.
    const due = await storedDue(page);
    expect(due?.snoozes).toBe(0);
    expect(due!.at - (await pageNow(page))).toBeGreaterThan(1799_000);
    expect(await page.evaluate(() => navigator.serviceWorker.getRegistrations().then((r) => r.length))).toBe(0);
  });

  it('takes name, size and interval from the settings', async () => {
    const page = await open({ settings: { name: '阿福', species: 'dog', size: 'l', intervalMin: 20 } });
    expect(await text(page, '#petName')).toBe('阿福');
    expect(await text(page, '#count')).toBe('20:00');
    expect((await pet(page)).scale).toBeCloseTo(1.75 * 1.15, 5);
  });

  it('lays out the room around the safe areas', async () => {
    const page = await open();
    const box = (sel: string) => page.locator(sel).evaluate((el) => {
      const r = el.getBoundingClientRect();
      return { top: r.top, bottom: r.bottom, left: r.left, right: r.right, h: r.height };
    });
    expect((await box('.bar')).top).toBe(INSETS.top + 10);
    expect((await box('.room .window')).top).toBe(INSETS.top + 96);
    expect((await box('.room .rug')).h).toBe(INSETS.bottom + 88);
    expect((await box('#hint')).bottom).toBe(PHONE.height - INSETS.bottom - 190);
    const gear = await box('.gear');
    expect([gear.right - gear.left, gear.h]).toEqual([44, 44]);
  });
});

describe('touch', () => {
  it('the first touch hides the hint for good and asks for the orientation once', async () => {
    const page = await open({ askablePermission: true });
    await page.touchscreen.tap(80, 400);
    expect(await page.locator('#hint').evaluate((el) => (el as HTMLElement).style.opacity)).toBe('0');
    expect((await pet(page)).pointer).toEqual({ x: 80, y: 400 });
    await page.touchscreen.tap(300, 500);
    await page.clock.runFor(5000);
    expect(await page.locator('#hint').evaluate((el) => (el as HTMLElement).style.opacity)).toBe('0');
    expect(await page.evaluate(() => (window as unknown as { __asks: number }).__asks)).toBe(1);
  });

  it('a tap on the pet pats it and buzzes 10 ms', async () => {
    const page = await open({ native: {} });
    await tapPet(page);
    expect(await nativeCalls(page, 'vibrate')).toEqual([['vibrate', 10]]);
  });

  it('the pet can be carried by a finger and dropped', async () => {
    const page = await open();
    const p = await pet(page);
    const cdp = await page.context().newCDPSession(page);
    const point = (x: number, y: number) => [{ x, y, id: 1 }];
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: point(p.x, p.y - 25 * p.scale) });
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchMove', touchPoints: point(p.x + 40, p.y - 200) });
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchMove', touchPoints: point(p.x + 60, p.y - 260) });
    expect((await pet(page)).state).toBe('held');
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
    await runUntil(page, async () => (await pet(page)).state !== 'fall', 3000);
    expect((await pet(page)).y).toBe((await pet(page)).floorY);
  });
});

describe('reminders', () => {
  it('?remind starts one after 0.8 s: banner, buzz, alert pill and title, then the sheet', async () => {
    const page = await open({ query: '?remind', native: {} });
    await page.clock.runFor(650);
    expect((await pet(page)).mode).toBe('free');
    await page.clock.runFor(200);
    expect((await pet(page)).mode).toBe('remind');
    expect(await visible(page, '#banner')).toBe(true);
    expect(await text(page, '#bannerTxt')).toBe('咪咪在抓你的螢幕了！');
    expect(await nativeCalls(page, 'vibrate')).toEqual([['vibrate', 40]]);
    await page.clock.runFor(1000);
    expect(await text(page, '#count')).toBe('休息時間');
    expect(await page.locator('#status').getAttribute('class')).toContain('alert');
    expect(await page.title()).toBe('咪咪在等你休息');
    await page.clock.runFor(1700);
    expect(await visible(page, '#banner')).toBe(false);

    await untilGrab(page);
    expect(await visible(page, '#card')).toBe(true);
    // The pet and its target stay above the sheet, measured once its slide-in (which runs on
    // the browser's own time, not the page clock) has settled.
    await page.evaluate(() =>
      Promise.all(
        document
          .getAnimations()
          .filter((a) => a.effect?.getTiming().iterations !== Infinity)
          .map((a) => a.finished),
      ),
    );
    const sheetTop = await page.locator('#card').evaluate((el) => el.getBoundingClientRect().top);
    const p = await pet(page);
    expect(p.maxY).toBeCloseTo(sheetTop - 16, 0);
    expect(p.y).toBeLessThanOrEqual(sheetTop);
    // While it holds on the phone buzzes gently, 12 ms every 1.4 s.
    await page.clock.runFor(3000);
    const buzzes = (await nativeCalls(page, 'vibrate')).slice(1);
    expect(buzzes.length).toBeGreaterThanOrEqual(2);
    expect(buzzes.every(([, ms]) => ms === 12)).toBe(true);
  });

  it('an insistent pet buzzes harder and shakes the screen', async () => {
    const page = await open({ query: '?remind', native: {} });
    await untilGrab(page);
    await page.evaluate(() => {
      (window as unknown as { tabbynap: { brain: { grabT: number } } }).tabbynap.brain.grabT = 61;
    });
    // The next buzz after the gentle one is the hard kind.
    await page.clock.runFor(1500);
    expect((await pet(page)).level).toBe(2);
    expect((await nativeCalls(page, 'vibrate')).slice(-1)).toEqual([['vibrate', 30]]);
    expect(await page.evaluate(() => document.body.classList.contains('buzz'))).toBe(true);
  });

  it.each([
    ['feed', { bag: true, hold: false, away: false }],
    ['key', { bag: false, hold: true, away: false }],
    ['away', { bag: false, hold: false, away: true }],
    ['any', { bag: true, hold: true, away: true }],
  ] as const)('with dismiss "%s" the sheet offers %o', async (dismiss, shown) => {
    const page = await open({ query: '?remind', settings: { dismiss } });
    await untilGrab(page);
    expect({
      bag: await visible(page, '#bag'),
      hold: await visible(page, '#hold'),
      away: await visible(page, '#awayNote'),
    }).toEqual(shown);
    if (shown.away) {
      expect(await text(page, '#awayNote')).toBe('把手機蓋上，或 3 分鐘不碰手機，牠就會睡在你的手機上。');
    }
    expect(await visible(page, '#later')).toBe(true);
  });

  it('holding the button two seconds rests the pet, counts a rest and restarts the countdown', async () => {
    const page = await open({ query: '?remind', settings: { dismiss: 'key' } });
    await untilGrab(page);
    const box = (await page.locator('#hold').boundingBox())!;
    const cdp = await page.context().newCDPSession(page);
    const at = [{ x: box.x + box.width / 2, y: box.y + box.height / 2, id: 1 }];
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: at });
    await page.clock.runFor(2100);
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
    expect(await rests(page)).toBe(1);
    expect(await visible(page, '#card')).toBe(false);
    await runUntil(page, async () => (await pet(page)).mode === 'free');
    const due = await storedDue(page);
    expect(due!.at - (await pageNow(page))).toBeGreaterThan(1799_000);
  });

  it('a snooze gives five minutes, at most twice', async () => {
    const page = await open({ query: '?remind' });
    for (const used of [1, 2]) {
      await untilGrab(page);
      await page.locator('#later').click();
      const due = await storedDue(page);
      expect(due!.snoozes).toBe(used);
      expect(Math.round((due!.at - (await pageNow(page))) / 1000)).toBe(300);
      await page.clock.runFor(1000);
      expect(await text(page, '#count')).toMatch(/^0[45]:\d\d$/);
      expect(await visible(page, '#card')).toBe(false);
      await page.evaluate(() => (window as unknown as { tabbynap: { remind(): void } }).tabbynap.remind());
    }
    await untilGrab(page);
    expect(await visible(page, '#later')).toBe(false);
  });
});

describe('away from the phone', () => {
  it.each([
    ['away', true],
    ['any', true],
    ['feed', false],
  ] as const)('face down during a reminder with dismiss "%s" (lets go: %s)', async (dismiss, letsGo) => {
    const page = await open({ query: '?remind', settings: { dismiss } });
    await untilGrab(page);
    await tilt(page, 178);
    await page.clock.runFor(1000);
    if (!letsGo) {
      expect((await pet(page)).state).toBe('grab');
      expect(await visible(page, '#night')).toBe(false);
      return;
    }
    expect((await pet(page)).state).toBe('rest');
    expect(await rests(page)).toBe(1);
    expect(await visible(page, '#night')).toBe(true);
    expect(await text(page, '#nightTxt')).toBe('咪咪睡在你的手機上…');
    if (dismiss === 'away') await screenshot(page, 'mobile-night');
    // Still down: nothing changes.
    await tilt(page, -165);
    await page.clock.runFor(3000);
    expect((await pet(page)).state).toBe('rest');
    // Turned up: the pet wakes and goes home, the night screen goes.
    await tilt(page, 20);
    expect((await pet(page)).state).toBe('leave');
    await page.clock.runFor(1000);
    expect(await visible(page, '#night')).toBe(false);
    await runUntil(page, async () => (await pet(page)).mode === 'free');
  });

  it('face down in free time counts one rest and restarts the countdown, once', async () => {
    const page = await open({ due: JSON.stringify({ at: Date.now() + 600_000, snoozes: 1 }) });
    expect(await text(page, '#count')).toMatch(/^(10:00|09:5\d)$/);
    await tilt(page, 180);
    await page.clock.runFor(1000);
    expect(await rests(page)).toBe(1);
    const due = await storedDue(page);
    expect(due!.snoozes).toBe(0);
    expect(due!.at - (await pageNow(page))).toBeGreaterThan(1798_000);
    await page.clock.runFor(30_000);
    expect(await rests(page)).toBe(1);
    expect(await text(page, '#count')).toMatch(/^29:[23]\d$/);
    // Turned up and left alone: the countdown runs again.
    await tilt(page, 0);
    await page.clock.runFor(2000);
    expect(await rests(page)).toBe(1);
  });

  it('a reading without data leaves a phone lying face down where it lies', async () => {
    const page = await open({ due: JSON.stringify({ at: Date.now() + 600_000, snoozes: 0 }) });
    await tilt(page, 180);
    await tilt(page, null);
    await page.clock.runFor(1000);
    expect(await rests(page)).toBe(1);
  });

  it("a rest counted here is today's bar in the settings behind the gear", async () => {
    const page = await open();
    await tilt(page, 180);
    await page.clock.runFor(1000);
    expect(await rests(page)).toBe(1);
    await tilt(page, 0);
    await page.locator('a[href="/settings.html"]').click();
    await page.waitForURL((url) => url.pathname === '/settings.html');
    const today = page.locator('#restChart g.day').last();
    await expect.poll(() => today.locator('.count').textContent()).toBe('1');
    expect(await today.locator('.label').textContent()).toBe('今天');
    expect(await page.locator('#restChart g.day').count()).toBe(7);
    expect(await page.evaluate(() => document.body.classList.contains('mobile'))).toBe(true);
    expect(await visible(page, '#restChart')).toBe(true);
  });

  it('untouched for the break length during a reminder, the pet lets go', async () => {
    const page = await open({ query: '?remind&speed=10', settings: { dismiss: 'away' } });
    await untilGrab(page);
    const touched = await pageNow(page);
    await page.touchscreen.tap(200, 300);
    // 3 minutes at ten times speed: 18 s of page time without a touch.
    await runUntil(page, async () => (await pet(page)).state === 'rest', 25_000, 1000);
    expect((await pageNow(page)) - touched).toBeGreaterThanOrEqual(18_000);
    // Face up, so no night screen; a touch brings the pet back.
    expect(await visible(page, '#night')).toBe(false);
    await page.touchscreen.tap(200, 300);
    expect((await pet(page)).state).toBe('leave');
  });
});

describe('the countdown record', () => {
  it('survives a reload', async () => {
    const page = await open();
    await page.clock.runFor(60_000);
    expect(await text(page, '#count')).toBe('29:00');
    const before = await storedDue(page);
    await page.reload();
    await expect.poll(() => page.evaluate(() => 'tabbynap' in window)).toBe(true);
    await page.clock.runFor(100);
    expect(await text(page, '#count')).toMatch(/^(29:00|28:59)$/);
    expect((await storedDue(page))!.at).toBe(before!.at);
    expect((await pet(page)).state).toBe('sleep');
  });

  it.each([
    ['beyond the full interval is clamped to it', { at: Date.now() + 7_200_000, snoozes: 0 }, '30:00'],
    ['a passed due time brings the reminder', { at: Date.now() - 60_000, snoozes: 0 }, '休息時間'],
  ])('a record %s', async (_name, record, shown) => {
    const page = await open({ due: JSON.stringify(record) });
    // Shown at the first tick, which runs at start.
    expect(await text(page, '#count')).toBe(shown);
    if (shown === '30:00') expect((await storedDue(page))!.at - (await pageNow(page))).toBeLessThanOrEqual(1800_000);
  });

  it.each([
    ['text', 'soon'],
    ['a record without a numeric at', '{"at":"later","snoozes":1}'],
  ])('a stored %s is replaced by a fresh record', async (_name, stored) => {
    const page = await open({ due: stored });
    const due = await storedDue(page);
    expect(typeof due?.at).toBe('number');
    expect(due!.at - (await pageNow(page))).toBeGreaterThan(1799_000);
  });

  it('a due time that passes during a reload starts the reminder again at the first tick', async () => {
    const page = await open({ query: '?remind' });
    await untilGrab(page);
    await page.evaluate((k) => localStorage.setItem(k, JSON.stringify({ at: Date.now() - 1000, snoozes: 0 })), dueKey);
    await page.goto(rig.server.url('/mobile.html'));
    await expect.poll(() => page.evaluate(() => 'tabbynap' in window)).toBe(true);
    await page.clock.runFor(1000);
    expect((await pet(page)).mode).toBe('remind');
  });
});

describe('inside the phone host', () => {
  it.each([
    ['floating pet off, free time', { floating: false }, false, true],
    ['floating pet on', { floating: true }, false, false],
    ['during a reminder', { floating: false }, true, false],
  ] as const)('going to the background with %s', async (_name, native, reminding, schedules) => {
    const page = await open({ native, query: reminding ? '?remind' : '' });
    if (reminding) await page.clock.runFor(1000);
    await setVisibility(page, 'hidden');
    const scheduled = await nativeCalls(page, 'scheduleReminder');
    if (schedules) {
      const due = await storedDue(page);
      expect(scheduled).toEqual([
        ['scheduleReminder', due!.at, '咪咪在等你休息', '起來喝口水、看看遠方吧。點我讓牠回去。'],
      ]);
    } else {
      expect(scheduled).toEqual([]);
    }
    // The page withdrew any notice once at start; coming back withdraws the one just asked for.
    expect(await nativeCalls(page, 'cancelReminder')).toEqual([['cancelReminder']]);
    await setVisibility(page, 'visible');
    expect(await nativeCalls(page, 'cancelReminder')).toEqual([['cancelReminder'], ['cancelReminder']]);
  });

  it.each([
    ['a reload', (page: Page) => page.reload(), '/mobile.html'],
    ['the gear', (page: Page) => page.locator('a[href="/settings.html"]').click(), '/settings.html'],
  ] as const)('leaving the page by %s asks for no notification on the way out', async (_name, leave, next) => {
    const page = await open({ native: { floating: false } });
    await page.clock.runFor(2000);
    await leave(page);
    await page.waitForURL((url) => url.pathname === next);
    await page.waitForLoadState('load');
    // The old page went hidden as it unloaded, but scheduled nothing that would outlive it.
    expect(await nativeLog(page, 'scheduleReminder')).toEqual([]);
  });

  it('a page that starts withdraws a notice an earlier page left behind', async () => {
    const page = await open({ native: { floating: false } });
    await setVisibility(page, 'hidden');
    expect(await nativeCalls(page, 'scheduleReminder')).toHaveLength(1);
    // The app was closed while in the background and is opened again: a fresh page.
    await page.reload();
    await expect.poll(() => page.evaluate(() => 'tabbynap' in window)).toBe(true);
    const names = (await nativeLog(page)).map(([, name]) => name);
    expect(names.filter((n) => n === 'scheduleReminder')).toHaveLength(1);
    expect(names.lastIndexOf('cancelReminder')).toBeGreaterThan(names.indexOf('scheduleReminder'));
    expect(await nativeCalls(page, 'cancelReminder')).toEqual([['cancelReminder']]);
  });

  it('a page that starts in the background withdraws the old notice and asks for its own', async () => {
    const { context, page } = await rig.phone({ native: { floating: false } });
    await context.addInitScript(() => {
      Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
    });
    await rig.load(page, '/mobile.html');
    const due = await storedDue(page);
    const calls = (await nativeCalls(page)).filter(([name]) => name === 'cancelReminder' || name === 'scheduleReminder');
    expect(calls).toEqual([
      ['cancelReminder'],
      ['scheduleReminder', due!.at, '咪咪在等你休息', '起來喝口水、看看遠方吧。點我讓牠回去。'],
    ]);
  });

  it('coming back runs the tick at once', async () => {
    const page = await open({ native: {} });
    await page.evaluate((k) => localStorage.setItem(k, JSON.stringify({ at: Date.now() - 1, snoozes: 0 })), dueKey);
    await setVisibility(page, 'hidden');
    await setVisibility(page, 'visible');
    expect((await pet(page)).mode).toBe('remind');
    await setNative(page, { floating: true });
  });

  it('registers no service worker', async () => {
    const page = await open({ native: {} });
    await page.clock.runFor(2000);
    expect(await page.evaluate(() => navigator.serviceWorker.getRegistrations().then((r) => r.length))).toBe(0);
  });
});

describe('look', () => {
  it('without reduced motion the sheet and banner slide in; with it they do not', async () => {
    for (const [reducedMotion, sheet, banner] of [
      ['no-preference', 'sheet-in', 'banner-in'],
      ['reduce', 'none', 'none'],
    ] as const) {
      const page = await open({ query: '?remind', reducedMotion });
      await page.clock.runFor(1000);
      await page.evaluate(() => {
        (document.getElementById('card') as HTMLElement).hidden = false;
      });
      expect(await page.locator('#card').evaluate((el) => getComputedStyle(el).animationName)).toBe(sheet);
      expect(await page.locator('#banner').evaluate((el) => getComputedStyle(el).animationName)).toBe(banner);
      await page.evaluate(() => document.body.classList.add('buzz'));
      expect(await page.evaluate(() => getComputedStyle(document.body).animationName)).toBe(
        reducedMotion === 'reduce' ? 'none' : 'shake',
      );
    }
  });

  it.each(['light', 'dark'] as const)('screenshots, %s: asleep and during a reminder', async (colorScheme) => {
    const page = await open({ colorScheme, settings: { dismiss: 'any' }, scale: 2 });
    await page.clock.runFor(1500);
    await screenshot(page, `mobile-asleep-${colorScheme}`);
    const palette = await page.evaluate(() => {
      const s = getComputedStyle(document.documentElement);
      return [s.getPropertyValue('--bg-a').trim(), s.getPropertyValue('--accent').trim()];
    });
    expect(palette).toEqual(colorScheme === 'light' ? ['#f6efe4', '#2f7d6d'] : ['#1b2228', '#5cc0a8']);
    await page.touchscreen.tap(230, 330);
    await page.evaluate(() => (window as unknown as { tabbynap: { remind(): void } }).tabbynap.remind());
    await untilGrab(page);
    await page.clock.runFor(600);
    // CSS entrances run on the browser's own time: let them settle before the picture.
    await page.evaluate(() => Promise.all(document.getAnimations().map((a) => a.finished)));
    await screenshot(page, `mobile-reminder-${colorScheme}`);
  });
});
