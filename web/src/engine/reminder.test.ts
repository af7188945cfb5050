import { describe, expect, it } from 'vitest';
import { PetBrain } from './brain';
import type { Species } from './species';
import { seededRandom } from './testing';

const DT = 1 / 64; // exact in binary, so grab times add up exactly

/** A brain on a 1200 × 800 page (floor y 798) whose hooks write into `log`. */
function setup(options: { species?: Species; scale?: number; x?: number } = {}) {
  const log: string[] = [];
  const brain: PetBrain = new PetBrain({
    onGrab: (holding) => log.push(holding
      ? `onGrab(true) anchor=${fmt(brain.anchor)}`
      : `onGrab(false) state=${brain.pet.state}`),
    onVoice: () => log.push(`onVoice level=${brain.pet.level}`),
    onRested: (reason) => log.push(`onRested(${reason}) state=${brain.pet.state}`),
    onHome: () => log.push(`onHome mode=${brain.mode} anchor=${fmt(brain.anchor)} state=${brain.pet.state}`),
  }, { random: seededRandom(42), localHour: () => 12 });
  brain.species = options.species ?? 'cat';
  brain.resize(1200, 800);
  brain.pet.scale = options.scale ?? 1;
  brain.pet.x = options.x ?? 200;
  brain.pet.y = brain.floorY;
  brain.setState('sleep', 500);
  return { brain, log };
}

function fmt(p: { x: number; y: number } | null): string {
  return p ? `${+p.x.toFixed(3)},${+p.y.toFixed(3)}` : 'null';
}

/** Steps frames until `done` holds; returns the seconds it took. */
function until(brain: PetBrain, done: () => boolean, limitSecs = 30): number {
  let secs = 0;
  while (!done()) {
    if (secs > limitSecs) throw new Error(`still ${brain.pet.state} after ${limitSecs} s`);
    brain.update(DT);
    secs += DT;
  }
  return secs;
}

function run(brain: PetBrain, secs: number): void {
  for (let i = 0; i < Math.round(secs / DT); i++) brain.update(DT);
}

/** Everything that a call that should do nothing might touch. */
function snapshot(brain: PetBrain): string {
  const { mode, anchor, grabT, voiceT, pet } = brain;
  return JSON.stringify({ mode, anchor, grabT, voiceT, pet });
}

/** Runs a reminder up to the first grab, with the pointer at (700, 400). */
function grabbed(options: Parameters<typeof setup>[0] = {}) {
  const s = setup(options);
  s.brain.pointer = { x: 700, y: 400 };
  s.brain.remind();
  until(s.brain, () => s.brain.pet.state === 'grab');
  return s;
}

