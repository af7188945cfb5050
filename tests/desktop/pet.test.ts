// The pet window of the real program under Xvfb with a compositor: fitted to the work area
// and shown, clicks passing through the empty desktop but landing on the pet, a reminder
// from a one-minute interval that ends with a two-second hold of the card's button, and a
// change saved in the settings window reaching the pet at once. Screenshots of each go to
// test-output/ for a person to look at.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  mapState, pageReady, repoRoot, run, startHost, startSession, waitFor,
  type Host, type Session,
} from './harness';

const settings = {
  species: 'cat', name: '咪咪', intervalMin: 1, breakMin: 3,
  // Xvfb has no user input, so "active" timing would stop counting after a minute of idle.
  timing: 'wall',
  dismiss: 'key', size: 'm', activity: 'normal', sound: 'off', autoQuiet: true, strict: false,
};

const outputDir = join(repoRoot, 'test-output');

let session: Session;
let host: Host;

beforeAll(async () => {
  session = await startSession();
  // Not a first run: the settings file is there, so no settings window opens by itself.
  mkdirSync(session.appConfig, { recursive: true });
  writeFileSync(session.settingsFile, JSON.stringify(settings, null, 2) + '\n');
  host = startHost(session, { driver: true });
  await pageReady(host, 'pet');
}, 90_000);

afterAll(async () => {
  await host?.stop();
  await session?.close();
});

interface PetView {
  mode: string;
  state: string;
  x: number;
  y: number;
  scale: number;
  anchor: { x: number; y: number } | null;
  pointer: { x: number | null; y: number | null };
  species: string;
  card: { left: number; top: number; right: number; bottom: number } | null;
  hold: { x: number; y: number } | null;
}

async function pet(): Promise<PetView> {
  return (await host.evaluate('pet', `
    const t = window.tabbynap, p = t.brain.pet, card = document.getElementById('card');
    const box = (el) => { const r = el.getBoundingClientRect(); return { left: r.left, top: r.top, right: r.right, bottom: r.bottom }; };
    const hold = document.getElementById('hold').getBoundingClientRect();
    return {
      mode: t.brain.mode, state: p.state, x: p.x, y: p.y, scale: p.scale, anchor: t.brain.anchor,
      pointer: t.brain.pointer, species: t.brain.species,
      card: card.hidden ? null : box(card),
      hold: card.hidden ? null : { x: hold.left + hold.width / 2, y: hold.top + hold.height / 2 },
    };`)) as PetView;
}

async function shoot(name: string): Promise<void> {
  mkdirSync(outputDir, { recursive: true });
  await run(session, 'import', ['-window', 'root', join(outputDir, `${name}.png`)], 20_000);
}

const xdotool = (...args: string[]) => run(session, 'xdotool', args);
const pause = (ms: number) => new Promise((r) => setTimeout(r, ms));

describe('the pet window', () => {
  it('fits the work area of the display and is shown', async () => {
    // No window manager: the work area is the whole 1280 × 800 screen.
    // Titled "喵歇站", or the page's title with the countdown when the shell mirrors it; the
    // toolkit may keep unmapped helper windows of the same name, so take the one shown.
    const id = await waitFor(async () => {
      const ids = (await xdotool('search', '--name', '^喵歇站( · .*)?$').catch(() => '')).trim().split('\n').filter(Boolean);
      for (const candidate of ids) if ((await mapState(session, candidate)) === 'IsViewable') return candidate;
      return undefined;
    }, 30_000, 'the pet window shown');
    const info = await run(session, 'xwininfo', ['-id', id]);
    expect(/Absolute upper-left X:\s+(\d+)/.exec(info)?.[1]).toBe('0');
    expect(/Absolute upper-left Y:\s+(\d+)/.exec(info)?.[1]).toBe('0');
    expect(/Width: (\d+)/.exec(info)?.[1]).toBe('1280');
    expect(/Height: (\d+)/.exec(info)?.[1]).toBe('800');
    expect(await host.evaluate('pet', 'return [innerWidth, innerHeight, document.body.className]'))
      .toEqual([1280, 800, '']);
    const view = await pet();
    expect(view.state).toBe('sleep');
    expect(view.x).toBeCloseTo(0.78 * 1280, 0);
    await shoot('desktop-pet-asleep');
  });

  it('lets clicks through over the empty desktop and takes them over the pet', async () => {
    await host.evaluate('pet', `
      window.__presses = [];
      addEventListener('pointerdown', (e) => window.__presses.push([Math.round(e.clientX), Math.round(e.clientY)]), true);
      return null;`);
    await xdotool('mousemove', '200', '200');
    await pause(600);
    await xdotool('click', '1');
    const view = await pet();
    const onPet = [Math.round(view.x), Math.round(view.y - 15 * view.scale)];
    await xdotool('mousemove', String(onPet[0]), String(onPet[1]));
    // The pointer poll notices the pet under the pointer and stops letting clicks through.
    await pause(600);
    await xdotool('click', '1');
    await pause(300);
    expect(await host.evaluate('pet', 'return window.__presses')).toEqual([onPet]);
    // Away from the pet again, clicks pass once more.
    await xdotool('mousemove', '640', '400');
    await pause(600);
    await xdotool('click', '1');
    await pause(300);
    expect(await host.evaluate('pet', 'return window.__presses')).toEqual([onPet]);
  });

  it('fetches the user after the one-minute interval and rests after a two-second hold', async () => {
    await xdotool('mousemove', '640', '400');
    const held = await waitFor(async () => {
      const v = await pet();
      return v.state === 'grab' && v.card ? v : undefined;
    }, 120_000, 'the pet holding the pointer');
    // The paw is on the pointer and the card stands beside it.
    expect(Math.hypot(held.anchor!.x - 640, held.anchor!.y - 400)).toBeLessThan(30);
    const card = held.card!;
    expect(Math.min(Math.abs(card.left - held.anchor!.x), Math.abs(card.right - held.anchor!.x))).toBeGreaterThanOrEqual(69);
    expect(await host.evaluate('pet', 'return document.title')).toBe('喵歇站 · 休息時間');
    await pause(500);
    await shoot('desktop-pet-reminder');

    const hold = held.hold!;
    await xdotool('mousemove', String(Math.round(hold.x)), String(Math.round(hold.y)));
    await pause(600);
    await xdotool('mousedown', '1');
    await pause(2400);
    await xdotool('mouseup', '1');
    const after = await waitFor(async () => {
      const v = await pet();
      return v.state !== 'grab' && v.state !== 'regrab' ? v : undefined;
    }, 5_000, 'the hold to end the reminder');
    expect(['pat', 'leave', 'sleep', 'tosleep']).toContain(after.state);
    expect(after.card).toBeNull();
    expect(await host.evaluate('pet', "return JSON.parse(localStorage.getItem('tabbynap.rests')).count")).toBe(1);
  });

  it('takes a change saved in the settings window at once', async () => {
    await host.evaluate('pet', "return await window.__TABBYNAP__.invoke('open_settings', {})");
    await pageReady(host, 'settings');
    await pause(1000);
    await shoot('desktop-settings');
    await host.evaluate('settings', `document.querySelector('#species button[data-v="dog"]').click(); return null;`);
    await waitFor(async () => (await pet()).species === 'dog', 10_000, 'the pet to become a dog');
    expect(await host.evaluate('pet', "return document.getElementById('cardName').textContent")).toBe('奶茶');
  });
});
