import { afterEach, describe, expect, it, vi } from 'vitest';
import type { RenderablePet } from './figure';
import { chooseFrame, drawOverlays, drawPet, drawSprite, FIGURE_HEIGHT, spriteImage, useSpriteSource } from './renderer';
import { speciesProfiles, type FrameRect } from './species';
import { apply, RecordingContext } from './testing/recording-context';

const cat = speciesProfiles.cat;
const dog = speciesProfiles.dog;
const frames = cat.sprites.frames;

function pet(over: Partial<RenderablePet> = {}): RenderablePet {
  return {
    x: 400, y: 500, dir: 1, scale: 1, pose: 'sit', phase: 0, seed: 0, talk: 0, level: 0, bowl: false,
    kibble: 0, eyes: null, tilt: 0, vyHint: 0, bubble: null, ...over,
  };
}

/** An image object that reports itself loaded, standing in for a decoded sheet. */
const sheetImage = { width: 1024, height: 850 } as unknown as CanvasImageSource;

/** Installs an `Image` whose objects load at once (or never), counting how many are made. */
function fakeImages(loads: boolean) {
  const made: Array<{ src: string }> = [];
  class FakeImage {
    src = '';
    complete = loads;
    naturalWidth = loads ? 1024 : 0;
    constructor() {
      made.push(this);
    }
  }
  vi.stubGlobal('Image', FakeImage);
  return made;
}

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('frame choice', () => {
  const tau = 2 * Math.PI;
  const table: Array<[string, Partial<RenderablePet>, number, FrameRect, boolean]> = [
    ['walk at phase 0', { pose: 'walk', phase: 0 }, 0, frames.walk[0], false],
    ['walk a sixth round', { pose: 'walk', phase: tau / 6 + 1e-9 }, 0, frames.walk[1], false],
    ['walk just before a full turn', { pose: 'walk', phase: tau - 1e-9 }, 0, frames.walk[5], false],
    ['walk on the second turn', { pose: 'walk', phase: tau + (3 * tau) / 6 + 1e-9 }, 0, frames.walk[3], false],
    ['run a quarter round', { pose: 'run', phase: tau / 4 + 1e-9 }, 0, frames.run[1], false],
    ['run three quarters', { pose: 'run', phase: (3 * tau) / 4 + 1e-9 }, 0, frames.run[3], false],
    ['stand', { pose: 'stand', phase: 2 }, 0, frames.walk[0], false],
    ['sit', { pose: 'sit' }, 0, frames.paw[0], true],
    ['paw, raised', { pose: 'paw' }, 949, frames.paw[2], false],
    ['paw, lowered', { pose: 'paw' }, 950, frames.paw[1], false],
    ['paw, lowered to the end of the cycle', { pose: 'paw' }, 1299, frames.paw[1], false],
    ['paw, raised again', { pose: 'paw' }, 1300, frames.paw[2], false],
    ['loaf', { pose: 'loaf' }, 5000, frames.loaf[0], true],
    ['sleep, first', { pose: 'sleep' }, 1699, frames.sleep[0], true],
    ['sleep, second', { pose: 'sleep' }, 1700, frames.sleep[1], true],
    ['sleep, first again', { pose: 'sleep' }, 3400, frames.sleep[0], true],
    ['belly, first', { pose: 'belly' }, 379, frames.belly[0], false],
    ['belly, second', { pose: 'belly' }, 380, frames.belly[1], false],
    ['eat, first', { pose: 'eat' }, 419, frames.eat[0], false],
    ['eat, second', { pose: 'eat' }, 420, frames.eat[1], false],
    ['groom, first', { pose: 'groom' }, 519, frames.groom[0], false],
    ['groom, second', { pose: 'groom' }, 520, frames.groom[1], false],
    ['jump', { pose: 'jump' }, 0, frames.leap[0], false],
    ['held', { pose: 'held' }, 0, frames.held[0], false],
    ['a pose without a picture', { pose: 'crouch' as RenderablePet['pose'] }, 0, frames.paw[0], false],
  ];

  it.each(table)('%s', (_name, over, time, rect, breathing) => {
    expect(chooseFrame(frames, pet(over), time)).toEqual({ rect, breathing });
  });

  it('draws the chosen frame at a third of its sheet size, bottom centre on the feet', () => {
    const rec = new RecordingContext();
    const height = drawSprite(rec.ctx, pet({ pose: 'stand' }), cat, cat.sprites, sheetImage, 0);
    const [draw] = rec.named('drawImage');
    expect(draw.args.slice(1)).toEqual([0, 0, 180, 146, -30, -146 / 3, 60, 146 / 3]);
    expect(height).toBeCloseTo(48.667, 3);
    expect(apply(draw.matrix, 0, 0)).toEqual([400, 500]);
  });

  it('breathes only in sit, loaf and sleep, keeping the area', () => {
    const time = 700; // sin(1.54) ≈ 1: the stretch is near its largest
    const u = 1 + Math.sin(time * 0.0022) * 0.012;
    for (const [pose, breathes] of [['sit', true], ['loaf', true], ['sleep', true], ['walk', false], ['eat', false]] as const) {
      const rec = new RecordingContext();
      drawSprite(rec.ctx, pet({ pose }), cat, cat.sprites, sheetImage, time);
      const m = rec.named('drawImage')[0].matrix;
      expect(m[0]).toBeCloseTo(breathes ? 1 / Math.sqrt(u) : 1, 9);
      expect(m[3]).toBeCloseTo(breathes ? u : 1, 9);
    }
  });

  it('hangs a carried pet from the hand 30 units above the feet and swings it', () => {
    const rec = new RecordingContext();
    const time = 200;
    const height = drawSprite(rec.ctx, pet({ pose: 'held', scale: 2 }), dog, dog.sprites, sheetImage, time);
    const [draw] = rec.named('drawImage');
    expect(draw.args.slice(1, 5)).toEqual([922, 546, 95, 162]);
    expect(draw.args.slice(5)).toEqual([-95 / 6, -4, 95 / 3, 54]);
    expect(rec.named('rotate')[0].args[0]).toBeCloseTo(Math.sin(1.2) * 0.12, 12);
    const [gx, gy] = apply(rec.named('rotate')[0].matrix, 0, 0);
    expect(gx).toBeCloseTo(400);
    expect(gy).toBeCloseTo(500 - 60);
    expect(height).toBeCloseTo(54 - 26);
    expect(rec.named('ellipse')).toHaveLength(0);
  });

  it('leans a leaping pet by half its hint, clamped, floating 6 units up', () => {
    for (const [hint, lean] of [[0.35, 0.175], [-0.35, -0.175], [3, 0.25], [-3, -0.25]]) {
      const rec = new RecordingContext();
      drawSprite(rec.ctx, pet({ pose: 'jump', vyHint: hint }), cat, cat.sprites, sheetImage, 0);
      expect(rec.named('rotate')[0].args[0]).toBeCloseTo(lean);
      const [draw] = rec.named('drawImage');
      expect(draw.args.slice(5)).toEqual([-125 / 3, -119 / 6, 250 / 3, 119 / 3]);
      expect(rec.named('translate')[1].args).toEqual([0, -119 / 6 - 6]);
      expect(rec.named('ellipse')).toHaveLength(0);
    }
  });

  it('puts a ground shadow under the feet, 0.4 of the frame wide', () => {
    const rec = new RecordingContext();
    drawSprite(rec.ctx, pet({ pose: 'stand' }), cat, cat.sprites, sheetImage, 0);
    const [shadow] = rec.named('ellipse');
    expect(shadow.args.slice(0, 4)).toEqual([0, 0, 24, 2.8]);
    expect(rec.named('fill')[0].fillStyle).toBe('rgba(31,42,51,.14)');
  });
});

