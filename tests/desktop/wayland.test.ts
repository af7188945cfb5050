// The real program in a Wayland session: Debian's sway, headless, with XWayland, a native
// Wayland window (wev, which reports every click it gets) filling the output, and a virtual
// pointer moving and clicking as a hand would. A Wayland compositor gives every click over an
// X window's whole area to that window, whatever its X input shape says: on the rig's X
// server that is invisible, here it decides whether the desktop can be used at all.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, it } from 'vitest';
import { pageReady, repoRoot, run, startHost, waitFor, windowsTitled, type Host } from './harness';
import { changedShare as changedFrom, petBox, type Box } from './pixels';
import { startSwaySession, SWAY_SCREEN, type SwaySession } from './sway';

const settings = {
  species: 'cat', name: '咪咪', intervalMin: 30, breakMin: 3, timing: 'wall',
  dismiss: 'any', size: 'm', activity: 'normal', sound: 'off', autoQuiet: true, strict: false,
};

const outputDir = join(repoRoot, 'test-output');
const pause = (ms: number) => new Promise((r) => setTimeout(r, ms));

let sway: SwaySession;
let host: Host;
let desktop: Buffer;
let nativePresses = 0;

const pet = async () => (await host.evaluate('pet', `
  const t = window.tabbynap, p = t.brain.pet, card = document.getElementById('card');
  const r = card.getBoundingClientRect(), hold = document.getElementById('hold').getBoundingClientRect();
  return {
    mode: t.brain.mode, state: p.state, x: p.x, y: p.y, scale: p.scale, anchor: t.brain.anchor,
    card: card.hidden ? null : { left: r.left, top: r.top, right: r.right, bottom: r.bottom },
    hold: card.hidden ? null : { x: hold.left + hold.width / 2, y: hold.top + hold.height / 2 },
  };`)) as {
  mode: string; state: string; x: number; y: number; scale: number; anchor: { x: number; y: number } | null;
  card: Box | null; hold: { x: number; y: number } | null;
};

/** The share of pixels in `box` that differ from the session before the program started. */
const changedShare = (rgb: Buffer, box: Box, skip: Box[] = []) =>
  changedFrom(desktop, rgb, SWAY_SCREEN.w, SWAY_SCREEN.h, box, skip);

async function onScreen(what: string, name: string, settled: () => Promise<void>): Promise<void> {
  try {
    await waitFor(async () => (await settled(), true), 10_000, what);
  } finally {
    mkdirSync(outputDir, { recursive: true });
    await sway.shoot(join(outputDir, `sway-${name}.png`));
  }
}

async function clickAt(x: number, y: number): Promise<void> {
  await sway.pointer.move(x, y);
  await pause(200);
  await sway.pointer.press();
  await sway.pointer.release();
}

beforeAll(async () => {
  sway = await startSwaySession();
  const wev = sway.spawnInSession('stdbuf', ['-oL', 'wev', '-f', 'wl_pointer:button']);
  wev.stdout!.on('data', (d: Buffer) => {
    nativePresses += (String(d).match(/state: 1 \(pressed\)/g) ?? []).length;
  });
  // The native window is up once a click on it is heard.
  await waitFor(async () => {
    const before = nativePresses;
    await clickAt(300, 300);
    await pause(200);
    return nativePresses > before;
  }, 20_000, 'the native window to hear a click');
  await pause(500);
  desktop = await sway.screen();
  mkdirSync(sway.session.appConfig, { recursive: true });
  writeFileSync(sway.session.settingsFile, JSON.stringify(settings, null, 2) + '\n');
  host = startHost(sway.session, { driver: true });
  await pageReady(host, 'pet');
}, 120_000);

afterAll(async () => {
  await host?.stop();
  await sway?.session.close();
});

describe('in a Wayland session (sway, through XWayland)', () => {
  it('shows the sleeping pet and nothing else of ours', async () => {
    await waitFor(async () => (await pet()).state === 'sleep', 30_000, 'the pet asleep');
    await onScreen('the pet on the output, the rest as it was', 'asleep', async () => {
      const view = await pet();
      const rgb = await sway.screen();
      const atPet = changedShare(rgb, petBox(view)), elsewhere = changedShare(rgb, { left: 0, top: 0, right: SWAY_SCREEN.w, bottom: SWAY_SCREEN.h }, [petBox(view, 20)]);
      if (atPet < 0.1 || elsewhere > 0.05) throw new Error(`changed share at the pet ${atPet.toFixed(3)}, elsewhere ${elsewhere.toFixed(3)}`);
    });
  });

  it('lets a click away from the pet reach the native window', async () => {
    const before = nativePresses;
    await clickAt(200, 300);
    await waitFor(() => nativePresses > before, 5_000, 'the click to reach the native window');
  });

  it('runs a reminder: the pet finds the real pointer over the native window, the card shows, a hold ends it', async () => {
    await sway.pointer.move(640, 400);
    await host.evaluate('pet', 'window.tabbynap.remindNow(); return null;');
    // The pet's window comes to cover the output; once it is there, the next movement of the
    // hand over it tells XWayland, and so the pet, where the pointer is.
    await waitFor(async () => {
      for (const id of await windowsTitled(sway.session, '喵歇站 · 休息時間')) {
        const info = await run(sway.session, 'xwininfo', ['-id', id]).catch(() => '');
        if (/Map State: IsViewable/.test(info) && /Width: 1280/.test(info)) return true;
      }
      return false;
    }, 10_000, "the pet's window over the output");
    await pause(300);
    await sway.pointer.move(600, 380);
    await sway.pointer.move(640, 400);
    // It may first go for where XWayland last saw the pointer; it ends holding the real one.
    const held = await waitFor(async () => {
      const v = await pet();
      return v.state === 'grab' && v.card && v.anchor && Math.hypot(v.anchor.x - 640, v.anchor.y - 400) < 30 ? v : undefined;
    }, 30_000, 'the pet holding the real pointer with the card up');
    await onScreen('the card on the output', 'reminder', async () => {
      const now = await pet();
      if (!now.card) throw new Error('the card is hidden');
      const inset = { left: now.card.left + 12, top: now.card.top + 12, right: now.card.right - 12, bottom: now.card.bottom - 12 };
      const onCard = changedShare(await sway.screen(), inset);
      if (onCard < 0.05) throw new Error(`changed share on the card ${onCard.toFixed(3)}`);
    });
    const hold = held.hold!;
    await sway.pointer.move(hold.x, hold.y);
    await pause(400);
    await sway.pointer.press();
    await pause(2400);
    await sway.pointer.release();
    await waitFor(async () => !['grab', 'regrab'].includes((await pet()).state), 5_000, 'the hold to end the reminder');
  });

  it('gives the clicks back to the native window once the pet is home', async () => {
    await waitFor(async () => (await pet()).mode === 'free', 30_000, 'the pet home');
    await pause(1000);
    const before = nativePresses;
    await clickAt(200, 300);
    await waitFor(() => nativePresses > before, 5_000, 'the click to reach the native window');
  });
});
