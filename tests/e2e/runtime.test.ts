// The overlay script of the host's script runtime in Chromium: the built script loaded into a
// blank page that holds nothing but a recording stand-in for the host bridge and the host's
// text measure, as the runtime gives it. Page time is driven by the test clock, never waited
// for. The pictures it sends to the host's layer are read back from the recorded calls.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import {
  bridgeCalls,
  fakeBridgeScript,
  hostEmit,
  listenerCount,
  releaseHeld,
  runtimeScript,
  setBridgeReply,
  useBrowserRig,
  type BridgeCall,
} from './support';

const rig = useBrowserRig();
const script = runtimeScript();

const defaults = {
  species: 'cat', name: '咪咪', intervalMin: 30, breakMin: 3, timing: 'active', dismiss: 'feed',
  size: 'm', activity: 'normal', sound: 'remind', autoQuiet: true, strict: false,
};
type Record_ = typeof defaults;

const VIEW = { width: 1280, height: 720 };
/** The runtime's display pace. */
const FRAME_MS = 16;

interface Display {
  name: string;
  scaleFactor: number;
  position: { x: number; y: number };
  size: { width: number; height: number };
  workArea: { position: { x: number; y: number }; size: { width: number; height: number } };
}

/** A display at `x` whose work area is `size`, `top` px under a menu bar. */
function display(name: string, x: number, top = 0, size = VIEW): Display {
  return {
    name,
    scaleFactor: 1,
    position: { x, y: 0 },
    size: { width: size.width, height: size.height + top },
    workArea: { position: { x, y: top }, size: { ...size } },
  };
}

interface OpenOptions {
  host?: Record<string, unknown>;
  failures?: Record<string, string>;
  settings?: Partial<Record_>;
  /** Host commands left unanswered until the test releases them; the start is not awaited. */
  held?: string[];
}

async function open(opts: OpenOptions = {}): Promise<Page> {
  const context = rig.track(await rig.browser.newContext());
  const page = await context.newPage();
  rig.watch(page);
  const start = new Date('2026-12-16T10:00:00');
  await page.clock.install({ time: start });
  await page.clock.pauseAt(new Date(start.getTime() + 60_000));
  await page.goto('about:blank');
  await page.evaluate(fakeBridgeScript({
    replies: {
      get_settings: { ...defaults, ...opts.settings },
      system_status: { idleSecs: 0, fullscreen: false, inCall: false },
      'window.cursor_position': { x: 100, y: 100 },
      'window.display_at': display('A', 0),
      'window.primary_display': display('A', 0),
      ...opts.host,
    },
    failures: opts.failures,
    held: opts.held,
  }));
  // The host's text layout (a fixed width per character is all the pictures need here), and
  // the storage the host keeps for the runtime.
  await page.evaluate(() => {
    Object.defineProperty(globalThis, '__TABBYNAP_RUNTIME__', {
      value: { measureText: (_font: string, text: string) => 7 * [...text].length },
    });
    const kept = new Map<string, string>();
    Object.defineProperty(globalThis, 'localStorage', {
      value: {
        getItem: (key: string) => kept.get(String(key)) ?? null,
        setItem: (key: string, value: string) => kept.set(String(key), String(value)),
        removeItem: (key: string) => kept.delete(String(key)),
      },
    });
  });
  await page.addScriptTag({ content: script });
  if (!opts.held) await expect.poll(async () => (await calls(page, 'set_tray_status')).length).toBeGreaterThan(0);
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
  bubble: string | null;
  nav: { x: number } | null;
  W: number;
  H: number;
}

interface Handle {
  brain: {
    mode: string; anchor: { x: number; y: number } | null; pointer: { x: number | null; y: number | null };
    W: number; H: number; species: string;
    pet: { state: string; x: number; y: number; scale: number; bubble: string | null; nav: { x: number } | null };
    setState(state: string, dur: number): void; begin(name: string): void; chooseNext(): void;
  };
  timer: { left: number; snoozes: number };
  remindNow(): void;
  status(): string;
  origin(): { x: number; y: number; scale: number };
}

function pet(page: Page): Promise<PetView> {
  return page.evaluate(() => {
    const t = (globalThis as unknown as { tabbynap: Handle }).tabbynap;
    const b = t.brain;
    const p = b.pet;
    return {
      mode: b.mode, state: p.state, x: p.x, y: p.y, scale: p.scale, anchor: b.anchor,
      pointer: { ...b.pointer }, left: t.timer.left, snoozes: t.timer.snoozes, bubble: p.bubble,
      nav: p.nav ? { x: p.nav.x } : null, W: b.W, H: b.H,
    };
  });
}

const remindNow = (page: Page) =>
  page.evaluate(() => (globalThis as unknown as { tabbynap: Handle }).tabbynap.remindNow());
const status = (page: Page) => page.evaluate(() => (globalThis as unknown as { tabbynap: Handle }).tabbynap.status());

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

const calls = async (page: Page, cmd: string): Promise<BridgeCall[]> =>
  (await bridgeCalls(page)).filter((c) => c.cmd === cmd);

