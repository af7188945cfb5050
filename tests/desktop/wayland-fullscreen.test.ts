// A native Wayland window in full screen, under Debian's sway, headless: the X server of the
// session sees only X programs, so a film in a native player is seen through sway's list of
// windows or not at all. The window is wev; sway's own command puts it in full screen and
// takes it out, as a player's full-screen key would ask sway to.
import { mkdirSync, writeFileSync } from 'node:fs';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { pageReady, startHost, waitFor, type Host } from './harness';
import { startSwaySession, type SwayDesktop } from './sway';

const settings = {
  species: 'cat', name: '咪咪', intervalMin: 30, breakMin: 3, timing: 'wall',
  dismiss: 'any', size: 'm', activity: 'normal', sound: 'off', autoQuiet: true, strict: false,
};

/** What the pet page says while a due reminder waits for the end of full screen. */
const HELD_FOR_FULL_SCREEN = '喵歇站 · 全螢幕結束後提醒';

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

  const page = async () => (await host.evaluate('pet', `
    const t = window.tabbynap;
    return { mode: t.brain.mode, pending: t.timer.pending, title: document.title,
      hiding: document.getElementById('pets').classList.contains('hiding') };`)) as
    { mode: string; pending: boolean; title: string; hiding: boolean };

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
    await desktop.swaymsg('[app_id="wev"] fullscreen enable');
    await fullscreenTurns(true);
    // The pet keeps out of the film's way.
    await waitFor(async () => (await page()).hiding, 10_000, 'the pet hidden');
    await host.evaluate('pet', 'window.tabbynap.timer.left = 0.5; return null;');
    // The page's tick found the reminder due and held it back: had full screen not been seen,
    // that same tick would have started the reminder instead.
    const held = await waitFor(async () => {
      const now = await page();
      if (now.pending) return now;
      throw new Error(`the page: ${JSON.stringify(now)}`);
    }, 10_000, 'the reminder due');
    expect(held).toMatchObject({ mode: 'free', title: HELD_FOR_FULL_SCREEN, hiding: true });

    await desktop.swaymsg('[app_id="wev"] fullscreen disable');
    await waitFor(async () => {
      const now = await page();
      if (now.mode === 'remind' && !now.pending && !now.hiding) return true;
      throw new Error(`the page: ${JSON.stringify(now)}`);
    }, 10_000, 'the reminder to run');
  });
});
