// The floating pet: the phone host shows this page in a small window above other apps. The
// pet lives in screen coordinates and the window travels with it; for the sheet, the window
// becomes a strip along the bottom of the screen. The countdown is the one the phone page
// keeps in local storage, and while the app's own screen is in front that page runs it.
import {
  attachDismissGestures,
  BreakTimer,
  drawPet,
  PetBrain,
  type DismissGestures,
} from '../engine';
import { tabbyNative, vibrateDevice } from '../platform/android';
import { homeDue, restoreDue, saveDue } from '../platform/due';
import {
  addRest,
  defaultSettings,
  dismissAllows,
  getSettings,
  onSettingsChanged,
  sizeScale,
  type Settings,
} from '../platform/platform';
import { FrameLoop } from './frames';

/** Milliseconds, for the page's timers and frame times. */
type Millis = number;

/** The screen and its system bars, in this page's pixels. */
interface ScreenMetrics {
  w: number;
  h: number;
  top: number;
  bottom: number;
}

/** A window rectangle in screen coordinates, this page's pixels. */
interface Rect {
  x: number;
  y: number;
  w: number;
  h: number;
}

const PET_WINDOW_PX = 180;
const SHEET_WINDOW_PX = 420;
/** The grabbing pet waits this far below the strip's top edge, above the sheet. */
const SHEET_PET_PX = 150;
const SETTINGS_POLL_MS: Millis = 10_000;
const ACTIVE_FRAME_MS: Millis = 32;
const REST_FRAME_MS: Millis = 120;

function byId<T extends HTMLElement>(id: string): T {
  const el = document.getElementById(id);
  if (!el) throw new Error(`#${id} missing from the page`);
  return el as T;
}

const canvas = byId<HTMLCanvasElement>('pets');
const ctx = canvas.getContext('2d') as CanvasRenderingContext2D;
const card = byId('card');
const cardName = byId('cardName');
const bag = byId('bag');
const hold = byId('hold');
const holdFill = byId('holdFill');
const later = byId('later');
const openButton = byId('open');

function bridgeCall<T>(call: (bridge: NonNullable<typeof tabbyNative>) => T, fallback: T): T {
  if (!tabbyNative) return fallback;
  try {
    return call(tabbyNative);
  } catch {
    return fallback;
  }
}

function isNumber(v: unknown): v is number {
  return typeof v === 'number' && Number.isFinite(v);
}

/** The host's screen metrics, or this page's own size with typical bars when it gives none. */
function readMetrics(): ScreenMetrics {
  const fallback = { w: window.innerWidth, h: window.innerHeight, top: 24, bottom: 48 };
  try {
    const raw = bridgeCall((b) => b.screen(), null);
    if (typeof raw !== 'string') return fallback;
    const m = JSON.parse(raw) as Partial<Record<keyof ScreenMetrics, unknown>> | null;
    if (m && isNumber(m.w) && isNumber(m.h) && isNumber(m.top) && isNumber(m.bottom)) {
      return { w: m.w, h: m.h, top: m.top, bottom: m.bottom };
    }
  } catch {
    // Unreadable metrics: the fallback below.
  }
  return fallback;
}

// ---- page state --------------------------------------------------------------------------

const metrics = readMetrics();
let settings: Settings = { ...defaultSettings };
let sheetOpen = false;
let rect: Rect = { x: 0, y: 0, w: PET_WINDOW_PX, h: PET_WINDOW_PX };
let lastKey = '';
let buzzSecs = 0;
/** The running reminder ended in a rest here; only that restarts the countdown at home. */
let restTaken = false;

const wall = (record: Settings): Settings => ({ ...record, timing: 'wall' });
const timer = new BreakTimer<Settings>(wall(defaultSettings));
const brain = new PetBrain({
  // The sheet opens on a tap, not on the grab.
  onGrab: (holding) => {
    if (!holding) closeSheet();
  },
  onRested: () => {
    restTaken = true;
    addRest();
  },
  // Standing down, for a snooze taken elsewhere or the app in front, keeps the shared record.
  onHome: () => {
    homeDue(timer, restTaken);
    restTaken = false;
  },
});
// A kibble released in the window is tested against the pet in screen coordinates.
const gestures: DismissGestures = attachDismissGestures(
  brain,
  { card, bag, hold, fill: holdFill },
  { origin: () => ({ x: rect.x, y: rect.y }) },
);

function thumbSpot(): { x: number; y: number } {
  return { x: 0.62 * metrics.w, y: metrics.h - metrics.bottom - 150 };
}

// ---- settings ----------------------------------------------------------------------------

function applySettings(record: Settings): void {
  settings = record;
  brain.species = record.species;
  brain.liveliness = record.activity;
  brain.pet.scale = sizeScale[record.size] ?? sizeScale.m;
  timer.configure(wall(record));
  cardName.textContent = record.name;
}

function refreshSettings(): void {
  getSettings().then(applySettings, () => {
    // Keep the record in hand until the next refresh reads one.
  });
}

// ---- the window --------------------------------------------------------------------------

function windowRect(): Rect {
  if (sheetOpen) return { x: 0, y: metrics.h - SHEET_WINDOW_PX, w: metrics.w, h: SHEET_WINDOW_PX };
  const p = brain.pet;
  return {
    x: Math.round(p.x - PET_WINDOW_PX / 2),
    y: Math.round(p.y - PET_WINDOW_PX + 30 * p.scale),
    w: PET_WINDOW_PX,
    h: PET_WINDOW_PX,
  };
}