/** The events the runtime sent, by name, payloads in order. */
const emitted = async (page: Page, event: string): Promise<unknown[]> =>
  (await calls(page, 'event.emit'))
    .map((c) => c.args as { event: string; payload: unknown })
    .filter((a) => a.event === event)
    .map((a) => a.payload);

/** Today's rests in the runtime's storage. */
const restsCounted = (page: Page): Promise<number> =>
  page.evaluate(() => JSON.parse(localStorage.getItem('tabbynap.rests') ?? '{}').count ?? 0);

type Box = { x: number; y: number; width: number; height: number };
interface Scene {
  frames: Array<{ delayMs: number; ops: number[]; strings: string[] }>;
  box: Box | null;
  hit: Box | null;
}

const scenes = async (page: Page): Promise<Scene[]> =>
  (await calls(page, 'window.draw_pet')).map((c) => c.args as Scene);
const lastScene = async (page: Page): Promise<Scene> => (await scenes(page)).at(-1)!;

/** Where a picture shows the pet's feet: its click box reaches 34 × scale to each side, 60 × scale up. */
function petIn(scene: Scene): { x: number; y: number } {
  const hit = scene.hit!;
  const s = hit.width / 68;
  return { x: hit.x + 34 * s, y: hit.y + 60 * s };
}

/** The texts a picture draws (bubbles, letters) among its colours and fonts. */
const says = (scene: Scene, text: string) => scene.frames.some((f) => f.strings.includes(text));

const ignoreSent = async (page: Page) =>
  (await calls(page, 'window.set_ignore_cursor_events')).map((c) => c.args);

// ---------------------------------------------------------------------------------------

describe('runtime overlay: the window and the tray', () => {
  it('fits the window to the display under the pointer, shows it and lets clicks through', async () => {
    const page = await open();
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
  });

  it('lays the first nap at 78 % of the fitted work area, on its floor, and says so in its first picture', async () => {
    const page = await open({ host: { 'window.display_at': display('B', 0, 0, { width: 1600, height: 900 }) } });
    const view = await pet(page);
    expect(view.x).toBeCloseTo(0.78 * 1600, 5);
    expect([view.W, view.H]).toEqual([1600, 900]);
    await page.clock.runFor(FRAME_MS);
    const at = petIn(await lastScene(page));
    expect(at.x).toBeCloseTo(0.78 * 1600, 5);
    expect(at.y).toBeCloseTo(898, 5);
  });

  it('falls back to the primary display when the pointer cannot be read', async () => {
    const page = await open({
      host: { 'window.primary_display': display('P', 0, 0) },
      failures: { 'window.cursor_position': 'no pointer' },
    });
    expect((await calls(page, 'window.primary_display')).length).toBe(1);
    expect((await calls(page, 'window.set_position'))[0].args).toEqual({ x: 0, y: 0 });
    expect((await calls(page, 'window.show')).length).toBe(1);
  });

  it('pushes the status to the tray every second, paused from the tray too', async () => {
    const page = await open();
    await page.clock.runFor(3000);
    const pushed = await calls(page, 'set_tray_status');
    expect(pushed.length).toBeGreaterThanOrEqual(4);
    expect(pushed.at(-1)!.args).toEqual({ text: '29:57', paused: false });
    expect(await status(page)).toBe('29:57');
    expect((await calls(page, 'system_status')).length).toBe(pushed.length);

    await hostEmit(page, 'tray-action', 'toggle-pause');
    await page.clock.runFor(2000);
    expect((await calls(page, 'set_tray_status')).at(-1)!.args).toEqual({ text: '已暫停', paused: true });
    expect(await status(page)).toBe('已暫停');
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

    /** The runtime three seconds into its countdown; page time stands at 10:01:03 local. */
    async function counting(): Promise<{ page: Page; left: number }> {
      const page = await open();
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
      expect(await status(page)).toBe(text);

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
      const page = await open();
      await remindNow(page);
      await runUntil(page, grabbing);
      await hostEmit(page, 'tray-action', 'pause-1h');
      expect(await emitted(page, 'card:hide')).toHaveLength(1);
      await runUntil(page, (p) => p.mode === 'free', 30_000, 250);
      await page.clock.runFor(1000);
      expect(await status(page)).toMatch(/^已暫停到 11:0\d$/);

      await hostEmit(page, 'tray-action', 'remind-now');
      expect((await pet(page)).mode).toBe('remind');
      await page.clock.runFor(1000);
      expect(await lastStatus(page)).toEqual({ text: '休息時間', paused: false });
    });
  });

  it('a tray choice made while the runtime starts outlives the empty record the host kept', async () => {
    const page = await open({ host: { 'run.kept': { nowMs: 0, kept: null } }, held: ['run.kept'] });
    await expect.poll(() => listenerCount(page, 'tray-action')).toBe(1);
    await hostEmit(page, 'tray-action', 'pause-1h');
    await releaseHeld(page, 'run.kept');
    await page.clock.runFor(1000);
    expect((await calls(page, 'set_tray_status')).at(-1)!.args).toEqual({ text: '已暫停到 11:02', paused: true });
  });

  it('keeps the last status when the host cannot tell, and shrugs off a failing tray', async () => {
    const page = await open();
    await setBridgeReply(page, 'system_status', { failure: 'probe down' });
    await setBridgeReply(page, 'set_tray_status', { failure: 'no tray' });
    await page.clock.runFor(2000);
    expect(await status(page)).toBe('29:58');
  });

  it('tells the tray a reminder started as it starts, not a second later', async () => {
    const page = await open({ settings: { intervalMin: 1 } });
    await page.evaluate(() => (globalThis as unknown as { tabbynap: { setSpeed(f: number): void } }).tabbynap.setSpeed(600));
    await runUntil(page, (p) => p.mode === 'remind', 3000, 20);
    expect((await calls(page, 'set_tray_status')).at(-1)!.args).toEqual({ text: '休息時間', paused: false });
    expect(await status(page)).toBe('休息時間');
  });

  it.each([
    ['full screen', { fullscreen: true, inCall: false }, '全螢幕結束後提醒'],
    ['a call', { fullscreen: false, inCall: true }, '會議後提醒'],
    ['Do Not Disturb', { fullscreen: false, inCall: false, doNotDisturb: true }, '勿擾結束後提醒'],
  ])('holds a due reminder back during %s', async (_l, quiet, text) => {
    const page = await open({ host: { system_status: { idleSecs: 0, ...quiet } }, settings: { intervalMin: 1 } });
    await page.evaluate(() => (globalThis as unknown as { tabbynap: { setSpeed(f: number): void } }).tabbynap.setSpeed(600));
    await page.clock.runFor(2000);
    expect((await pet(page)).mode).toBe('free');
    expect(await status(page)).toBe(text);
    await setBridgeReply(page, 'system_status', {
      value: { idleSecs: 0, fullscreen: false, inCall: false, doNotDisturb: false },
    });
    await page.clock.runFor(1000);
    expect((await pet(page)).mode).toBe('remind');
  });
});