describe('a whole reminder', () => {
  it('runs, leaps onto the pointer, escalates, follows, is fed, eats and goes home', () => {
    const { brain, log } = setup();
    brain.pointer = { x: 700, y: 400 };

    brain.remind();
    expect(brain.mode).toBe('remind');
    expect(brain.pet).toMatchObject({ state: 'approach', level: 0, bubble: '！', bubbleT: 1.2 });
    // The paw (38 ahead, 6.4 up at scale 1) is to land on the pointer.
    expect(brain.pet.nav).toMatchObject({ x: 662, plat: -1, speed: 260, y: 406.4 });
    expect(log).toEqual(['onVoice level=0']);

    brain.update(DT);
    expect(brain.pet).toMatchObject({ pose: 'run', dir: 1, plat: 0 });
    until(brain, () => brain.pet.jump !== null);
    expect(brain.pet.x).toBe(662);
    expect(brain.pet.jump).toMatchObject({ x1: 662, y1: 406.4, plat: -1 });
    expect(brain.pet.jump!.h).toBeCloseTo(798 - 406.4 + 36, 10);
    brain.update(DT);
    expect(brain.pet.pose).toBe('jump');

    until(brain, () => brain.pet.state === 'grab', 2);
    expect(brain.pet).toMatchObject({ pose: 'paw', plat: -1, level: 0, x: 662, y: 406.4 });
    expect(brain.anchor!.x).toBe(700);
    expect(brain.anchor!.y).toBeCloseTo(400, 10);
    expect(brain.grabT).toBe(0);
    expect(log).toEqual(['onVoice level=0', 'onGrab(true) anchor=700,400']);

    // Level 1 from the first frame in "grab"; silent until 60 s.
    brain.update(DT);
    expect(brain.pet.level).toBe(1);
    run(brain, 60 - 2 * DT);
    expect(brain.grabT).toBe(60 - DT);
    expect(brain.pet.level).toBe(1);
    expect(log).toHaveLength(2);

    // Level 2: the first call at once, then one every 12 s.
    brain.update(DT);
    expect(brain.grabT).toBe(60);
    expect(brain.pet).toMatchObject({ level: 2, pose: 'paw', bubble: '喵～', bubbleT: 1.1, talk: 0.5 });
    expect(log.at(-1)).toBe('onVoice level=2');
    expect(brain.voiceT).toBe(12);
    run(brain, 12 - DT);
    expect(log).toHaveLength(3);
    brain.update(DT);
    expect(brain.grabT).toBe(72);
    expect(log).toHaveLength(4);

    // Level 3 from 120 s: on its back.
    run(brain, 48 - DT);
    expect(brain.pet).toMatchObject({ level: 2, pose: 'paw' });
    brain.update(DT);
    expect(brain.pet).toMatchObject({ level: 3, pose: 'belly' });
    expect(log.filter((l) => l.startsWith('onVoice level=2'))).toHaveLength(5);
    expect(log.at(-1)).toBe('onVoice level=3');

    // The pointer moves away: a 0.32 s leap after it; time in the leap does not count.
    brain.pointer = { x: 900, y: 300 };
    brain.update(DT);
    expect(brain.pet.state).toBe('regrab');
    expect(brain.anchor).toEqual({ x: 900, y: 300 });
    expect(brain.pet.jump).toMatchObject({ x1: 862, y1: 306.4, plat: -1, dur: 0.32 });
    const grabT = brain.grabT;
    const leap = until(brain, () => brain.pet.state === 'grab', 1);
    expect(leap).toBeCloseTo(0.32, 1);
    expect(brain.grabT).toBe(grabT);
    expect(brain.pet).toMatchObject({ level: 3, x: 862, y: 306.4 });
    expect(brain.anchor!.x).toBe(900);
    expect(brain.anchor!.y).toBeCloseTo(300, 10);
    expect(log.filter((l) => l.startsWith('onGrab(true)'))).toHaveLength(1);

    // Fed: eats 4 s while the kibble runs out, licks 1.4 s, drops home and naps.
    log.length = 0;
    brain.release('feed');
    expect(brain.pet).toMatchObject({ state: 'eat', dur: 4, bowl: true, kibble: 8, pose: 'eat', jump: null, nav: null });
    expect(log).toEqual(['onGrab(false) state=grab', 'onRested(feed) state=eat']);
    const kibble: Array<[number, number]> = [];
    for (let i = 0; i < 33; i++) {
      brain.update(0.125);
      if (brain.pet.state === 'eat') kibble.push([brain.pet.t, brain.pet.kibble]);
    }
    expect(kibble.filter(([t]) => t % 0.5 === 0)).toEqual([
      [0.5, 7], [1, 6], [1.5, 5], [2, 4], [2.5, 3], [3, 2], [3.5, 1], [4, 0],
    ]);
    expect(kibble.find(([t]) => t === 0.375)).toEqual([0.375, 8]);
    expect(brain.pet).toMatchObject({ state: 'lick', dur: 1.4, pose: 'sit', eyes: 'happy', bowl: false, bubble: '滿足～' });
    expect(brain.anchor).not.toBeNull();

    until(brain, () => brain.pet.state !== 'lick', 2);
    expect(brain.pet).toMatchObject({ state: 'leave', eyes: null, bowl: false });
    expect(brain.mode).toBe('remind');
    brain.update(DT);
    expect(brain.pet.jump).toMatchObject({ x1: 862, y1: 798, plat: 0, h: 28 });
    until(brain, () => brain.mode === 'free', 2);
    expect(log.at(-1)).toBe('onHome mode=free anchor=null state=leave');
    expect(brain.pet).toMatchObject({ state: 'tosleep', plat: 0, y: 798 });
    expect(brain.pet.nav).toMatchObject({ plat: 0, speed: 42 });
    expect(log).toHaveLength(3);
  });

  it('a pointer moving 26 px or less keeps the grip; a little more starts a leap', () => {
    const { brain, log } = grabbed();
    const { x, y } = brain.anchor!;
    brain.pointer = { x: x + 26, y };
    run(brain, 1);
    expect(brain.pet.state).toBe('grab');
    brain.pointer = { x: x + 26.01, y };
    brain.update(DT);
    expect(brain.pet.state).toBe('regrab');
    until(brain, () => brain.pet.state === 'grab', 1);
    expect(log.filter((l) => l.startsWith('onGrab(true)'))).toHaveLength(1);
  });

  it('puts the paw on the pointer at any scale and for the dog', () => {
    const { brain } = grabbed({ species: 'dog', scale: 1.35, x: 1000 });
    expect(brain.pet.dir).toBe(-1);
    expect(brain.pet.x).toBeCloseTo(700 + 36 * 1.35, 8);
    expect(brain.pet.y).toBeCloseTo(400 + 14.7 * 1.35, 8);
    expect(brain.anchor!.x).toBeCloseTo(700, 8);
    expect(brain.anchor!.y).toBeCloseTo(400, 8);
  });

  it('without a pointer goes for a point in the middle of the page', () => {
    const { brain } = setup();
    brain.remind();
    until(brain, () => brain.pet.state === 'grab');
    expect(brain.anchor!.x).toBeCloseTo(720, 8);
    expect(brain.anchor!.y).toBeCloseTo(440, 8);
    expect(brain.pet.dir).toBe(1);
  });
});

