import { describe, expect, it } from 'vitest';
import { PetBrain, behaviourWeights, grabLevel, weightedPick, type BrainOptions } from './brain';
import type { Species } from './species';
import { scriptedRandom, seededRandom } from './testing';

/** A brain on a 1200 × 800 page (floor at y 798), the pet on the floor at x. */
/** `randoms` are handed out after the one the new pet takes for its seed. */
function brainAt(x = 600, options: BrainOptions & { species?: Species; randoms?: number[] } = {}): PetBrain {
  const random = options.randoms ? scriptedRandom(0.5, ...options.randoms) : seededRandom(7);
  const brain = new PetBrain({}, { random, localHour: () => 12, ...options });
  brain.species = options.species ?? 'cat';
  brain.resize(1200, 800);
  brain.pet.x = x;
  brain.pet.y = brain.floorY;
  return brain;
}

/** Runs frames of 1/64 s (exact in binary, so times add up exactly). */
function run(brain: PetBrain, secs: number, dt = 1 / 64): void {
  for (let t = 0; t < secs; t += dt) brain.update(dt);
}

describe('new brain', () => {
  it('starts free, asleep on an 800 × 600 page, with its seed from the random source', () => {
    const brain = new PetBrain(undefined, { random: scriptedRandom(0.25) });
    expect(brain).toMatchObject({
      W: 800, H: 600, P: [{ x1: 0, x2: 800, y: 600 }], mode: 'free', pointer: { x: null, y: null },
      anchor: null, grabT: 0, maxY: null, species: 'cat', liveliness: 'normal', voiceT: 0, hooks: {},
    });
    expect(brain.pet).toMatchObject({
      x: 120, y: 600, plat: 0, dir: 1, scale: 1.35, pose: 'sleep', phase: 0, seed: 2.5, state: 'sleep',
      t: 0, dur: 8, nav: null, jump: null, bubble: null, level: 0, energy: 0.5, food: 0.6, curious: 0.5,
      bowl: false, kibble: 0, eyes: null, tilt: 0, vyHint: 0,
    });
    expect(brain.S.label).toBe('橘貓');
    brain.species = 'dog';
    expect(brain.S.label).toBe('奶油小狗');
  });

  it('replays exactly with the same seed', () => {
    const trace = (): string => {
      const brain = brainAt(300);
      brain.pointer = { x: 500, y: 400 };
      const out: string[] = [];
      for (let i = 0; i < 64 * 120; i++) {
        brain.update(1 / 64);
        if (i % 64 === 0) out.push(`${brain.pet.state}@${brain.pet.x.toFixed(2)}`);
      }
      return out.join(' ');
    };
    expect(trace()).toBe(trace());
  });
});

describe('geometry', () => {
  it('resize gives a single floor 2 px above the bottom and keeps the pet on its ledge', () => {
    const brain = brainAt(1150);
    brain.resize(500, 300);
    expect(brain.P).toEqual([{ x1: 0, x2: 500, y: 298 }]);
    expect(brain.floorY).toBe(298);
    expect(brain.pet).toMatchObject({ x: 490, y: 298 });
  });

  it('resize with the pet in the air clamps it into [20, W − 20] × [40, floorY]', () => {
    const brain = brainAt();
    for (const [x, y, ex, ey] of [[5, 10, 20, 40], [990, 700, 480, 298], [200, 100, 200, 100]]) {
      brain.pet.plat = -1;
      brain.pet.x = x;
      brain.pet.y = y;
      brain.resize(500, 300);
      expect([brain.pet.x, brain.pet.y]).toEqual([ex, ey]);
    }
  });

  it('resize with a ledge that is gone treats the pet as in the air', () => {
    const brain = brainAt();
    brain.resize(1200, 800, [{ x1: 0, x2: 1200, y: 798 }, { x1: 300, x2: 500, y: 600 }]);
    brain.pet.plat = 1;
    brain.pet.x = 900;
    brain.pet.y = 600;
    brain.resize(1200, 800, [{ x1: 0, x2: 1000, y: 700 }]);
    expect([brain.pet.x, brain.pet.y]).toEqual([900, 600]);
  });

  it.each([
    ['absent pointer', null, null, null, 720, 440],
    ['inside', 500, 300, null, 500, 300],
    ['near the left edge', 3, 300, null, 30, 300],
    ['near the right edge', 1199, 300, null, 1170, 300],
    ['near the top', 500, 10, null, 500, 70 * 1.35],
    ['below the floor', 500, 900, null, 500, 798],
    ['below maxY', 500, 700, 650, 500, 650],
  ])('target with the pointer %s', (_, px, py, maxY, tx, ty) => {
    const brain = brainAt();
    brain.pointer = { x: px, y: py };
    brain.maxY = maxY;
    const t = brain.target();
    expect(t.x).toBeCloseTo(tx, 10);
    expect(t.y).toBeCloseTo(ty, 10);
  });

  it('hit box reaches 6 × scale below the feet, edges included', () => {
    const brain = brainAt(100);
    brain.pet.scale = 1;
    brain.pet.y = 200;
    expect(brain.hitBox()).toEqual({ x: 66, y: 140, w: 68, h: 66 });
    expect([brain.hit(66, 140), brain.hit(134, 206), brain.hit(100, 170)]).toEqual([true, true, true]);
    expect([brain.hit(65.9, 150), brain.hit(100, 206.1), brain.hit(134.1, 150)]).toEqual([false, false, false]);
  });
});

