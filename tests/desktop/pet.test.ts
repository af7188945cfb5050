// The pet window of the real program under Xvfb with a compositor: fitted to the work area
// and shown, the pet painted by the host's own layer below it, clicks passing through the
// empty desktop but landing on the pet, a reminder from a one-minute interval that ends with
// a two-second hold of the card's button and counts a rest, the brain's garbage still
// collected while the pet rests after holds, another reminder that ends with a kibble fed
// from the bag, and a change saved in the settings window reaching the pet and its card at
// once. The brain runs in the host's script runtime; the card is a page the pet window has
// only while a reminder runs. What reaches the screen is checked too, by reading the root
// window's pixels: the brain's or the card page's own state can say "asleep" or "card shown"
// while nothing, or only part of it, got composited. Screenshots of each go to test-output/
// for a person to look at, taken once the picture has settled.
import { execFile, spawn } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  cardReady, cardView, hasCardPage, mapState, pageReady, petWindows, repoRoot, run, startHost, startSession, tellSettings,
  waitFor, windowsTitled, type CardView, type Host, type Session,
} from './harness';

const settings = {
  species: 'cat', name: '咪咪', intervalMin: 1, breakMin: 3,
  // Xvfb has no user input, so "active" timing would stop counting after a minute of idle.
  timing: 'wall',
  dismiss: 'any', size: 'm', activity: 'normal', sound: 'off', autoQuiet: true, strict: false,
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
}

/** The pet as its brain has it. */
async function pet(): Promise<PetView> {
  return (await host.evaluate('pet', `
    const t = window.tabbynap, p = t.brain.pet;
    return {
      mode: t.brain.mode, state: p.state, x: p.x, y: p.y, scale: p.scale, anchor: t.brain.anchor,
      pointer: t.brain.pointer, species: t.brain.species,
    };`)) as PetView;
}

/** The brain holding the pointer and the card's page showing the card. */
async function holding(): Promise<{ pet: PetView; card: CardView } | undefined> {
  const v = await pet();
  if (v.state !== 'grab') return undefined;
  const card = await cardView(host);
  return card ? { pet: v, card } : undefined;
}

/** Today's rests as the settings window shows them, the window opened for it and closed again. */
async function restsShown(): Promise<string> {
  await host.evaluate('pet', "return await window.__TABBYNAP__.invoke('open_settings', {})");
  await pageReady(host, 'settings');
  try {
    // Empty until the page has the host's count.
    return await waitFor(async () => {
      const shown = String(await host.evaluate('settings', "return document.getElementById('rests').textContent"));
      return shown === '' ? undefined : shown;
    }, 10_000, 'the rest count shown');
  } finally {
    await host.close('settings');
    await waitFor(async () => !(await host.windows()).includes('settings'), 10_000, 'the settings window closed');
  }
}

async function shoot(name: string): Promise<void> {
  mkdirSync(outputDir, { recursive: true });
  await run(session, 'import', ['-window', 'root', join(outputDir, `${name}.png`)], 20_000);
}

// Xvfb's root shows plain #808080 wherever no window draws.
const SCREEN = { w: 1280, h: 800 };
const DESKTOP_GRAY = 0x80;
/** A channel this far from the desktop gray means something was drawn there. */
const DRAWN_DELTA = 12;

interface Box { left: number; top: number; right: number; bottom: number }

/** The root window as composited right now, 8-bit RGB rows of SCREEN.w pixels. */
function screen(): Promise<Buffer> {
  return new Promise((ok, fail) => {
    execFile('import', ['-window', 'root', '-depth', '8', 'rgb:-'],
      { env: session.env, encoding: 'buffer', maxBuffer: 64 << 20, timeout: 20_000 }, (err, out) => {
        if (err) fail(err);
        else if (out.length !== SCREEN.w * SCREEN.h * 3) fail(new Error(`root window grab of ${out.length} bytes`));
        else ok(out);
      });
  });
}

/**
 * The share of pixels in `box` (clipped to the screen) that differ from the desktop gray,
 * leaving out those inside any of `skip`.
 */