describe('release', () => {
  it.each([
    ['key', 'pat', 'sit', 'happy', '♥', 1.4],
    ['away', 'rest', 'sleep', null, '呼嚕…', 1e9],
  ] as const)('by "%s"', (reason, state, pose, eyes, bubble, dur) => {
    const { brain, log } = grabbed();
    log.length = 0;
    brain.release(reason);
    expect(brain.pet).toMatchObject({ state, pose, eyes, bubble, dur, bowl: false });
    expect(log).toEqual(['onGrab(false) state=grab', `onRested(${reason}) state=${state}`]);
  });

  it('after a pat the pet goes home once 1.4 s are over', () => {
    const { brain, log } = grabbed();
    brain.release('key');
    run(brain, 1.375);
    expect(brain.pet.state).toBe('pat');
    brain.update(DT);
    expect(brain.pet.state).toBe('pat');
    brain.update(DT);
    expect(brain.pet.state).toBe('leave');
    until(brain, () => brain.mode === 'free', 2);
    expect(log.at(-1)).toBe('onHome mode=free anchor=null state=leave');
  });

  it('a resting pet sleeps on the pointer until the user is back', () => {
    const { brain, log } = grabbed();
    brain.release('away');
    run(brain, 600);
    expect(brain.pet).toMatchObject({ state: 'rest', pose: 'sleep', plat: -1 });
    expect(brain.pet.energy).toBe(1);
    log.length = 0;
    brain.userBack();
    expect(brain.pet).toMatchObject({ state: 'leave', bubble: '呵～', bubbleT: 1.2 });
    until(brain, () => brain.mode === 'free', 2);
    expect(log).toEqual(['onHome mode=free anchor=null state=leave']);
    expect(brain.pet.state).toBe('tosleep');
  });

  it('treats any other reason as "away"', () => {
    const { brain } = grabbed();
    brain.release('later' as 'away');
    expect(brain.pet.state).toBe('rest');
  });

  it('during a regrab leap stops the pet where it is', () => {
    const { brain } = grabbed();
    brain.pointer = { x: 300, y: 200 };
    brain.update(DT);
    brain.update(DT);
    const { x, y } = brain.pet;
    brain.release('feed');
    expect(brain.pet).toMatchObject({ x, y, jump: null, nav: null, state: 'eat' });
  });

  it.each([
    ['key', null],
    ['feed', null],
    ['away', (b: PetBrain) => b.userBack()],
  ] as const)('by "%s" during the approach leap: the pet drops home from where it was', (reason, userBack) => {
    // After a display change the card is still up while the pet leaps for the pointer again.
    const { brain, log } = grabbed();
    brain.arriveFrom('left');
    until(brain, () => brain.pet.jump !== null);
    run(brain, 0.25);
    const { x, y } = brain.pet;
    expect(y).toBeLessThan(700);
    brain.release(reason);
    expect(brain.pet).toMatchObject({ x, y, plat: -1, jump: null, nav: null });
    run(brain, 1);
    userBack?.(brain);
    until(brain, () => brain.mode === 'free', 10);
    expect(log.at(-1)).toBe('onHome mode=free anchor=null state=leave');
    expect(brain.pet).toMatchObject({ state: 'tosleep', y: 798, plat: 0 });
    until(brain, () => brain.pet.state === 'sleep');
    expect(brain.pet).toMatchObject({ y: 798, plat: 0 });
  });

  it('by "key" in the frame the approach leap takes off: the pet is still on the floor', () => {
    const { brain, log } = setup();
    brain.pointer = { x: 700, y: 400 };
    brain.remind();
    until(brain, () => brain.pet.jump !== null);
    brain.release('key');
    expect(brain.pet).toMatchObject({ y: 798, plat: 0, jump: null });
    until(brain, () => brain.mode === 'free', 2);
    expect(log.at(-1)).toBe('onHome mode=free anchor=null state=leave');
    expect(brain.pet).toMatchObject({ y: 798, plat: 0, jump: null });
  });

  it('userBack outside "rest" does nothing', () => {
    const { brain } = grabbed();
    const before = snapshot(brain);
    brain.userBack();
    expect(snapshot(brain)).toBe(before);
  });
});