describe('jumps and walks', () => {
  it.each([
    ['on the spot', 0, 0, undefined, 0.32],
    ['of 748 px', 748, 0, undefined, 1],
    ['of 2000 px', 2000, 0, undefined, 1],
    ['of 110 px', 0, -110, undefined, 0.42],
    ['with a given duration', 500, 0, 0.32, 0.32],
    ['with a duration of 0', 0, 0, 0, 0.32],
  ])('a jump %s lasts its due time', (_, dx, dy, dur, expected) => {
    const brain = brainAt(100);
    brain.jumpTo(100 + dx, brain.pet.y + dy, 0, dur);
    expect(brain.pet.jump!.dur).toBeCloseTo(expected, 10);
  });

  it.each([
    ['100 px up', -100, 136],
    ['on the level', 0, 36],
    ['5 px down', 5, 31],
    ['8 px down', 8, 28],
    ['300 px down', 300, 28],
  ])('a jump %s (dy %s) arcs %s px', (_, dy, h) => {
    const brain = brainAt(100);
    brain.pet.y = 400;
    brain.jumpTo(300, 400 + dy, 0);
    expect(brain.pet.jump!.h).toBe(h);
  });

  it('flies a parabola and lands exactly, facing its way', () => {
    const brain = brainAt(500);
    brain.jumpTo(300, brain.floorY, 0, 1);
    expect(brain.pet.dir).toBe(-1);
    brain.update(0.25);
    expect(brain.pet).toMatchObject({ x: 450, pose: 'jump', vyHint: -0.35 });
    brain.update(0.25);
    expect(brain.pet).toMatchObject({ x: 400, y: 798 - 36, pose: 'jump', vyHint: 0.35 });
    brain.update(0.5);
    expect(brain.pet).toMatchObject({ x: 300, y: 798, pose: 'stand', plat: 0, jump: null });
  });

  it('resumes walking on landing when the follow-up goes to another ledge', () => {
    const brain = brainAt(100);
    const done = (): void => undefined;
    brain.jumpTo(150, brain.floorY, 0, 0.5).after = { x: 900, plat: 1, speed: 42, done };
    run(brain, 0.5, 0.25);
    expect(brain.pet.nav).toEqual({ x: 900, plat: 1, speed: 42, done });
  });

  it('ends a walk exactly on the target once within 3 px', () => {
    const brain = brainAt(100);
    const arrivals: number[] = [];
    brain.go(110, 0, 4 * 64, () => arrivals.push(brain.pet.x));
    brain.update(1 / 64);
    expect(brain.pet).toMatchObject({ x: 104, pose: 'run', dir: 1 });
    brain.update(1 / 64);
    expect(brain.pet.x).toBe(108);
    expect(arrivals).toEqual([]);
    brain.update(1 / 64);
    expect(brain.pet.x).toBe(110);
    expect(arrivals).toEqual([110]);
    expect(brain.pet.nav).toBeNull();
  });

  it('walks and runs with their gait rates', () => {
    const brain = brainAt(100);
    brain.go(1000, 0, 42);
    brain.update(0.125);
    expect(brain.pet).toMatchObject({ pose: 'walk', phase: 1, x: 105.25 });
    brain.go(1000, 0, 260);
    brain.update(0.125);
    expect(brain.pet).toMatchObject({ pose: 'run', phase: 3, x: 137.75 });
  });

  it('walks to a take-off point 12 px inside its ledge and jumps 10 px inside the other', () => {
    const brain = brainAt();
    brain.resize(1200, 800, [{ x1: 0, x2: 1200, y: 798 }, { x1: 300, x2: 500, y: 600 }]);
    brain.pet.plat = 1;
    brain.pet.x = 400;
    brain.pet.y = 600;
    let arrived = false;
    brain.go(1200, 0, 260, () => { arrived = true; });
    let jump = null;
    for (let i = 0; i < 200 && !jump; i++) {
      brain.update(1 / 64);
      jump = brain.pet.jump;
    }
    expect(jump).toMatchObject({ x0: 488, y0: 600, x1: 1190, y1: 798, plat: 0 });
    expect(brain.pet.nav).toBeNull();
    run(brain, 1.5);
    expect(arrived).toBe(true);
    expect(brain.pet).toMatchObject({ x: 1190, y: 798, plat: 0 });
  });

  it('a state change during a jump lets it land but drops its follow-up', () => {
    const brain = brainAt(300);
    expect(brain.pickUp()).toBe(true);
    brain.dragTo(300, 400);
    brain.drop();
    brain.update(0.1);
    brain.setState('idle', 30);
    run(brain, 1);
    expect(brain.pet).toMatchObject({ state: 'idle', plat: 0, y: 798, jump: null, nav: null });
  });
});

