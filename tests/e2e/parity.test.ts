// One renderer, two surfaces: the same pictures of the pet drawn by Chromium's canvas and
// replayed by the desktop host's layer code (cairo, Pango, the sheets decoded in the host)
// from what the overlay page records inside the host. They must match pixel for pixel, up to
// anti-aliasing; a picture that is shifted, scaled, unmirrored or missing must not.
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { createServer, type ViteDevServer } from 'vite';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Pose } from '../../web/src/engine/brain';
import type { ParityCase, ParityResult } from './parity/parity';
import { launchChromium, outputDir, repoRoot } from './support';

const replayTool = resolve(repoRoot, process.env.TABBYNAP_BUILD_DIR ?? 'build', 'tests', 'tabbynap-replay');
const sheetsFolder = join(repoRoot, 'web', 'public');
const folder = join(outputDir, 'parity');

let server: ViteDevServer;
let browser: Browser;
let page: Page;
const errors: string[] = [];

beforeAll(async () => {
  server = await createServer({
    configFile: false,
    root: repoRoot,
    publicDir: sheetsFolder,
    logLevel: 'error',
    server: { host: '127.0.0.1', port: 0, strictPort: false, hmr: false, watch: null },
  });
  await server.listen();
  const address = server.httpServer!.address();
  const port = typeof address === 'object' && address ? address.port : 0;
  browser = await launchChromium();
  page = await browser.newPage({ viewport: { width: 400, height: 300 }, deviceScaleFactor: 1 });
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(`http://127.0.0.1:${port}/tests/e2e/parity/parity.html`);
  await page.waitForFunction(() => window.parityReady === true, null, { timeout: 60_000 });
}, 90_000);

afterAll(async () => {
  await browser?.close();
  await server?.close();
});

const SIZE = { width: 220, height: 200 };
const FEET = { x: 110, y: 170 };

// The last is no pose of the table: it falls back to the sitting frame.
const poses = ['walk', 'run', 'stand', 'sit', 'paw', 'loaf', 'sleep', 'belly', 'eat', 'groom', 'jump', 'held', 'other'] as Pose[];

function cases(): ParityCase[] {
  const list: ParityCase[] = [];
  const add = (name: string, c: Omit<ParityCase, 'name' | 'width' | 'height' | 'pet'> & { pet: ParityCase['pet'] }) =>
    list.push({ name, ...SIZE, ...c, pet: { ...FEET, ...c.pet } });
  for (const species of ['cat', 'dog'] as const) {
    for (const pose of poses) {
      // The letters rise and fade with the clock; the walk and run cycles follow the phase.
      add(`${species}-${pose}`, { species, timeMs: 1234, pet: { pose, phase: 2.1, vyHint: 0.35 } });
      add(`${species}-${pose}-mirrored-large`, { species, timeMs: 2345, pet: { pose, dir: -1, scale: 1.35, phase: 4 } });
    }
    add(`${species}-bubble`, { species, timeMs: 500, pet: { pose: 'paw', bubble: '！' } });
    add(`${species}-held-bubble`, { species, timeMs: 500, pet: { pose: 'held', bubble: '喵…？', dir: -1 } });
    for (const kibble of [0, 5, 8]) {
      add(`${species}-bowl-${kibble}`, { species, timeMs: 800, pet: { pose: 'eat', bowl: true, kibble } });
    }
    add(`${species}-bowl-mirrored`, { species, timeMs: 800, pet: { pose: 'eat', bowl: true, kibble: 5, dir: -1 } });
    for (const pose of ['sit', 'walk', 'sleep', 'held'] as const) {
      add(`${species}-figure-${pose}`, { species, figure: true, timeMs: 900, pet: { pose, bubble: pose === 'held' ? '喵' : null } });
    }
    add(`${species}-figure-mirrored-bowl`, {
      species, figure: true, timeMs: 900, pet: { pose: 'eat', dir: -1, bowl: true, kibble: 8, scale: 1.35 },
    });
  }
  return list;
}

/** Of the pixels either side draws, at most this share may differ beyond anti-aliasing. Chromium
 * samples a sheet frame shrunk to a third straight from the sheet, the host from a copy scaled
 * once with cairo's best filter: thin lines come out a little different, never out of place. */
const MAX_DIFFERENT_SHARE = 0.06;