describe('calls that do not act', () => {
  it.each([
    ['release', (b: PetBrain) => b.release('feed')],
    ['snooze', (b: PetBrain) => b.snooze()],
    ['standDown', (b: PetBrain) => b.standDown()],
    ['userBack', (b: PetBrain) => b.userBack()],
  ])('%s in free mode changes nothing and fires no hook', (_, call) => {
    const { brain, log } = setup();
    const before = snapshot(brain);
    call(brain);
    expect(snapshot(brain)).toBe(before);
    expect(log).toEqual([]);
  });

  it.each(['approach', 'grab', 'regrab', 'eat', 'rest', 'leave'] as const)(
    'remind while a reminder runs (state %s) changes nothing', (state) => {
      const { brain, log } = grabbed();
      brain.setState(state, 3);
      log.length = 0;
      const before = snapshot(brain);
      brain.remind();
      expect(snapshot(brain)).toBe(before);
      expect(log).toEqual([]);
    });

  it('pickUp during a reminder returns false and changes nothing', () => {
    const { brain } = grabbed();
    const before = snapshot(brain);
    expect(brain.pickUp()).toBe(false);
    expect(snapshot(brain)).toBe(before);
  });
});

describe('remind', () => {
  it('drops a held pet first: the fall lands, then the approach runs from the floor', () => {
    const { brain, log } = setup();
    brain.pointer = { x: 700, y: 400 };
    brain.pickUp();
    brain.dragTo(400, 300);
    brain.remind();
    expect(brain.pet).toMatchObject({ state: 'approach', eyes: null });
    expect(brain.pet.jump).toMatchObject({ x1: 400, y1: 798, plat: 0, h: 0, after: null });
    until(brain, () => brain.pet.jump === null, 1);
    expect(brain.pet).toMatchObject({ state: 'approach', plat: 0, y: 798 });
    brain.update(DT);
    expect(brain.pet.pose).toBe('run');
    until(brain, () => brain.pet.state === 'grab');
    expect(log).toEqual(['onVoice level=0', 'onGrab(true) anchor=700,400']);
  });

  it('clears what an earlier rest left on the pet', () => {
    const { brain } = setup();
    brain.pet.bowl = true;
    brain.pet.eyes = 'happy';
    brain.pet.level = 3;
    brain.remind();
    expect(brain.pet).toMatchObject({ bowl: false, eyes: null, level: 0 });
  });
});

