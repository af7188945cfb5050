// The settings page in a plain browser and on phones: storage, the broadcast channel between
// tabs, the phone layout and the floating-pet switch of the phone host app.
import type { BrowserContext, Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { listenOnChannel, phoneUserAgent, screenshot, useBrowserRig } from './support';

// No script error and no content-policy violation in any page a test opened.
const rig = useBrowserRig();
const requested = new WeakMap<Page, string[]>();

interface OpenOptions {
  query?: string;
  userAgent?: string;
  colorScheme?: 'light' | 'dark';
  viewport?: { width: number; height: number };
  /** localStorage entries present before the page loads */
  storage?: Record<string, string>;
  /** script run before the page's own, e.g. a phone bridge */
  init?: string;
  /** drive timers from the test instead of waiting, from now or from the time given */
  clock?: boolean | Date;
}

async function newContext(opts: OpenOptions = {}): Promise<BrowserContext> {
  const context = rig.track(
    await rig.browser.newContext({
      userAgent: opts.userAgent,
      colorScheme: opts.colorScheme ?? 'light',
      viewport: opts.viewport ?? { width: 460, height: 720 },
    }),
  );
  if (opts.storage) {
    // Seeds once per tab, so a reload shows what the page itself stored.
    await context.addInitScript((entries) => {
      try {
        if (sessionStorage.getItem('seeded')) return;
        sessionStorage.setItem('seeded', '1');
        for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v);
      } catch {
        // about:blank has no storage
      }
    }, opts.storage);
  }
  if (opts.init) await context.addInitScript({ content: opts.init });
  return context;
}

async function openSettings(opts: OpenOptions = {}, context?: BrowserContext): Promise<Page> {
  const ctx = context ?? (await newContext(opts));
  const page = await ctx.newPage();
  const watched = rig.watch(page);
  requested.set(page, watched.requests);
  // How far page time is set from the real one; it runs on with the real one until paused.
  const shiftMs = opts.clock instanceof Date ? opts.clock.getTime() - Date.now() : 0;
  if (opts.clock) await page.clock.install({ time: Date.now() + shiftMs });
  await page.goto(rig.server.url(`/settings.html${opts.query ?? ''}`));
  // From here on page time moves only when the test says so.
  if (opts.clock) await page.clock.pauseAt(Date.now() + shiftMs + 1000);
  await expect.poll(() => page.locator('#ivTxt').textContent()).not.toBe('');
  await settled(page);
  return page;
}

/** Lets the page's pending promise work finish. */
async function settled(page: Page): Promise<void> {
  // A message-port round trip: a real task even while the page clock is paused.
  await page.evaluate(() => new Promise((ok) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => ok(null);
    channel.port2.postMessage(0);
  }));
}

async function stored(page: Page): Promise<Record<string, unknown> | null> {
  return page.evaluate(() => JSON.parse(localStorage.getItem('tabbynap.settings') ?? 'null'));
}

async function pressed(page: Page, seg: string): Promise<string[]> {
  return page.locator(`#${seg} button[aria-pressed="true"]`).evaluateAll((els) =>
    els.map((el) => (el as HTMLElement).dataset.v ?? ''),
  );
}