describe('needs', () => {
  it.each([
    // state, energy, food, curious change per second
    ['sleep', 0.004, -0.0004, 0.001],
    ['rest', 0.004, -0.0004, 0.003],
    ['walk', -0.006, -0.0004, 0.003],
    ['approach', -0.006, -0.0004, 0.003],
    ['play', -0.006, -0.0004, -0.02],
    ['groom', -0.0008, -0.0004, 0.003],
    ['eat', -0.0008, 0.1196, 0.003],
  ] as const)('in state %s', (state, energy, food, curious) => {
    const brain = brainAt();
    brain.mode = state === 'rest' || state === 'approach' || state === 'eat' ? 'remind' : 'free';
    brain.setState(state, 1000);
    brain.pet.x = 600;
    brain.pointer = { x: 600 + 34 * 1.35, y: 500 };
    brain.update(1);
    expect(brain.pet.energy - 0.5).toBeCloseTo(energy, 10);
    expect(brain.pet.food - 0.6).toBeCloseTo(food, 10);
    expect(brain.pet.curious - 0.5).toBeCloseTo(curious, 10);
  });

  it('stay within [0, 1]', () => {
    const brain = brainAt();
    brain.setState('sleep', 1000);
    brain.pet.energy = 0.999;
    brain.pet.food = 0.00001;
    brain.pet.curious = 1;
    brain.update(1);
    expect(brain.pet).toMatchObject({ energy: 1, food: 0, curious: 1 });
  });
});