describe('snooze', () => {
  it('from the air: one jump down to the waiting place, then sits watching the pointer', () => {
    const { brain, log } = grabbed({ scale: 1.35 });
    run(brain, 70);
    log.length = 0;
    brain.snooze();
    expect(log).toEqual(['onGrab(false) state=grab']);
    expect(brain).toMatchObject({ mode: 'remind', anchor: null });
    expect(brain.pet.state).toBe('snooze');
    brain.update(DT);
    expect(brain.pet.jump).toMatchObject({ x1: 1200 - 60 * 1.35, y1: 798, plat: 0 });
    until(brain, () => brain.pet.jump === null, 2);
    expect(brain.pet).toMatchObject({ x: 1119, y: 798, plat: 0, pose: 'sit', state: 'snooze' });
    brain.pointer = { x: 100, y: 400 };
    brain.update(DT);
    expect(brain.pet).toMatchObject({ pose: 'sit', dir: -1 });
    brain.pointer = { x: null, y: null };
    brain.update(DT);
    expect(brain.pet.dir).toBe(-1);
    brain.pointer = { x: 1119, y: 400 };
    brain.update(DT);
    expect(brain.pet.dir).toBe(-1);
    run(brain, 300);
    expect(brain.pet).toMatchObject({ state: 'snooze', x: 1119 });
    expect(log).toEqual(['onGrab(false) state=grab']);

    // The next remind: a whole new chase and a fresh grab.
    brain.pointer = { x: 700, y: 400 };
    brain.remind();
    expect(brain.pet).toMatchObject({ state: 'approach', level: 0 });
    expect(log.at(-1)).toBe('onVoice level=0');
    until(brain, () => brain.pet.state === 'grab');
    expect(brain.grabT).toBe(0);
    expect(log.at(-1)).toMatch(/^onGrab\(true\)/);
    brain.update(DT);
    expect(brain.pet.level).toBe(1);
  });

  it('from the floor: walks to the waiting place', () => {
    const { brain, log } = setup();
    brain.pointer = { x: 700, y: 400 };
    brain.remind();
    run(brain, 0.5);
    brain.snooze();
    expect(log).toEqual(['onVoice level=0', 'onGrab(false) state=approach']);
    brain.update(DT);
    expect(brain.pet).toMatchObject({ pose: 'walk', plat: 0, jump: null, dir: 1 });
    until(brain, () => brain.pet.nav === null, 60);
    expect(brain.pet).toMatchObject({ x: 1200 - 60, pose: 'sit', state: 'snooze' });
  });
});

