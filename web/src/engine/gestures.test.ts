// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest';
import { PetBrain, type PetState } from './brain';
import { attachDismissGestures, HOLD_MS, MISS_REMOVE_MS, type GestureOptions } from './gestures';
import { SteppedClock, seededRandom } from './testing';

// The engine's own code never reaches for the global document; a test may.
const doc = window.document;

/** A real brain whose pet holds the pointer with its feet at (500, 600), scale 1.35. */
function setup(state: PetState = 'grab', options: GestureOptions = {}) {
  doc.body.innerHTML =
    '<div id="card"><div id="bag"></div><button id="hold"><div id="fill"></div></button></div>';
  const el = (id: string): HTMLElement => doc.getElementById(id)!;
  const rested: string[] = [];
  const brain = new PetBrain({ onRested: (r) => rested.push(r) }, { random: seededRandom(1) });
  brain.mode = 'remind';
  brain.setState(state);
  Object.assign(brain.pet, { x: 500, y: 600, scale: 1.35, plat: -1 });
  const clock = new SteppedClock();
  const ticks: number[] = [];
  const gestures = attachDismissGestures(
    brain,
    { card: el('card'), bag: el('bag'), hold: el('hold'), fill: el('fill') },
    { clock, onTick: () => ticks.push(clock.nowMs()), ...options },
  );
  return { brain, rested, clock, ticks, gestures, el };
}

function pointer(target: EventTarget, type: string, x = 0, y = 0): boolean {
  return target.dispatchEvent(new PointerEvent(type, { clientX: x, clientY: y, bubbles: true, cancelable: true }));
}

/** The bar's inline style: filling (one transition to full) or empty. */
const FILLING = { transform: 'scaleX(1)', transition: 'transform 2000ms linear' };
const EMPTIED = { transform: 'scaleX(0)', transition: 'none' };
const bar = (fill: HTMLElement) => ({ transform: fill.style.transform, transition: fill.style.transition });

const kibbles = (): Element[] => [...doc.querySelectorAll('.kibble')];

afterEach(() => {
  doc.body.innerHTML = '';
});

describe('kibble drag', () => {
  it('a press on the bag starts a drag with one kibble that follows the pointer anywhere', () => {
    const { gestures, el } = setup();
    expect(pointer(el('bag'), 'pointerdown', 40, 50)).toBe(false); // default prevented
    expect(gestures.feeding).toBe(true);
    expect(kibbles()).toHaveLength(1);
    const k = kibbles()[0] as HTMLElement;
    expect(k.parentElement).toBe(doc.body);
    expect([k.style.left, k.style.top]).toEqual(['40px', '50px']);
    pointer(doc.body, 'pointermove', 300, 310);
    expect([k.style.left, k.style.top]).toEqual(['300px', '310px']);
    pointer(window, 'pointermove', 320, 330);
    expect([k.style.left, k.style.top]).toEqual(['320px', '330px']);
  });

  it('dropped on the mouth: the kibble goes at once and the pet eats', () => {
    const { brain, rested, gestures, el } = setup();
    pointer(el('bag'), 'pointerdown', 40, 50);
    pointer(doc.body, 'pointerup', 500, 573);
    expect(gestures.feeding).toBe(false);
    expect(kibbles()).toHaveLength(0);
    expect(rested).toEqual(['feed']);
    expect(brain.pet.state).toBe('eat');
    // The drag is over: later releases and moves reach nothing.
    pointer(doc.body, 'pointerup', 500, 573);
    expect(rested).toEqual(['feed']);
  });

  it('a miss fades out and is removed 420 ms later', () => {
    const { rested, clock, gestures, el } = setup();
    pointer(el('bag'), 'pointerdown', 40, 50);
    pointer(doc.body, 'pointerup', 100, 100);
    expect(gestures.feeding).toBe(false);
    expect(rested).toEqual([]);
    const [k] = kibbles();
    expect(k.classList.contains('miss')).toBe(true);
    clock.frame(419);
    expect(k.isConnected).toBe(true);
    clock.frame(1);
    expect(k.isConnected).toBe(false);
    pointer(doc.body, 'pointermove', 200, 200);
    expect(kibbles()).toHaveLength(0);
  });

  it.each([
    ['a hit', 500, 573, ['feed']],
    ['a miss', 900, 100, []],
  ])('a cancel is tested like a release: %s', (_, x, y, expected) => {
    const { rested, gestures, el } = setup();
    pointer(el('bag'), 'pointerdown', 40, 50);
    pointer(doc.body, 'pointercancel', x, y);
    expect(gestures.feeding).toBe(false);
    expect(rested).toEqual(expected);
  });

  it.each([
    // drop point; the feeding point is (500, 573), the radius 81 at scale 1.35
    ['on the feeding point', 500, 573, true],
    ['at the feet', 500, 600, true],
    ['just inside the radius', 580.99, 573, true],
    ['exactly on the radius', 581, 573, false],
    ['exactly on the radius, above', 500, 492, false],
    ['outside the radius', 560, 630, false],
  ])('a drop %s hits: %s', (_, x, y, hit) => {
    const { rested, el } = setup();
    pointer(el('bag'), 'pointerdown', 0, 0);
    pointer(doc.body, 'pointerup', x, y);
    expect(rested).toEqual(hit ? ['feed'] : []);
  });

  it.each([
    ['grab', true], ['regrab', true],
    ['approach', false], ['rest', false], ['eat', false], ['snooze', false], ['pat', false],
  ] as const)('a drop on the mouth of a pet in "%s" hits: %s', (state, hit) => {
    const { rested, el } = setup(state);
    pointer(el('bag'), 'pointerdown', 0, 0);
    pointer(doc.body, 'pointerup', 500, 573);
    expect(rested).toEqual(hit ? ['feed'] : []);
    expect(kibbles()).toHaveLength(hit ? 0 : 1);
  });

  it('adds the origin to the drop point (the floating page\'s window position)', () => {
    const hitWithOrigin = setup('grab', { origin: () => ({ x: 300, y: 200 }) });
    pointer(hitWithOrigin.el('bag'), 'pointerdown', 0, 0);
    pointer(doc.body, 'pointerup', 200, 373);
    expect(hitWithOrigin.rested).toEqual(['feed']);

    const without = setup('grab');
    pointer(without.el('bag'), 'pointerdown', 0, 0);
    pointer(doc.body, 'pointerup', 200, 373);
    expect(without.rested).toEqual([]);
  });

  it('a second press during a drag makes no second kibble', () => {
    const { el } = setup();
    pointer(el('bag'), 'pointerdown', 0, 0);
    pointer(el('bag'), 'pointerdown', 5, 5);
    expect(kibbles()).toHaveLength(1);
  });
});