/** The local date `back` days before today (or before `from`), as the pages key it. */
const dayKey = (back = 0, from = new Date()) => {
  const d = new Date(from);
  d.setDate(d.getDate() - back);
  const p = (n: number) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}`;
};
const todayKey = () => dayKey();

describe('settings page in a desktop browser', () => {
  it('starts from the defaults with the desktop layout', async () => {
    const page = await openSettings();
    expect(await page.title()).toBe('喵歇站 設定');
    expect(await page.locator('html').getAttribute('lang')).toBe('zh-Hant');
    expect(await page.locator('meta[name="theme-color"]').getAttribute('content')).toBe('#2f7d6d');
    expect(await page.locator('link[rel="manifest"]').getAttribute('href')).toBe('/manifest.webmanifest');
    expect(await page.locator('meta[name="viewport"]').getAttribute('content')).toContain('viewport-fit=cover');

    const expected: Array<[string, string]> = [
      ['species', 'cat'], ['size', 'm'], ['activity', 'normal'], ['breakMin', '3'],
      ['timing', 'active'], ['dismiss', 'feed'], ['sound', 'remind'],
    ];
    for (const [seg, value] of expected) expect(await pressed(page, seg), seg).toEqual([value]);
    expect(await page.locator('.seg[data-key] button[aria-pressed="false"]').count()).toBe(14);
    expect(await page.inputValue('#name')).toBe('咪咪');
    expect(await page.inputValue('#interval')).toBe('30');
    expect(await page.textContent('#ivTxt')).toBe('30');
    expect(await page.textContent('#rests')).toBe('0');
    expect(await page.textContent('.sub')).toBe('今天已休息 0 次 · 設定會立刻套用');
    expect(await page.textContent('#dismissHint')).toBe('從提醒卡片上的飼料袋拖一顆飼料給牠，牠吃完就會滿足地回去睡覺。');
    expect(await page.isChecked('#autoQuiet')).toBe(true);
    expect(await page.isChecked('#strict')).toBe(false);

    expect(await page.isDisabled('#autostart')).toBe(true);
    expect(await page.isVisible('#back')).toBe(false);
    expect(await page.isVisible('#floatSection')).toBe(false);
    expect(await page.textContent('#soundTitle')).toBe('聲音與勿擾');
    expect(await page.textContent('#awayBtn')).toBe('真的離開電腦');
    for (const sel of ['#timing', '#autoQuiet', '#strict', '#autostart', '#quit']) {
      expect(await page.isVisible(sel), sel).toBe(true);
    }
    expect(await page.evaluate(() => document.body.classList.contains('mobile'))).toBe(false);
    // Only the host knows whether the pet is paused and whether a tray shows.
    expect(await page.isVisible('#pause')).toBe(false);
    expect(await page.isVisible('#noTray')).toBe(false);

    // The host's bridge client stays unloaded in a plain browser, even after using the page.
    await page.click('#now');
    await page.click('#quit');
    await page.click('#size button[data-v="l"]');
    await settled(page);
    const scripts = requested.get(page)!.filter((u) => u.endsWith('.js')).map((u) => new URL(u).pathname);
    expect(scripts.some((p) => p.startsWith('/assets/platform-'))).toBe(true);
    expect(scripts.filter((p) => /^\/assets\/(core|event|autostart)-/.test(p))).toEqual([]);
  });

  it('shows a stored record, the slider clamped while the label is not', async () => {
    const record = {
      species: 'dog', name: '豆豆', intervalMin: 10, breakMin: 5, timing: 'wall', dismiss: 'away',
      size: 'l', activity: 'calm', sound: 'off', autoQuiet: false, strict: true,
    };
    const page = await openSettings({ storage: { 'tabbynap.settings': JSON.stringify(record) } });
    expect(await page.inputValue('#interval')).toBe('15');
    expect(await page.textContent('#ivTxt')).toBe('10');
    for (const [seg, value] of [['species', 'dog'], ['breakMin', '5'], ['timing', 'wall'], ['dismiss', 'away'],
      ['size', 'l'], ['activity', 'calm'], ['sound', 'off']]) {
      expect(await pressed(page, seg), seg).toEqual([value]);
    }
    expect(await page.inputValue('#name')).toBe('豆豆');
    expect(await page.isChecked('#autoQuiet')).toBe(false);
    expect(await page.isChecked('#strict')).toBe(true);
    expect(await page.textContent('#dismissHint')).toBe('真的離開電腦到建議休息長度，牠會睡在你的游標上，你回來時打個哈欠才走。');
  });

  it.each([
    ['an interval above the slider', 200, '120', '200'],
    ['an interval inside the slider', 45, '45', '45'],
  ])('shows %s', async (_label, minutes, slider, label) => {
    const page = await openSettings({
      storage: { 'tabbynap.settings': JSON.stringify({ intervalMin: minutes }) },
    });
    expect(await page.inputValue('#interval')).toBe(slider);
    expect(await page.textContent('#ivTxt')).toBe(label);
  });

  it('saves each segmented choice at once, breakMin as a number', async () => {
    const page = await openSettings();
    const clicks: Array<[string, string, unknown]> = [
      ['size', 'l', 'l'], ['activity', 'lively', 'lively'], ['breakMin', '10', 10],
      ['breakMin', '1', 1], ['timing', 'wall', 'wall'], ['dismiss', 'any', 'any'], ['sound', 'on', 'on'],
    ];
    for (const [seg, value, saved] of clicks) {
      await page.click(`#${seg} button[data-v="${value}"]`);
      await expect.poll(async () => (await stored(page))?.[seg], { message: seg }).toStrictEqual(saved);
      expect(await pressed(page, seg), seg).toEqual([value]);
    }
    const record = await stored(page);
    expect(Object.keys(record!)).toEqual([
      'species', 'name', 'intervalMin', 'breakMin', 'timing', 'dismiss', 'size', 'activity',
      'sound', 'autoQuiet', 'strict',
    ]);
    expect(await page.textContent('#dismissHint')).toBe('以上任一種都可以讓牠回去。');
    expect(await page.textContent('#saved')).toBe('已儲存');
  });

  it('ignores a click in a segmented control that misses every button', async () => {
    const page = await openSettings();
    const box = (await page.locator('#size').boundingBox())!;
    await page.mouse.click(box.x + box.width - 2, box.y + box.height / 2);
    await settled(page);
    expect(await stored(page)).toBeNull();
    expect(await page.textContent('#saved')).toBe('');
  });

  it.each<[string, string, string, Array<[string, string]>]>([
    ['renames a default-named cat when it becomes a dog', '咪咪', 'dog', [['dog', '奶茶'], ['cat', '咪咪']]],
    ['keeps a name the user chose', '小黑', 'dog', [['dog', '小黑'], ['cat', '小黑']]],
  ])('%s', async (_label, name, _first, steps) => {
    const page = await openSettings({ storage: { 'tabbynap.settings': JSON.stringify({ name }) } });
    for (const [species, expectedName] of steps) {
      await page.click(`#species button[data-v="${species}"]`);
      await expect.poll(async () => (await stored(page))?.species).toBe(species);
      expect((await stored(page))?.name).toBe(expectedName);
      expect(await page.inputValue('#name')).toBe(expectedName);
    }
  });

  it.each<[string, string, string, string]>([
    ['trims surrounding spaces', 'cat', '  阿橘 \u3000', '阿橘'],
    ['fills an empty name with the cat default', 'cat', '', '咪咪'],
    ['fills a blank name with the dog default', 'dog', '   ', '奶茶'],
  ])('name field %s', async (_label, species, typed, expected) => {
    const page = await openSettings({
      storage: { 'tabbynap.settings': JSON.stringify({ species, name: '小黑' }) },
    });
    await page.fill('#name', typed);
    await page.press('#name', 'Enter');
    await expect.poll(async () => (await stored(page))?.name).toBe(expected);
    expect(await page.inputValue('#name')).toBe(expected);
  });

  it('commits the name when the field is left, and never overwrites typing', async () => {
    const page = await openSettings();
    await page.fill('#name', '麻糬');
    // A redraw while the user types keeps the typed text.
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    expect(await page.inputValue('#name')).toBe('麻糬');
    expect(await stored(page)).toBeNull();
    await page.click('h1');
    await expect.poll(async () => (await stored(page))?.name).toBe('麻糬');
  });

  it('follows the slider live and saves on release; chips save at once', async () => {
    const page = await openSettings();
    await page.$eval('#interval', (el) => {
      const input = el as HTMLInputElement;
      input.value = '50';
      input.dispatchEvent(new Event('input', { bubbles: true }));
    });
    expect(await page.textContent('#ivTxt')).toBe('50');
    expect(await stored(page)).toBeNull();
    await page.$eval('#interval', (el) => el.dispatchEvent(new Event('change', { bubbles: true })));
    await expect.poll(async () => (await stored(page))?.intervalMin).toBe(50);

    await page.click('.chip[data-iv="25"]');
    await expect.poll(async () => (await stored(page))?.intervalMin).toBe(25);
    expect(await page.inputValue('#interval')).toBe('25');
    expect(await page.textContent('#ivTxt')).toBe('25');
  });

  it('saves the checkboxes as booleans', async () => {
    const page = await openSettings();
    await page.click('#strict');
    await expect.poll(async () => (await stored(page))?.strict).toBe(true);
    await page.click('#autoQuiet');
    await expect.poll(async () => (await stored(page))?.autoQuiet).toBe(false);
  });

  it('keeps "已儲存" until 1.5 s after the last of three quick changes', async () => {
    const page = await openSettings({ clock: true });
    for (const value of ['s', 'l', 'm']) {
      await page.click(`#size button[data-v="${value}"]`);
      await settled(page);
      expect(await page.textContent('#saved')).toBe('已儲存');
      await page.clock.runFor(600);
    }
    // 600 ms have passed since the third change.
    await page.clock.runFor(800);
    expect(await page.textContent('#saved')).toBe('已儲存');
    await page.clock.runFor(200);
    expect(await page.textContent('#saved')).toBe('');
    expect(await page.getAttribute('#saved', 'aria-live')).toBe('polite');
  });

  it('shows "已儲存" inside the window wherever on the page the change was made', async () => {
    const page = await openSettings();
    // The page is taller than the settings window.
    expect(await page.evaluate(() => document.documentElement.scrollHeight > innerHeight + 200)).toBe(true);
    for (const sel of ['#species button[data-v="dog"]', '#sound button[data-v="on"]', '#size button[data-v="l"]']) {
      await page.click(sel);
      await expect.poll(() => page.textContent('#saved'), { message: sel }).toBe('已儲存');
      const box = (await page.locator('#saved').boundingBox())!;
      const view = await page.evaluate(() => ({ width: innerWidth, height: innerHeight }));
      expect(box.x >= 0 && box.y >= 0, sel).toBe(true);
      expect(box.x + box.width <= view.width && box.y + box.height <= view.height, sel).toBe(true);
      expect(await page.evaluate(() => getComputedStyle(document.querySelector('#saved')!).opacity), sel).toBe('1');
      // The clicked control is not hidden under it.
      const control = (await page.locator(sel).boundingBox())!;
      const overlaps = control.x < box.x + box.width && box.x < control.x + control.width &&
        control.y < box.y + box.height && box.y < control.y + control.height;
      expect(overlaps, sel).toBe(false);
    }
  });

  it("shows a rest taken elsewhere within 5 s, or at once on focus", async () => {
    const page = await openSettings({ clock: true });
    const writeRests = (count: number) =>
      page.evaluate(([date, n]) => localStorage.setItem('tabbynap.rests', JSON.stringify({ date, count: n })),
        [todayKey(), count] as const);

    await writeRests(2);
    expect(await page.textContent('#rests')).toBe('0');
    await page.clock.runFor(5000);
    expect(await page.textContent('#rests')).toBe('2');

    await writeRests(3);
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    expect(await page.textContent('#rests')).toBe('3');
  });

  it('ignores yesterday\'s rests', async () => {
    const page = await openSettings({
      storage: { 'tabbynap.rests': JSON.stringify({ date: '2001-01-01', count: 4 }) },
    });
    expect(await page.textContent('#rests')).toBe('0');
  });

  it('quit does nothing outside the host', async () => {
    const page = await openSettings();
    const url = page.url();
    await page.click('#quit');
    await settled(page);
    expect(page.url()).toBe(url);
    expect(await page.isVisible('#now')).toBe(true);
  });

  it('remind now reaches another tab through the broadcast channel', async () => {
    const context = await newContext();
    const other = await context.newPage();
    // The overlay preview in a real browser tab.
    await other.goto(rig.server.url('/index.html'));
    const seen = await listenOnChannel(other);

    const page = await openSettings({}, context);
    await page.click('#now');
    await expect.poll(seen).toEqual([{ type: 'tray-action', payload: 'remind-now' }]);
    expect(page.url()).toBe(rig.server.url('/settings.html'));
  });

  it('a change in one settings tab redraws another', async () => {
    const context = await newContext();
    const first = await openSettings({}, context);
    const second = await openSettings({}, context);
    await first.click('#species button[data-v="dog"]');
    await expect.poll(() => pressed(second, 'species')).toEqual(['dog']);
    expect(await second.inputValue('#name')).toBe('奶茶');
    // The saving tab hears no echo of its own, and nothing saved twice.
    expect(await second.textContent('#saved')).toBe('');
  });
});

