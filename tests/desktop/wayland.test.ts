// The real program in Wayland sessions: Debian's sway, GNOME Shell and KWin, headless, each with its
// XWayland, a native Wayland window (wev, which reports every click it gets), an X window (xev,
// likewise) and a pointer
// moving and clicking as a hand would. A Wayland compositor gives every click over an X
// window's whole area to that window, whatever its X input shape says: on the rig's X server
// that is invisible, here it decides whether the desktop can be used at all.
import { spawn, type ChildProcess } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  buildDir, cardView, pageReady, petWindows, repoRoot, run, startHost, tellSettings, waitFor, windowsTitled, xprobePath,
  type Host,
} from './harness';
import { startGnomeSession } from './gnome';
import { startKwinSession } from './kwin';
import { changedShare as changedFrom, petBox, sleepingPetBox, type Box } from './pixels';
import { startSwaySession } from './sway';
import type { WaylandDesktop } from './wayland';

const wlClientPath = join(buildDir, 'tests', 'tabbynap-wl-client');

const settings = {
  species: 'cat', name: '咪咪', intervalMin: 30, breakMin: 3, timing: 'wall',
  dismiss: 'any', size: 'm', activity: 'normal', sound: 'off', autoQuiet: true, strict: false,
};

const outputDir = join(repoRoot, 'test-output');
const pause = (ms: number) => new Promise((r) => setTimeout(r, ms));

/** Waits for a test tool's "ready"; `ended` is the error when it stops first. */
const untilReady = (tool: ChildProcess, ended: string) => new Promise<void>((ok, fail) => {
  tool.stdout!.on('data', (d: Buffer) => String(d).includes('ready') && ok());
  tool.once('exit', () => fail(new Error(ended)));
});

interface Desktop {
  name: string;
  start(): Promise<WaylandDesktop>;
  /** Whether the compositor offers layer surfaces, which the program then uses, talking Wayland. */
  layers: boolean;
  /** The panel the desktop's own docks are made as: an X dock with struts, or a layer surface. */
  dock: 'x' | 'layer';
  /**
   * Whether strict mode can hold the pointer back there. It asks the compositor to confine the
   * pointer to a region of the pet's layer surface: KWin 5.27 does once the surface is its
   * active window (a click on it makes it so); sway 1.7 confines the pointer only to windows.
   * Through XWayland nothing can: it moves no visible pointer for a program.
   */
  confines?: boolean;
}

const desktops: Desktop[] = [
  { name: 'sway, on layer surfaces', start: startSwaySession, layers: true, dock: 'layer' },
  { name: 'GNOME Shell, through XWayland', start: startGnomeSession, layers: false, dock: 'x' },
  { name: 'KWin, on layer surfaces', start: startKwinSession, layers: true, dock: 'layer', confines: true },
];