describe('runtime overlay: the pet on the host\'s layer', () => {
  it('hands the host a resting pet\'s pictures three seconds at a time, ten a second, and a livelier pet\'s one a frame, only when it changes', async () => {
    const page = await open();
    await page.clock.runFor(500);
    const before = (await scenes(page)).length;
    await page.clock.runFor(6000);
    const resting = (await scenes(page)).slice(before);
    expect((await pet(page)).state).toBe('sleep');
    // The first nap lasts 20 s: two or three stretches of 30 pictures 100 ms apart.
    expect(resting.length).toBeGreaterThanOrEqual(2);
    expect(resting.length).toBeLessThanOrEqual(3);
    for (const scene of resting) {
      expect(scene.frames.map((f) => f.delayMs)).toEqual(Array.from({ length: 30 }, (_, i) => i * 100));
      // The sleep letters rise from picture to picture.
      expect(new Set(scene.frames.map((f) => JSON.stringify(f.ops))).size).toBeGreaterThan(20);
    }
    const p = await pet(page);
    const box = resting.at(-1)!.box!;
    expect(box.x).toBeLessThan(p.x - 20);
    expect(box.x + box.width).toBeGreaterThan(p.x + 20);
    expect(box.y + box.height).toBeGreaterThanOrEqual(p.y);
    expect(box.width).toBeLessThan(200);

    // During a reminder a picture goes only when it differs from the last one.
    await remindNow(page);
    await runUntil(page, grabbing);
    await page.clock.runFor(2000);
    const pictures = (await scenes(page)).slice(-20).map((sc) => JSON.stringify(sc.frames));
    for (let i = 1; i < pictures.length; i++) expect(pictures[i]).not.toBe(pictures[i - 1]);
  });

  it('names the sprite sheet for the host to paint', async () => {
    const page = await open();
    await page.clock.runFor(100);
    await hostEmit(page, 'pet-pointer', { type: 'down', ...(await feet(page)) });
    await hostEmit(page, 'pet-pointer', { type: 'up', ...(await feet(page)) });
    const picture = (await lastScene(page)).frames[0];
    expect(picture.strings).toContain('/pets/cat.webp');
    expect(picture.strings).toContain('…');
  });

  it('leaves presses on the pet to the layer: the window stays click-through over the pet', async () => {
    const page = await open();
    await page.clock.runFor(1000);
    expect(await ignoreSent(page)).toEqual([{ ignore: true }]);
    const p = await pet(page);
    await setBridgeReply(page, 'window.cursor_position', { value: { x: p.x, y: p.y - 15 * p.scale } });
    await page.clock.runFor(3000);
    expect(await ignoreSent(page)).toEqual([{ ignore: true }]);
    const hit = (await lastScene(page)).hit!;
    expect(hit.x).toBeLessThan(p.x);
    expect(hit.x + hit.width).toBeGreaterThan(p.x);
    expect(hit.y + hit.height).toBeGreaterThanOrEqual(p.y);
  });

  it('carries and pats the pet from the presses the layer sends', async () => {
    const page = await open();
    await page.clock.runFor(500);
    const p = await pet(page);
    const press = (type: string, x: number, y: number) => hostEmit(page, 'pet-pointer', { type, x, y });
    await press('down', p.x, p.y - 20);
    await press('up', p.x, p.y - 20);
    expect((await pet(page)).bubble).toBe('…');
    await page.clock.runFor(1500);
    await press('down', p.x, p.y - 20);
    await press('move', p.x - 100, p.y - 200);
    expect((await pet(page)).state).toBe('held');
    await press('up', p.x - 100, p.y - 200);
    expect((await pet(page)).state).toBe('fall');
    await runUntil(page, (v) => v.state !== 'fall', 2000);
    // A press that starts beside the pet is no press on it.
    const now = await pet(page);
    await press('down', now.x + 300, now.y - 20);
    await press('move', now.x + 100, now.y - 200);
    expect((await pet(page)).state).not.toBe('held');
    await press('up', now.x + 100, now.y - 200);
  });

  it('plays the voice through the host on a pat only with the sound on', async () => {
    for (const [sound, plays] of [['on', 1], ['remind', 0]] as const) {
      const page = await open({ settings: { sound } });
      const at = await feet(page);
      await hostEmit(page, 'pet-pointer', { type: 'down', ...at });
      await hostEmit(page, 'pet-pointer', { type: 'up', ...at });
      expect((await calls(page, 'voice.play')).map((c) => c.args), sound).toEqual(plays ? [{ species: 'cat' }] : []);
    }
  });

  it('asks the host to composite the window while the pet seeks the pointer or the card shows', async () => {
    const page = await open();
    const composited = async () =>
      (await calls(page, 'window.set_composited')).map((c) => (c.args as { composited: boolean }).composited);
    await page.clock.runFor(2000);
    expect(await composited()).toEqual([]);
    await remindNow(page);
    await runUntil(page, grabbing);
    expect(await composited()).toEqual([true]);
    await hostEmit(page, 'tray-action', 'toggle-pause');
    await page.clock.runFor(2000);
    expect(await composited()).toEqual([true, false]);
  });

  it('applies changed settings at once, to the pet and to a card that shows', async () => {
    const page = await open();
    await remindNow(page);
    await runUntil(page, grabbing);
    await hostEmit(page, 'settings-changed', { ...defaults, name: '奶茶', species: 'dog', size: 'l', dismiss: 'any' });
    const p = await page.evaluate(() => {
      const b = (globalThis as unknown as { tabbynap: Handle }).tabbynap.brain;
      return [b.species, b.pet.scale];
    });
    expect(p).toEqual(['dog', 1.75]);
    expect((await emitted(page, 'card:show')).at(-1)).toMatchObject({ name: '奶茶', dismiss: 'any' });
    // Drawn at its new size at once.
    expect((await lastScene(page)).hit!.width).toBeCloseTo(68 * 1.75, 5);
  });
});