describe('hold to rest', () => {
  it('fills over 2000 ms, ticking every frame, and rests the pet once at 100 %', () => {
    const { brain, rested, clock, ticks, gestures, el } = setup();
    const fill = el('fill');
    expect(pointer(el('hold'), 'pointerdown')).toBe(false); // default prevented
    expect(gestures.holding).toBe(true);
    expect(bar(fill)).toEqual(FILLING);
    expect(ticks).toEqual([0]);
    // The frames never touch the card's style: the one transition fills the bar.
    const style = fill.style.cssText;
    for (let i = 0; i < 3; i++) clock.frame(500);
    expect(fill.style.cssText).toBe(style);
    expect(rested).toEqual([]);
    clock.frame(499);
    expect(gestures.holding).toBe(true);
    clock.frame(1);
    expect(rested).toEqual(['key']);
    expect(brain.pet.state).toBe('pat');
    expect(gestures.holding).toBe(false);
    expect(bar(fill)).toEqual(EMPTIED);
    expect(ticks).toEqual([0, 500, 1000, 1500, 1999, 2000]);
    expect(clock.pendingFrames).toBe(0);
    clock.frame(500);
    expect(rested).toEqual(['key']);
  });

  it('starting again while a hold runs does not restart its clock', () => {
    const { rested, clock, gestures } = setup();
    gestures.startHold();
    clock.frame(1200);
    gestures.startHold(); // e.g. a key repeat
    expect(clock.pendingFrames).toBe(1);
    clock.frame(800);
    expect(rested).toEqual(['key']);
  });

  it('does not start while the card is hidden', () => {
    const { clock, ticks, gestures, el } = setup();
    el('card').hidden = true;
    pointer(el('hold'), 'pointerdown');
    expect(gestures.holding).toBe(false);
    expect(ticks).toEqual([]);
    expect(clock.pendingFrames).toBe(0);
  });

  it.each(['pointerup', 'pointerleave', 'pointercancel'])('%s before 2000 ms empties the bar without a rest', (type) => {
    const { rested, clock, gestures, el } = setup();
    pointer(el('hold'), 'pointerdown');
    clock.frame(1500);
    expect(bar(el('fill'))).toEqual(FILLING);
    el('hold').dispatchEvent(new PointerEvent(type));
    expect(gestures.holding).toBe(false);
    expect(bar(el('fill'))).toEqual(EMPTIED);
    expect(clock.pendingFrames).toBe(0);
    clock.frame(1000);
    expect(rested).toEqual([]);
  });

  it('the page drives it from the keyboard: stopHold() leaves the pet, stopHold(true) rests it', () => {
    const { rested, clock, gestures } = setup();
    gestures.startHold();
    clock.frame(1000);
    gestures.stopHold();
    expect(rested).toEqual([]);
    gestures.startHold();
    clock.frame(1999);
    expect(rested).toEqual([]);
    gestures.stopHold(true);
    expect(rested).toEqual(['key']);
    expect(gestures.holding).toBe(false);
  });

  it('a fresh hold after a stop starts from zero', () => {
    const { rested, clock, gestures, el } = setup();
    gestures.startHold();
    clock.frame(1500);
    gestures.stopHold();
    gestures.startHold();
    expect(bar(el('fill'))).toEqual(FILLING);
    clock.frame(1500);
    expect(rested).toEqual([]);
    clock.frame(500);
    expect(rested).toEqual(['key']);
  });

  it('suppresses the context menu on the button', () => {
    const { el } = setup();
    expect(el('hold').dispatchEvent(new MouseEvent('contextmenu', { cancelable: true }))).toBe(false);
  });

  it('runs on the page clock when none is handed in', () => {
    const { gestures, el } = setup('grab', { clock: undefined });
    gestures.startHold();
    expect(gestures.holding).toBe(true);
    expect(bar(el('fill'))).toEqual(FILLING);
    gestures.stopHold();
    expect(bar(el('fill'))).toEqual(EMPTIED);
  });
});