function drawnShare(rgb: Buffer, box: Box, skip: Box[] = []): number {
  const left = Math.max(0, Math.round(box.left)), right = Math.min(SCREEN.w, Math.round(box.right));
  const top = Math.max(0, Math.round(box.top)), bottom = Math.min(SCREEN.h, Math.round(box.bottom));
  if (right <= left || bottom <= top) throw new Error(`empty patch ${JSON.stringify(box)}`);
  let drawn = 0, counted = 0;
  for (let y = top; y < bottom; y++) {
    for (let x = left; x < right; x++) {
      if (skip.some((b) => x >= b.left && x < b.right && y >= b.top && y < b.bottom)) continue;
      counted++;
      const i = (y * SCREEN.w + x) * 3;
      if (Math.max(Math.abs(rgb[i] - DESKTOP_GRAY), Math.abs(rgb[i + 1] - DESKTOP_GRAY),
        Math.abs(rgb[i + 2] - DESKTOP_GRAY)) > DRAWN_DELTA) drawn++;
    }
  }
  if (counted === 0) throw new Error(`patch ${JSON.stringify(box)} is all left out`);
  return drawn / counted;
}

const shares = (values: number[]) => values.map((v) => v.toFixed(2)).join(' ');

/** Nine small patches on a 3 × 3 grid over `box`, kept `inset` px inside its edges. */
function gridPatches(box: Box, inset = 12, size = 10): Box[] {
  const patches: Box[] = [];
  for (const fy of [0, 0.5, 1]) {
    for (const fx of [0, 0.5, 1]) {
      const x = box.left + inset + fx * (box.right - box.left - 2 * inset - size);
      const y = box.top + inset + fy * (box.bottom - box.top - 2 * inset - size);
      patches.push({ left: x, top: y, right: x + size, bottom: y + size });
    }
  }
  return patches;
}

/** Where the pet's figure is drawn: about 100 × 70 page px at scale 1, standing on (x, y). */
const petBox = (v: { x: number; y: number; scale: number }, margin = 0): Box => ({
  left: v.x - (50 + margin) * v.scale, right: v.x + (50 + margin) * v.scale,
  top: v.y - (70 + margin) * v.scale, bottom: v.y + margin * v.scale,
});

/**
 * Waits until `settled` passes (it reads the screen, and throws to say what it saw), then
 * keeps a screenshot named `name`; on a timeout the screenshot shows what was there instead.
 */
async function onScreen(what: string, name: string, settled: () => Promise<void>): Promise<void> {
  try {
    await waitFor(async () => {
      await settled();
      return true;
    }, 10_000, what);
  } finally {
    await shoot(name);
  }
}

const xdotool = (...args: string[]) => run(session, 'xdotool', args);
const pause = (ms: number) => new Promise((r) => setTimeout(r, ms));

/** The hand on the card's rest button, held down for the two seconds it takes. */
async function holdRestButton(hold: { x: number; y: number }): Promise<void> {
  await xdotool('mousemove', String(Math.round(hold.x)), String(Math.round(hold.y)));
  await pause(600);
  await xdotool('mousedown', '1');
  await pause(2400);
  await xdotool('mouseup', '1');
}