describe('mirroring and the bowl', () => {
  for (const dir of [1, -1] as const) {
    it(`keeps the bowl in front of the face for dir ${dir}`, () => {
      const rec = new RecordingContext();
      drawSprite(rec.ctx, pet({ pose: 'eat', dir, bowl: true, kibble: 3 }), cat, cat.sprites, sheetImage, 0);
      const image = rec.named('drawImage')[0];
      expect(Math.sign(image.matrix[0])).toBe(dir);
      const [dx, , dw] = image.args.slice(5) as number[];
      const face = apply(image.matrix, dx + dw, 0)[0];
      const tail = apply(image.matrix, dx, 0)[0];
      expect(Math.sign(face - tail)).toBe(dir);
      const bowl = rec.calls.filter((c) => ['moveTo', 'lineTo', 'quadraticCurveTo'].includes(c.name));
      expect(bowl.length).toBeGreaterThan(0);
      for (const c of bowl) {
        const [px] = apply(c.matrix, c.args.at(-2) as number, 0);
        expect(Math.sign(px - 400)).toBe(dir);
      }
      const outline = rec.named('stroke')[0];
      expect(outline.strokeStyle).toBe(cat.ink);
      expect(outline.lineWidth).toBe(1.6);
      // w = 244/3: the bowl's back rim sits at w/2 − 50 + 30 units before the mirror.
      expect(bowl[0].args).toEqual([244 / 6 - 20, -9]);
    });
  }

  it('rows the kibble in fours, each row 2.5 higher', () => {
    const rec = new RecordingContext();
    drawSprite(rec.ctx, pet({ pose: 'eat', bowl: true, kibble: 5 }), cat, cat.sprites, sheetImage, 0);
    const e = 244 / 6 - 50;
    const kibble = rec.named('ellipse').filter((c) => c.fillStyle === '#a0622d');
    expect(kibble.map((c) => c.args.slice(0, 4))).toEqual([
      [35 + e, -10, 2.4, 1.8], [39.5 + e, -10, 2.4, 1.8], [44 + e, -10, 2.4, 1.8], [48.5 + e, -10, 2.4, 1.8],
      [35 + e, -12.5, 2.4, 1.8],
    ]);
    expect(rec.named('fill').filter((c) => c.fillStyle === '#3d7fb0')).toHaveLength(1);
  });

  it('draws an empty bowl for 0 kibble', () => {
    const rec = new RecordingContext();
    drawSprite(rec.ctx, pet({ pose: 'eat', bowl: true, kibble: 0 }), cat, cat.sprites, sheetImage, 0);
    expect(rec.named('fill').filter((c) => c.fillStyle === '#3d7fb0')).toHaveLength(1);
    expect(rec.named('ellipse').filter((c) => c.fillStyle === '#a0622d')).toHaveLength(0);
  });
});