describe('settings page in phone mode', () => {
  const phoneViewport = { width: 390, height: 844 };

  it.each<[string, OpenOptions]>([
    ['the query parameter m in a desktop browser', { query: '?m' }],
    ['the query parameter m with a value', { query: '?m=1' }],
    ['an Android phone', { userAgent: phoneUserAgent, viewport: phoneViewport }],
    ['an iPad', { userAgent: 'Mozilla/5.0 (iPad; CPU OS 17_0 like Mac OS X) AppleWebKit/605.1.15 Mobile/15E148', viewport: phoneViewport }],
    ['an iPhone in odd letter case', { userAgent: 'Mozilla/5.0 (IPHONE; CPU iPhone OS 17_0 like Mac OS X)', viewport: phoneViewport }],
  ])('uses the phone layout and wording on %s', async (_label, opts) => {
    const page = await openSettings({
      ...opts,
      storage: { 'tabbynap.settings': JSON.stringify({ dismiss: 'key' }) },
    });
    expect(await page.evaluate(() => document.body.classList.contains('mobile'))).toBe(true);
    expect(await page.isVisible('#back')).toBe(true);
    expect(await page.textContent('#back')).toBe('‹ 回到寵物身邊');
    expect(await page.getAttribute('#back', 'href')).toBe('/mobile.html');
    expect(await page.textContent('#soundTitle')).toBe('聲音');
    expect(await page.textContent('#awayBtn')).toBe('把手機放下');
    expect(await page.textContent('#dismissHint')).toBe('長按「我去休息了」2 秒，這 2 秒本身就是一個停頓。');
    for (const sel of ['#timing', '#autoQuiet', '#strict', '#autostart', '#quit', '#pause', '#noTray']) {
      expect(await page.isVisible(sel), sel).toBe(false);
    }
    expect(await page.evaluate(() => getComputedStyle(document.body).fontSize)).toBe('15px');
    expect(await page.isVisible('#floatSection')).toBe(false);

    await page.click('#dismiss button[data-v="away"]');
    await expect.poll(() => page.textContent('#dismissHint')).toBe(
      '把手機蓋上，或不碰手機到建議休息長度，牠會睡在你的手機上，你拿起來時打個哈欠才走。');
  });

  it('remind now goes to the phone page with a reminder', async () => {
    const page = await openSettings({ query: '?m' });
    await Promise.all([page.waitForURL('**/mobile.html?remind'), page.click('#now')]);
    expect(new URL(page.url()).pathname).toBe('/mobile.html');
    expect(new URL(page.url()).search).toBe('?remind');
  });

  it('back leads to the phone page', async () => {
    const page = await openSettings({ query: '?m' });
    await Promise.all([page.waitForURL('**/mobile.html'), page.click('#back')]);
  });
});