describe('the pet window', () => {
  it('fits the work area of the display and is shown', async () => {
    // No window manager: the work area is the whole 1280 × 800 screen.
    // Titled "喵歇站" (no page puts a countdown there any more); the toolkit may keep unmapped
    // helper windows of the same name, so take the one shown.
    const id = await waitFor(async () => {
      const ids = (await xdotool('search', '--name', '^喵歇站$').catch(() => '')).trim().split('\n').filter(Boolean);
      for (const candidate of ids) if ((await mapState(session, candidate)) === 'IsViewable') return candidate;
      return undefined;
    }, 30_000, 'the pet window shown');
    const info = await run(session, 'xwininfo', ['-id', id]);
    expect(/Absolute upper-left X:\s+(\d+)/.exec(info)?.[1]).toBe('0');
    expect(/Absolute upper-left Y:\s+(\d+)/.exec(info)?.[1]).toBe('0');
    expect(/Width: (\d+)/.exec(info)?.[1]).toBe('1280');
    expect(/Height: (\d+)/.exec(info)?.[1]).toBe('800');
    const area = 'const t = window.tabbynap; return [t.brain.W, t.brain.H, t.origin()]';
    expect(await host.evaluate('pet', area)).toEqual([1280, 800, { x: 0, y: 0, scale: 1 }]);
    // The sleeping pet needs no page: the window has none.
    expect(await hasCardPage(host)).toBe(false);
    // On a busy machine the brain may place the pet a moment after the window has its size.
    const view = await waitFor(async () => {
      const v = await pet();
      return Math.abs(v.x - 0.78 * 1280) < 0.5 ? v : undefined;
    }, 10_000, 'the pet asleep at 78 % of the width');
    expect(view.state).toBe('sleep');
    // The sleeping pet reaches the screen, and the rest of the full-screen window stays clear.
    const far: Box = { left: 80, top: 80, right: 400, bottom: 300 };
    await onScreen('the sleeping pet on screen and the desktop clear elsewhere', 'desktop-pet-asleep', async () => {
      const rgb = await screen();
      const onPet = drawnShare(rgb, petBox(await pet())), onFar = drawnShare(rgb, far);
      if (onPet < 0.1 || onFar > 0) throw new Error(`drawn share at the pet ${shares([onPet])}, far away ${shares([onFar])}`);
    });
  });

  it('lets clicks through over the empty desktop and takes them over the pet', async () => {
    // What reaches the desktop below every window of ours: presses on the root window.
    const below = spawn('xev', ['-root', '-event', 'button'], { env: session.env });
    let rootPresses = 0;
    below.stdout.on('data', (d: Buffer) => {
      rootPresses += (String(d).match(/^ButtonPress event/gm) ?? []).length;
    });
    try {
      await pause(500);
      await host.evaluate('pet', `
        window.__presses = [];
        window.__TABBYNAP__.listen('pet-pointer', (e) => window.__presses.push([e.payload.type, Math.round(e.payload.x), Math.round(e.payload.y)]));
        return null;`);
      await xdotool('mousemove', '200', '200');
      // The brain hears where the pointer went while the pet sleeps, with nothing else asking.
      await waitFor(async () => {
        const at = await host.evaluate('pet', 'return window.tabbynap.brain.pointer') as { x: number; y: number };
        return at.x === 200 && at.y === 200 ? true : undefined;
      }, 5_000, 'the brain told where the pointer went');
      await xdotool('click', '1');
      await waitFor(async () => rootPresses === 1, 5_000, 'the click on empty desktop to reach the root window');
      const view = await pet();
      const onPet = [Math.round(view.x), Math.round(view.y - 15 * view.scale)];
      await xdotool('mousemove', String(onPet[0]), String(onPet[1]));
      // The pet's layer takes presses over the pet without any poll: its input shape is the pet.
      await xdotool('click', '1');
      await waitFor(async () => ((await host.evaluate('pet', 'return window.__presses')) as unknown[]).length >= 2,
        5_000, 'the press and release on the pet to reach the brain');
      expect(await host.evaluate('pet', 'return window.__presses')).toEqual([['down', ...onPet], ['up', ...onPet]]);
      // A click on the pet pats it.
      expect(['pat', 'sleep', 'idle', 'tosleep']).toContain((await pet()).state);
      expect(rootPresses).toBe(1);
      // No page took the press in the layer's stead: there is none.
      expect(await hasCardPage(host)).toBe(false);
      // Away from the pet again, clicks pass once more.
      await xdotool('mousemove', '640', '400');
      await pause(300);
      await xdotool('click', '1');
      await waitFor(async () => rootPresses === 2, 5_000, 'the second click on empty desktop to reach the root window');
      expect(await host.evaluate('pet', 'return window.__presses.length')).toBe(2);
    } finally {
      below.kill();
    }
  });

  it('leaves no trail where the pet was once it walks away', async () => {
    const before = await pet();
    // Carried off in one step: the place it left must turn back into desktop.
    await host.evaluate('pet', 'window.tabbynap.brain.pet.x = 120; return null;');
    const left: Box = petBox(before, 10);
    await onScreen('the place the pet left clear again', 'desktop-pet-moved', async () => {
      const now = await pet();
      if (Math.abs(now.x - before.x) < 200) throw new Error(`the pet is still at ${now.x}`);
      const rgb = await screen();
      const drawnLeft = drawnShare(rgb, left), drawnNow = drawnShare(rgb, petBox(now));
      if (drawnLeft > 0 || drawnNow < 0.1) throw new Error(`drawn share where it was ${shares([drawnLeft])}, where it is ${shares([drawnNow])}`);
    });
  });

  it('fetches the user after the one-minute interval and rests after a two-second hold', async () => {
    await xdotool('mousemove', '640', '400');
    const held = await waitFor(holding, 120_000, 'the pet holding the pointer with the card up');
    // The paw is on the pointer and the card stands beside it.
    const anchor = held.pet.anchor!;
    expect(Math.hypot(anchor.x - 640, anchor.y - 400)).toBeLessThan(30);
    const card = held.card.card;
    expect(Math.min(Math.abs(card.left - anchor.x), Math.abs(card.right - anchor.x))).toBeGreaterThanOrEqual(69);
    expect(await host.evaluate('pet', 'return window.tabbynap.status()')).toBe('休息時間');
    // The card's page leaves the window's title as it was: one pet window, titled "喵歇站".
    expect(await petWindows(session)).toHaveLength(1);
    // Every part of the card reaches the screen, not only where it overlaps the pet.
    await onScreen('the whole card on screen', 'desktop-pet-reminder', async () => {
      const rgb = await screen();
      const shown = (await cardView(host))?.card;
      if (!shown) throw new Error('the card is hidden');
      const drawn = gridPatches(shown).map((patch) => drawnShare(rgb, patch));
      if (drawn.some((d) => d < 0.8)) throw new Error(`drawn shares over the card ${JSON.stringify(shown)}: ${shares(drawn)}`);
    });

    const hold = held.card.hold!;
    const cardShown = (await cardView(host))?.card ?? card;
    await holdRestButton(hold);
    const after = await waitFor(async () => {
      const v = await pet();
      return v.state !== 'grab' && v.state !== 'regrab' ? v : undefined;
    }, 5_000, 'the hold to end the reminder');
    expect(['pat', 'leave', 'sleep', 'tosleep']).toContain(after.state);
    // The brain tells the card's page to hide: a moment later, not in the same step.
    await waitFor(async () => (await cardView(host)) === null, 5_000, 'the card hidden');
    // Nothing of the card stays behind on screen; the pet itself may still stand near where it was.
    await onScreen('the card gone from the screen', 'desktop-pet-rested', async () => {
      // The pet may move while the screen is read: leave out where it was on either side.
      const before = await pet();
      const rgb = await screen();
      const now = await pet();
      const drawn = drawnShare(rgb, cardShown, [petBox(before, 30), petBox(now, 30)]);
      if (drawn > 0) throw new Error(`drawn share where the card was ${shares([drawn])}`);
    });
    // The page goes with the card, and the rest is today's.
    await waitFor(async () => !(await hasCardPage(host)), 10_000, "the card's page gone");
    expect(await restsShown()).toBe('1');
  });

  it('collects the brain\'s garbage while the pet rests after a hold, hold after hold', async () => {
    // A resting brain sends the pet's pictures ahead on a timer and little else. What it drops
    // must be collected on the engine's timers then, not only once a heap's worth has piled up.
    // In a page the timers were seen to stop after the first, second or third hold: each round
    // checks.
    for (let round = 1; round <= 4; round++) {
      await waitFor(async () => (await pet()).mode === 'free', 30_000, `round ${round}: the pet home`);
      await host.evaluate('pet', 'window.tabbynap.remindNow(); return null;');
      await waitFor(holding, 30_000, `round ${round}: the card up`);
      await host.evaluate('card', "dispatchEvent(new KeyboardEvent('keydown', { code: 'Space' })); return null;");
      await waitFor(async () => !['grab', 'regrab'].includes((await pet()).state), 10_000, `round ${round}: the hold over`);
      // The page may be on its way out already.
      await host.evaluate('card', "dispatchEvent(new KeyboardEvent('keyup', { code: 'Space' })); return null;", 5_000)
        .catch(() => null);
      await waitFor(async () => (await pet()).mode === 'free', 30_000, `round ${round}: the pet resting at home`);
      // A hundred objects, not one: the engine scans stacks conservatively, and a stale word
      // that looks like a pointer may keep any single object alive through several collections.
      await host.evaluate('pet', `
        window.__collected = 0;
        window.__registry = new FinalizationRegistry(() => { window.__collected++; });
        for (let i = 0; i < 100; i++) window.__registry.register({ dropped: new Array(1024).fill(i) }, i);
        return null;`);
      await waitFor(async () => ((await host.evaluate('pet', 'return window.__collected')) as number) > 0, 60_000,
        `round ${round}: the dropped objects collected`);
    }
  }, 6 * 60_000);

  it('ends a reminder with "feed" when a kibble dragged from the bag reaches the pet', async () => {
    // The last reminder is over once the pet is home again.
    await waitFor(async () => (await pet()).mode === 'free', 30_000, 'the pet home from the last reminder');
    await host.evaluate('pet', `
      window.__released = [];
      const brain = window.tabbynap.brain, release = brain.release.bind(brain);
      brain.release = (why) => { window.__released.push(why); release(why); };
      window.tabbynap.remindNow();
      return null;`);
    await xdotool('mousemove', '500', '350');
    const held = await waitFor(async () => {
      const now = await holding();
      return now?.card.bag ? now : undefined;
    }, 30_000, 'the pet holding the pointer with the card up');
    const bag = held.card.bag!;
    await xdotool('mousemove', String(Math.round(bag.x)), String(Math.round(bag.y)));
    await pause(400);
    await xdotool('mousedown', '1');
    await pause(200);
    // The mouth: a little above the feet of the pet hanging where it was.
    const v = await pet();
    const mouth = { x: Math.round(v.x), y: Math.round(v.y - 20 * v.scale) };
    for (let i = 1; i <= 8; i++) {
      const x = Math.round(bag.x + ((mouth.x - bag.x) * i) / 8), y = Math.round(bag.y + ((mouth.y - bag.y) * i) / 8);
      await xdotool('mousemove', String(x), String(y));
      await pause(40);
    }
    await shoot('desktop-pet-feeding');
    await xdotool('mouseup', '1');
    const fed = await waitFor(async () => {
      const now = await pet();
      return now.state === 'eat' ? now : undefined;
    }, 5_000, 'the pet eating');
    expect(await host.evaluate('pet', 'return window.__released')).toEqual(['feed']);
    expect(fed.state).toBe('eat');
    await waitFor(async () => (await cardView(host)) === null, 5_000, 'the card hidden');
    await onScreen('the pet eating at its bowl, the card gone', 'desktop-pet-fed', async () => {
      const rgb = await screen();
      const onPet = drawnShare(rgb, petBox(await pet()));
      if (onPet < 0.1) throw new Error(`drawn share at the pet ${shares([onPet])}`);
    });
  });

  it('in strict mode, holds a held pointer back to under half of the hand\'s way, and the hold still ends the reminder', async () => {
    await waitFor(async () => (await pet()).mode === 'free', 30_000, 'the pet home from the last reminder');
    const strict = (on: boolean) => tellSettings(host, { ...settings, strict: on });
    const pointerX = async () => Number(/x:(-?\d+)/.exec(await xdotool('getmouselocation'))![1]);
    // Not so far that the pointer leaves the pet's reach: it runs after it then, and lets it go
    // meanwhile.
    const WAY = 40;
    let went = 0;
    await strict(true);
    try {
      await xdotool('mousemove', '640', '400');
      await host.evaluate('pet', 'window.tabbynap.remindNow(); return null;');
      const held = await waitFor(holding, 30_000, 'the pet holding the pointer with the card up');
      // Away from the card: over it the pointer moves freely.
      const away = (held.card.card.left + held.card.card.right) / 2 > 640 ? -1 : 1;
      const from = await pointerX();
      for (let moved = 0; moved < WAY; moved += 4) {
        await xdotool('mousemove_relative', '--', String(away * 4), '0');
        await pause(40);
      }
      await pause(300);
      went = ((await pointerX()) - from) * away;
    } finally {
      await strict(false);
    }
    await holdRestButton((await cardView(host))!.hold!);
    await waitFor(async () => (await pet()).mode === 'free', 30_000, 'the pet home');
    expect(went).toBeGreaterThanOrEqual(0.3 * WAY);
    expect(went).toBeLessThanOrEqual(0.6 * WAY);
  });

  it('takes a change saved in the settings window at once, in the pet and on its card', async () => {
    // A card is up while the change is made: it is refreshed where it stands.
    await waitFor(async () => (await pet()).mode === 'free', 30_000, 'the pet home from the last reminder');
    await xdotool('mousemove', '640', '400');
    await host.evaluate('pet', 'window.tabbynap.remindNow(); return null;');
    expect((await cardReady(host)).name).toBe('咪咪');
    await host.evaluate('pet', "return await window.__TABBYNAP__.invoke('open_settings', {})");
    await pageReady(host, 'settings');
    // The toolkit may keep unmapped helper windows of the same name: take the one shown.
    const id = await waitFor(async () => {
      for (const candidate of await windowsTitled(session, '喵歇站 設定')) {
        if ((await mapState(session, candidate)) === 'IsViewable') return candidate;
      }
      return undefined;
    }, 10_000, 'the settings window shown');
    const info = await run(session, 'xwininfo', ['-id', id]);
    const [left, top, width, height] = ['Absolute upper-left X', 'Absolute upper-left Y', 'Width', 'Height']
      .map((field) => Number(new RegExp(`${field}:\\s+(-?\\d+)`).exec(info)?.[1]));
    // The settings page reaches the screen all over its window.
    await onScreen('the settings window on screen', 'desktop-settings', async () => {
      const rgb = await screen();
      const drawn = gridPatches({ left, top, right: left + width, bottom: top + height }).map((patch) => drawnShare(rgb, patch));
      if (drawn.some((d) => d < 0.8)) throw new Error(`drawn shares over the settings window ${shares(drawn)}`);
    });
    await host.evaluate('settings', `document.querySelector('#species button[data-v="dog"]').click(); return null;`);
    await waitFor(async () => (await pet()).species === 'dog', 10_000, 'the pet to become a dog');
    await waitFor(async () => (await cardView(host))?.name === '奶茶', 10_000, "the dog's name on the card");
  });
});
