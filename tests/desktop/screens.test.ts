// The pet window on screens of other sizes and scales than the rig's: it follows the work area
// whatever its size, so the pet sleeps on the screen's floor, whole, on a small screen and at a
// scale of 2 (where every GDK size is half the screen's pixels).
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import {
  mapState, pageReady, repoRoot, run, startHost, startSession, waitFor, type Host, type Session,
} from './harness';
import { changedShare, grabRoot, sleepingPetBox } from './pixels';

const settings = {
  species: 'cat', name: '咪咪', intervalMin: 30, breakMin: 3, timing: 'wall',
  dismiss: 'any', size: 'm', activity: 'normal', sound: 'off', autoQuiet: true, strict: false,
};

const screens = [
  { name: 'a small screen, 1024 × 580', w: 1024, h: 580, scale: 1 },
  { name: 'a scale of 2 on 1920 × 1080', w: 1920, h: 1080, scale: 2 },
  { name: 'a scale of 2 on 1280 × 800', w: 1280, h: 800, scale: 2 },
];

let session: Session | undefined;
let host: Host | undefined;

afterEach(async () => {
  await host?.stop();
  await session?.close();
  host = undefined;
  session = undefined;
});

describe.each(screens)('on $name', ({ w, h, scale }) => {
  it('fits the pet window to the whole work area and puts the pet on its floor', async () => {
    session = await startSession({ screen: `${w}x${h}`, env: { GDK_SCALE: String(scale) } });
    const s = session;
    mkdirSync(s.appConfig, { recursive: true });
    writeFileSync(s.settingsFile, JSON.stringify(settings, null, 2) + '\n');
    const before = await grabRoot(s.env, w, h);
    host = startHost(s, { driver: true });
    const driven = host;
    await pageReady(driven, 'pet');
    // No window manager: the work area is the whole screen, in the screen's own pixels.
    const id = await waitFor(async () => {
      for (const candidate of (await run(s, 'xdotool', ['search', '--name', '^喵歇站$']).catch(() => '')).trim().split('\n').filter(Boolean)) {
        if ((await mapState(s, candidate)) === 'IsViewable') return candidate;
      }
      return undefined;
    }, 30_000, 'the pet window shown');
    await waitFor(async () => {
      const info = await run(s, 'xwininfo', ['-id', id]);
      const size = [/Width: (\d+)/.exec(info)?.[1], /Height: (\d+)/.exec(info)?.[1]].map(Number);
      return size[0] === w && size[1] === h;
    }, 10_000, `the pet window at ${w} × ${h}`);
    // The brain's area in page pixels, as a page in the window would have it.
    const page = { w: w / scale, h: h / scale };
    await waitFor(async () => {
      const [aw, ah, origin] = (await driven.evaluate('pet',
        'const t = window.tabbynap; return [t.brain.W, t.brain.H, t.origin()]')) as [number, number, unknown];
      return aw === page.w && ah === page.h && JSON.stringify(origin) === JSON.stringify({ x: 0, y: 0, scale });
    }, 10_000, `the brain's area at ${page.w} × ${page.h}`);
    const pet = (await driven.evaluate('pet', `
      const p = window.tabbynap.brain.pet;
      return { state: p.state, x: p.x, y: p.y, scale: p.scale };`)) as { state: string; x: number; y: number; scale: number };
    // The feet on the floor inside the area, the figure above them inside it too.
    expect(pet.y).toBeLessThanOrEqual(page.h);
    expect(pet.y - 70 * pet.scale).toBeGreaterThanOrEqual(0);
    expect(pet.x).toBeLessThanOrEqual(page.w);
    // And the pet reaches the screen there, in the screen's pixels.
    const box = sleepingPetBox({ x: pet.x * scale, y: pet.y * scale, scale: pet.scale * scale });
    let changed = 0;
    await waitFor(async () => {
      const now = await grabRoot(s.env, w, h);
      changed = changedShare(before, now, w, h, box);
      return changed > 0.1;
    }, 10_000, 'the pet drawn where it sleeps').catch((err: Error) => {
      throw new Error(`${err.message}: changed share ${changed.toFixed(3)} in ${JSON.stringify(box)}`);
    });
    mkdirSync(join(repoRoot, 'test-output'), { recursive: true });
    await run(s, 'import', ['-window', 'root', join(repoRoot, 'test-output', `screens-${w}x${h}@${scale}.png`)], 20_000);
  }, 120_000);
});