/** A point on the resting pet, as the layer would report a press there. */
async function feet(page: Page): Promise<{ x: number; y: number }> {
  const p = await pet(page);
  return { x: p.x, y: p.y - 20 };
}

describe('runtime overlay: the pointer', () => {
  it.each([
    ['watches', undefined, 0, 0],
    ['cannot watch', { 'window.watch_pointer': 'unknown command' }, 45, 51],
  ])('reads the pointer at rest when a host that %s says it moved, or every 120 ms, and every 33 ms in a reminder', async (_l, failures, least, most) => {
    const page = await open({ failures });
    const polls = async (ms: number) => {
      const before = (await calls(page, 'window.cursor_position')).length;
      await page.clock.runFor(ms);
      return (await calls(page, 'window.cursor_position')).length - before;
    };
    expect((await calls(page, 'window.watch_pointer')).map((c) => c.args)).toEqual([{ everyMs: 120 }]);
    await page.clock.runFor(500);
    expect((await pet(page)).state).toBe('sleep');
    const resting = await polls(6000);
    expect(resting).toBeGreaterThanOrEqual(least);
    expect(resting).toBeLessThanOrEqual(most);
    if (!failures) {
      await hostEmit(page, 'pointer-moved', { x: 640, y: 300 });
      await expect.poll(async () => (await pet(page)).pointer).toEqual({ x: 640, y: 300 });
    }
    await remindNow(page);
    await page.clock.runFor(200);
    expect(await polls(990)).toBeGreaterThanOrEqual(28);
  });

  it('reads the pointer at the fast pace again once the pet leaves its rest by itself, the pointer still', async () => {
    const page = await open();
    await page.clock.runFor(500);
    // The brain's own choice, as at the end of a nap: no event wakes the script for it. A walk,
    // then a pause of at least two seconds, both at the fast pace.
    await page.evaluate(() => (globalThis as unknown as { tabbynap: Handle }).tabbynap.brain.begin('walk'));
    const before = (await calls(page, 'window.cursor_position')).length;
    await page.clock.runFor(3500);
    expect((await calls(page, 'window.cursor_position')).length - before).toBeGreaterThanOrEqual(10);
  });

  it('takes the pointer from the answer to a picture instead of asking again', async () => {
    // Far from the pet, so it runs a while: its picture changes on every frame.
    const page = await open({ host: { 'window.draw_pet': { x: 100, y: 600 }, 'window.cursor_position': { x: 100, y: 600 } } });
    await remindNow(page);
    await page.clock.runFor(200);
    const before = (await calls(page, 'window.cursor_position')).length;
    await page.clock.runFor(500);
    expect((await pet(page)).state).toBe('approach');
    expect((await calls(page, 'window.cursor_position')).length - before).toBeLessThan(3);
    expect((await pet(page)).pointer).toEqual({ x: 100, y: 600 });
  });

  it('slows a held pointer to 45 % in strict mode where the host can only move it, small moves pass', async () => {
    const page = await open({
      host: { 'window.cursor_position': { x: 400, y: 300 } },
      failures: { 'window.slow_pointer': 'not here: the pointer can be moved' },
      settings: { strict: true },
    });
    await page.clock.runFor(300);
    await remindNow(page);
    await runUntil(page, grabbing);
    await page.clock.runFor(100);

    await setBridgeReply(page, 'window.cursor_position', { value: { x: 400, y: 298 } });
    await page.clock.runFor(40);
    expect(await calls(page, 'window.set_cursor_position')).toEqual([]);
    expect((await pet(page)).pointer).toEqual({ x: 400, y: 298 });

    // A hand movement of 100 px straight up.
    await setBridgeReply(page, 'window.cursor_position', { value: { x: 400, y: 198 } });
    await page.clock.runFor(40);
    const moves = await calls(page, 'window.set_cursor_position');
    expect(moves[0].args).toEqual({ x: 400, y: 253 });
    expect((await pet(page)).pointer).toEqual({ x: 400, y: 253 });
  });

  it('lets a host that holds the pointer back slow it in strict mode, and has it let go once strict mode is off', async () => {
    const page = await open({ host: { 'window.cursor_position': { x: 400, y: 300 } }, settings: { strict: true } });
    await page.clock.runFor(300);
    await remindNow(page);
    await runUntil(page, grabbing);
    await page.clock.runFor(200);
    expect((await calls(page, 'window.slow_pointer')).map((c) => c.args)).toEqual([{ share: 0.45 }]);

    // The host has held the pointer back already: where it is read is where it went.
    await setBridgeReply(page, 'window.cursor_position', { value: { x: 400, y: 255 } });
    await page.clock.runFor(40);
    expect(await calls(page, 'window.set_cursor_position')).toEqual([]);
    expect((await pet(page)).pointer).toEqual({ x: 400, y: 255 });

    await hostEmit(page, 'settings-changed', { ...defaults, strict: false });
    await page.clock.runFor(40);
    expect((await calls(page, 'window.slow_pointer')).map((c) => c.args)).toEqual([{ share: 0.45 }, { share: null }]);
  });

  it('leaves a held pointer to the hand in strict mode where the host can neither hold it back nor move it', async () => {
    const page = await open({
      host: { 'window.cursor_position': { x: 400, y: 300 } },
      failures: {
        'window.slow_pointer': 'not here: the pointer can be moved',
        'window.set_cursor_position': "the compositor moves no program's pointer",
      },
      settings: { strict: true },
    });
    await page.clock.runFor(300);
    await remindNow(page);
    await runUntil(page, grabbing);
    for (const y of [280, 260, 240]) {
      await setBridgeReply(page, 'window.cursor_position', { value: { x: 400, y } });
      await page.clock.runFor(40);
      expect((await pet(page)).pointer).toEqual({ x: 400, y });
    }
    expect(await calls(page, 'window.set_cursor_position')).toHaveLength(1);
  });

  it.each([
    ['to the right', 0, 1280, 1400, 'left'],
    ['to the left', 1280, 0, 200, 'right'],
  ])('follows a reminder to a display %s and enters from its %s edge', async (_l, from, to, cursorX, edge) => {
    const page = await open({
      host: { 'window.cursor_position': { x: from + 400, y: 300 }, 'window.display_at': display('from', from) },
    });
    await remindNow(page);
    await runUntil(page, grabbing);
    await setBridgeReply(page, 'window.display_at', { value: display('to', to) });
    await setBridgeReply(page, 'window.cursor_position', { value: { x: cursorX, y: 300 } });
    await page.clock.runFor(40);
    expect((await calls(page, 'window.set_position')).at(-1)!.args).toEqual({ x: to, y: 0 });
    const arrived = await pet(page);
    const fromEdge = edge === 'left' ? arrived.x - 24 : arrived.W - 24 - arrived.x;
    expect(fromEdge).toBeGreaterThanOrEqual(0);
    expect(fromEdge).toBeLessThan(40);
    expect(arrived.state).toBe('approach');
    expect(await page.evaluate(() => (globalThis as unknown as { tabbynap: Handle }).tabbynap.origin()))
      .toEqual({ x: to, y: 0, scale: 1 });
  });

  it('moves nothing when the pointer leaves the work area on the same display', async () => {
    const page = await open({
      host: { 'window.cursor_position': { x: 400, y: 300 }, 'window.display_at': display('A', 0, 30) },
    });
    await remindNow(page);
    await runUntil(page, grabbing);
    await setBridgeReply(page, 'window.cursor_position', { value: { x: 400, y: 10 } });
    await page.clock.runFor(200);
    expect((await calls(page, 'window.set_position')).length).toBe(1);
  });

  it('counts a rest the user takes on their own, with no reminder and no card', async () => {
    const page = await open({ settings: { breakMin: 3 } });
    await page.clock.runFor(5000);
    await setBridgeReply(page, 'system_status', { value: { idleSecs: 180, fullscreen: false, inCall: false } });
    await page.clock.runFor(1000);
    expect(await restsCounted(page)).toBe(1);
    expect(await calls(page, 'window.open_page')).toEqual([]);
    // Still away: the same break counts once.
    await page.clock.runFor(3000);
    expect(await restsCounted(page)).toBe(1);
  });

  it('rests when the host reports the break length of idle time, and wakes when the user is back', async () => {
    const page = await open({ settings: { dismiss: 'away', breakMin: 3 } });
    await remindNow(page);
    await runUntil(page, grabbing);
    await setBridgeReply(page, 'system_status', { value: { idleSecs: 179, fullscreen: false, inCall: false } });
    await page.clock.runFor(1000);
    expect((await pet(page)).state).toBe('grab');
    await setBridgeReply(page, 'system_status', { value: { idleSecs: 180, fullscreen: false, inCall: false } });
    await page.clock.runFor(1000);
    expect((await pet(page)).state).toBe('rest');
    expect(await emitted(page, 'card:hide')).toEqual([null]);
    expect(await restsCounted(page)).toBe(1);

    await setBridgeReply(page, 'system_status', { value: { idleSecs: 1, fullscreen: false, inCall: false } });
    await page.clock.runFor(1000);
    expect((await pet(page)).state).toBe('leave');
    await runUntil(page, (p) => p.mode === 'free', 30_000, 250);
  });
});