describe.each(desktops)('in a Wayland session: $name', ({ start, layers, dock: dockKind, confines }) => {
  let desktop: WaylandDesktop;
  let host: Host;
  let before: Buffer;
  let nativePresses = 0;
  let xPresses = 0;
  /** A point over the native window, well away from where the pet sleeps. */
  let native = { x: 0, y: 0 };
  /** A point over the X window, likewise. */
  let xWindow = { x: 0, y: 0 };

  /**
   * The pet as its brain has it and the card as its page shows it, in screen pixels: both in
   * page pixels of the window, which starts at its work area.
   */
  const pet = async () => {
    const brain = (await host.evaluate('pet', `
      const t = window.tabbynap, p = t.brain.pet;
      return { mode: t.brain.mode, state: p.state, x: p.x, y: p.y, scale: p.scale, anchor: t.brain.anchor, origin: t.origin() };`)) as {
      mode: string; state: string; x: number; y: number; scale: number; anchor: { x: number; y: number } | null;
      origin: { x: number; y: number; scale: number };
    };
    const shown = await cardView(host);
    const o = brain.origin;
    const at = (p: { x: number; y: number }) => ({ x: o.x + p.x * o.scale, y: o.y + p.y * o.scale });
    const box = (b: Box): Box => {
      const a = at({ x: b.left, y: b.top }), z = at({ x: b.right, y: b.bottom });
      return { left: a.x, top: a.y, right: z.x, bottom: z.y };
    };
    return {
      mode: brain.mode, state: brain.state, ...at(brain), scale: brain.scale * o.scale,
      anchor: brain.anchor && at(brain.anchor),
      card: shown && box(shown.card),
      hold: shown?.hold ? at(shown.hold) : null,
      bag: shown?.bag ? at(shown.bag) : null,
    };
  };

  /** The share of pixels in `box` that differ from the session before the program started. */
  const changedShare = (rgb: Buffer, box: Box, skip: Box[] = []) =>
    changedFrom(before, rgb, desktop.screenSize.w, desktop.screenSize.h, box, skip);

  async function onScreen(what: string, name: string, settled: () => Promise<void>): Promise<void> {
    try {
      await waitFor(async () => (await settled(), true), 10_000, what);
    } finally {
      mkdirSync(outputDir, { recursive: true });
      await desktop.shoot(join(outputDir, `${desktop.name}-${name}.png`));
    }
  }

  /**
   * Moves the pointer as a hand does, a few pixels at a time. One long jump is not what a
   * person makes, and XWayland then sometimes counts the jump twice (sway 1.7: the pet ended up
   * holding a spot as far past the target as the target was from the start).
   */
  let hand = { x: 0, y: 0 };
  async function glide(x: number, y: number): Promise<void> {
    const steps = Math.max(1, Math.ceil(Math.hypot(x - hand.x, y - hand.y) / 6));
    const from = hand;
    for (let i = 1; i <= steps; i++) {
      await desktop.pointer.move(from.x + ((x - from.x) * i) / steps, from.y + ((y - from.y) * i) / steps);
    }
    hand = { x, y };
  }

  async function clickAt(x: number, y: number): Promise<void> {
    await glide(x, y);
    await pause(200);
    await desktop.pointer.press();
    await desktop.pointer.release();
  }

  /** Where the compositor last told the program the pointer is, in output pixels. */
  const pointerRead = async () =>
    (await host.evaluate('pet', "return await window.__TABBYNAP__.invoke('window.cursor_position', {})")) as { x: number; y: number };

  /** Holds the card's rest button for two seconds, and sees the reminder end. */
  async function holdToRest(hold: { x: number; y: number }, name: string): Promise<void> {
    await glide(hold.x, hold.y);
    await pause(400);
    await desktop.pointer.press();
    await pause(2400);
    await desktop.pointer.release();
    await onScreen('the hold to end the reminder', name, async () => {
      const v = await pet();
      if (['grab', 'regrab'].includes(v.state)) {
        // Where the program reads the pointer, to tell a hand that went astray from a press that was lost.
        const pointer = await pointerRead().catch(() => null);
        throw new Error(`the pet ${v.state} at ${Math.round(v.x)},${Math.round(v.y)} holding ${JSON.stringify(v.anchor)}, the hold button at ${JSON.stringify(v.hold)}, pressed at ${JSON.stringify(hold)}, the pointer read at ${JSON.stringify(pointer)}`);
      }
    });
  }

  /**
   * Once the reminder is under way, the hand moves over (x, y): on the desktops where the
   * program learns the pointer only over its own windows, that movement tells it where it is.
   */
  async function handOverReminder(x: number, y: number): Promise<void> {
    await waitFor(async () => (await pet()).mode === 'remind', 10_000, 'the reminder under way');
    await pause(300);
    await glide(x - 40, y - 20);
    await glide(x, y);
  }

  async function clickReachesNative(): Promise<void> {
    const pressed = nativePresses;
    await clickAt(native.x, native.y);
    await waitFor(() => nativePresses > pressed, 5_000, 'the click to reach the native window');
  }

  async function clickReachesX(): Promise<void> {
    const pressed = xPresses;
    await clickAt(xWindow.x, xWindow.y);
    await waitFor(() => xPresses > pressed, 5_000, 'the click to reach the X window');
  }

  /**
   * Waits for the pet to hold the real pointer at (x, y) with the card up, and for the card to
   * settle: it finds its place beside the pet once the pet has settled on the pointer, and a
   * hand reaching for the button before that may find it gone from under it (seen under GNOME
   * Shell on a loaded machine).
   */
  async function heldAt(x: number, y: number): Promise<Awaited<ReturnType<typeof pet>>> {
    const held = await waitFor(async () => {
      const v = await pet();
      if (v.state === 'grab' && v.card && v.anchor && Math.hypot(v.anchor.x - x, v.anchor.y - y) < 30) return v;
      throw new Error(`the pet ${v.state} at ${Math.round(v.x)},${Math.round(v.y)}, the anchor ${JSON.stringify(v.anchor)}, the card ${v.card ? 'up' : 'hidden'}`);
    }, 30_000, 'the pet holding the real pointer with the card up');
    await pause(1000);
    return held;
  }

  /** A reminder with the hand over (x, y), until the pet holds the pointer there with the card up. */
  async function heldOver(x: number, y: number): Promise<Awaited<ReturnType<typeof pet>>> {
    await glide(x, y);
    await host.evaluate('pet', 'window.tabbynap.remindNow(); return null;');
    await handOverReminder(x, y);
    return heldAt(x, y);
  }

  /** A reminder with the hand over (x, y), held on the pointer, ended by the card's hold. */
  async function reminderOver(x: number, y: number, name: string): Promise<void> {
    const held = await heldOver(x, y);
    await holdToRest((await pet()).hold ?? held.hold!, name);
    await waitFor(async () => (await pet()).mode === 'free', 30_000, 'the pet home');
  }

  beforeAll(async () => {
    desktop = await start();
    const { w, h } = desktop.screenSize;
    const wev = desktop.spawnInSession('stdbuf', ['-oL', 'wev', '-f', 'wl_pointer:button']);
    wev.stdout!.on('data', (d: Buffer) => {
      nativePresses += (String(d).match(/state: 1 \(pressed\)/g) ?? []).length;
    });
    // An X program beside it, asking for the top left corner (a tiling compositor gives it half
    // the output instead).
    const xev = desktop.spawnInSession('stdbuf', ['-oL', 'xev', '-geometry', '360x240+60+60', '-event', 'button']);
    xev.stdout!.on('data', (d: Buffer) => {
      xPresses += (String(d).match(/^ButtonPress event/gm) ?? []).length;
    });
    // Each compositor places the windows its own way: they are up, and found, once a click on
    // one of these points is heard. No point for the native window lies where the X window
    // asked to be: a click there raises it over whatever it covers.
    const candidates = [
      { x: w / 2, y: h / 3 }, { x: 240, y: 180 }, { x: w / 4, y: h / 4 }, { x: (3 * w) / 4, y: h / 4 },
      { x: w / 4, y: h / 2 }, { x: (3 * w) / 4, y: h / 2 },
    ];
    let tried = 0;
    let foundNative = false, foundX = false;
    await onScreen('the native and the X window to hear a click', 'start', async () => {
      await waitFor(async () => {
        const point = candidates[tried++ % candidates.length];
        const [n, x] = [nativePresses, xPresses];
        await clickAt(point.x, point.y);
        await pause(300);
        if (!foundNative && nativePresses > n && !(point.x < 440 && point.y < 320)) {
          native = point;
          foundNative = true;
        }
        if (!foundX && xPresses > x) {
          xWindow = point;
          foundX = true;
        }
        return foundNative && foundX ? true : undefined;
      }, 30_000, 'the native and the X window to hear a click');
    });
    // The keyboard back with the native window, where the user works.
    await clickReachesNative();
    await pause(500);
    before = await desktop.screen();
    mkdirSync(desktop.session.appConfig, { recursive: true });
    writeFileSync(desktop.session.settingsFile, JSON.stringify(settings, null, 2) + '\n');
    host = startHost(desktop.session, { driver: true });
    await pageReady(host, 'pet');
  }, 120_000);

  afterAll(async () => {
    await host?.stop();
    await desktop?.session.close();
  });

  it('shows the sleeping pet and nothing else of ours', async () => {
    await waitFor(async () => (await pet()).state === 'sleep', 30_000, 'the pet asleep');
    await onScreen('the pet on the output, the rest as it was', 'asleep', async () => {
      const view = await pet();
      const rgb = await desktop.screen();
      const whole = { left: 0, top: 0, right: desktop.screenSize.w, bottom: desktop.screenSize.h };
      const atPet = changedShare(rgb, petBox(view)), elsewhere = changedShare(rgb, whole, [petBox(view, 20)]);
      if (atPet < 0.1 || elsewhere > 0.05) throw new Error(`changed share at the pet ${atPet.toFixed(3)}, elsewhere ${elsewhere.toFixed(3)}`);
    });
    // On layer surfaces nothing of ours goes through XWayland.
    if (layers) expect(await windowsTitled(desktop.session, '喵歇站')).toEqual([]);
    // The keyboard stays with the window the user works in (sway 1.7 gave it to the pet's
    // surface as soon as it mapped, where the surface may take it at all).
    if (desktop.focusedTitle) expect(await desktop.focusedTitle()).toBe('wev');
  });

  it('reads idle time from the whole seat: a hand moving over the native window is not away, a still one is', async () => {
    const idle = async () => ((await host.evaluate('pet', "return await window.__TABBYNAP__.invoke('system_status', {})")) as
      { idleSecs: number | null }).idleSecs;
    const moveOverNative = async () => {
      await glide(native.x + 10, native.y);
      await glide(native.x, native.y);
    };
    // Moving over the native window only: X programs see none of it.
    await waitFor(async () => {
      await moveOverNative();
      const secs = await idle();
      if (secs !== null && secs < 1.5) return true;
      throw new Error(`idle ${secs} s while the hand moves`);
    }, 10_000, 'no idle time while the hand moves');
    await pause(3500);
    const still = await idle();
    expect(still).not.toBeNull();
    expect(still!).toBeGreaterThanOrEqual(2);
    await moveOverNative();
    await waitFor(async () => {
      const secs = await idle();
      if (secs !== null && secs < 1.5) return true;
      throw new Error(`idle ${secs} s after the hand came back`);
    }, 5_000, 'the idle time to drop when the hand comes back');
  });

  it('lets a click away from the pet reach the native window and the X window', async () => {
    await clickReachesNative();
    await clickReachesX();
    await clickReachesNative();
  });

  it('runs a reminder: the pet finds the real pointer over the native window, the card shows, a hold ends it', async () => {
    const { x, y } = native;
    await glide(x, y);
    await host.evaluate('pet', 'window.tabbynap.remindNow(); return null;');
    // The pet's window comes to take the output's input; once it has, the next movement of the
    // hand over it tells the program where the pointer is.
    if (layers) {
      await waitFor(async () => (await pet()).mode === 'remind', 10_000, 'the reminder under way');
    } else {
      // Titled "喵歇站" as always: no page puts the status in the title any more.
      await waitFor(async () => {
        for (const id of await petWindows(desktop.session)) {
          const info = await run(desktop.session, 'xwininfo', ['-id', id]).catch(() => '');
          if (/Map State: IsViewable/.test(info) && new RegExp(`Width: ${desktop.screenSize.w}\\b`).test(info)) return true;
        }
        return false;
      }, 10_000, "the pet's window over the output");
    }
    await pause(300);
    await glide(x - 40, y - 20);
    await glide(x, y);
    // It may first go for where XWayland last saw the pointer; it ends holding the real one.
    const held = await heldAt(x, y);
    await onScreen('the card on the output', 'reminder', async () => {
      const now = await pet();
      if (!now.card) throw new Error('the card is hidden');
      const inset = { left: now.card.left + 12, top: now.card.top + 12, right: now.card.right - 12, bottom: now.card.bottom - 12 };
      const onCard = changedShare(await desktop.screen(), inset);
      if (onCard < 0.05) throw new Error(`changed share on the card ${onCard.toFixed(3)}`);
    });
    await holdToRest((await pet()).hold ?? held.hold!, 'hold');
  });

  it('gives the clicks back to the native window once the pet is home', async () => {
    await waitFor(async () => (await pet()).mode === 'free', 30_000, 'the pet home');
    await pause(1000);
    await clickReachesNative();
    if (desktop.focusedTitle) expect(await desktop.focusedTitle()).toBe('wev');
  });

  it('runs a reminder over the X window too: the pet finds the pointer there, and clicks reach it once it is home', async () => {
    await reminderOver(xWindow.x, xWindow.y, 'x-hold');
    await pause(1000);
    await clickReachesX();
    await clickReachesNative();
  });

  it(`in strict mode, ${confines ? 'holds the pointer back to under half of the hand\'s way' : 'leaves the pointer to the hand'} while the pet holds it, and the hold still ends the reminder`, async () => {
    const strict = (on: boolean) => tellSettings(host, { ...settings, strict: on });
    // Not so far that the pointer leaves the pet's reach: it runs after it then, and lets it go
    // meanwhile.
    const WAY = 40;
    let from = { x: 0, y: 0 };
    let to = { x: 0, y: 0 };
    let away = 1;
    await strict(true);
    try {
      const held = await heldOver(native.x, native.y);
      // A click where the pet holds the pointer, as a held hand tries to get away: it makes the
      // pet's surface KWin's active window, the one it confines a pointer to.
      await desktop.pointer.press();
      await desktop.pointer.release();
      await pause(300);
      // Away from the card: over it the pointer moves freely.
      away = held.card && (held.card.left + held.card.right) / 2 > native.x ? -1 : 1;
      const step = async (px: number) => {
        if (desktop.pointer.by) await desktop.pointer.by(away * px, 0);
        else await glide(hand.x + away * px, hand.y);
        await pause(15);
      };
      // A first movement, which the compositor may let through before it applies the region.
      for (let i = 0; i < 3; i++) await step(1);
      await pause(300);
      from = await pointerRead();
      for (let moved = 0; moved < WAY; moved += 4) await step(4);
      await pause(300);
      to = await pointerRead();
    } finally {
      await strict(false);
    }
    await pause(300);
    await holdToRest((await pet()).hold!, 'strict-hold');
    await waitFor(async () => (await pet()).mode === 'free', 30_000, 'the pet home');
    const went = (to.x - from.x) * away;
    const [least, most] = confines ? [0.3 * WAY, 0.6 * WAY] : [WAY - 2, WAY + 2];
    if (!(went >= least && went <= most) || Math.abs(to.y - from.y) > 4) {
      throw new Error(`the hand went ${WAY} px, the pointer from ${JSON.stringify(from)} to ${JSON.stringify(to)}`);
    }
  });

  it('moves the pet above a dock added while it runs, and back down once it is gone', async () => {
    const { h } = desktop.screenSize;
    const floor = h - (await pet()).y;
    const dock = dockKind === 'x'
      ? spawn(xprobePath, ['dock', '120'], { env: desktop.session.env, stdio: ['pipe', 'pipe', 'inherit'] })
      : desktop.spawnInSession(wlClientPath, ['dock', '120'], 'pipe');
    try {
      await untilReady(dock, 'the dock ended before it was mapped');
      await waitFor(async () => {
        const v = await pet();
        return v.mode === 'free' && Math.abs(h - 120 - v.y - floor) < 4;
      }, 10_000, 'the pet on the dock');
      await onScreen('the pet drawn above the dock', 'dock', async () => {
        const now = await pet();
        const atPet = changedShare(await desktop.screen(), petBox(now));
        if (atPet < 0.1) throw new Error(`changed share at the pet ${atPet.toFixed(3)}`);
      });
    } finally {
      dock.stdin!.end();
    }
    await waitFor(async () => Math.abs(h - (await pet()).y - floor) < 4, 10_000, 'the pet back on the floor');
  });

  it('ends a reminder with "feed" when a kibble dragged from the bag reaches the pet', async () => {
    await host.evaluate('pet', `
      window.__released = [];
      const brain = window.tabbynap.brain, release = brain.release.bind(brain);
      brain.release = (why) => { window.__released.push(why); release(why); };
      window.tabbynap.remindNow();
      return null;`);
    await handOverReminder(native.x, native.y);
    await waitFor(async () => {
      const v = await pet();
      if (v.state === 'grab' && v.bag) return v;
      throw new Error(`the pet ${v.state}, the bag ${JSON.stringify(v.bag)}`);
    }, 30_000, 'the pet holding the pointer with the bag on the card');
    await pause(1000);
    const bag = (await pet()).bag!;
    await glide(bag.x, bag.y);
    await pause(400);
    await desktop.pointer.press();
    await pause(200);
    // The mouth: a little above the feet of the pet hanging where it was.
    const v = await pet();
    await glide(v.x, v.y - 20 * v.scale);
    await pause(200);
    await desktop.pointer.release();
    await onScreen('the pet eating, the card gone', 'fed', async () => {
      const now = await pet();
      if (now.state !== 'eat' || now.card) throw new Error(`the pet ${now.state}, the card ${now.card ? 'up' : 'gone'}`);
    });
    expect(await host.evaluate('pet', 'return window.__released')).toEqual(['feed']);
    await waitFor(async () => {
      const now = await pet();
      if (now.mode === 'free') return true;
      throw new Error(`the pet ${now.mode} ${now.state} at ${Math.round(now.x)},${Math.round(now.y)}`);
    }, 30_000, 'the pet home');
  });

  it('draws a reminder over a native window in full screen, where nothing of it would otherwise be seen', async () => {
    const film = desktop.spawnInSession(wlClientPath, ['fullscreen'], 'pipe');
    try {
      await untilReady(film, 'the full-screen window ended before it was shown');
      await pause(1000);
      const underneath = await desktop.screen();
      await host.evaluate('pet', 'window.tabbynap.remindNow(); return null;');
      await handOverReminder(native.x, native.y);
      await waitFor(async () => {
        const v = await pet();
        if (v.state === 'grab' && v.card) return v;
        throw new Error(`the pet ${v.state}, the card ${v.card ? 'up' : 'hidden'}`);
      }, 30_000, 'the pet holding the pointer with the card up');
      // The card finds its place beside the pet once the pet has settled on the pointer.
      await pause(1000);
      await onScreen('the pet over the full-screen window', 'fullscreen', async () => {
        const now = await pet();
        const atPet = changedFrom(underneath, await desktop.screen(), desktop.screenSize.w, desktop.screenSize.h, petBox(now));
        if (atPet < 0.1) throw new Error(`changed share at the pet ${atPet.toFixed(3)}`);
      });
      await holdToRest((await pet()).hold!, 'fullscreen-hold');
    } finally {
      film.stdin!.end();
    }
    await waitFor(async () => (await pet()).mode === 'free', 30_000, 'the pet home');
  });

  it('with no tray host there, a second launch brings up the settings window, whose quit ends the program', async () => {
    const second = startHost(desktop.session);
    expect(await second.exited).toBe(0);
    await waitFor(async () => (await host.windows()).includes('settings'), 60_000, 'the settings window');
    await pageReady(host, 'settings');
    // Launched from the desktop, it comes to the front with the focus, not behind the window
    // the user was in (the desktop would only say that it is ready).
    await waitFor(async () => (desktop.focusedTitle
      ? (await desktop.focusedTitle()) === '喵歇站 設定'
      : (await host.evaluate('settings', 'return document.hasFocus();')) === true),
    10_000, 'the settings window in front, with the focus');
    await onScreen('the settings window on the output', 'settings', async () => {
      const whole = { left: 0, top: 0, right: desktop.screenSize.w, bottom: desktop.screenSize.h };
      const changed = changedShare(await desktop.screen(), whole);
      if (changed < 0.1) throw new Error(`changed share of the output ${changed.toFixed(3)}`);
    });
    // The reply may or may not come back before the process is gone.
    void host.evaluate('settings', "document.getElementById('quit').click(); return null;").catch(() => {});
    expect(await host.exited).toBe(0);
  });
});

