// The pet's whole behaviour as a plain simulation: position, facing, state and pose.
// It draws nothing and makes no sound; it tells the page through hooks. Randomness and
// the hour of day come in through the constructor, so every run can be replayed.

import type { Seconds } from './timer';
import {
  speciesProfiles,
  type Behaviour, type BehaviourWeights, type PawGeometry, type Species, type SpeciesProfile,
} from './species';

export type BrainMode = 'free' | 'remind';
export type Liveliness = 'calm' | 'normal' | 'lively';
export type ReleaseReason = 'feed' | 'key' | 'away';

export type Pose =
  | 'walk' | 'run' | 'stand' | 'sit' | 'paw' | 'loaf' | 'sleep' | 'belly' | 'eat' | 'groom' | 'jump' | 'held';

export type FreeState =
  | 'sleep' | 'tosleep' | 'idle' | 'groom' | 'walk' | 'zoom' | 'pause' | 'play' | 'happy' | 'held' | 'fall';
export type RemindState =
  | 'approach' | 'grab' | 'regrab' | 'eat' | 'lick' | 'pat' | 'rest' | 'leave' | 'snooze';
export type PetState = FreeState | RemindState;

export type Eyes = null | 'happy' | 'half' | 'closed';

/** A point in page CSS pixels, y downward. */
export interface Point {
  x: number;
  y: number;
}

/** A ledge the pet can stand on; index 0 of the brain's `P` is the floor. */
export interface Ledge {
  x1: number;
  x2: number;
  y: number;
}

/** A walk under way. `plat` −1 is a point in the air at `y` (the floor's y when absent). */
export interface NavGoal {
  x: number;
  plat: number;
  /** CSS px per second; above 120 the pet runs. */
  speed: number;
  done?: (() => void) | null;
  y?: number;
}

/** A jump under way: `t` runs from 0 at take-off to 1 at landing. */
export interface JumpArc {
  x0: number;
  y0: number;
  x1: number;
  y1: number;
  plat: number;
  t: number;
  dur: Seconds;
  /** Arc height, px above the straight line at half time. */
  h: number;
  after: NavGoal | null;
}

export interface Pet {
  x: number;
  y: number;
  plat: number;
  dir: 1 | -1;
  scale: number;
  pose: Pose;
  /** Gait phase, radians. */
  phase: number;
  seed: number;
  state: PetState;
  t: Seconds;
  dur: Seconds;
  nav: NavGoal | null;
  jump: JumpArc | null;
  bubble: string | null;
  bubbleT: Seconds;
  talk: Seconds;
  level: 0 | 1 | 2 | 3;
  energy: number;
  food: number;
  curious: number;
  bowl: boolean;
  kibble: number;
  eyes: Eyes;
  tilt: number;
  vyHint: number;
}

export interface BrainHooks {
  /** true: the pet has just taken hold of the pointer (`anchor` set); false: it lets go. */
  onGrab?: (holding: boolean) => void;
  onVoice?: () => void;
  onRested?: (reason: ReleaseReason) => void;
  onHome?: () => void;
}

export interface BrainOptions {
  /** Uniform random numbers in [0, 1). */
  random?: () => number;
  /** The local hour of day, 0 to 23. */
  localHour?: () => number;
}

/** How long a hold lasts before each escalation level. */
export const LEVEL_2_SECS: Seconds = 60;
export const LEVEL_3_SECS: Seconds = 120;
/** Between two calls of a pet that is being ignored. */
export const CALL_EVERY_SECS: Seconds = 12;
/** The pointer may wander this far from the paw before the pet leaps after it. */
export const REGRAB_PX = 26;
export const REGRAB_LEAP_SECS: Seconds = 0.32;
/** A "rest" lasts until the user is back. */
const FOREVER_SECS: Seconds = 1e9;
/** Walk orders faster than this show the running pose. */
const RUN_ABOVE_PX_PER_SEC = 120;

export const clamp = (v: number, lo: number, hi: number): number => Math.max(lo, Math.min(hi, v));
export const facing = (d: number): 1 | -1 => (d >= 0 ? 1 : -1);

/** Escalation level for a time spent holding the pointer. */
export function grabLevel(seconds: Seconds): 1 | 2 | 3 {
  if (seconds < LEVEL_2_SECS) return 1;
  if (seconds < LEVEL_3_SECS) return 2;
  return 3;
}

