import { describe, expect, it } from 'vitest';
import { SHEET_ART_SCALE, behaviours, speciesProfiles, spriteSheets, type Species } from './species';

const sheetSize: Record<Species, { w: number; h: number }> = {
  cat: { w: 1024, h: 850 },
  dog: { w: 1024, h: 708 },
};
const bothSpecies: Species[] = ['cat', 'dog'];

describe('species profiles', () => {
  it.each(bothSpecies)('%s: paw is the very record of its sheet', (species) => {
    const profile = speciesProfiles[species];
    expect(profile.sprites).toBe(spriteSheets[species]);
    expect(profile.paw).toBe(profile.sprites.paw);
  });

  it('holds the tables of both species', () => {
    expect(speciesProfiles.cat).toMatchObject({
      label: '橘貓', walk: 42, run: 260, call: '喵～', ink: '#4a2c17', paw: { reach: 38, lift: 6.4 },
    });
    expect(speciesProfiles.dog).toMatchObject({
      label: '奶油小狗', walk: 52, run: 290, call: '汪！', ink: '#3d2614', paw: { reach: 36, lift: 14.7 },
    });
    expect(speciesProfiles.cat.sprites.src).toBe('/pets/cat.webp');
    expect(speciesProfiles.dog.sprites.src).toBe('/pets/dog.webp');
  });

  it.each(bothSpecies)('%s: weights come in pick order', (species) => {
    expect(Object.keys(speciesProfiles[species].weights)).toEqual(behaviours);
  });

  it('keeps walking below and running above the running threshold', () => {
    for (const s of bothSpecies) {
      expect(speciesProfiles[s].walk).toBeLessThanOrEqual(120);
      expect(speciesProfiles[s].run).toBeGreaterThan(120);
    }
  });
});

describe('sprite sheets', () => {
  const frameCounts = { walk: 6, run: 4, paw: 3, sleep: 2, belly: 2, eat: 2, loaf: 1, groom: 2, crouch: 1, leap: 1, held: 1 };

  it.each(bothSpecies)('%s: every animation has its frame count', (species) => {
    const counts = Object.fromEntries(
      Object.entries(spriteSheets[species].frames).map(([name, frames]) => [name, frames.length]));
    expect(counts).toEqual(frameCounts);
  });

  it.each(bothSpecies)('%s: every rectangle lies inside the sheet, the lowest on its bottom edge', (species) => {
    const { w, h } = sheetSize[species];
    const rects = Object.values(spriteSheets[species].frames).flat();
    for (const [x, y, fw, fh] of rects) {
      expect(x).toBeGreaterThanOrEqual(0);
      expect(y).toBeGreaterThanOrEqual(0);
      expect(x + fw).toBeLessThanOrEqual(w);
      expect(y + fh).toBeLessThanOrEqual(h);
    }
    expect(Math.max(...rects.map(([, y, , fh]) => y + fh))).toBe(h);
    const [, heldY, , heldH] = spriteSheets[species].frames.held[0];
    expect(heldY + heldH).toBe(h);
  });

  it.each([
    ['cat', 'walk', 60, 48.67],
    ['dog', 'held', 31.67, 54],
  ] as const)('%s %s frame 0 is drawn %s × %s CSS px at scale 1', (species, anim, w, h) => {
    const [, , fw, fh] = spriteSheets[species].frames[anim][0];
    expect(fw / SHEET_ART_SCALE).toBeCloseTo(w, 2);
    expect(fh / SHEET_ART_SCALE).toBeCloseTo(h, 2);
  });
});