describe('on a HiDPI output with layer surfaces: sway at a scale of 2', () => {
  let desktop: WaylandDesktop;
  let host: Host;

  beforeAll(async () => {
    desktop = await startSwaySession({ scale: 2 });
    mkdirSync(desktop.session.appConfig, { recursive: true });
    writeFileSync(desktop.session.settingsFile, JSON.stringify(settings, null, 2) + '\n');
  }, 60_000);

  afterAll(async () => {
    await host?.stop();
    await desktop?.session.close();
  });

  it('fits the pet to the output it is on and shows it asleep there, drawn at the full resolution', async () => {
    const before = await desktop.screen();
    host = startHost(desktop.session, { driver: true });
    await pageReady(host, 'pet');
    const { w, h } = desktop.screenSize;
    // The output is 1280 × 800 pixels, 640 × 400 at that scale: the window that is made at
    // 800 × 600 must take what the compositor gives it.
    const view = await waitFor(async () => {
      const v = (await host.evaluate('pet', `
        const t = window.tabbynap, p = t.brain.pet, o = t.origin();
        return { state: p.state, x: o.x + p.x * o.scale, y: o.y + p.y * o.scale, scale: p.scale * o.scale, page: { w: t.brain.W, h: t.brain.H } };`)) as
        { state: string; x: number; y: number; scale: number; page: { w: number; h: number } };
      // Until the compositor has told the surface its size, the brain fits what GTK first gave.
      if (v.state === 'sleep' && v.page.w === w / 2 && v.page.h === h / 2 && v.y <= h && v.y > h - 20) return v;
      throw new Error(`the pet ${v.state} at ${Math.round(v.x)},${Math.round(v.y)} on a page of ${v.page.w} × ${v.page.h}`);
    }, 30_000, 'the pet asleep on the floor of the output');
    // Where it lies curled up: of the box it takes standing it covers about a tenth, 0.09 to
    // 0.1 from one picture to the next, whether a page or the script runtime draws it.
    await waitFor(async () => {
      const atPet = changedFrom(before, await desktop.screen(), w, h, sleepingPetBox(view));
      if (atPet < 0.1) throw new Error(`changed share at the pet ${atPet.toFixed(3)}`);
      return true;
    }, 10_000, 'the pet on the output');
  });
});