const isDawnOrDusk = (hour: number): boolean => (hour >= 5 && hour <= 7) || (hour >= 17 && hour <= 19);
const isNight = (hour: number): boolean => hour >= 22 || hour <= 5;

/** The weights of the free-time behaviours for this pet, now. */
export function behaviourWeights(
  species: Species,
  pet: Pick<Pet, 'energy' | 'curious'>,
  liveliness: Liveliness,
  hour: number,
  pointerPresent: boolean,
): BehaviourWeights {
  const w: BehaviourWeights = { ...profileOf(species).weights };
  w.sleep *= 1.5 - pet.energy;
  w.zoom *= 0.3 + 1.4 * pet.energy;
  w.play *= 0.4 + 1.4 * pet.curious;
  w.walk *= 0.6 + pet.curious;
  if (liveliness === 'calm') {
    w.sleep *= 1.4; w.zoom *= 0.5; w.walk *= 0.7; w.play *= 0.7;
  } else if (liveliness === 'lively') {
    w.sleep *= 0.7; w.zoom *= 1.6; w.walk *= 1.3; w.play *= 1.4;
  }
  if (species === 'cat' && isDawnOrDusk(hour)) w.zoom *= 2.2;
  if (species === 'dog' && isNight(hour)) {
    w.sleep *= 1.6; w.zoom *= 0.5;
  }
  if (!pointerPresent) w.play = 0;
  return w;
}

/** Picks a key with probability proportional to its weight, walking keys in order. */
export function weightedPick<K extends string>(weights: Readonly<Record<K, number>>, r: number = Math.random()): K {
  const keys = Object.keys(weights) as K[];
  let total = 0;
  for (const k of keys) total += weights[k];
  let rest = r * total;
  for (const k of keys) {
    rest -= weights[k];
    if (rest <= 0) return k;
  }
  return keys[keys.length - 1];
}

/** A fresh pet record, as a new brain has it. */
export function createPet(random: () => number = Math.random): Pet {
  return {
    x: 120, y: 600, plat: 0, dir: 1, scale: 1.35, pose: 'sleep', phase: 0,
    seed: random() * 10,
    state: 'sleep', t: 0, dur: 8, nav: null, jump: null,
    bubble: null, bubbleT: 0, talk: 0, level: 0,
    energy: 0.5, food: 0.6, curious: 0.5,
    bowl: false, kibble: 0, eyes: null, tilt: 0, vyHint: 0,
  };
}

function profileOf(species: Species): SpeciesProfile {
  // A value outside the two species (an unnormalised record) shows the cat rather than crash.
  return speciesProfiles[species] ?? speciesProfiles.cat;
}

const SLEEPY_STATES: ReadonlySet<PetState> = new Set(['sleep', 'rest']);
const MOVING_STATES: ReadonlySet<PetState> = new Set(['walk', 'zoom', 'approach', 'leave', 'play']);
const RECHOOSE_WITHOUT_DUR: ReadonlySet<PetState> = new Set(['sleep', 'pause', 'fall', 'happy']);

export class PetBrain {
  hooks: BrainHooks;
  W = 800;
  H = 600;
  P: Ledge[] = [{ x1: 0, x2: 800, y: 600 }];
  mode: BrainMode = 'free';
  pointer: { x: number | null; y: number | null } = { x: null, y: null };
  anchor: Point | null = null;
  grabT: Seconds = 0;
  maxY: number | null = null;
  species: Species = 'cat';
  liveliness: Liveliness = 'normal';
  voiceT: Seconds = 0;
  pet: Pet;

  private readonly random: () => number;
  private readonly localHour: () => number;

  constructor(hooks: BrainHooks = {}, options: BrainOptions = {}) {
    this.hooks = hooks;
    this.random = options.random ?? Math.random;
    this.localHour = options.localHour ?? (() => new Date().getHours());
    this.pet = createPet(this.random);
  }

  /** The profile of the current species. */
  get S(): SpeciesProfile {
    return profileOf(this.species);
  }

  get floorY(): number {
    return this.P[0].y;
  }

  /** Nothing on screen changes but slow idle animation: pages may slow their loops. */
  get resting(): boolean {
    const p = this.pet;
    return this.mode === 'free' && !p.jump && !p.nav && p.bubble === null
      && (p.state === 'sleep' || p.state === 'idle');
  }

  private uniform(a: number, b: number): number {
    return a + this.random() * (b - a);
  }