// Each of these went wrong while a resting pet's pictures were sent two seconds ahead and its
// brain stepped once per stretch: an event waited for the stretch to end, and then the whole
// stretch was spent at once on what the event had changed.
describe('runtime overlay: events show at once', () => {
  it('a pat deep into a rest shows its murmur in the very next picture', async () => {
    const page = await open();
    await page.clock.runFor(500);
    await page.clock.runFor(1500);
    const at = await feet(page);
    await hostEmit(page, 'pet-pointer', { type: 'down', ...at });
    await hostEmit(page, 'pet-pointer', { type: 'up', ...at });
    expect(says(await lastScene(page), '…')).toBe(true);
    await page.clock.runFor(FRAME_MS);
    expect(says(await lastScene(page), '…')).toBe(true);
  });

  it('a reminder that starts deep into a rest shows its "！" and the first steps of the run', async () => {
    const page = await open({ host: { 'window.cursor_position': { x: 100, y: 600 } } });
    await page.clock.runFor(1550);
    const before = petIn(await lastScene(page));
    await remindNow(page);
    const first = await lastScene(page);
    expect(says(first, '！')).toBe(true);
    expect(Math.abs(petIn(first).x - before.x)).toBeLessThan(1);
    // Then a frame's step at a time: the cat runs 260 px a second.
    const count = (await scenes(page)).length;
    await page.clock.runFor(6 * FRAME_MS);
    const run = [first, ...(await scenes(page)).slice(count)];
    expect(run.length).toBeGreaterThanOrEqual(5);
    for (let i = 1; i < run.length; i++) {
      expect(Math.abs(petIn(run[i]).x - petIn(run[i - 1]).x)).toBeLessThan(260 * 0.02);
    }
    expect(petIn(run.at(-1)!).x).toBeLessThan(before.x - 10);
    expect(says(run.at(-1)!, '！')).toBe(true);
  });

  it('a nap that ends by itself leads into a walk or a dash without a jump', async () => {
    const page = await open();
    await page.clock.runFor(500);
    // The nap ends a little after the pictures the host has now, not on a rest gap's step, and
    // the cat dashes off.
    await page.evaluate(() => {
      const b = (globalThis as unknown as { tabbynap: Handle }).tabbynap.brain;
      b.chooseNext = () => b.begin('zoom');
      b.setState('sleep', 4.45);
    });
    // From the picture on screen when the nap was shortened.
    const count = (await scenes(page)).length - 1;
    await page.clock.runFor(5500);
    const shots = (await scenes(page)).slice(count).map(petIn);
    const steps = shots.slice(1).map((p, i) => Math.abs(p.x - shots[i].x));
    expect(Math.max(...steps)).toBeGreaterThan(1);
    expect(Math.max(...steps)).toBeLessThan(260 * 0.02);
  });

  it('a resting pet picked up is drawn at the hand at once', async () => {
    const page = await open();
    await page.clock.runFor(1550);
    const at = await feet(page);
    const p = await pet(page);
    await hostEmit(page, 'pet-pointer', { type: 'down', ...at });
    await hostEmit(page, 'pet-pointer', { type: 'move', x: at.x - 150, y: at.y - 200 });
    const held = petIn(await lastScene(page));
    expect(held.x).toBeCloseTo(at.x - 150, 5);
    expect(held.y).toBeCloseTo(at.y - 200 + 30 * p.scale, 5);
  });

  it('a new work area puts the pet on its floor within a frame, its click box too', async () => {
    const page = await open();
    await page.clock.runFor(1550);
    await setBridgeReply(page, 'window.display_at', { value: display('A', 0, 0, { width: 1280, height: 600 }) });
    await hostEmit(page, 'displays-changed', null);
    await page.clock.runFor(FRAME_MS);
    expect((await calls(page, 'window.set_size')).at(-1)!.args).toEqual({ width: 1280, height: 600 });
    const scene = await lastScene(page);
    expect(petIn(scene).y).toBeCloseTo(598, 5);
    expect(scene.hit!.y + scene.hit!.height).toBeGreaterThan(598);
    expect(scene.hit!.y).toBeLessThan(598);
  });

  it('quiet mode clears the layer as soon as the host tells of full screen, and lets every click through', async () => {
    const page = await open({ held: ['system_status'] });
    await expect.poll(async () => (await calls(page, 'system_status')).length).toBeGreaterThan(0);
    await page.clock.runFor(1550);
    expect((await lastScene(page)).hit).not.toBeNull();
    await setBridgeReply(page, 'system_status', { value: { idleSecs: 0, fullscreen: true, inCall: false } });
    await releaseHeld(page, 'system_status');
    await expect.poll(async () => (await calls(page, 'set_tray_status')).length).toBeGreaterThan(0);
    expect(await lastScene(page)).toEqual({ frames: [], box: null, hit: null });
    // Over the hidden pet the window stays click-through.
    const p = await pet(page);
    await setBridgeReply(page, 'window.cursor_position', { value: { x: p.x, y: p.y - 15 * p.scale } });
    await page.clock.runFor(300);
    expect(await ignoreSent(page)).toEqual([{ ignore: true }]);
    expect(await lastScene(page)).toEqual({ frames: [], box: null, hit: null });
  });

  it('a reminder runs to where the pointer is when it starts, not where the last poll found it', async () => {
    const page = await open({ host: { 'window.cursor_position': { x: 1200, y: 650 } } });
    // The host's watch says where the pointer is at its first reading.
    await hostEmit(page, 'pointer-moved', { x: 1200, y: 650 });
    await page.clock.runFor(2500);
    expect((await pet(page)).pointer).toEqual({ x: 1200, y: 650 });
    await setBridgeReply(page, 'window.cursor_position', { value: { x: 200, y: 300 } });
    await hostEmit(page, 'tray-action', 'remind-now');
    await expect.poll(async () => (await pet(page)).state).toBe('approach');
    const view = await pet(page);
    expect(view.pointer).toEqual({ x: 200, y: 300 });
    expect(view.nav!.x).toBeLessThan(300);
  });
});

