// The real program on the desktops users run, each started from Debian's packages by the
// harness: xfwm4 and Cinnamon's Muffin with their compositors, and window managers without
// any: xfwm4 with compositing off, openbox, and i3, which tiles. On each, with a real X client's window open below the pet:
// the sleeping pet changes nothing of the screen but its own few pixels, a click away from the
// pet reaches the window below, the pet stays above that window when it is raised after the
// settings window has opened and closed, a reminder shows the whole card, ends with a
// two-second hold and leaves nothing behind, and a dock added while the program runs moves the
// pet above it (and back down once it is gone). Pixels are read from the root window and compared
// with the desktop as it was before the program started; stacking is read from the window
// manager's own _NET_CLIENT_LIST_STACKING.
import { spawn, type ChildProcess } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  cardReady, cardView, mapState, pageReady, petWindows, repoRoot, run, startHost, startSession, waitFor, windowsTitled,
  xprobePath, type Host, type Session, type WindowManager,
} from './harness';
import { changedShare as changedFrom, grabRoot, petBox, type Box } from './pixels';

const settings = {
  species: 'cat', name: '咪咪', intervalMin: 30, breakMin: 3, timing: 'wall',
  dismiss: 'any', size: 'm', activity: 'normal', sound: 'off', autoQuiet: true, strict: false,
};

interface Desktop {
  name: string;
  slug: string;
  wm: WindowManager;
  /** What the program finds in its environment there. */
  env?: NodeJS.ProcessEnv;
  /**
   * A Wayland session through XWayland: the compositor gives every click over an X window's
   * whole area to it, so no window of ours may be larger than what it shows while the pet
   * rests; the compositor, not a window manager, keeps it above.
   */
  wayland?: boolean;
}

const desktops: Desktop[] = [
  { name: 'xfwm4 with its compositor', slug: 'xfwm4', wm: { command: ['xfwm4', '--compositor=on', '--vblank=off'], composited: true } },
  { name: 'a window manager without a compositor (xfwm4, compositing off)', slug: 'xfwm4-plain', wm: { command: ['xfwm4', '--compositor=off'], composited: false } },
  // Cinnamon's window manager and compositor, as its session runs it on X11.
  { name: 'Muffin (Cinnamon) with its compositor', slug: 'muffin', wm: { command: ['muffin', '--x11', '--sm-disable'], composited: true } },
  { name: 'openbox, without a compositor', slug: 'openbox', wm: { command: ['openbox', '--sm-disable'], composited: false } },
  // i3 tiles normal windows, floats utility windows, and publishes no work area (_NET_WORKAREA).
  {
    name: 'i3, a tiling window manager without a compositor', slug: 'i3',
    wm: { command: ['i3', '-c', join(repoRoot, 'tests', 'desktop', 'i3.config')], composited: false },
  },
  {
    name: 'a Wayland session\'s way, its X server standing in for XWayland', slug: 'wayland-way',
    wm: { command: ['xfwm4', '--compositor=on', '--vblank=off'], composited: true },
    env: { WAYLAND_DISPLAY: 'wayland-0', XDG_SESSION_TYPE: 'wayland' }, wayland: true,
  },
];

const SCREEN = { w: 1280, h: 800 };
/** While the pet sleeps, at most this share of the screen may differ from the desktop. */
const SLEEPING_CHANGE_LIMIT = 0.05;

interface PetView {
  mode: string;
  state: string;
  x: number;
  y: number;
  scale: number;
}

const outputDir = join(repoRoot, 'test-output');