describe('choosing what to do', () => {
  it('weights a rested, curious cat at noon as in the worked example', () => {
    const w = behaviourWeights('cat', { energy: 0.5, curious: 0.5 }, 'normal', 12, true);
    expect(Object.keys(w)).toEqual(['sleep', 'idle', 'groom', 'walk', 'zoom', 'play']);
    const expected = { sleep: 50, idle: 20, groom: 10, walk: 11, zoom: 5, play: 5.5 };
    for (const [k, v] of Object.entries(expected)) expect(w[k as keyof typeof w]).toBeCloseTo(v, 10);
  });

  it('follows energy and curiosity', () => {
    const w = behaviourWeights('dog', { energy: 1, curious: 0 }, 'normal', 12, true);
    expect(w).toEqual({ sleep: 20, idle: 20, groom: 5, walk: 9, zoom: 17, play: 4 });
  });

  it.each([
    ['calm', { sleep: 1.4, zoom: 0.5, walk: 0.7, play: 0.7 }],
    ['lively', { sleep: 0.7, zoom: 1.6, walk: 1.3, play: 1.4 }],
  ] as const)('scales %s pets', (liveliness, factors) => {
    const base = behaviourWeights('cat', { energy: 0.5, curious: 0.5 }, 'normal', 12, true);
    const w = behaviourWeights('cat', { energy: 0.5, curious: 0.5 }, liveliness, 12, true);
    expect(w.idle).toBe(base.idle);
    expect(w.groom).toBe(base.groom);
    for (const [k, f] of Object.entries(factors)) {
      expect(w[k as keyof typeof w]).toBeCloseTo(base[k as keyof typeof base] * f, 10);
    }
  });

  it.each([
    // hour, cat zoom factor, dog sleep factor, dog zoom factor
    [0, 1, 1.6, 0.5], [4, 1, 1.6, 0.5], [5, 2.2, 1.6, 0.5], [6, 2.2, 1, 1], [7, 2.2, 1, 1],
    [8, 1, 1, 1], [12, 1, 1, 1], [16, 1, 1, 1], [17, 2.2, 1, 1], [19, 2.2, 1, 1],
    [20, 1, 1, 1], [21, 1, 1, 1], [22, 1, 1.6, 0.5], [23, 1, 1.6, 0.5],
  ])('at hour %s', (hour, catZoom, dogSleep, dogZoom) => {
    const pet = { energy: 0.5, curious: 0.5 };
    const catNoon = behaviourWeights('cat', pet, 'normal', 12, true);
    const dogNoon = behaviourWeights('dog', pet, 'normal', 12, true);
    const cat = behaviourWeights('cat', pet, 'normal', hour, true);
    const dog = behaviourWeights('dog', pet, 'normal', hour, true);
    expect(cat.zoom).toBeCloseTo(catNoon.zoom * catZoom, 10);
    expect(cat.sleep).toBe(catNoon.sleep);
    expect(dog.sleep).toBeCloseTo(dogNoon.sleep * dogSleep, 10);
    expect(dog.zoom).toBeCloseTo(dogNoon.zoom * dogZoom, 10);
  });

  it('gives play no weight while the pointer is away', () => {
    expect(behaviourWeights('dog', { energy: 0.5, curious: 1 }, 'lively', 12, false).play).toBe(0);
  });

  it.each([
    [0, 'sleep'], [0.49, 'sleep'], [0.5, 'sleep'], [0.51, 'idle'], [0.75, 'walk'], [0.99, 'play'], [1, 'play'],
  ])('weightedPick with r = %s picks %s', (r, key) => {
    expect(weightedPick({ sleep: 50, idle: 20, walk: 20, play: 10 }, r)).toBe(key);
  });

  it('weightedPick never picks a key of weight 0 after the others', () => {
    expect(weightedPick({ a: 1, b: 1, c: 0 }, 0.999999)).toBe('b');
  });

  it('chooseNext takes the hour and the random source it was given', () => {
    const brain = brainAt(600, { randoms: [0.999, 0.5], localHour: () => 6 });
    // Pointer away: play is 0, so the top of the range is a zoom, a cat's dawn dash.
    brain.chooseNext();
    expect(brain.pet.state).toBe('zoom');
  });

  it.each([
    ['sleep near the left end', 'cat', 600, [0.2, 0.5], 'tosleep', undefined, 0, { x: 200, speed: 42 }],
    ['sleep near the right end', 'dog', 600, [0.7, 0.5], 'tosleep', undefined, 0, { x: 1000, speed: 52 }],
    ['idle sitting (cat)', 'cat', 600, [0.5, 0.3], 'idle', 'sit', 14, null],
    ['idle loafing (cat)', 'cat', 600, [0.5, 0.5], 'idle', 'loaf', 14, null],
    ['idle loafing (dog)', 'dog', 600, [0.5, 0.1], 'idle', 'loaf', 14, null],
    ['groom', 'cat', 600, [0.5], 'groom', 'groom', 20, null],
    ['walk right', 'cat', 600, [0.75], 'walk', undefined, 0, { x: 900, speed: 42 }],
    ['walk clamped to the floor', 'cat', 100, [0], 'walk', undefined, 0, { x: 30, speed: 42 }],
    ['zoom from the left half', 'cat', 200, [0.5], 'zoom', undefined, 0, { x: 945, speed: 260 }],
    ['zoom from the right half', 'dog', 1000, [0.5], 'zoom', undefined, 0, { x: 255, speed: 290 }],
    ['play', 'cat', 600, [0.5], 'play', undefined, 9.5, null],
  ] as const)('begin: %s', (_, species, x, randoms, state, pose, dur, nav) => {
    const brain = brainAt(x, { species, randoms: [...randoms] });
    brain.begin(state === 'tosleep' ? 'sleep' : state);
    expect(brain.pet.state).toBe(state);
    expect(brain.pet.dur).toBeCloseTo(dur, 10);
    if (pose) expect(brain.pet.pose).toBe(pose);
    if (nav) expect(brain.pet.nav).toMatchObject({ ...nav, plat: 0 });
    else expect(brain.pet.nav).toBeNull();
  });

  it.each([
    ['sleep', [0.2, 0.5, 0.5], 12, 'sleep', 'sleep', 80],
    ['walk', [0.75, 0.5], 8, 'pause', 'sit', 3.5],
    ['zoom', [0.5], 2, 'pause', 'sit', 1.6],
  ] as const)('after a %s walk the pet settles', (name, randoms, secs, state, pose, dur) => {
    const brain = brainAt(600, { randoms: [...randoms] });
    brain.begin(name);
    run(brain, secs);
    expect(brain.pet).toMatchObject({ state, pose, nav: null });
    expect(brain.pet.dur).toBeCloseTo(dur, 10);
  });

  it('chooses anew once the planned time is over, and not before', () => {
    const brain = brainAt(600, { randoms: [0.5] });
    brain.setState('groom', 2);
    run(brain, 2, 0.25);
    expect(brain.pet.state).toBe('groom');
    brain.update(0.25);
    expect(brain.pet.state).not.toBe('groom');
  });

  it.each(['sleep', 'pause', 'fall', 'happy'] as const)('a "%s" without its own length ends at once', (state) => {
    const brain = brainAt(600, { randoms: [0.5] });
    brain.setState(state);
    brain.update(1 / 64);
    expect(brain.pet.state).not.toBe(state);
  });
});