  // ---- geometry ------------------------------------------------------------------------

  resize(w: number, h: number, ledges?: Ledge[]): void {
    this.W = w;
    this.H = h;
    this.P = ledges && ledges.length > 0 ? ledges : [{ x1: 0, x2: w, y: h - 2 }];
    const p = this.pet;
    const ledge = p.plat >= 0 ? this.P[p.plat] : undefined;
    if (ledge) {
      p.y = ledge.y;
      p.x = clamp(p.x, ledge.x1 + 10, ledge.x2 - 10);
    } else {
      p.x = clamp(p.x, 20, w - 20);
      p.y = clamp(p.y, 40, this.floorY);
    }
  }

  /** Where a pointer-seeking pet should go. */
  target(): Point {
    const { x, y } = this.pointer;
    if (x === null || y === null) return { x: 0.6 * this.W, y: 0.55 * this.H };
    const lowest = Math.min(this.floorY, this.maxY ?? Infinity);
    return { x: clamp(x, 30, this.W - 30), y: clamp(y, 70 * this.pet.scale, lowest) };
  }

  /** The clickable box; it reaches a little below the feet. */
  hitBox(): { x: number; y: number; w: number; h: number } {
    const { x, y, scale: s } = this.pet;
    return { x: x - 34 * s, y: y - 60 * s, w: 68 * s, h: 66 * s };
  }

  hit(px: number, py: number): boolean {
    const b = this.hitBox();
    return px >= b.x && px <= b.x + b.w && py >= b.y && py <= b.y + b.h;
  }

  // ---- state, bubbles, movement --------------------------------------------------------

  say(text: string, secs: Seconds = 1.6): void {
    this.pet.bubble = text;
    this.pet.bubbleT = secs;
  }

  /** Switches state; cancels a walk and whatever a jump in flight was to do on landing. */
  setState(state: PetState, dur: Seconds = 0): void {
    const p = this.pet;
    if (p.jump) p.jump.after = null;
    p.state = state;
    p.t = 0;
    p.dur = dur;
    p.nav = null;
  }

  go(x: number, plat: number, speed: number, done?: (() => void) | null, y?: number): void {
    this.pet.nav = { x, plat, speed, done, y };
  }

  /** Starts a jump and returns it, so a caller can attach what follows the landing. */
  jumpTo(x: number, y: number, plat: number, dur?: Seconds): JumpArc {
    const p = this.pet;
    const distance = Math.hypot(x - p.x, y - p.y);
    const arc: JumpArc = {
      x0: p.x, y0: p.y, x1: x, y1: y, plat, t: 0,
      dur: dur ? dur : clamp(0.32 + distance / 1100, 0.3, 1),
      h: Math.max(28, p.y - y + 36),
      after: null,
    };
    p.jump = arc;
    p.dir = facing(x - p.x);
    return arc;
  }

  stepNav(dt: Seconds): boolean {
    const p = this.pet;
    const g = p.nav;
    if (!g) return false;
    const running = g.speed > RUN_ABOVE_PX_PER_SEC;
    const stepToward = (tx: number): boolean => {
      const d = tx - p.x;
      if (Math.abs(d) < 3) {
        p.x = tx;
        return true;
      }
      p.dir = facing(d);
      p.x += Math.sign(d) * Math.min(Math.abs(d), g.speed * dt);
      p.pose = running ? 'run' : 'walk';
      p.phase += dt * (running ? 16 : 8);
      return false;
    };

    const own = p.plat >= 0 ? this.P[p.plat] : undefined;
    if (g.plat >= 0 && g.plat === p.plat && own) {
      if (stepToward(clamp(g.x, own.x1 + 10, own.x2 - 10))) {
        p.nav = null;
        g.done?.();
      }
      return true;
    }

    if (own && !stepToward(clamp(g.x, own.x1 + 12, own.x2 - 12))) return true;
    let arc: JumpArc;
    if (g.plat === -1) {
      arc = this.jumpTo(g.x, g.y ?? this.floorY, -1);
    } else {
      const to = this.P[g.plat] ?? this.P[0];
      arc = this.jumpTo(clamp(g.x, to.x1 + 10, to.x2 - 10), to.y, g.plat);
    }
    arc.after = g;
    p.nav = null;
    return true;
  }

