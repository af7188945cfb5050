import { describe, expect, it } from 'vitest';
import type { Pose } from './brain';
import { drawFigure, type RenderablePet } from './figure';
import { speciesProfiles } from './species';
import { apply, RecordingContext, type Recorded } from './testing/recording-context';

const cat = speciesProfiles.cat;
const dog = speciesProfiles.dog;
const poses: Pose[] = ['walk', 'run', 'stand', 'sit', 'paw', 'loaf', 'sleep', 'belly', 'eat', 'groom', 'jump', 'held'];

function pet(over: Partial<RenderablePet> = {}): RenderablePet {
  return {
    x: 300, y: 400, dir: 1, scale: 1, pose: 'sit', phase: 0, seed: 0, talk: 0, level: 0, bowl: false,
    kibble: 0, eyes: null, tilt: 0, vyHint: 0, bubble: null, ...over,
  };
}

/** A time at which the blink of a seed-0 pet is open and loaf eyes are not drowsy. */
const AWAKE = 0;

function draw(over: Partial<RenderablePet>, isCat = true, time = AWAKE): RecordingContext {
  const rec = new RecordingContext();
  drawFigure(rec.ctx, pet(over), isCat ? cat : dog, isCat, time);
  return rec;
}

const isStripe = (c: Recorded, dark: string) => c.name === 'stroke' && c.strokeStyle === dark && (c.lineWidth === 2 || c.lineWidth === 1.8);
const isWhisker = (c: Recorded) => c.name === 'stroke' && c.strokeStyle === 'rgba(74,44,23,.5)';
const openMouths = (rec: RecordingContext) => rec.named('fill').filter((c) => c.fillStyle === '#b4474f').length;
/** Stroked eye arcs: "closed" sweeps 0.15π→0.85π, "happy" 1.15π→1.85π. */
const eyeArcs = (rec: RecordingContext, from: number) =>
  rec.named('arc').filter((c) => Math.abs((c.args[3] as number) - from * Math.PI) < 1e-9).length;
const openEyes = (rec: RecordingContext) =>
  rec.named('ellipse').filter((c) => c.args[2] === 2 && c.args[3] === 2.6).length;