describe('play chase', () => {
  it('runs to just short of the pointer on its side, then sits and watches', () => {
    const brain = brainAt(200, { species: 'dog', randoms: [0.5, 0.9] });
    brain.pointer = { x: 900, y: 500 };
    brain.begin('play');
    brain.update(0.125);
    expect(brain.pet).toMatchObject({ pose: 'run', dir: 1, phase: 2 });
    expect(brain.pet.x).toBeCloseTo(200 + 0.6 * 290 * 0.125, 10);
    run(brain, 5);
    expect(brain.pet.pose).toBe('sit');
    expect(Math.abs(brain.pet.x - (900 - 34 * 1.35))).toBeLessThanOrEqual(14);
    expect(brain.pet.y).toBe(798);
    brain.pointer = { x: 100, y: 500 };
    brain.update(1 / 64);
    expect(brain.pet).toMatchObject({ pose: 'run', dir: -1 });
  });

  it('a dog near the pointer barks now and then', () => {
    const brain = brainAt(850, { species: 'dog', randoms: [0.5, 0] });
    brain.pointer = { x: 850 + 34 * 1.35, y: 500 };
    brain.begin('play');
    brain.update(1 / 64);
    expect(brain.pet.bubble).toBe('汪');
    expect(brain.pet.bubbleT).toBe(0.6);
  });
});

describe('bubbles', () => {
  it('shows for its time; a newer one replaces it', () => {
    const brain = brainAt();
    brain.setState('groom', 100);
    brain.say('a', 1);
    run(brain, 0.75, 0.25);
    expect(brain.pet.bubble).toBe('a');
    brain.say('b');
    expect(brain.pet).toMatchObject({ bubble: 'b', bubbleT: 1.6 });
    run(brain, 1.5, 0.25);
    expect(brain.pet.bubble).toBe('b');
    brain.update(0.25);
    expect(brain.pet.bubble).toBeNull();
  });
});