describe('floating-pet switch with the phone bridge', () => {
  /** A phone bridge whose overlay permission the test controls. */
  const nativeBridge = (permitted: boolean) => `
    window.__native = { calls: [], floating: false, permitted: ${permitted} };
    window.TabbyNative = {
      vibrate() {},
      isFloating() { window.__native.calls.push(['isFloating']); return window.__native.floating; },
      setFloating(on) {
        window.__native.calls.push(['setFloating', on]);
        if (window.__native.permitted) window.__native.floating = on;
      },
    };`;

  const calls = (page: Page) =>
    page.evaluate(() => (window as unknown as { __native: { calls: unknown[][] } }).__native.calls.slice());

  it('shows the switch and reads it back 300 ms after a click', async () => {
    const page = await openSettings({
      userAgent: phoneUserAgent, viewport: { width: 390, height: 844 }, init: nativeBridge(true), clock: true,
    });
    expect(await page.isVisible('#floatSection')).toBe(true);
    expect(await page.textContent('#floatHint')).toContain('第一次需要允許「在其他應用程式上層顯示」。');
    expect(await pressed(page, 'floatSeg')).toEqual(['0']);
    expect(await calls(page)).toEqual([['isFloating']]);

    await page.click('#floatSeg button[data-v="1"]');
    expect(await calls(page)).toEqual([['isFloating'], ['setFloating', true]]);
    await page.clock.runFor(299);
    expect(await pressed(page, 'floatSeg')).toEqual(['0']);
    await page.clock.runFor(1);
    expect(await pressed(page, 'floatSeg')).toEqual(['1']);

    await page.click('#floatSeg button[data-v="0"]');
    await page.clock.runFor(300);
    expect(await pressed(page, 'floatSeg')).toEqual(['0']);
    expect((await calls(page)).filter((c) => c[0] === 'setFloating')).toEqual([
      ['setFloating', true], ['setFloating', false],
    ]);
    // The switch is not a setting.
    expect(await stored(page)).toBeNull();
  });

  it('shows off when the overlay permission was refused, and rereads on return', async () => {
    const page = await openSettings({ query: '?m', init: nativeBridge(false), clock: true });
    await page.click('#floatSeg button[data-v="1"]');
    await page.clock.runFor(300);
    expect(await pressed(page, 'floatSeg')).toEqual(['0']);

    // The user grants the permission on the system screen and comes back.
    await page.evaluate(() => {
      (window as unknown as { __native: { floating: boolean } }).__native.floating = true;
      document.dispatchEvent(new Event('visibilitychange'));
    });
    expect(await pressed(page, 'floatSeg')).toEqual(['1']);
  });
});