describe('drawFigure', () => {
  it.each(poses)('draws %s for both species with every save restored', (pose) => {
    for (const isCat of [true, false]) {
      const rec = draw({ pose }, isCat);
      expect(rec.depth).toBe(0);
      expect(rec.named('fill').length).toBeGreaterThan(5);
      const heads = rec.named('ellipse').filter((c) => c.args[2] === 12.5 && c.args[3] === 11);
      expect(heads).toHaveLength(1);
    }
  });

  it('places, scales and mirrors the figure at the feet point', () => {
    const rec = draw({ dir: -1, scale: 1.75, pose: 'stand' });
    const body = rec.named('ellipse').find((c) => c.args[2] === 21)!;
    expect(body.matrix).toEqual([-1.75, 0, 0, 1.75, 300, 400]);
    expect(apply(body.matrix, 25, 0)[0]).toBeLessThan(300);
  });

  it('casts a shadow except while held or leaping', () => {
    for (const pose of poses) {
      const shadow = draw({ pose }).named('ellipse').filter((c) => c.fillStyle === 'rgba(0,0,0,.14)');
      expect(shadow.map((c) => c.args.slice(0, 4))).toEqual(pose === 'held' || pose === 'jump' ? [] : [[0, 0, 24, 3.5]]);
    }
  });

  it('gives the dog no stripes and no whiskers, in any pose', () => {
    for (const pose of poses) {
      const rec = draw({ pose }, false);
      expect(rec.calls.filter((c) => isStripe(c, dog.dark))).toEqual([]);
      expect(rec.calls.filter(isWhisker)).toEqual([]);
    }
  });

  it('gives the cat forehead stripes and whiskers, and body stripes where the pose shows them', () => {
    const bodyStriped = new Set<Pose>(['walk', 'run', 'stand', 'eat', 'loaf', 'sleep']);
    for (const pose of poses) {
      const rec = draw({ pose });
      expect(rec.calls.filter(isWhisker)).toHaveLength(1);
      const forehead = rec.calls.filter((c) => isStripe(c, cat.dark) && c.lineWidth === 1.8);
      expect(forehead).toHaveLength(3);
      const body = rec.calls.filter((c) => isStripe(c, cat.dark) && c.lineWidth === 2);
      expect(body).toHaveLength(bodyStriped.has(pose) ? 3 : 0);
    }
  });

  it('curls a 5 wide tail round the sleeping cat and a 6 wide one round the dog', () => {
    for (const [isCat, width] of [[true, 5], [false, 6]] as const) {
      const rec = draw({ pose: 'sleep' }, isCat);
      const start = rec.calls.findIndex((c) => c.name === 'moveTo' && c.args[0] === -16 && c.args[1] === 8);
      const strokes = rec.calls.slice(start).filter((c) => c.name === 'stroke').slice(0, 2);
      expect(strokes.map((c) => c.lineWidth)).toEqual([width + 3.2, width]);
      expect(strokes.map((c) => c.strokeStyle)).toEqual([isCat ? cat.ink : dog.ink, isCat ? cat.body : dog.body]);
    }
  });

  it('opens the mouth while talking in sit, paw and belly, and always for the grooming dog', () => {
    const cases: Array<[Pose, boolean, number, number]> = [
      ['sit', true, 0, 0], ['sit', true, 1, 1], ['paw', true, 0.5, 1], ['paw', false, 0, 0],
      ['belly', false, 1, 1], ['belly', true, 0, 0], ['groom', false, 0, 1], ['groom', true, 1, 0],
      ['loaf', true, 1, 0], ['walk', true, 1, 0], ['held', false, 1, 0],
    ];
    for (const [pose, isCat, talk, mouths] of cases) {
      expect(openMouths(draw({ pose, talk }, isCat)), `${pose} ${isCat ? 'cat' : 'dog'} talk ${talk}`).toBe(mouths);
    }
  });

  it('shows the happy eyes of a pat when sitting, not while pawing or loafing', () => {
    expect(eyeArcs(draw({ pose: 'sit', eyes: 'happy' }), 1.15)).toBe(2);
    expect(eyeArcs(draw({ pose: 'paw', eyes: 'happy' }), 1.15)).toBe(0);
    expect(openEyes(draw({ pose: 'paw', eyes: 'happy' }))).toBe(2);
    expect(eyeArcs(draw({ pose: 'loaf', eyes: 'happy' }, false), 1.15)).toBe(0);
    expect(eyeArcs(draw({ pose: 'belly' }), 1.15)).toBe(2);
  });

  it('closes the eyes only while the blink wave is above 0.985', () => {
    const seed = 1;
    const closedAt = (Math.asin(0.99) - seed) / 0.0011;
    const openAt = (Math.asin(0.98) - seed) / 0.0011;
    expect(eyeArcs(draw({ seed }, true, closedAt), 0.15)).toBe(2);
    expect(eyeArcs(draw({ seed }, true, openAt), 0.15)).toBe(0);
    expect(openEyes(draw({ seed }, true, openAt))).toBe(2);
    // The eyes override wins over the blink in "sit"; a held pet without one looks open-eyed.
    expect(eyeArcs(draw({ seed, eyes: 'half' }, true, closedAt), 0.15)).toBe(0);
    expect(openEyes(draw({ pose: 'held', seed }, true, closedAt))).toBe(2);
  });

  it('makes a loafing pet drowsy while its slow wave is above 0.4', () => {
    const halfEyes = (rec: RecordingContext) => rec.named('ellipse').filter((c) => c.args[2] === 2 && c.args[3] === 1).length;
    const drowsy = (Math.asin(0.5)) / 0.0007;
    expect(halfEyes(draw({ pose: 'loaf' }, false, drowsy))).toBe(2);
    expect(halfEyes(draw({ pose: 'loaf' }, false, AWAKE))).toBe(0);
  });

  it('raises the paw higher and faster at escalation level 2', () => {
    const time = Math.PI / 2 / 0.011;
    const pad = (rec: RecordingContext) => rec.named('ellipse').find((c) => c.args[2] === 4 && c.args[3] === 3)!;
    expect(pad(draw({ pose: 'paw', level: 2 }, true, time)).args[1]).toBeCloseTo(-14);
    expect(pad(draw({ pose: 'paw', level: 1 }, true, time)).args[1]).toBeCloseTo(-7 - 2 * Math.abs(Math.sin(time * 0.004)));
  });

  it('tilts the sitting head by the pet tilt and leans the leap by the clamped hint', () => {
    const sit = draw({ pose: 'sit', tilt: 0.3 });
    expect(sit.named('rotate').map((c) => c.args[0])).toEqual([0.3]);
    const jump = draw({ pose: 'jump', vyHint: 0.9 });
    expect(jump.named('rotate').map((c) => c.args[0])).toEqual([0.5, 0]);
  });

  it('puts the bowl in front of the head with its kibble', () => {
    const rec = draw({ pose: 'eat', bowl: true, kibble: 8 });
    expect(rec.named('moveTo').at(-1)).toBeDefined();
    const bowl = rec.named('fill').filter((c) => c.fillStyle === '#3d7fb0');
    expect(bowl).toHaveLength(1);
    const kibble = rec.named('ellipse').filter((c) => c.fillStyle === '#a0622d');
    expect(kibble.map((c) => c.args[1])).toEqual([-10, -10, -10, -10, -12.5, -12.5, -12.5, -12.5]);
    expect(kibble[0].args[0]).toBe(35);
  });

  it('draws only the shadow for a pose it does not know', () => {
    const rec = draw({ pose: 'crouch' as Pose });
    expect(rec.named('fill')).toHaveLength(1);
    expect(rec.named('stroke')).toHaveLength(0);
  });
});