describe('overlays', () => {
  it('lifts the sleep letters with the clock, upright, on the facing side', () => {
    const rec = new RecordingContext();
    const time = 1000; // a = 0.6
    drawOverlays(rec.ctx, pet({ pose: 'sleep', dir: -1, scale: 2 }), time, 30);
    const [big, small] = rec.named('fillText');
    expect(big.args[0]).toBe('z');
    expect(big.args[1]).toBeCloseTo(400 - 28);
    expect(big.args[2]).toBeCloseTo(500 - 64 - 8.4);
    expect(big.font).toBe('600 24px system-ui');
    expect(big.globalAlpha).toBeCloseTo(0.4);
    expect(small.args[1]).toBeCloseTo(400 - 44);
    expect(small.args[2]).toBeCloseTo(500 - 80 - 8.4);
    expect(small.font).toBe('600 18px system-ui');
    expect(big.matrix).toEqual([1, 0, 0, 1, 0, 0]);
    expect(rec.globalAlpha).toBe(1);
  });

  it('draws no letters for a pet that is not asleep', () => {
    const rec = new RecordingContext();
    drawOverlays(rec.ctx, pet({ pose: 'loaf' }), 0, 30);
    expect(rec.calls).toEqual([]);
  });

  it('sizes the bubble to its text and keeps the text at 14 px at every scale', () => {
    for (const scale of [1, 1.75]) {
      const rec = new RecordingContext();
      drawOverlays(rec.ctx, pet({ bubble: '喵～', scale }), 0, 40);
      const bx = 400 + 12 * scale;
      const by = 500 - 52 * scale;
      const [box] = rec.named('roundRect');
      expect(box.args).toEqual([bx - 16, by - 24, 32, 26, 13]);
      expect(box.font).toBe('600 14px system-ui, "PingFang TC", "Microsoft JhengHei", sans-serif');
      const [text] = rec.named('fillText');
      expect(text.args).toEqual(['喵～', bx, by - 6]);
      expect(text.textAlign).toBe('center');
      expect(text.fillStyle).toBe('#1f2a33');
      expect(rec.textAlign).toBe('left');
      const strokes = rec.named('stroke');
      expect(strokes).toHaveLength(1);
      expect(strokes[0].strokeStyle).toBe('rgba(31,42,51,.35)');
      expect(rec.named('lineTo').map((c) => c.args)).toEqual([[bx, by + 8], [bx + 4, by + 2]]);
    }
  });

  it('squares the box where the canvas has no rounded rectangles', () => {
    const rec = new RecordingContext({ roundRect: false });
    drawOverlays(rec.ctx, pet({ bubble: '！' }), 0, 58);
    expect(rec.named('rect')[0].args).toEqual([412 - 12.5, 500 - 70 - 24, 25, 26]);
  });
});

