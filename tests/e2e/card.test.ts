// The reminder card as the desktop host shows it while a reminder runs: the pet's brain lives
// elsewhere and talks to the card only through app-wide events, played here by the test
// through the fake bridge. Page time is driven by the test clock, never waited for.
import { createHash } from 'node:crypto';
import type { BrowserContext, Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import {
  bridgeCalls,
  contentPolicy,
  hostEmit,
  listenerCount,
  screenshot,
  useBrowserRig,
  useFakeBridge,
} from './support';

const rig = useBrowserRig();

const VIEW = { width: 1280, height: 720 };
const CARD_W = 288;

interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

interface Report {
  card: Box | null;
  kibbles: Box[];
  feeding: boolean;
  holding: boolean;
}

interface LogicalBox {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** A reminder's card as the brain sends it: the paw left of the middle, the pet to its right. */
const SHOW = {
  name: '咪咪',
  dismiss: 'any',
  breakMin: 3,
  canSnooze: true,
  anchor: { x: 600, y: 300 },
  petX: 700,
  area: { w: VIEW.width, h: VIEW.height },
};

// The host adds the hash of each page's inline script to the policy; so does this route.
async function withPageHashes(context: BrowserContext): Promise<void> {
  await context.route((url) => url.pathname.endsWith('.html'), async (route) => {
    const response = await route.fetch();
    const body = await response.text();
    const hashes: string[] = [];
    for (const m of body.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script\s*>/gi)) {
      if (!/\bsrc\s*=/i.test(m[1])) hashes.push(`'sha256-${createHash('sha256').update(m[2]).digest('base64')}'`);
    }
    const headers = { ...response.headers() };
    headers['content-security-policy'] = `${contentPolicy}; script-src 'self' ${hashes.join(' ')}`;
    await route.fulfill({ response, body, headers });
  });
}

/** Emitted events of one name, their payloads in order. */
async function emitted(page: Page, name: string): Promise<unknown[]> {
  return (await bridgeCalls(page))
    .filter((c) => c.cmd === 'event.emit' && (c.args as { event: string }).event === name)
    .map((c) => (c.args as { payload: unknown }).payload);
}

const reports = (page: Page) => emitted(page, 'card:report') as Promise<Report[]>;
const lastReport = async (page: Page) => (await reports(page)).at(-1);

async function drawnBoxes(page: Page): Promise<LogicalBox[][]> {
  return (await bridgeCalls(page))
    .filter((c) => c.cmd === 'window.set_drawn_boxes')
    .map((c) => (c.args as { boxes: LogicalBox[] }).boxes);
}

/** The card page inside the fake host, its clock frozen, once it said it listens. */
async function open(): Promise<Page> {
  const context = rig.track(await rig.browser.newContext({ viewport: VIEW }));
  await withPageHashes(context);
  await useFakeBridge(context);
  const page = await context.newPage();
  rig.watch(page);
  const start = new Date('2026-12-16T10:00:00');
  await page.clock.install({ time: start });
  await page.clock.pauseAt(new Date(start.getTime() + 60_000));
  await page.goto(rig.server.url('/index.html'));
  await expect.poll(() => emitted(page, 'card:ready')).toHaveLength(1);
  return page;
}

async function show(page: Page, changes: Partial<typeof SHOW> = {}): Promise<void> {
  await hostEmit(page, 'card:show', { ...SHOW, ...changes });
}

async function cardBox(page: Page): Promise<Box | null> {
  if (!(await page.locator('#card').isVisible())) return null;
  const b = (await page.locator('#card').boundingBox())!;
  return { left: b.x, top: b.y, right: b.x + b.width, bottom: b.y + b.height };
}

async function visibleControls(page: Page): Promise<string[]> {
  const shown: string[] = [];
  for (const id of ['bag', 'hold', 'awayNote', 'later']) if (await page.locator(`#${id}`).isVisible()) shown.push(id);
  return shown;
}

async function centreOf(page: Page, selector: string): Promise<{ x: number; y: number }> {
  const b = (await page.locator(selector).boundingBox())!;
  return { x: b.x + b.width / 2, y: b.y + b.height / 2 };
}

/** Presses on the bag and carries a kibble to (x, y) without letting go. */
async function carryKibble(page: Page, x: number, y: number): Promise<void> {
  const bag = await centreOf(page, '#bag');
  await page.mouse.move(bag.x, bag.y);
  await page.mouse.down();
  await page.mouse.move(x, y, { steps: 4 });
}

// ---------------------------------------------------------------------------------------

describe('card page inside the desktop host', () => {
  it('says it listens, hides the pet canvas and does nothing else until a card is asked for', async () => {
    const page = await open();
    expect(await listenerCount(page, 'card:show')).toBe(1);
    expect(await page.locator('#pets').isVisible()).toBe(false);
    expect(await page.locator('#card').isVisible()).toBe(false);
    await page.clock.runFor(10_000);
    // Nothing but the one event: no settings, no windows, no status, no pictures.
    expect((await bridgeCalls(page)).map((c) => c.cmd)).toEqual(['event.emit']);
  });

  it.each([
    ['feed', true, ['bag', 'later']],
    ['key', true, ['hold', 'later']],
    ['away', true, ['awayNote', 'later']],
    ['any', true, ['bag', 'hold', 'awayNote', 'later']],
    ['any', false, ['bag', 'hold', 'awayNote']],
  ])('dismiss %s, snooze allowed %s: shows %j', async (dismiss, canSnooze, controls) => {
    const page = await open();
    await show(page, { dismiss, canSnooze, name: '小橘', breakMin: 5 });
    expect(await visibleControls(page)).toEqual(controls);
    expect(await page.textContent('#card h2')).toBe('小橘在等你休息');
    if (dismiss === 'away') expect(await page.textContent('#awayNote')).toBe('離開電腦 5 分鐘，牠就會在游標上睡著。');
  });

  it.each([
    // anchor, pet x, where the card's left edge goes (null: its right edge at anchor − 70)
    ['on the far side from the pet, left', { x: 600, y: 300 }, 700, null],
    ['on the far side from the pet, right', { x: 600, y: 300 }, 500, 670],
    ['near the right edge: the near side', { x: 1150, y: 300 }, 1000, null],
    ['near the left edge: the near side', { x: 100, y: 300 }, 300, 170],
  ])('places the card %s', async (_, anchor, petX, left) => {
    const page = await open();
    await show(page, { anchor, petX });
    const box = (await cardBox(page))!;
    if (left === null) expect(box.right).toBeCloseTo(anchor.x - 70, 0);
    else expect(box.left).toBeCloseTo(left, 0);
    expect(box.right - box.left).toBe(CARD_W);
    expect((box.top + box.bottom) / 2).toBeCloseTo(anchor.y, 0);
  });

  it('keeps the card 12 px inside the area the brain names, and a card already up where it is', async () => {
    const page = await open();
    // The window may not have the size of the area yet; the area counts.
    await show(page, { anchor: { x: 300, y: 590 }, petX: 100, area: { w: 800, h: 600 } });
    const box = (await cardBox(page))!;
    expect(box.bottom).toBeCloseTo(600 - 12, 0);
    expect(box.left).toBeCloseTo(370, 0);

    // Shown again with new content elsewhere: refreshed (one control fewer), not moved.
    await show(page, { anchor: { x: 900, y: 200 }, canSnooze: false, name: '奶茶' });
    expect(await cardBox(page)).toMatchObject({ left: box.left, top: box.top });
    expect(await page.locator('#later').isVisible()).toBe(false);
    expect(await page.textContent('#cardName')).toBe('奶茶');
    await screenshot(page, 'card-host');
  });

  it('follows the anchor only when it wanders more than 360 px from the card, never during a hold', async () => {
    const page = await open();
    await show(page);
    const first = (await cardBox(page))!;
    // 270 px from the card's right edge.
    await hostEmit(page, 'card:anchor', { anchor: { x: 800, y: 300 }, petX: 900 });
    expect(await cardBox(page)).toEqual(first);

    await page.hover('#hold');
    await page.mouse.down();
    await hostEmit(page, 'card:anchor', { anchor: { x: 1100, y: 300 }, petX: 1200 });
    expect(await cardBox(page)).toEqual(first);
    await page.mouse.up();

    await hostEmit(page, 'card:anchor', { anchor: { x: 1100, y: 300 }, petX: 1200 });
    const moved = (await cardBox(page))!;
    expect(moved.right).toBeCloseTo(1030, 0);
    expect((await lastReport(page))!.card).toEqual(moved);
  });

  it('hides on card:hide and stops a hold without a rest', async () => {
    const page = await open();
    await show(page, { dismiss: 'key' });
    await page.hover('#hold');
    await page.mouse.down();
    await page.clock.runFor(1000);
    expect((await lastReport(page))!.holding).toBe(true);
    await hostEmit(page, 'card:hide', null);
    expect(await page.locator('#card').isVisible()).toBe(false);
    expect(await page.evaluate(() => document.getElementById('holdFill')!.style.transform)).toBe('scaleX(0)');
    await page.clock.runFor(2000);
    await page.mouse.up();
    expect(await emitted(page, 'card:rest')).toEqual([]);
    expect(await lastReport(page)).toEqual({ card: null, kibbles: [], feeding: false, holding: false });
    expect((await drawnBoxes(page)).at(-1)).toEqual([]);
  });

  describe('resting from the card', () => {
    it('a two-second hold of the button sends card:rest once; one let go early sends nothing', async () => {
      const page = await open();
      await show(page, { dismiss: 'key' });
      await page.hover('#hold');
      await page.mouse.down();
      await page.clock.runFor(1500);
      await page.mouse.up();
      await page.clock.runFor(1000);
      expect(await emitted(page, 'card:rest')).toEqual([]);

      await page.mouse.down();
      await page.clock.runFor(1900);
      expect(await emitted(page, 'card:rest')).toEqual([]);
      await page.clock.runFor(200);
      expect(await emitted(page, 'card:rest')).toHaveLength(1);
      await page.mouse.up();
      await page.clock.runFor(1000);
      expect(await emitted(page, 'card:rest')).toHaveLength(1);
    });

    it.each([
      ['key', 1],
      ['any', 1],
      ['feed', 0],
      ['away', 0],
    ])('Space held for two seconds while dismiss is %s sends %i rest(s); repeats do not restart it', async (dismiss, rests) => {
      const page = await open();
      await show(page, { dismiss });
      await page.keyboard.down('Space');
      await page.clock.runFor(1500);
      // Auto-repeat arrives while the key stays down.
      await page.keyboard.down('Space');
      await page.clock.runFor(600);
      await page.keyboard.up('Space');
      expect(await emitted(page, 'card:rest')).toHaveLength(rests);
    });

    it('Space let go early sends nothing, and before any card Space does nothing', async () => {
      const page = await open();
      await page.keyboard.down('Space');
      await page.clock.runFor(2500);
      await page.keyboard.up('Space');
      await show(page, { dismiss: 'key' });
      await page.keyboard.down('Space');
      await page.clock.runFor(1500);
      await page.keyboard.up('Space');
      await page.clock.runFor(1000);
      expect(await emitted(page, 'card:rest')).toEqual([]);
    });

    it('the later button sends card:later', async () => {
      const page = await open();
      await show(page);
      await page.click('#later');
      expect(await emitted(page, 'card:later')).toEqual([null]);
    });
  });

  describe('kibbles', () => {
    it('a drop is sent with its point; a hit takes the kibble away at once', async () => {
      const page = await open();
      await show(page);
      await carryKibble(page, 900, 500);
      expect(await page.locator('.kibble').count()).toBe(1);
      await page.mouse.up();
      expect(await emitted(page, 'card:drop')).toEqual([{ x: 900, y: 500 }]);
      expect(await page.locator('.kibble').count()).toBe(1);
      await hostEmit(page, 'card:fed', { hit: true });
      expect(await page.locator('.kibble').count()).toBe(0);
    });

    it.each([
      ['a miss', async (page: Page) => hostEmit(page, 'card:fed', { hit: false })],
      // The second since the drop is up.
      ['no answer within a second', (page: Page) => page.clock.runFor(100)],
    ])('%s fades the kibble and removes it', async (_, answer) => {
      const page = await open();
      await show(page);
      await carryKibble(page, 900, 500);
      await page.mouse.up();
      await page.clock.runFor(900);
      expect(await page.locator('.kibble:not(.miss)').count()).toBe(1);
      await answer(page);
      expect(await page.locator('.kibble.miss').count()).toBe(1);
      await page.clock.runFor(420);
      expect(await page.locator('.kibble').count()).toBe(0);
      // An answer that comes too late finds nothing to take.
      await hostEmit(page, 'card:fed', { hit: true });
    });

    it('answers reach the drops in the order they were made', async () => {
      const page = await open();
      await show(page);
      for (const x of [850, 950]) {
        await carryKibble(page, x, 500);
        await page.mouse.up();
      }
      await hostEmit(page, 'card:fed', { hit: false });
      await hostEmit(page, 'card:fed', { hit: true });
      const left = await page.evaluate(() =>
        [...document.querySelectorAll<HTMLElement>('.kibble')].map((k) => [k.style.left, k.className]));
      expect(left).toEqual([['850px', 'kibble miss']]);
    });
  });

  it('reports the card and a kibble to the brain and the drawn boxes to the host, a moving kibble once a frame', async () => {
    const page = await open();
    await show(page);
    const card = (await cardBox(page))!;
    const cardDrawn = { x: card.left, y: card.top, width: card.right - card.left, height: card.bottom - card.top };
    expect(await reports(page)).toEqual([{ card, kibbles: [], feeding: false, holding: false }]);
    expect(await drawnBoxes(page)).toEqual([[cardDrawn]]);

    await carryKibble(page, 900, 500);
    // The press told at once; the moves wait for the next frame and go as one.
    expect((await reports(page)).map((r) => r.feeding)).toEqual([false, true]);
    await page.clock.runFor(20);
    expect(await reports(page)).toHaveLength(3);
    const flying = (await lastReport(page))!;
    const kibble = (await page.locator('.kibble').boundingBox())!;
    expect(flying).toEqual({
      card,
      kibbles: [{ left: kibble.x, top: kibble.y, right: kibble.x + kibble.width, bottom: kibble.y + kibble.height }],
      feeding: true,
      holding: false,
    });
    expect((flying.kibbles[0].left + flying.kibbles[0].right) / 2).toBeCloseTo(900, 0);
    expect((await drawnBoxes(page)).at(-1)).toEqual([
      cardDrawn,
      { x: kibble.x - 24, y: kibble.y - 24, width: kibble.width + 48, height: kibble.height + 48 },
    ]);

    await page.mouse.up();
    expect(await lastReport(page)).toMatchObject({ feeding: false, kibbles: [flying.kibbles[0]] });
    await hostEmit(page, 'card:fed', { hit: true });
    expect(await lastReport(page)).toEqual({ card, kibbles: [], feeding: false, holding: false });
    expect((await drawnBoxes(page)).at(-1)).toEqual([cardDrawn]);
    // Nothing changed, nothing told: a frame later no report goes again.
    const told = (await reports(page)).length;
    await page.clock.runFor(100);
    expect(await reports(page)).toHaveLength(told);
  });

  it('ignores payloads that are not well-formed', async () => {
    const page = await open();
    const bad: unknown[] = [
      null, 'show', 42, [], {},
      { ...SHOW, dismiss: 'nap' },
      { ...SHOW, name: 7 },
      { ...SHOW, breakMin: '3' },
      { ...SHOW, canSnooze: 'yes' },
      { ...SHOW, anchor: { x: 600 } },
      { ...SHOW, anchor: null },
      { ...SHOW, petX: null },
      { ...SHOW, area: { w: 0, h: 720 } },
      { ...SHOW, area: null },
    ];
    for (const payload of bad) await hostEmit(page, 'card:show', payload);
    expect(await page.locator('#card').isVisible()).toBe(false);

    await show(page, { dismiss: 'feed' });
    const box = await cardBox(page);
    for (const payload of [null, {}, { anchor: { x: 1200, y: 300 } }, { anchor: { x: '1200', y: 300 }, petX: 1 }]) {
      await hostEmit(page, 'card:anchor', payload);
    }
    expect(await cardBox(page)).toEqual(box);

    await carryKibble(page, 900, 500);
    await page.mouse.up();
    for (const payload of [null, {}, { hit: 'yes' }, { hit: 1 }]) await hostEmit(page, 'card:fed', payload);
    expect(await page.locator('.kibble:not(.miss)').count()).toBe(1);
  });
});