describe('runtime overlay: the card in a web view of its own', () => {
  /** A reminder run up to the grab, the pointer at (400, 300). */
  async function grabbed(settings: Partial<Record_> = {}): Promise<Page> {
    const page = await open({ host: { 'window.cursor_position': { x: 400, y: 300 } }, settings });
    await remindNow(page);
    await runUntil(page, grabbing);
    return page;
  }

  it('opens the card\'s page when a reminder starts, shows the card on the grab, again when its page is ready', async () => {
    const page = await open({ host: { 'window.cursor_position': { x: 400, y: 300 } }, settings: { dismiss: 'any', breakMin: 5 } });
    await remindNow(page);
    expect((await calls(page, 'window.open_page')).map((c) => c.args)).toEqual([{}]);
    expect(await emitted(page, 'card:show')).toEqual([]);
    const held = await runUntil(page, grabbing);
    const shows = await emitted(page, 'card:show');
    expect(shows).toEqual([{
      name: '咪咪', dismiss: 'any', breakMin: 5, canSnooze: true, anchor: held.anchor, petX: held.x,
      area: { w: 1280, h: 720 },
    }]);
    await hostEmit(page, 'card:ready', null);
    expect(await emitted(page, 'card:show')).toHaveLength(2);
  });

  it('tells the card when the paw moved more than a few px, and hides it on a snooze; its page goes a second later', async () => {
    const page = await grabbed();
    expect(await emitted(page, 'card:anchor')).toEqual([]);
    await setBridgeReply(page, 'window.cursor_position', { value: { x: 700, y: 250 } });
    await runUntil(page, (p) => grabbing(p) && p.anchor!.x > 600);
    const anchors = (await emitted(page, 'card:anchor')) as Array<{ anchor: { x: number } }>;
    expect(anchors.length).toBeGreaterThan(0);
    expect(anchors.at(-1)!.anchor).toEqual((await pet(page)).anchor);

    await hostEmit(page, 'card:later', null);
    const snoozed = await pet(page);
    expect([snoozed.state, snoozed.left, snoozed.snoozes]).toEqual(['snooze', 300, 1]);
    expect(await emitted(page, 'card:hide')).toEqual([null]);
    expect(await restsCounted(page)).toBe(0);
    await page.clock.runFor(900);
    expect(await calls(page, 'window.close_page')).toEqual([]);
    await page.clock.runFor(200);
    expect((await calls(page, 'window.close_page')).length).toBe(1);
    // The host keeps the snooze over a reload of the runtime.
    expect((await calls(page, 'run.keep'))[0].args).toEqual({ kept: { pause: null, snooze: { leftSecs: 300, snoozes: 1 } } });
  });

  it('keeps the card\'s page while a kibble is still in flight after the hide', async () => {
    const page = await grabbed();
    await hostEmit(page, 'card:report', {
      card: null, kibbles: [{ left: 10, top: 10, right: 28, bottom: 24 }], feeding: false, holding: false,
    });
    await hostEmit(page, 'tray-action', 'toggle-pause');
    await page.clock.runFor(1500);
    expect(await calls(page, 'window.close_page')).toEqual([]);
    await hostEmit(page, 'card:report', { card: null, kibbles: [], feeding: false, holding: false });
    await page.clock.runFor(1000);
    expect((await calls(page, 'window.close_page')).length).toBe(1);
  });

  it('rests on the hold and counts the rest', async () => {
    const page = await grabbed({ dismiss: 'key' });
    await hostEmit(page, 'card:rest', null);
    expect((await pet(page)).state).toBe('pat');
    expect(await emitted(page, 'card:hide')).toEqual([null]);
    expect(await restsCounted(page)).toBe(1);
  });

  it.each([
    ['at the mouth', 0, 'eat', true],
    ['far from it', 300, 'grab', false],
  ])('answers a kibble dropped %s', async (_l, off, state, hit) => {
    const page = await grabbed();
    const p = await pet(page);
    await hostEmit(page, 'card:drop', { x: p.x + off, y: p.y - 20 * p.scale });
    expect((await pet(page)).state).toBe(state);
    expect(await emitted(page, 'card:fed')).toEqual([{ hit }]);
    expect(await emitted(page, 'card:hide')).toEqual(hit ? [null] : []);
    expect(await restsCounted(page)).toBe(hit ? 1 : 0);
  });

  it('ignores what is no card message', async () => {
    const page = await grabbed();
    await hostEmit(page, 'card:drop', { x: 'mouth' });
    await hostEmit(page, 'card:report', { card: { left: 0 }, kibbles: [], feeding: true, holding: true });
    await page.clock.runFor(100);
    expect(await emitted(page, 'card:fed')).toEqual([]);
    expect((await pet(page)).state).toBe('grab');
    // The broken report did not make the card hold the pointer.
    expect((await ignoreSent(page)).at(-1)).toEqual({ ignore: true });
  });

  it('takes clicks over the reported card and within 4 px of it', async () => {
    const page = await grabbed();
    const box = { left: 500, top: 200, right: 788, bottom: 400 };
    await hostEmit(page, 'card:report', { card: box, kibbles: [], feeding: false, holding: false });
    const ignoreAt = async (x: number, y: number) => {
      await setBridgeReply(page, 'window.cursor_position', { value: { x, y } });
      await page.clock.runFor(100);
      return (await ignoreSent(page)).at(-1);
    };
    expect(await ignoreAt(box.right + 3, box.top + 10)).toEqual({ ignore: false });
    expect(await ignoreAt(box.right + 30, box.top + 10)).toEqual({ ignore: true });
    expect(await ignoreAt(box.left - 4, box.bottom + 4)).toEqual({ ignore: false });
    // The card's page says where the window draws; the brain never does.
    expect(await calls(page, 'window.set_drawn_boxes')).toEqual([]);
  });

  it('keeps its grip while the hand holds the rest button, wherever the pointer goes', async () => {
    const page = await grabbed({ dismiss: 'key' });
    await hostEmit(page, 'card:report', {
      card: { left: 500, top: 200, right: 788, bottom: 400 }, kibbles: [], feeding: false, holding: true,
    });
    const before = (await pet(page)).pointer;
    await setBridgeReply(page, 'window.cursor_position', { value: { x: 1000, y: 600 } });
    await page.clock.runFor(200);
    expect((await pet(page)).pointer).toEqual(before);
    expect((await ignoreSent(page)).at(-1)).toEqual({ ignore: false });
  });
});