describe('drawPet', () => {
  it('draws the figure, 58 units high, where images cannot be made', () => {
    const rec = new RecordingContext();
    drawPet(rec.ctx, pet({ bubble: '！', scale: 1.5 }), cat, true, 0);
    expect(rec.named('drawImage')).toHaveLength(0);
    expect(rec.named('fill').length).toBeGreaterThan(10);
    expect(rec.named('roundRect')[0].args[1]).toBeCloseTo(500 - (FIGURE_HEIGHT + 12) * 1.5 - 24);
    expect(rec.depth).toBe(0);
  });

  it('keeps the figure until the sheet has loaded, making one image per sheet', () => {
    const made = fakeImages(false);
    for (let i = 0; i < 3; i++) {
      const rec = new RecordingContext();
      drawPet(rec.ctx, pet({ pose: 'held', bubble: '喵…？' }), cat, true, i * 16);
      expect(rec.named('drawImage')).toHaveLength(0);
      // A carried figure's bubble sits above the hand: 58 + 26 units.
      expect(rec.named('roundRect')[0].args[1]).toBe(500 - 84 - 24);
    }
    expect(made).toHaveLength(1);
    expect(made[0].src).toBe('/pets/cat.webp');
  });

  it('switches to the sheet once it has loaded and lifts a carried bubble 14 units more', () => {
    fakeImages(true);
    const profile = { ...dog, sprites: { ...dog.sprites, src: '/pets/dog-loaded.webp' } };
    expect(spriteImage(profile.sprites.src)).toBeDefined();
    const held = new RecordingContext();
    drawPet(held.ctx, pet({ pose: 'held', bubble: '♥' }), profile, false, 0);
    expect(held.named('drawImage')).toHaveLength(1);
    expect(held.named('roundRect')[0].args[1]).toBeCloseTo(500 - (54 - 26 + 26) - 24);
    const sitting = new RecordingContext();
    drawPet(sitting.ctx, pet({ pose: 'sit', bubble: '♥' }), profile, false, 0);
    expect(sitting.named('roundRect')[0].args[1]).toBeCloseTo(500 - (174 / 3 + 12) - 24);
  });

  it('never draws a sheet for a profile without one', () => {
    const made = fakeImages(true);
    const { sprites: _unused, ...bare } = cat;
    void _unused;
    const rec = new RecordingContext();
    drawPet(rec.ctx, pet(), bare, true, 0);
    expect(made).toHaveLength(0);
    expect(rec.named('drawImage')).toHaveLength(0);
  });

  it('draws the sheets a source hands in where no image can load', () => {
    const made = fakeImages(true);
    const token = { path: '/pets/cat.webp' } as unknown as CanvasImageSource;
    const asked: string[] = [];
    useSpriteSource((src) => {
      asked.push(src);
      return token;
    });
    try {
      const rec = new RecordingContext();
      drawPet(rec.ctx, pet(), cat, true, 0);
      expect(asked).toEqual(['/pets/cat.webp']);
      expect(rec.named('drawImage')[0].args[0]).toBe(token);
      expect(made).toHaveLength(0);
    } finally {
      useSpriteSource();
    }
  });
});