describe('the hand', () => {
  it.each([
    ['a sleeping cat', 'cat', 'sleep', '…', 'sleep', null],
    ['an awake cat', 'cat', 'idle', '呼嚕', 'idle', null],
    ['a sleeping dog', 'dog', 'sleep', '♥', 'sleep', null],
    ['an awake dog', 'dog', 'groom', '♥', 'happy', 'happy'],
  ] as const)('patting %s', (_, species, state, bubble, after, eyes) => {
    const brain = brainAt(600, { species });
    brain.setState(state, 50);
    brain.pat();
    expect(brain.pet).toMatchObject({ bubble, bubbleT: 1.2, state: after, eyes });
  });

  it('a patted dog is happy for 1.6 s, then its eyes clear and it chooses anew', () => {
    const brain = brainAt(600, { species: 'dog', randoms: [0.5] });
    brain.begin('walk');
    brain.pat();
    expect(brain.pet).toMatchObject({ state: 'happy', pose: 'sit', nav: null, dur: 1.6 });
    run(brain, 1.5, 0.25);
    expect(brain.pet.eyes).toBe('happy');
    brain.update(0.25);
    expect(brain.pet.eyes).toBeNull();
    expect(brain.pet.state).not.toBe('happy');
  });

  it('patting during a jump, while held or in a reminder does nothing', () => {
    const brain = brainAt();
    brain.jumpTo(700, 798, 0);
    brain.pat();
    expect(brain.pet.bubble).toBeNull();
    brain.pet.jump = null;
    brain.pickUp();
    brain.pet.bubble = null;
    brain.pat();
    expect(brain.pet.bubble).toBeNull();
    brain.mode = 'remind';
    brain.setState('grab');
    brain.pat();
    expect(brain.pet.bubble).toBeNull();
  });

  it.each([
    ['cat', 'half', '喵…？'],
    ['dog', 'happy', '♥'],
  ] as const)('picking up a %s', (species, eyes, bubble) => {
    const brain = brainAt(600, { species });
    brain.jumpTo(700, 700, 0);
    expect(brain.pickUp()).toBe(true);
    expect(brain.pet).toMatchObject({ state: 'held', pose: 'held', plat: -1, jump: null, eyes, bubble, bubbleT: 1.2 });
  });

  it('a held pet hangs 30 × scale below the hand, follows it and nothing else moves it', () => {
    const brain = brainAt(600);
    brain.pickUp();
    brain.dragTo(500, 300);
    expect(brain.pet).toMatchObject({ x: 500, y: 340.5, dir: -1 });
    brain.dragTo(500, 200);
    expect(brain.pet.dir).toBe(-1);
    brain.dragTo(5, 0);
    expect(brain.pet).toMatchObject({ x: 20, y: 40.5 });
    brain.dragTo(1190, 900);
    expect(brain.pet).toMatchObject({ x: 1180, y: 798, dir: 1 });
    brain.pet.nav = { x: 100, plat: 0, speed: 42 };
    run(brain, 1);
    expect(brain.pet).toMatchObject({ x: 1180, state: 'held' });
  });

  it('dragTo and drop do nothing unless held', () => {
    const brain = brainAt(600);
    brain.dragTo(100, 100);
    brain.drop();
    expect(brain.pet).toMatchObject({ x: 600, y: 798, state: 'sleep', jump: null });
  });

  it.each([
    [400, 0.6667],
    [1, 0.15],
    [0, 0.15],
    [441, 0.7],
    [700, 0.7],
  ])('a drop from %s px above the floor falls for %s s', (height, secs) => {
    const brain = brainAt(600);
    brain.pickUp();
    brain.pet.y = 798 - height;
    brain.drop();
    expect(brain.pet.jump).toMatchObject({ x0: 600, x1: 600, y1: 798, plat: 0, h: 0 });
    expect(brain.pet.jump!.dur).toBeCloseTo(secs, 4);
    expect(brain.pet).toMatchObject({ state: 'fall', eyes: null });
  });

  it('a dropped pet falls straight down, sits 1.5 s, then chooses anew', () => {
    const brain = brainAt(600, { randoms: [0.5] });
    brain.pickUp();
    brain.pet.y = 798 - 400;
    brain.drop();
    brain.update(1 / 3);
    expect(brain.pet).toMatchObject({ x: 600, pose: 'jump' });
    expect(brain.pet.y).toBeCloseTo(598, 6);
    brain.update(1 / 3);
    expect(brain.pet).toMatchObject({ x: 600, y: 798, plat: 0, state: 'pause', pose: 'sit', dur: 1.5 });
    run(brain, 1.5, 0.25);
    expect(brain.pet.state).toBe('pause');
    brain.update(0.25);
    expect(brain.pet.state).not.toBe('pause');
  });
});

describe('resting', () => {
  it('is true only for a quiet free pet asleep or idle', () => {
    const brain = brainAt();
    brain.setState('sleep', 50);
    expect(brain.resting).toBe(true);
    brain.setState('idle', 50);
    expect(brain.resting).toBe(true);
    brain.say('x');
    expect(brain.resting).toBe(false);
    brain.pet.bubble = null;
    brain.go(100, 0, 42);
    expect(brain.resting).toBe(false);
    brain.setState('groom', 50);
    expect(brain.resting).toBe(false);
    brain.setState('sleep', 50);
    brain.jumpTo(600, 798, 0);
    expect(brain.resting).toBe(false);
    brain.pet.jump = null;
    brain.mode = 'remind';
    expect(brain.resting).toBe(false);
  });
});

describe('grabLevel', () => {
  it.each([[0, 1], [59.99, 1], [60, 2], [119.99, 2], [120, 3], [5000, 3]])('%s s → level %s', (s, level) => {
    expect(grabLevel(s)).toBe(level);
  });
});