describe('standDown', () => {
  it('from the air: drops to the floor, then home', () => {
    const { brain, log } = grabbed();
    log.length = 0;
    brain.standDown();
    expect(brain.anchor).toBeNull();
    expect(brain.pet.state).toBe('leave');
    expect(log).toEqual(['onGrab(false) state=grab']);
    brain.update(DT);
    expect(brain.pet.jump).toMatchObject({ x1: 662, y1: 798, plat: 0, h: 28 });
    until(brain, () => brain.mode === 'free', 2);
    expect(log).toEqual(['onGrab(false) state=grab', 'onHome mode=free anchor=null state=leave']);
    expect(brain.pet.state).toBe('tosleep');
  });

  it('from the floor: home in the same call', () => {
    const { brain, log } = setup();
    brain.remind();
    run(brain, 0.25);
    brain.standDown();
    expect(brain.mode).toBe('free');
    expect(brain.pet.state).toBe('tosleep');
    expect(log).toEqual(['onVoice level=0', 'onGrab(false) state=approach', 'onHome mode=free anchor=null state=leave']);
  });

  it('during the approach leap: the leap lands in the air, then the pet drops and naps', () => {
    const { brain, log } = setup();
    brain.pointer = { x: 700, y: 400 };
    brain.remind();
    until(brain, () => brain.pet.jump !== null);
    brain.update(DT);
    brain.standDown();
    expect(brain.mode).toBe('free');
    until(brain, () => brain.pet.plat === 0 && brain.pet.jump === null, 3);
    expect(brain.pet).toMatchObject({ state: 'sleep', pose: 'sleep', y: 798 });
    expect(log.filter((l) => l.startsWith('onGrab(true)'))).toEqual([]);
  });

  it('from a snooze', () => {
    const { brain, log } = grabbed();
    brain.snooze();
    until(brain, () => brain.pet.nav === null && brain.pet.jump === null, 3);
    log.length = 0;
    brain.standDown();
    expect(brain.mode).toBe('free');
    expect(log).toEqual(['onGrab(false) state=snooze', 'onHome mode=free anchor=null state=leave']);
  });
});

describe('arriveFrom', () => {
  it.each([
    ['left', 24],
    ['right', 1176],
  ] as const)('"%s" during a grab: in at that edge, then a fresh approach and grab', (side, x) => {
    const { brain, log } = grabbed();
    run(brain, 70);
    log.length = 0;
    brain.arriveFrom(side);
    expect(brain.pet).toMatchObject({ x, y: 798, plat: 0, jump: null, state: 'approach' });
    until(brain, () => brain.pet.state === 'grab');
    expect(brain.grabT).toBe(0);
    expect(log).toEqual(['onGrab(true) anchor=700,400']);
    brain.update(DT);
    expect(brain.pet.level).toBe(1);
  });

  it('during a regrab leap or the approach: starts the approach again from the edge', () => {
    for (const state of ['regrab', 'approach'] as const) {
      const { brain } = grabbed();
      if (state === 'regrab') {
        brain.pointer = { x: 300, y: 300 };
        brain.update(DT);
      } else {
        brain.remind();
        brain.setState('approach');
      }
      brain.arriveFrom('left');
      expect(brain.pet).toMatchObject({ state: 'approach', x: 24, jump: null });
      expect(brain.pet.nav).not.toBeNull();
    }
  });

  it.each([
    ['resting on the pointer', 'rest'],
    ['snoozing', 'snooze'],
  ] as const)('while %s only moves the pet to the edge of the floor', (_, state) => {
    const { brain, log } = grabbed();
    if (state === 'rest') brain.release('away');
    else brain.snooze();
    log.length = 0;
    brain.arriveFrom('right');
    expect(brain.pet).toMatchObject({ state, x: 1176, y: 798, plat: 0, nav: null, jump: null });
    expect(log).toEqual([]);
  });

  it('in free mode only moves the pet', () => {
    const { brain } = setup();
    brain.arriveFrom('left');
    expect(brain.pet).toMatchObject({ state: 'sleep', x: 24, y: 798 });
    expect(brain.mode).toBe('free');
  });

  it.each([
    ['in the drop after a pat', (b: PetBrain) => {
      b.release('key');
      until(b, () => b.pet.jump !== null, 2);
      b.update(DT);
    }],
    ['as the user is back from a rest, before the drop starts', (b: PetBrain) => {
      b.release('away');
      b.userBack();
    }],
    ['in the drop of a reminder called off', (b: PetBrain) => {
      b.standDown();
      run(b, 0.25);
    }],
  ])('on the way home (%s): the pet is home where it comes in', (_, leave) => {
    const { brain, log } = grabbed();
    leave(brain);
    expect(brain.pet).toMatchObject({ state: 'leave', plat: -1 });
    expect(brain.mode).toBe('remind');
    log.length = 0;
    brain.arriveFrom('left');
    expect(log).toEqual(['onHome mode=free anchor=null state=leave']);
    expect(brain.pet).toMatchObject({ state: 'tosleep', x: 24, y: 798, plat: 0 });
    until(brain, () => brain.pet.state === 'sleep');
    expect(brain.pet).toMatchObject({ pose: 'sleep', y: 798, plat: 0 });
    // The next reminder runs as usual.
    brain.remind();
    expect(brain.mode).toBe('remind');
    until(brain, () => brain.pet.state === 'grab');
    expect(log.at(-1)).toMatch(/^onGrab\(true\)/);
  });

  it.each([
    ['on its way to sleep', 'sleep', 'sleep', 'sleep'],
    ['on a walk', 'walk', 'pause', 'sit'],
    ['in a dash', 'zoom', 'pause', 'sit'],
  ] as const)('in free mode, %s: the walk ends where the pet comes in', (_, behaviour, state, pose) => {
    const { brain } = setup({ x: 600 });
    brain.begin(behaviour);
    run(brain, 0.25);
    expect(brain.pet.nav).not.toBeNull();
    brain.arriveFrom('right');
    expect(brain.pet).toMatchObject({ state, pose, x: 1176, y: 798, plat: 0, nav: null, jump: null });
    // It goes on choosing what to do.
    until(brain, () => brain.pet.state !== state, 130);
  });

  it('in free mode, just after a reminder called off in its leap: the pet naps where it comes in', () => {
    const { brain } = setup();
    brain.pointer = { x: 700, y: 400 };
    brain.remind();
    until(brain, () => brain.pet.jump !== null);
    brain.update(DT);
    brain.standDown();
    expect(brain.pet).toMatchObject({ state: 'tosleep', jump: { after: null } });
    brain.arriveFrom('right');
    expect(brain.pet).toMatchObject({ state: 'sleep', pose: 'sleep', x: 1176, y: 798, plat: 0, nav: null, jump: null });
  });

  it('in free mode, in a fall: the pet lands where it comes in and sits', () => {
    const { brain } = setup();
    brain.pickUp();
    brain.dragTo(500, 300);
    brain.drop();
    run(brain, 0.125);
    brain.arriveFrom('left');
    expect(brain.pet).toMatchObject({ state: 'pause', pose: 'sit', dur: 1.5, x: 24, y: 798, plat: 0 });
  });
});