describe.each(desktops)('on $name', ({ slug, wm, env, wayland }) => {
  let session: Session;
  let host: Host;
  let below: ChildProcess;
  let belowId: string;
  let belowPresses = 0;
  let desktop: Buffer;

  const xdotool = (...args: string[]) => run(session, 'xdotool', args);
  const pause = (ms: number) => new Promise((r) => setTimeout(r, ms));

  const screen = () => grabRoot(session.env, SCREEN.w, SCREEN.h);

  const shoot = async (name: string) => {
    mkdirSync(outputDir, { recursive: true });
    await run(session, 'import', ['-window', 'root', join(outputDir, `desktops-${slug}-${name}.png`)], 20_000);
  };

  /** The share of pixels in `box` that differ from the desktop before the program, leaving out `skip`. */
  const changedShare = (rgb: Buffer, box: Box, skip: Box[] = []) => changedFrom(desktop, rgb, SCREEN.w, SCREEN.h, box, skip);

  /** The share of near-black pixels in `box`: what a transparent window shows without a compositor. */
  const darkShare = (rgb: Buffer, box: Box) => {
    let dark = 0, counted = 0;
    for (let y = Math.max(0, Math.round(box.top)); y < Math.min(SCREEN.h, Math.round(box.bottom)); y++) {
      for (let x = Math.max(0, Math.round(box.left)); x < Math.min(SCREEN.w, Math.round(box.right)); x++) {
        const i = (y * SCREEN.w + x) * 3;
        counted++;
        if (rgb[i] < 24 && rgb[i + 1] < 24 && rgb[i + 2] < 24) dark++;
      }
    }
    return counted === 0 ? 0 : dark / counted;
  };

  const whole: Box = { left: 0, top: 0, right: SCREEN.w, bottom: SCREEN.h };

  /** The pet as its brain has it; the card is its page's (cardView). */
  const pet = async () => (await host.evaluate('pet', `
    const t = window.tabbynap, p = t.brain.pet;
    return { mode: t.brain.mode, state: p.state, x: p.x, y: p.y, scale: p.scale };`)) as PetView;

  /** Waits until `settled` passes (it throws to say what it saw), then keeps a screenshot. */
  const onScreen = async (what: string, name: string, settled: () => Promise<void>) => {
    try {
      await waitFor(async () => (await settled(), true), 10_000, what);
    } finally {
      await shoot(name);
    }
  };

  /** Our managed windows and the window below, bottom first, as the window manager stacks them. */
  const stacking = async () => {
    const listed = await run(session, 'xprop', ['-root', '_NET_CLIENT_LIST_STACKING']);
    return [...listed.matchAll(/0x[0-9a-f]+/g)].map((m) => Number.parseInt(m[0], 16));
  };

  beforeAll(async () => {
    session = await startSession({ windowManager: wm });
    mkdirSync(session.appConfig, { recursive: true });
    writeFileSync(session.settingsFile, JSON.stringify(settings, null, 2) + '\n');
    // A real X client's window over the whole screen: what the user works in.
    below = spawn('xev', ['-geometry', `${SCREEN.w}x${SCREEN.h}+0+0`, '-event', 'button'], { env: session.env });
    below.stdout!.on('data', (d: Buffer) => {
      belowPresses += (String(d).match(/^ButtonPress event/gm) ?? []).length;
    });
    belowId = await waitFor(async () => {
      for (const id of await windowsTitled(session, 'Event Tester')) {
        if ((await mapState(session, id)) === 'IsViewable') return id;
      }
      return undefined;
    }, 20_000, 'the X client window');
    await xdotool('windowsize', belowId, String(SCREEN.w), String(SCREEN.h));
    await xdotool('windowactivate', '--sync', belowId);
    await pause(1000);
    desktop = await screen();
    host = startHost(session, { driver: true, env });
    await pageReady(host, 'pet');
  }, 120_000);

  /** Our mapped windows, each with its size. */
  const shownWindows = async () => {
    const ids = (await run(session, 'xdotool', ['search', '--onlyvisible', '--class', 'Tabbynap']).catch(() => ''))
      .trim().split('\n').filter(Boolean);
    const shown: { id: string; w: number; h: number }[] = [];
    for (const id of ids) {
      const info = await run(session, 'xwininfo', ['-id', id]).catch(() => '');
      if (!/Map State: IsViewable/.test(info)) continue;
      shown.push({ id, w: Number(/Width: (\d+)/.exec(info)?.[1]), h: Number(/Height: (\d+)/.exec(info)?.[1]) });
    }
    return shown;
  };

  afterAll(async () => {
    await host?.stop();
    below?.kill();
    await session?.close();
  });

  it('shows the sleeping pet and nothing else of ours', async () => {
    await waitFor(async () => (await pet()).state === 'sleep', 30_000, 'the pet asleep');
    await onScreen('the pet on screen, the rest of it as it was', 'asleep', async () => {
      // Read each time: a window that took its size late moves the pet to its nap spot.
      const view = await pet();
      const rgb = await screen();
      const atPet = changedShare(rgb, petBox(view)), elsewhere = changedShare(rgb, whole, [petBox(view, 20)]);
      if (atPet < 0.1 || elsewhere > SLEEPING_CHANGE_LIMIT) {
        throw new Error(`changed share at the pet ${atPet.toFixed(3)}, elsewhere ${elsewhere.toFixed(3)}`);
      }
    });
  });

  it.runIf(wayland)('shows no window larger than the resting pet', async () => {
    await waitFor(async () => (await pet()).state === 'sleep', 30_000, 'the pet asleep');
    await waitFor(async () => {
      const shown = await shownWindows();
      // The pet's layer, with a little room around the pet: nothing near the screen's size.
      return shown.length > 0 && shown.every((w) => w.w <= 300 && w.h <= 300);
    }, 10_000, 'only small windows of ours on screen').catch(async (err: Error) => {
      throw new Error(`${err.message}: ${JSON.stringify(await shownWindows())}`);
    });
  });

  it('lets a click away from the pet reach the window below', async () => {
    const before = belowPresses;
    await xdotool('mousemove', '200', '200');
    await pause(300);
    await xdotool('click', '1');
    await waitFor(() => belowPresses > before, 5_000, 'the click to reach the X client');
  });

  // Under Wayland the compositor keeps an override-redirect window above every other; an X
  // window manager's stacking says nothing there.
  it.skipIf(wayland)('stays above the window below when it is raised, before and after the settings window', async () => {
    // xdotool names windows in decimal, xprop in hex.
    const ours = (await petWindows(session)).map(Number);
    const above = async (what: string) => {
      await xdotool('windowactivate', '--sync', belowId);
      await xdotool('windowraise', belowId);
      await pause(500);
      const order = await stacking();
      const at = order.indexOf(Number(belowId));
      const mapped = [];
      for (const id of ours) if (order.includes(id)) mapped.push(id);
      expect(mapped.length, `${what}: our windows in the stacking list`).toBeGreaterThan(0);
      for (const id of mapped) expect(order.indexOf(id), `${what}: 0x${id.toString(16)} above the X client`).toBeGreaterThan(at);
      const view = await pet();
      await onScreen(`${what}: the pet drawn over the raised window`, `above-${what}`, async () => {
        const atPet = changedShare(await screen(), petBox(view));
        if (atPet < 0.1) throw new Error(`changed share at the pet ${atPet.toFixed(3)}`);
      });
    };
    await above('before');
    await host.evaluate('pet', "return await window.__TABBYNAP__.invoke('open_settings', {})");
    await pageReady(host, 'settings');
    await waitFor(async () => {
      for (const id of await windowsTitled(session, '喵歇站 設定')) if ((await mapState(session, id)) === 'IsViewable') return id;
      return undefined;
    }, 10_000, 'the settings window shown');
    await host.close('settings');
    await waitFor(async () => !(await host.windows()).includes('settings'), 10_000, 'the settings window closed');
    await above('after-settings');
  });

  it('runs a reminder over the X client: the whole card, a hold, and nothing left behind', async () => {
    await xdotool('mousemove', '640', '400');
    await host.evaluate('pet', 'window.tabbynap.remindNow(); return null;');
    const held = await cardReady(host);
    expect((await pet()).state).toBe('grab');
    const card = held.card;
    await onScreen('the whole card on screen', 'reminder', async () => {
      const now = await pet();
      const shown = (await cardView(host))?.card;
      if (!shown) throw new Error('the card is hidden');
      const rgb = await screen();
      const inset = { left: shown.left + 12, top: shown.top + 12, right: shown.right - 12, bottom: shown.bottom - 12 };
      // The card is white like the window below: its text and buttons show, and no black box.
      const onCard = changedShare(rgb, inset), darkOnCard = darkShare(rgb, inset);
      // Nothing of the full-screen page shows outside the card and the pet.
      const elsewhere = changedShare(rgb, whole, [shown, petBox(now, 40)]);
      if (onCard < 0.05 || darkOnCard > 0.3 || elsewhere > SLEEPING_CHANGE_LIMIT) {
        throw new Error(`on the card changed ${onCard.toFixed(3)} and dark ${darkOnCard.toFixed(3)}, elsewhere changed ${elsewhere.toFixed(3)}`);
      }
    });
    const hold = held.hold!;
    await xdotool('mousemove', String(Math.round(hold.x)), String(Math.round(hold.y)));
    await pause(600);
    await xdotool('mousedown', '1');
    await pause(2400);
    await xdotool('mouseup', '1');
    await waitFor(async () => !['grab', 'regrab'].includes((await pet()).state), 5_000, 'the hold to end the reminder');
    await onScreen('the card gone from the screen', 'rested', async () => {
      const before = await pet();
      const rgb = await screen();
      const now = await pet();
      const left = changedShare(rgb, card, [petBox(before, 30), petBox(now, 30)]);
      if (left > 0.02) throw new Error(`changed share where the card was ${left.toFixed(3)}`);
    });
  });

  it('fits the pet above a dock added while it runs, and back down once it is gone', async () => {
    // The brain's own idea of its floor: a window kept unmapped while the pet rests takes its
    // new size only when it is next shown.
    const floor = async () => (await host.evaluate('pet', 'const b = window.tabbynap.brain; return [b.H, b.pet.y]')) as number[];
    // Home from the last reminder, on the floor of the whole screen.
    await waitFor(async () => {
      const v = await pet();
      return v.mode === 'free' && v.y > SCREEN.h - 10;
    }, 30_000, 'the pet home on the floor');
    const dock = spawn(xprobePath, ['dock', '60'], { env: session.env, stdio: ['pipe', 'pipe', 'inherit'] });
    try {
      await new Promise<void>((ok, fail) => {
        dock.stdout!.on('data', (d: Buffer) => String(d).includes('ready') && ok());
        dock.once('exit', () => fail(new Error('the dock ended before it was mapped')));
      });
      await waitFor(async () => {
        const [h, y] = await floor();
        return h === SCREEN.h - 60 && y <= SCREEN.h - 60 && y > SCREEN.h - 70;
      }, 5_000, 'the pet window above the dock and the pet on its new floor');
      await onScreen('the pet drawn above the dock', 'dock', async () => {
        const now = await pet();
        const atPet = changedShare(await screen(), petBox(now));
        if (now.y > SCREEN.h - 60 || atPet < 0.1) throw new Error(`pet at ${now.y}, changed share there ${atPet.toFixed(3)}`);
      });
    } finally {
      dock.stdin!.end();
    }
    await waitFor(async () => (await floor())[0] === SCREEN.h, 5_000, 'the pet window over the whole screen again');
  });

  it.runIf(wayland)('is small again once the reminder is over', async () => {
    await waitFor(async () => (await pet()).mode === 'free', 30_000, 'the pet home');
    await waitFor(async () => {
      const shown = await shownWindows();
      return shown.length > 0 && shown.every((w) => w.w <= 300 && w.h <= 300);
    }, 10_000, 'only small windows of ours on screen');
  });
});