interface ChartDay {
  date: string;
  label: string;
  count: string | null;
  today: boolean;
  bar: { left: number; right: number; bottom: number; height: number };
  labelBox: { left: number; right: number };
}

/** The rest chart's days as drawn, left to right. */
function chartDays(page: Page): Promise<ChartDay[]> {
  return page.locator('#restChart g.day').evaluateAll((groups) => groups.map((g) => {
    const bar = g.querySelector('.bar')!.getBoundingClientRect();
    const label = g.querySelector('.label')!.getBoundingClientRect();
    return {
      date: g.getAttribute('data-date') ?? '',
      label: g.querySelector('.label')!.textContent ?? '',
      count: g.querySelector('.count')?.textContent ?? null,
      today: g.classList.contains('today'),
      bar: { left: bar.left, right: bar.right, bottom: bar.bottom, height: bar.height },
      labelBox: { left: label.left, right: label.right },
    };
  }));
}

/** A stored record with `counts` for the last days, oldest first and today last. */
function restsRecord(counts: number[], from = new Date(), extra: Record<string, unknown> = {}): string {
  const days: Record<string, unknown> = { ...extra };
  counts.forEach((count, i) => {
    if (count) days[dayKey(counts.length - 1 - i, from)] = count;
  });
  return JSON.stringify({ date: dayKey(0, from), count: counts.at(-1), days });
}