  stepJump(dt: Seconds): boolean {
    const p = this.pet;
    const a = p.jump;
    if (!a) return false;
    a.t += dt / a.dur;
    const l = Math.min(1, a.t);
    p.x = a.x0 + (a.x1 - a.x0) * l;
    p.y = a.y0 + (a.y1 - a.y0) * l - 4 * a.h * l * (1 - l);
    p.vyHint = (l < 0.5 ? 1 : -1) * 0.35 * (a.x1 < a.x0 ? -1 : 1);
    p.pose = 'jump';
    if (l >= 1) {
      // Land exactly on the end point, free of rounding in the interpolation.
      p.x = a.x1;
      p.y = a.y1;
      p.plat = a.plat;
      p.jump = null;
      p.pose = 'stand';
      const after = a.after;
      if (after && after.done) {
        if (after.plat === a.plat || after.plat === -1) after.done();
        else p.nav = after;
      }
    }
    return true;
  }

  // ---- free time -----------------------------------------------------------------------

  chooseNext(): void {
    const weights = behaviourWeights(
      this.species, this.pet, this.liveliness, this.localHour(), this.pointer.x !== null);
    this.begin(weightedPick(weights, this.random()));
  }

  begin(name: Behaviour): void {
    const p = this.pet;
    const F = this.P[0];
    const { walk, run } = this.S;
    switch (name) {
      case 'sleep': {
        const spot = this.random() < 0.5
          ? this.uniform(F.x1 + 40, F.x1 + 0.3 * F.x2)
          : this.uniform(0.7 * F.x2, F.x2 - 40);
        this.setState('tosleep');
        this.go(spot, 0, walk, () => {
          this.setState('sleep', this.uniform(40, 120));
          p.pose = 'sleep';
        });
        return;
      }
      case 'idle':
        this.setState('idle', this.uniform(8, 20));
        p.pose = this.species === 'cat' && this.random() < 0.4 ? 'sit' : 'loaf';
        return;
      case 'groom':
        this.setState('groom', this.uniform(10, 30));
        p.pose = 'groom';
        return;
      case 'walk': {
        const span = Math.min(F.x2 - F.x1, 600);
        const to = clamp(p.x + this.uniform(-span, span), F.x1 + 30, F.x2 - 30);
        this.setState('walk');
        this.go(to, 0, walk, () => {
          this.setState('pause', this.uniform(2, 5));
          p.pose = 'sit';
        });
        return;
      }
      case 'zoom': {
        const to = p.x < (F.x1 + F.x2) / 2
          ? this.uniform(0.6 * F.x2, F.x2 - 30)
          : this.uniform(F.x1 + 30, 0.4 * F.x2);
        this.setState('zoom');
        this.go(to, 0, run, () => {
          this.setState('pause', 1.6);
          p.pose = 'sit';
        });
        return;
      }
      default:
        this.setState('play', this.uniform(7, 12));
    }
  }

  // ---- the user's hand -----------------------------------------------------------------

  pat(): void {
    const p = this.pet;
    if (this.mode === 'remind' || p.jump || p.state === 'held') return;
    if (this.species === 'cat') {
      this.say(p.state === 'sleep' ? '…' : '呼嚕', 1.2);
      return;
    }
    this.say('♥', 1.2);
    if (p.state !== 'sleep') {
      this.setState('happy', 1.6);
      p.pose = 'sit';
      p.eyes = 'happy';
    }
  }

  pickUp(): boolean {
    if (this.mode === 'remind') return false;
    const p = this.pet;
    const cat = this.species === 'cat';
    p.jump = null;
    this.setState('held');
    p.pose = 'held';
    p.plat = -1;
    p.eyes = cat ? 'half' : 'happy';
    this.say(cat ? '喵…？' : '♥', 1.2);
    return true;
  }

  /** The hand holds the pet 30 × scale above its feet. */
  dragTo(px: number, py: number): void {
    const p = this.pet;
    if (p.state !== 'held') return;
    if (px !== p.x) p.dir = facing(px - p.x);
    p.x = clamp(px, 20, this.W - 20);
    p.y = clamp(py + 30 * p.scale, 40, this.floorY);
  }

  drop(): void {
    const p = this.pet;
    if (p.state !== 'held') return;
    p.eyes = null;
    this.setState('fall');
    const floorY = this.floorY;
    p.jump = {
      x0: p.x, y0: p.y, x1: p.x, y1: floorY, plat: 0, t: 0, h: 0,
      dur: clamp(Math.sqrt(Math.max(0, floorY - p.y)) / 30, 0.15, 0.7),
      after: {
        x: p.x, plat: 0, speed: 0,
        done: () => {
          this.setState('pause', 1.5);
          p.pose = 'sit';
        },
      },
    };
  }

