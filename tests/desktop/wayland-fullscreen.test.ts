// A native Wayland window in full screen, under Debian's sway, headless: the X server of the
// session sees only X programs, so a film in a native player is seen through sway's list of
// windows or not at all. The window is wev; sway's own command puts it in full screen and
// takes it out, as a player's full-screen key would ask sway to. Whether the pet is drawn is
// read from the output, as grim sees it.
import { mkdirSync, writeFileSync } from 'node:fs';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { pageReady, startHost, waitFor, type Host } from './harness';
import { CHANGED_DELTA, petBox, type Box } from './pixels';
import { startSwaySession, SWAY_SCREEN, type SwayDesktop } from './sway';

const settings = {
  species: 'cat', name: '咪咪', intervalMin: 30, breakMin: 3, timing: 'wall',
  dismiss: 'any', size: 'm', activity: 'normal', sound: 'off', autoQuiet: true, strict: false,
};

/** What the pet's status says while a due reminder waits for the end of full screen. */
const HELD_FOR_FULL_SCREEN = '全螢幕結束後提醒';

/** wev fills its window with a checkerboard that repeats every 16 px across: two repeats. */
const CHECKER_REPEAT_PX = 32;

/**
 * The share of pixels in `box` that differ from the pixel one checker repeat to their left:
 * none where only wev's window shows, many where the pet is drawn over it.
 */
function drawnOverChecker(rgb: Buffer, box: Box): number {
  const { w, h } = SWAY_SCREEN;
  const left = Math.max(CHECKER_REPEAT_PX, Math.round(box.left)), right = Math.min(w, Math.round(box.right));
  const top = Math.max(0, Math.round(box.top)), bottom = Math.min(h, Math.round(box.bottom));
  let drawn = 0, counted = 0;
  for (let y = top; y < bottom; y++) {
    for (let x = left; x < right; x++) {
      const i = (y * w + x) * 3, j = i - CHECKER_REPEAT_PX * 3;
      counted++;
      if (Math.max(Math.abs(rgb[i] - rgb[j]), Math.abs(rgb[i + 1] - rgb[j + 1]), Math.abs(rgb[i + 2] - rgb[j + 2])) > CHANGED_DELTA) drawn++;
    }
  }
  return counted === 0 ? 0 : drawn / counted;
}

describe('under sway, a native window in full screen', () => {
  let desktop: SwayDesktop;
  let host: Host;

  const fullscreen = async () => ((await host.evaluate('pet',
    "return await window.__TABBYNAP__.invoke('system_status', {})")) as { fullscreen: boolean }).fullscreen;

  /** Waits for the status to say `on`; each reading is the compositor's news up to then. */
  const fullscreenTurns = (on: boolean) => waitFor(async () => {
    if ((await fullscreen()) === on) return true;
    throw new Error(`fullscreen is ${!on}`);
  }, 10_000, `fullscreen ${on}`);

  /** The brain, the pet in screen pixels. */
  const brain = async () => (await host.evaluate('pet', `
    const t = window.tabbynap, p = t.brain.pet, o = t.origin();
    return { mode: t.brain.mode, state: p.state, pending: t.timer.pending, status: t.status(),
      x: o.x + p.x * o.scale, y: o.y + p.y * o.scale, scale: p.scale * o.scale };`)) as
    { mode: string; state: string; pending: boolean; status: string; x: number; y: number; scale: number };

  /** Waits until the pet is drawn over wev's window (`shown`), or nothing of it is. */
  const petDrawn = (shown: boolean, what: string) => waitFor(async () => {
    const now = await brain();
    const share = drawnOverChecker(await desktop.screen(), petBox(now));
    if (shown ? share >= 0.1 : share < 0.01) return now;
    throw new Error(`drawn share at the pet ${share.toFixed(3)}, the brain ${JSON.stringify(now)}`);
  }, 10_000, what);

  beforeAll(async () => {
    desktop = await startSwaySession();
    mkdirSync(desktop.session.appConfig, { recursive: true });
    writeFileSync(desktop.session.settingsFile, JSON.stringify(settings, null, 2) + '\n');
    host = startHost(desktop.session, { driver: true });
    await pageReady(host, 'pet');
    // After the program, so that its windows coming up take nothing from the native one.
    desktop.spawnInSession('wev', []);
    await waitFor(async () => (await desktop.swaymsg('-t', 'get_tree')).includes('"app_id": "wev"'), 20_000, 'wev in sway');
    await desktop.swaymsg('[app_id="wev"] focus');
  }, 120_000);

  afterAll(async () => {
    await host?.stop();
    await desktop?.session.close();
  });

  it('reports full screen while the native window in front is in it, and not before or after', async () => {
    await fullscreenTurns(false);
    await desktop.swaymsg('[app_id="wev"] fullscreen enable');
    await fullscreenTurns(true);
    await desktop.swaymsg('[app_id="wev"] fullscreen disable');
    await fullscreenTurns(false);
  });

  it('holds a due reminder back while the window is in full screen, and runs it once it leaves', async () => {
    // Over the window tiled, the sleeping pet is there to see.
    await petDrawn(true, 'the pet drawn over the window');
    await desktop.swaymsg('[app_id="wev"] fullscreen enable');
    await fullscreenTurns(true);
    // The pet keeps out of the film's way.
    await petDrawn(false, 'the pet hidden');
    await host.evaluate('pet', 'window.tabbynap.timer.left = 0.5; return null;');
    // The brain's tick found the reminder due and held it back: had full screen not been seen,
    // that same tick would have started the reminder instead.
    const held = await waitFor(async () => {
      const now = await brain();
      if (now.pending) return now;
      throw new Error(`the brain: ${JSON.stringify(now)}`);
    }, 10_000, 'the reminder due');
    expect(held).toMatchObject({ mode: 'free', status: HELD_FOR_FULL_SCREEN });
    await petDrawn(false, 'the pet still hidden');

    await desktop.swaymsg('[app_id="wev"] fullscreen disable');
    await waitFor(async () => {
      const now = await brain();
      if (now.mode === 'remind' && !now.pending) return true;
      throw new Error(`the brain: ${JSON.stringify(now)}`);
    }, 10_000, 'the reminder to run');
    // And the pet shows again, holding the pointer where it found it.
    await waitFor(async () => (await brain()).state === 'grab' || undefined, 30_000, 'the pet holding the pointer');
    await petDrawn(true, 'the pet drawn again');
  });
});