describe('rest chart', () => {
  // Monday 5 January 2026, so the week shown starts on a Tuesday.
  const monday = new Date(2026, 0, 5, 9, 30);

  it.each<[string, OpenOptions]>([
    ['a desktop window', {}],
    ['a phone', { userAgent: phoneUserAgent, viewport: { width: 360, height: 740 } }],
  ])('shows the last seven days from storage on %s, today at the right', async (_name, opts) => {
    const page = await openSettings({
      ...opts,
      clock: monday,
      // A day too old for the chart, a bad count and a bad date are left out.
      storage: {
        'tabbynap.rests': restsRecord([2, 0, 1, 4, 0, 0, 3], monday, {
          '2025-12-29': 8, '2026-01-03': -1, '2026-01-32': 5,
        }),
      },
    });
    expect(await page.textContent('#rests')).toBe('3');
    const days = await chartDays(page);
    expect(days.map((d) => d.date)).toEqual([
      '2025-12-30', '2025-12-31', '2026-01-01', '2026-01-02', '2026-01-03', '2026-01-04', '2026-01-05',
    ]);
    expect(days.map((d) => d.label)).toEqual(['二', '三', '四', '五', '六', '日', '今天']);
    expect(days.map((d) => d.count)).toEqual(['2', null, '1', '4', null, null, '3']);
    expect(days.map((d) => d.today)).toEqual([false, false, false, false, false, false, true]);
    // Heights in proportion to the busiest day; a day without rests keeps a nub.
    const tallest = days[3].bar.height;
    days.forEach((d, i) => {
      const share = [2, 0, 1, 4, 0, 0, 3][i] / 4;
      if (share) expect(d.bar.height / tallest, d.date).toBeCloseTo(share, 1);
      else expect(d.bar.height, d.date).toBeLessThan(tallest / 8);
    });
    expect(new Set(days.map((d) => Math.round(d.bar.bottom))).size).toBe(1);
    // Left to right in date order, labels apart, and all of it inside the window.
    for (let i = 1; i < days.length; i++) {
      expect(days[i].bar.left).toBeGreaterThan(days[i - 1].bar.right);
      expect(days[i].labelBox.left).toBeGreaterThan(days[i - 1].labelBox.right);
    }
    const chart = (await page.locator('#restChart > svg').boundingBox())!;
    expect(days[6].bar.right).toBeGreaterThan(chart.x + chart.width * 0.85);
    expect(chart.x + chart.width).toBeLessThanOrEqual(await page.evaluate(() => innerWidth));
    expect(await page.locator('#restChart > svg').getAttribute('role')).toBe('img');
    expect(await page.locator('#restChart > svg').getAttribute('aria-label')).toBe(
      '最近 7 天休息次數：週二 2 次、週三 0 次、週四 1 次、週五 4 次、週六 0 次、週日 0 次、今天 3 次，共 10 次',
    );
  });

  it('follows rests counted while it is open, and rolls over at midnight', async () => {
    // Late enough to cross midnight below, early enough that a slow load does not.
    const lateMonday = new Date(2026, 0, 5, 23, 58, 30);
    const context = await newContext({ storage: { 'tabbynap.rests': restsRecord([2, 1], lateMonday) } });
    const page = await openSettings({ clock: lateMonday }, context);
    const today = async () => (await chartDays(page)).at(-1)!;
    expect(await today()).toMatchObject({ date: '2026-01-05', label: '今天', count: '1' });

    // A rest counted in another tab shows at once.
    const other = await context.newPage();
    await other.goto(rig.server.url('/manifest.webmanifest'));
    await other.evaluate((record) => localStorage.setItem('tabbynap.rests', record), restsRecord([2, 2], lateMonday));
    await expect.poll(async () => (await today()).count).toBe('2');
    expect(await page.textContent('#rests')).toBe('2');

    // One written where no event tells (this tab, or the host's pet page) shows within 5 s.
    await page.evaluate((record) => localStorage.setItem('tabbynap.rests', record), restsRecord([2, 3], lateMonday));
    await page.clock.runFor(5000);
    expect((await today()).count).toBe('3');

    // Past midnight Monday moves one to the left and today starts empty.
    await page.clock.runFor(90_000);
    const days = await chartDays(page);
    expect(days.slice(-3).map((d) => [d.date, d.label, d.count])).toEqual([
      ['2026-01-04', '日', '2'], ['2026-01-05', '一', '3'], ['2026-01-06', '今天', null],
    ]);
    expect(await page.textContent('#rests')).toBe('0');
  });
});

describe('how it looks', () => {
  const record = JSON.stringify({ name: '咪咪', dismiss: 'key' });
  const rests = () => restsRecord([2, 0, 5, 1, 4, 0, 3]);

  it.each<[string, OpenOptions]>([
    ['settings-desktop-light', { colorScheme: 'light' }],
    ['settings-desktop-dark', { colorScheme: 'dark' }],
    ['settings-desktop-narrow', { viewport: { width: 400, height: 520 } }],
    ['settings-phone', { userAgent: phoneUserAgent, viewport: { width: 390, height: 844 },
      init: 'window.TabbyNative = { isFloating: () => true, setFloating() {}, vibrate() {} };' }],
    ['settings-phone-dark', { userAgent: phoneUserAgent, viewport: { width: 390, height: 844 }, colorScheme: 'dark' }],
  ])('%s', async (name, opts) => {
    const page = await openSettings({
      ...opts,
      storage: { 'tabbynap.settings': record, 'tabbynap.rests': rests() },
    });
    await page.evaluate(() => document.fonts.ready);
    await screenshot(page, name);
    // Nothing sticks out sideways.
    expect(await page.evaluate(() => document.documentElement.scrollWidth <= innerWidth)).toBe(true);
  });
});