  // ---- one frame -----------------------------------------------------------------------

  /** One frame of simulation; callers cap dt at 0.15 s. */
  update(dt: Seconds): void {
    const p = this.pet;
    p.t += dt;
    if (p.bubbleT > 0) {
      p.bubbleT -= dt;
      if (p.bubbleT <= 0) p.bubble = null;
    }
    if (p.talk > 0) p.talk -= dt;
    this.stepNeeds(dt);

    if (p.state === 'held') return;
    if (this.stepJump(dt)) return;
    if (this.stepNav(dt)) return;

    if (this.mode === 'free') this.stepFree(dt);
    else this.stepRemind(dt);
  }

  private stepNeeds(dt: Seconds): void {
    const p = this.pet;
    const energyRate = SLEEPY_STATES.has(p.state) ? 0.004 : MOVING_STATES.has(p.state) ? -0.006 : -0.0008;
    const curiousRate = p.state === 'play' ? -0.02 : p.state === 'sleep' ? 0.001 : 0.003;
    p.energy = clamp(p.energy + energyRate * dt, 0, 1);
    p.food = clamp(p.food + (-0.0004 + (p.state === 'eat' ? 0.12 : 0)) * dt, 0, 1);
    p.curious = clamp(p.curious + curiousRate * dt, 0, 1);
  }

  private stepFree(dt: Seconds): void {
    const p = this.pet;
    if (p.state === 'play') {
      // Chase along the floor to a point just short of the pointer, on the pet's side.
      const a = this.target();
      const F = this.P[0];
      const goal = clamp(a.x - 34 * p.scale * facing(a.x - p.x), F.x1 + 10, F.x2 - 10);
      const d = goal - p.x;
      if (Math.abs(d) > 14) {
        p.dir = facing(d);
        p.x += Math.sign(d) * Math.min(Math.abs(d), 0.6 * this.S.run * dt);
        p.pose = 'run';
        p.phase += 16 * dt;
      } else {
        p.pose = 'sit';
        p.dir = facing(a.x - p.x);
        if (this.species === 'dog' && this.random() < 0.3 * dt) this.say('汪', 0.6);
      }
    }
    if (p.state === 'happy' && p.t > p.dur) p.eyes = null;
    if (p.dur !== 0 && p.t > p.dur && !p.nav) {
      this.chooseNext();
    } else if (p.dur === 0 && !p.nav && RECHOOSE_WITHOUT_DUR.has(p.state)) {
      this.chooseNext();
    }
  }

  // ---- reminders -----------------------------------------------------------------------

  private paw(): PawGeometry {
    return this.S.paw;
  }

  /** Starts fetching the user; from "snooze" it starts a fresh chase. */
  remind(): void {
    if (this.mode === 'remind' && this.pet.state !== 'snooze') return;
    if (this.pet.state === 'held') this.drop();
    const p = this.pet;
    this.mode = 'remind';
    p.level = 0;
    p.bowl = false;
    p.eyes = null;
    this.say('！', 1.2);
    this.hooks.onVoice?.();
    this.approach();
  }

  /** Runs along the floor and leaps so that the paw lands on the pointer. */
  approach(): void {
    const p = this.pet;
    const s = this.target();
    this.setState('approach');
    const side = facing(s.x - p.x);
    const { reach, lift } = this.paw();
    this.go(s.x - reach * side * p.scale, -1, this.S.run, () => this.grab(), s.y + lift * p.scale);
  }

  grab(again = false): void {
    const p = this.pet;
    const oldGrabT = this.grabT;
    this.setState('grab');
    this.grabT = again ? oldGrabT : 0;
    p.pose = 'paw';
    if (this.pointer.x !== null) p.dir = facing(this.pointer.x - p.x);
    const { reach, lift } = this.paw();
    this.anchor = { x: p.x + reach * p.dir * p.scale, y: p.y - lift * p.scale };
    if (!again) this.hooks.onGrab?.(true);
  }