/** Replays each result's picture with the host's code; the share of pixels that differ, by name. */
/** `against`: the case whose Chromium picture to compare with; left out, the result's own. */
async function replayAndCompare(results: ReadonlyArray<ParityResult & { against?: string }>): Promise<Map<string, number>> {
  mkdirSync(folder, { recursive: true });
  const input = JSON.stringify(results.map((r) => ({ name: r.name, width: r.width, height: r.height, ...r.picture })));
  execFileSync(replayTool, [sheetsFolder, folder], { input, timeout: 60_000 });
  const shares = new Map<string, number>();
  for (const r of results) {
    const against = r.against ?? r.name;
    if (!r.against) writeFileSync(join(folder, `${r.name}-chromium.png`), Buffer.from(r.png.split(',')[1], 'base64'));
    const host = `data:image/png;base64,${readFileSync(join(folder, `${r.name}.png`)).toString('base64')}`;
    shares.set(r.name, await page.evaluate(([name, png]) => window.parity!.compare(name, png), [against, host] as const));
  }
  return shares;
}

describe('the pet drawn by the host and by the browser', () => {
  it('matches for every pose of both species, mirrored, with bubbles, letters, bowls and the figure', async () => {
    const results = await page.evaluate((list) => window.parity!.draw(list), cases());
    const byName = await replayAndCompare(results);
    const shares = results.map((r) => ({ name: r.name, share: byName.get(r.name)! }));
    writeFileSync(join(folder, 'shares.json'), JSON.stringify(shares, null, 1));
    expect(errors).toEqual([]);
    // Every case drew something, or the comparison would pass on two empty pictures.
    expect(results.filter((r) => !r.drawn).map((r) => r.name)).toEqual([]);
    expect(shares.filter((s) => s.share > MAX_DIFFERENT_SHARE)).toEqual([]);
  });

  it('tells apart a picture that is shifted, scaled, unmirrored or missing a part', async () => {
    const base: ParityCase[] = [
      { name: 'cat-sit', species: 'cat', timeMs: 1234, pet: { ...FEET, pose: 'sit' }, ...SIZE },
      { name: 'dog-walk-left', species: 'dog', timeMs: 1234, pet: { ...FEET, pose: 'walk', dir: -1, phase: 2 }, ...SIZE },
      { name: 'cat-eat-bowl', species: 'cat', timeMs: 800, pet: { ...FEET, pose: 'eat', bowl: true, kibble: 8 }, ...SIZE },
    ];
    const [sit, walk, eat] = await page.evaluate((list) => window.parity!.draw(list), base);
    const variants: Array<{ name: string; of: ParityResult; ops: number[] }> = [
      // translate(3, 0) before everything.
      { name: 'shifted', of: sit, ops: [2, 3, 0, ...sit.picture.ops] },
      // Ten percent larger about the feet.
      { name: 'scaled', of: sit, ops: [2, FEET.x, FEET.y, 3, 1.1, 1.1, 2, -FEET.x, -FEET.y, ...sit.picture.ops] },
      // Mirrored about the feet: the walking dog faces the wrong way.
      { name: 'unmirrored', of: walk, ops: [2, FEET.x, 0, 3, -1, 1, 2, -FEET.x, 0, ...walk.picture.ops] },
      // The sprite left out: only the shadow and the bowl remain.
      { name: 'missing', of: eat, ops: withoutImages(eat.picture.ops) },
    ];
    // Each wrong replay is held against what Chromium drew for the right picture.
    const shares = await replayAndCompare(variants.map((v) => ({
      ...v.of, name: `wrong-${v.name}`, against: v.of.name, picture: { ...v.of.picture, ops: v.ops },
    })));
    for (const v of variants) expect(shares.get(`wrong-${v.name}`)!, v.name).toBeGreaterThan(2 * MAX_DIFFERENT_SHARE);
  });
});

/** The ops with every drawImage (code 17 and its nine numbers) removed. */
function withoutImages(ops: readonly number[]): number[] {
  const arity = [0, 0, 2, 2, 1, 0, 0, 2, 2, 4, 6, 8, 4, 5, 0, 0, 3, 9, 1, 1, 1, 1, 1, 1, 1, 1, 1];
  const out: number[] = [];
  for (let i = 0; i < ops.length; i += 1 + arity[ops[i]]) {
    if (ops[i] !== 17) out.push(...ops.slice(i, i + 1 + arity[ops[i]]));
  }
  return out;
}