describe('seeded runs with display changes and rests at any moment', () => {
  it.each([1, 2, 3, 4, 5, 6, 7, 8])('seed %s: a pet on its way always has a way, and one on a ledge stands on it', (seed) => {
    const { brain } = setup();
    const random = seededRandom(seed);
    const moving = new Set(['tosleep', 'walk', 'zoom', 'approach', 'leave']);
    let homes = 0;
    brain.hooks.onHome = () => { homes += 1; };
    brain.pointer = { x: 700, y: 400 };
    for (let i = 0; i < 64 * 600; i++) {
      const r = random();
      const p = brain.pet;
      const holding = p.state === 'grab' || (p.state === 'approach' && p.jump !== null);
      if (r < 0.002) brain.arriveFrom(random() < 0.5 ? 'left' : 'right');
      else if (r < 0.003 && (brain.mode === 'free' || p.state === 'snooze')) brain.remind();
      else if (r < 0.0035) brain.standDown();
      else if (r < 0.004) brain.snooze();
      // The card may be up through a fresh approach after a display change.
      else if (r < 0.007 && holding) brain.release(random() < 0.5 ? 'key' : 'away');
      else if (r < 0.01 && p.state === 'rest') brain.userBack();
      brain.update(DT);
      const where = `frame ${i}: ${brain.mode}/${p.state}`;
      if (moving.has(p.state) && !p.nav && !p.jump) throw new Error(`${where} with no walk or jump`);
      if (p.plat >= 0 && !p.jump && p.y !== brain.P[p.plat].y) throw new Error(`${where} at y ${p.y} off its ledge`);
    }
    expect(homes).toBeGreaterThan(0);
  });
});