/** Moves the host's window only when the rounded rectangle changed. */
function syncWindow(): void {
  rect = windowRect();
  const key = `${rect.x},${rect.y},${rect.w},${rect.h}`;
  if (key === lastKey) return;
  lastKey = key;
  const { x, y, w, h } = rect;
  bridgeCall((b) => b.moveWindow(x, y, w, h), undefined);
  const r = window.devicePixelRatio || 1;
  const bw = Math.round(w * r);
  const bh = Math.round(h * r);
  if (canvas.width !== bw || canvas.height !== bh) {
    canvas.width = bw;
    canvas.height = bh;
    canvas.style.width = `${w}px`;
    canvas.style.height = `${h}px`;
  }
}

function draw(timeMs: Millis): void {
  const r = window.devicePixelRatio || 1;
  ctx.setTransform(r, 0, 0, r, 0, 0);
  ctx.clearRect(0, 0, rect.w, rect.h);
  ctx.translate(-rect.x, -rect.y);
  drawPet(ctx, brain.pet, brain.S, brain.species === 'cat', timeMs);
}

// ---- tap and sheet -----------------------------------------------------------------------

canvas.addEventListener('pointerdown', (e) => {
  const x = e.clientX + rect.x;
  const y = e.clientY + rect.y;
  if (!brain.hit(x, y)) return;
  const state = brain.pet.state;
  if (brain.mode === 'remind') {
    if (!sheetOpen && (state === 'grab' || state === 'regrab')) openSheet();
  } else {
    brain.pat();
    vibrateDevice(10);
  }
  frames.wake();
});

function openSheet(): void {
  sheetOpen = true;
  const feed = dismissAllows(settings.dismiss, 'feed');
  const key = dismissAllows(settings.dismiss, 'key');
  bag.hidden = !feed;
  // This page cannot tell that the user left, so with "away" the hold button stands in.
  hold.hidden = !(key || !feed);
  later.hidden = !timer.canSnooze;
  card.hidden = false;
  syncWindow();
  const stripPetY = metrics.h - SHEET_WINDOW_PX + SHEET_PET_PX;
  brain.maxY = stripPetY;
  brain.pointer = { x: 0.5 * metrics.w, y: stripPetY };
}

function closeSheet(): void {
  sheetOpen = false;
  card.hidden = true;
  gestures.stopHold();
  brain.maxY = null;
}

later.addEventListener('click', () => {
  // The phone page may have used a snooze meanwhile; count from the shared record.
  restoreDue(timer);
  timer.snooze();
  brain.snooze();
  saveDue(timer);
});

openButton.addEventListener('click', () => {
  bridgeCall((b) => b.openApp(), undefined);
});

/** The phone buzzes while the pet holds on and nobody looks at the sheet. */
function grabBuzz(dt: number): void {
  if (brain.pet.state !== 'grab' || sheetOpen) return;
  buzzSecs -= dt;
  if (buzzSecs > 0) return;
  const insistent = brain.pet.level >= 2;
  buzzSecs = insistent ? 0.8 : 2;
  vibrateDevice(insistent ? 40 : 15);
}

// ---- the tick ----------------------------------------------------------------------------

function tick(): void {
  if (bridgeCall((b) => b.appInFront(), false)) {
    // The app's own screen runs the countdown and the reminders meanwhile.
    restoreDue(timer);
    if (brain.mode === 'remind' && timer.left > 0) brain.standDown();
  } else if (brain.mode === 'free' || brain.pet.state === 'snooze') {
    restoreDue(timer);
    // A snoozing pet whose cycle was ended by a rest on the phone page goes home.
    if (brain.pet.state === 'snooze' && timer.snoozes === 0) brain.standDown();
    // No idle information here, so the timer never reports a rest from this page.
    const result = timer.tick(0, { idleSecs: null, quiet: false, paused: false });
    if (result === 'remind') {
      restTaken = false;
      brain.pointer = thumbSpot();
      brain.remind();
      vibrateDevice(40);
    }
    saveDue(timer);
  } else {
    // A countdown restarted elsewhere, after a rest on the phone page, ends this reminder;
    // not while the user has the sheet open, though.
    restoreDue(timer);
    if (timer.left > 0 && !sheetOpen) brain.standDown();
  }
  frames.wake();
}

// ---- frames ------------------------------------------------------------------------------

const frames = new FrameLoop({
  resting: () => brain.resting,
  onFrame: (timeMs, dt) => {
    brain.update(dt);
    grabBuzz(dt);
    syncWindow();
    draw(timeMs);
  },
  restFrameMs: REST_FRAME_MS,
  activeFrameMs: ACTIVE_FRAME_MS,
});

// ---- start -------------------------------------------------------------------------------

/** The debug handle: tests and curious developers reach the pet through it. */
interface DebugHandle {
  brain: PetBrain;
  timer: BreakTimer<Settings>;
}

async function start(): Promise<void> {
  (window as unknown as { tabbynap: DebugHandle }).tabbynap = { brain, timer };
  brain.resize(metrics.w, metrics.h, [{ x1: 0, x2: metrics.w, y: metrics.h - metrics.bottom - 4 }]);
  const pet = brain.pet;
  pet.x = 0.8 * metrics.w;
  pet.y = brain.floorY;
  pet.plat = 0;
  brain.setState('sleep', 20);

  applySettings(await getSettings());
  // Without a stored due time, the first countdown runs the chosen interval in full.
  timer.reset();

  // A change made in the app's own screen reaches this window one of three ways.
  onSettingsChanged(refreshSettings);
  window.addEventListener('storage', refreshSettings);
  setInterval(refreshSettings, SETTINGS_POLL_MS);

  tick();
  setInterval(tick, 1000);
  // The first picture comes at once, even for a pet that starts asleep.
  frames.start();
}

void start();