  private stepRemind(dt: Seconds): void {
    const p = this.pet;
    switch (p.state) {
      case 'grab': {
        this.grabT += dt;
        p.level = grabLevel(this.grabT);
        p.pose = p.level === 3 ? 'belly' : 'paw';
        this.voiceT -= dt;
        if (p.level >= 2 && this.voiceT <= 0) {
          this.voiceT = CALL_EVERY_SECS;
          this.say(this.S.call, 1.1);
          p.talk = 0.5;
          this.hooks.onVoice?.();
        }
        const a = this.target();
        if (this.anchor && Math.hypot(a.x - this.anchor.x, a.y - this.anchor.y) > REGRAB_PX) {
          this.anchor = a;
          this.setState('regrab');
          const side = facing(a.x - p.x);
          const { reach, lift } = this.paw();
          const arc = this.jumpTo(a.x - reach * side * p.scale, a.y + lift * p.scale, -1, REGRAB_LEAP_SECS);
          arc.after = { x: a.x, plat: -1, speed: 0, done: () => this.grab(true) };
        }
        return;
      }
      case 'eat':
        p.kibble = Math.max(0, Math.ceil(8 * (1 - p.t / p.dur)));
        if (p.t > p.dur) {
          p.bowl = false;
          this.setState('lick', 1.4);
          p.pose = 'sit';
          p.eyes = 'happy';
          this.say('滿足～', 1.4);
        }
        return;
      case 'lick':
      case 'pat':
        if (p.t > p.dur) this.goHome();
        return;
      case 'snooze': {
        p.pose = 'sit';
        const px = this.pointer.x;
        if (px !== null && px !== p.x) p.dir = facing(px - p.x);
        return;
      }
      default:
        // "approach", "regrab" and "leave" move through walks and jumps; "rest" waits.
        return;
    }
  }

  /** The user rested: "feed", "key", or anything else as "away". */
  release(reason: ReleaseReason): void {
    if (this.mode !== 'remind') return;
    const p = this.pet;
    this.hooks.onGrab?.(false);
    // A leap that has taken off leaves the pet in the air, whatever ledge it left.
    if (p.jump && p.jump.t > 0) p.plat = -1;
    p.jump = null;
    p.nav = null;
    if (reason === 'feed') {
      this.setState('eat', 4);
      p.bowl = true;
      p.kibble = 8;
      p.pose = 'eat';
    } else if (reason === 'key') {
      this.setState('pat', 1.4);
      p.pose = 'sit';
      p.eyes = 'happy';
      this.say('♥', 1.4);
    } else {
      this.setState('rest', FOREVER_SECS);
      p.pose = 'sleep';
      this.say('呼嚕…', 2);
    }
    this.hooks.onRested?.(reason);
  }

  userBack(): void {
    if (this.pet.state !== 'rest') return;
    this.say('呵～', 1.2);
    this.goHome();
  }

  goHome(): void {
    const p = this.pet;
    p.eyes = null;
    p.bowl = false;
    this.setState('leave');
    const finish = (): void => {
      this.mode = 'free';
      this.anchor = null;
      this.hooks.onHome?.();
      this.begin('sleep');
    };
    if (p.plat < 0) this.go(clamp(p.x, 30, this.W - 30), 0, this.S.walk, finish);
    else finish();
  }

  /** Waits at the right end of the floor until the next `remind`. */
  snooze(): void {
    if (this.mode !== 'remind') return;
    this.hooks.onGrab?.(false);
    this.anchor = null;
    this.setState('snooze');
    this.go(this.W - 60 * this.pet.scale, 0, this.S.walk, () => {
      this.pet.pose = 'sit';
    });
  }

  /** Calls a running reminder off. */
  standDown(): void {
    if (this.mode !== 'remind') return;
    this.hooks.onGrab?.(false);
    this.anchor = null;
    this.goHome();
  }

  /** The page moved to the display the pointer went to; the pet comes in from `side`. */
  arriveFrom(side: 'left' | 'right'): void {
    const p = this.pet;
    // The walk or jump under way was aimed at the old page, but what it was to do on arrival
    // still ends the state: a drop home ends the reminder, a walk to a nap spot ends in a nap.
    // A walk beside a jump was ordered after the jump took off, so it is the one that counts.
    const order = p.nav ?? p.jump?.after;
    p.jump = null;
    p.nav = null;
    p.plat = 0;
    p.x = side === 'left' ? 24 : this.W - 24;
    p.y = this.floorY;
    if (this.mode === 'remind' && (p.state === 'grab' || p.state === 'regrab' || p.state === 'approach')) {
      this.approach();
    } else {
      order?.done?.();
    }
  }
}