describe('a relay instead of a brain on the page', () => {
  /** The gestures wired to a relay whose drop answers with `verdict`, counting changes. */
  function relaySetup(verdict: (x: number, y: number) => boolean | Promise<boolean>) {
    doc.body.innerHTML =
      '<div id="card"><div id="bag"></div><button id="hold"><div id="fill"></div></button></div>';
    const el = (id: string): HTMLElement => doc.getElementById(id)!;
    const drops: Array<[number, number]> = [];
    let held = 0;
    let changes = 0;
    const clock = new SteppedClock();
    const gestures = attachDismissGestures(
      {
        drop: (x, y) => {
          drops.push([x, y]);
          return verdict(x, y);
        },
        held: () => held++,
      },
      { card: el('card'), bag: el('bag'), hold: el('hold'), fill: el('fill') },
      { clock, origin: () => ({ x: 7, y: 3 }), onChange: () => changes++ },
    );
    return { el, drops, clock, gestures, held: () => held, changes: () => changes };
  }

  /** Lets the page's pending promise reactions run. */
  const settled = () => new Promise((resolve) => setTimeout(resolve, 0));

  it.each([
    ['an answer at once: hit', () => true, 0],
    ['an answer at once: miss', () => false, 1],
    ['a later answer: hit', () => Promise.resolve(true), 0],
    ['a later answer: miss', () => Promise.resolve(false), 1],
    ['a failed answer', () => Promise.reject(new Error('gone')), 1],
  ])('%s', async (_, verdict, left) => {
    const { el, drops, clock } = relaySetup(verdict);
    pointer(el('bag'), 'pointerdown', 10, 10);
    pointer(doc.body, 'pointerup', 200, 300);
    await settled();
    expect(drops).toEqual([[207, 303]]);
    expect(kibbles()).toHaveLength(left);
    if (left) expect(kibbles()[0].classList.contains('miss')).toBe(true);
    clock.frame(MISS_REMOVE_MS);
    expect(kibbles()).toHaveLength(0);
  });

  it('leaves the kibble where it was let go until the answer comes', async () => {
    let answer: (hit: boolean) => void = () => {};
    const { el, gestures } = relaySetup(() => new Promise((resolve) => (answer = resolve)));
    pointer(el('bag'), 'pointerdown', 10, 10);
    pointer(doc.body, 'pointerup', 200, 300);
    expect(gestures.feeding).toBe(false);
    pointer(doc.body, 'pointermove', 400, 400);
    const [k] = kibbles() as HTMLElement[];
    expect([k.style.left, k.style.top, k.className]).toEqual(['200px', '300px', 'kibble']);
    answer(true);
    await settled();
    expect(kibbles()).toHaveLength(0);
  });

  it('hands over a completed hold, not one stopped early', () => {
    const { clock, gestures, held } = relaySetup(() => false);
    gestures.startHold();
    clock.frame(1500);
    gestures.stopHold();
    expect(held()).toBe(0);
    gestures.startHold();
    clock.frame(HOLD_MS);
    expect(held()).toBe(1);
  });

  it('tells of every change the page shows: a kibble\'s coming, moves, miss and going, a hold\'s start and end', () => {
    const { el, clock, gestures, changes } = relaySetup(() => false);
    pointer(el('bag'), 'pointerdown', 10, 10);
    expect(changes()).toBe(1);
    pointer(doc.body, 'pointermove', 20, 20);
    pointer(doc.body, 'pointermove', 30, 30);
    expect(changes()).toBe(3);
    pointer(doc.body, 'pointerup', 30, 30);
    expect(changes()).toBe(4);
    clock.frame(MISS_REMOVE_MS);
    expect(changes()).toBe(5);
    gestures.startHold();
    expect(changes()).toBe(6);
    gestures.stopHold();
    // A stop with no hold running changes nothing.
    gestures.stopHold();
    expect(changes()).toBe(7);
  });
});
