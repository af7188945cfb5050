// The pet on a phone. Time is the wall clock, the pet chases the finger, a phone lying face
// down or left untouched counts as the user being away, and the countdown lives in local
// storage as a due time so that it survives reloads and the floating pet shows the same one.
import {
  attachDismissGestures,
  BreakTimer,
  drawPet,
  formatClock,
  PetBrain,
  type DismissGestures,
} from '../engine';
import { playVoice } from '../engine/voice';
import { tabbyNative, vibrateDevice } from '../platform/android';
import { dueAt, dueChange, homeDue, readDue, restoreDue, saveDue, type DueRecord } from '../platform/due';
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

/** The pet is drawn a little larger on a phone, where it shares the screen with nothing. */
const PHONE_SCALE = 1.15;
/** The pet walks this far above the bottom safe-area inset, on the rug. */
const FLOOR_LIFT_PX = 56;
/** The pet and its target stay this far above the sheet's top edge. */
const SHEET_GAP_PX = 16;
/** A press that moves further than this carries the pet instead of patting it. */
const CARRY_PX = 8;
/** Beyond this front-to-back tilt, in degrees, the screen faces the table. */
const FACE_DOWN_DEG = 150;
/** Idle seconds reported while the phone lies face down: longer than any break. */
const FACE_DOWN_IDLE_SECS = 1_000_000;
const BANNER_MS: Millis = 2600;
const REMIND_PARAM_DELAY_MS: Millis = 800;
const NOTICE_BODY = '起來喝口水、看看遠方吧。點我讓牠回去。';

function byId<T extends HTMLElement>(id: string): T {
  const el = document.getElementById(id);
  if (!el) throw new Error(`#${id} missing from the page`);
  return el as T;
}

const canvas = byId<HTMLCanvasElement>('pets');
const ctx = canvas.getContext('2d') as CanvasRenderingContext2D;
const status = byId('status');
const petName = byId('petName');
const count = byId('count');
const banner = byId('banner');
const bannerTxt = byId('bannerTxt');
const hint = byId('hint');
const card = byId('card');
const cardName = byId('cardName');
const bag = byId('bag');
const hold = byId('hold');
const holdFill = byId('holdFill');
const awayNote = byId('awayNote');
const later = byId('later');
const night = byId('night');
const nightTxt = byId('nightTxt');

/** The time factor from `speed`: its value when that is 1 or more, else 1. */
function speedFrom(search: string): number {
  const raw = new URLSearchParams(search).get('speed');
  const value = raw === null || raw.trim() === '' ? NaN : Number(raw);
  return Number.isFinite(value) && value > 1 ? value : 1;
}

// ---- page state --------------------------------------------------------------------------

let settings: Settings = { ...defaultSettings };
let lastTouchMs: Millis = Date.now();
let faceDown = false;
let asked = false;
let press: { x: number; y: number; id: number } | null = null;
let dragging = false;
let buzzSecs = 0;
/** The running reminder ended in a rest here; only that restarts the countdown at home. */
let restTaken = false;
/** The shared record as it stood when this page's reminder began, or after its own snooze. */
let remindBase: DueRecord | null = null;
/** The page is unloading: its last "hidden" is no trip to the background. */
let leaving = false;
const speed = speedFrom(location.search);

const wall = (record: Settings): Settings => ({ ...record, timing: 'wall' });
const timer = new BreakTimer<Settings>(wall(defaultSettings));
const brain = new PetBrain({
  onGrab: (holding) => (holding ? showCard() : hideCard()),
  onVoice: () => {
    if (settings.sound !== 'off') playVoice(settings.species);
  },
  onRested: () => {
    restTaken = true;
    addRest();
  },
  // A reminder the floating page ended keeps the countdown that page stored.
  onHome: () => {
    homeDue(timer, restTaken, speed);
    restTaken = false;
  },
});
const gestures: DismissGestures = attachDismissGestures(brain, { card, bag, hold, fill: holdFill });

/** A running reminder, as opposed to free time or a snooze. */
function reminding(): boolean {
  return brain.mode === 'remind' && brain.pet.state !== 'snooze';
}

// ---- settings ----------------------------------------------------------------------------

function applySettings(record: Settings): void {
  settings = record;
  brain.species = record.species;
  brain.liveliness = record.activity;
  brain.pet.scale = (sizeScale[record.size] ?? sizeScale.m) * PHONE_SCALE;
  timer.configure(wall(record));
  petName.textContent = record.name;
  cardName.textContent = record.name;
  if (!card.hidden) showCard();
}

// ---- floor and layout --------------------------------------------------------------------

/** The bottom safe-area inset in pixels, as the browser lays it out. */
function bottomInset(): number {
  const probe = document.createElement('div');
  probe.style.cssText =
    'position:fixed;left:0;bottom:0;width:1px;visibility:hidden;height:env(safe-area-inset-bottom,0px)';
  document.body.appendChild(probe);
  const px = probe.getBoundingClientRect().height;
  probe.remove();
  return px;
}

function layout(): void {
  const r = window.devicePixelRatio || 1;
  const w = window.innerWidth;
  const h = window.innerHeight;
  canvas.width = Math.round(w * r);
  canvas.height = Math.round(h * r);
  brain.resize(w, h, [{ x1: 0, x2: w, y: h - bottomInset() - FLOOR_LIFT_PX }]);
  updateMaxY();
  frames.wake();
}

/** While the sheet shows, the pet and its target stay above it. */
function updateMaxY(): void {
  if (card.hidden) {
    brain.maxY = null;
    return;
  }
  // From the layout box, not the drawn one: the sheet's entrance slides it in from below.
  const bottom = parseFloat(getComputedStyle(card).bottom) || 0;
  brain.maxY = window.innerHeight - bottom - card.offsetHeight - SHEET_GAP_PX;
}

// ---- touch -------------------------------------------------------------------------------

function noteTouch(x: number, y: number): void {
  lastTouchMs = Date.now();
  hint.style.opacity = '0';
  // The pet keeps its grip while the user works the sheet.
  if (!gestures.feeding && !gestures.holding) brain.pointer = { x, y };
  if (brain.pet.state === 'rest') brain.userBack();
  frames.wake();
}

type OrientationPermission = { requestPermission?: () => Promise<string> };

/** Some browsers hand out device orientation only after asking, and only from a touch. */
function askOrientationOnce(): void {
  if (asked) return;
  asked = true;
  const request = (globalThis.DeviceOrientationEvent as OrientationPermission | undefined)?.requestPermission;
  if (typeof request !== 'function') return;
  try {
    request.call(DeviceOrientationEvent).catch(() => undefined);
  } catch {
    // A refusal leaves idle time to touches alone.
  }
}

canvas.addEventListener('pointerdown', (e) => {
  noteTouch(e.clientX, e.clientY);
  askOrientationOnce();
  if (!brain.hit(e.clientX, e.clientY)) return;
  press = { x: e.clientX, y: e.clientY, id: e.pointerId };
  try {
    canvas.setPointerCapture(e.pointerId);
  } catch {
    // A pointer that is already gone cannot be captured; its up event still ends the press.
  }
});

canvas.addEventListener('pointermove', (e) => {
  if (e.buttons !== 0 || e.pointerType === 'touch') noteTouch(e.clientX, e.clientY);
  if (!press || e.pointerId !== press.id) return;
  if (!dragging && Math.hypot(e.clientX - press.x, e.clientY - press.y) > CARRY_PX) {
    dragging = brain.pickUp();
  }
  if (dragging) brain.dragTo(e.clientX, e.clientY);
});

function endPress(e: PointerEvent): void {
  if (!press || e.pointerId !== press.id) return;
  if (dragging) {
    brain.drop();
  } else {
    brain.pat();
    vibrateDevice(10);
  }
  press = null;
  dragging = false;
  frames.wake();
}
canvas.addEventListener('pointerup', endPress);
canvas.addEventListener('pointercancel', endPress);

// Working the sheet is a touch too, but the pet keeps looking where it was.
card.addEventListener('pointerdown', () => {
  lastTouchMs = Date.now();
});

// ---- face down ---------------------------------------------------------------------------

window.addEventListener('deviceorientation', (e) => {
  // A reading without data says nothing about how the phone lies; a browser with no sensor
  // sends one whenever it likes, and taking it as face up would end a rest.
  if (e.beta === null) return;
  const down = Math.abs(e.beta) > FACE_DOWN_DEG;
  if (down === faceDown) return;
  faceDown = down;
  if (!down) {
    if (brain.pet.state === 'rest') brain.userBack();
    lastTouchMs = Date.now();
    frames.wake();
  }
  showNight();
});

function idleSecs(): number {
  return faceDown ? FACE_DOWN_IDLE_SECS : (Date.now() - lastTouchMs) / 1000;
}

function showNight(): void {
  night.hidden = !(faceDown && brain.pet.state === 'rest');
  nightTxt.textContent = `${settings.name}睡在你的手機上…`;
}

// ---- the tick ----------------------------------------------------------------------------

function tick(): void {
  const idle = idleSecs() * speed;
  followOtherPage();
  if (brain.mode === 'free' || brain.pet.state === 'snooze') {
    // The countdown moves only through the due time, so the step is always 0.
    restoreDue(timer, speed);
    // A snoozing pet whose cycle was ended by a rest, here or on the floating page, goes home.
    if (brain.pet.state === 'snooze' && timer.snoozes === 0) standDown();
    const result = timer.tick(0, { idleSecs: idle, quiet: false, paused: false });
    if (result === 'remind') remind();
    else if (result === 'rested') addRest();
    saveDue(timer, speed);
  } else if (
    brain.pet.state === 'grab' &&
    dismissAllows(settings.dismiss, 'away') &&
    idle >= settings.breakMin * 60
  ) {
    brain.release('away');
    frames.wake();
  }
  showNight();
  const alert = reminding();
  count.textContent = alert ? '休息時間' : formatClock(timer.left);
  status.classList.toggle('alert', alert);
  document.title = alert ? `${settings.name}在等你休息` : '喵歇站';
}

/**
 * The floating page shares the countdown. When the user snoozed or rested on its sheet while
 * this page's pet still waits for a rest, this pet snoozes too or goes home, so that one break
 * is neither snoozed nor counted twice.
 */
function followOtherPage(): void {
  const state = brain.pet.state;
  if (brain.mode !== 'remind' || !(state === 'approach' || state === 'grab' || state === 'regrab')) return;
  const change = dueChange(remindBase);
  if (change === null) return;
  restoreDue(timer, speed);
  remindBase = readDue();
  if (change === 'snoozed') brain.snooze();
  else standDown();
}

function standDown(): void {
  brain.standDown();
  frames.wake();
}

// ---- reminders ---------------------------------------------------------------------------

let bannerTimer: ReturnType<typeof setTimeout> | null = null;

function showBanner(text: string): void {
  bannerTxt.textContent = text;
  banner.hidden = false;
  if (bannerTimer !== null) clearTimeout(bannerTimer);
  bannerTimer = setTimeout(() => {
    banner.hidden = true;
    bannerTimer = null;
  }, BANNER_MS);
}

function remind(): void {
  if (reminding()) return;
  showBanner(`${settings.name}在抓你的螢幕了！`);
  vibrateDevice(40);
  restTaken = false;
  remindBase = readDue();
  brain.remind();
  frames.wake();
}

/** The phone buzzes while the pet holds on, faster and with a shake once it insists. */
function grabBuzz(dt: number): void {
  if (brain.pet.state !== 'grab') return;
  buzzSecs -= dt;
  if (buzzSecs > 0) return;
  const insistent = brain.pet.level >= 2;
  buzzSecs = insistent ? 0.6 : 1.4;
  vibrateDevice(insistent ? 30 : 12);
  if (insistent) {
    // Restarting a CSS animation takes a layout between removing and adding the class.
    document.body.classList.remove('buzz');
    void document.body.offsetWidth;
    document.body.classList.add('buzz');
  }
}

// ---- the sheet ---------------------------------------------------------------------------

function showCard(): void {
  bag.hidden = !dismissAllows(settings.dismiss, 'feed');
  hold.hidden = !dismissAllows(settings.dismiss, 'key');
  awayNote.hidden = !dismissAllows(settings.dismiss, 'away');
  awayNote.textContent = `把手機蓋上，或 ${settings.breakMin} 分鐘不碰手機，牠就會睡在你的手機上。`;
  later.hidden = !timer.canSnooze;
  cardName.textContent = settings.name;
  card.hidden = false;
  updateMaxY();
}

function hideCard(): void {
  card.hidden = true;
  gestures.stopHold();
  updateMaxY();
}

later.addEventListener('click', () => {
  // The other phone page may have used a snooze meanwhile; count from the shared record.
  restoreDue(timer, speed);
  timer.snooze();
  brain.snooze();
  saveDue(timer, speed);
  remindBase = readDue();
  tick();
});

// ---- leaving and returning ---------------------------------------------------------------

function bridgeCall<T>(call: () => T, fallback: T): T {
  try {
    return call();
  } catch {
    return fallback;
  }
}

/** Withdraws the notification a page of the app may have asked for, this one or an earlier. */
function cancelNotice(): void {
  const bridge = tabbyNative;
  if (bridge) bridgeCall(() => bridge.cancelReminder(), undefined);
}

/** Going to the background in free time: a notification at the due time. */
function scheduleNotice(): void {
  const bridge = tabbyNative;
  // With the floating pet on, it reminds instead of a notification.
  if (!bridge || bridgeCall(() => bridge.isFloating(), false) || brain.mode !== 'free') return;
  const at = dueAt();
  if (at === null) return;
  bridgeCall(() => bridge.scheduleReminder(at, `${settings.name}在等你休息`, NOTICE_BODY), undefined);
}

document.addEventListener('visibilitychange', () => {
  if (document.visibilityState === 'visible') {
    cancelNotice();
    tick();
    frames.wake();
    return;
  }
  // An unloading page turns hidden too (for a reload, or the gear to the settings page): the
  // app stays in front, and a notice asked for now would outlive the page.
  if (!leaving) scheduleNotice();
});

// Chromium sends "pagehide" before the "hidden" of an unloading page.
window.addEventListener('pagehide', () => {
  leaving = true;
});
// Back from the browser's page cache: the page lives again.
window.addEventListener('pageshow', (e) => {
  leaving = false;
  if (!e.persisted) return;
  cancelNotice();
  tick();
  frames.wake();
});

// ---- frames ------------------------------------------------------------------------------

const frames = new FrameLoop({
  resting: () => brain.resting,
  onFrame: (timeMs, dt) => {
    brain.update(dt);
    grabBuzz(dt);
    const r = window.devicePixelRatio || 1;
    ctx.setTransform(r, 0, 0, r, 0, 0);
    ctx.clearRect(0, 0, window.innerWidth, window.innerHeight);
    drawPet(ctx, brain.pet, brain.S, brain.species === 'cat', timeMs);
  },
});

// ---- start -------------------------------------------------------------------------------

/** The debug handle: tests and curious developers reach the pet through it. */
interface DebugHandle {
  brain: PetBrain;
  timer: BreakTimer<Settings>;
  remind: () => void;
}

async function start(): Promise<void> {
  (window as unknown as { tabbynap: DebugHandle }).tabbynap = { brain, timer, remind };
  // A notice left by an earlier page (a reload, the way back from settings) is stale now.
  cancelNotice();
  applySettings(await getSettings());
  // Without a stored due time, the first countdown runs the chosen interval in full.
  timer.reset();
  onSettingsChanged(applySettings);

  layout();
  window.addEventListener('resize', layout);

  const pet = brain.pet;
  pet.x = 0.3 * window.innerWidth;
  pet.y = brain.floorY;
  pet.plat = 0;
  brain.setState('sleep', 12);

  tick();
  setInterval(tick, 1000);
  // A page that starts in the background asks for the notice it just withdrew.
  if (document.visibilityState === 'hidden') scheduleNotice();
  // The first picture comes at once, even for a pet that starts asleep.
  frames.start();
  if (new URLSearchParams(location.search).has('remind')) setTimeout(remind, REMIND_PARAM_DELAY_MS);

  // Inside the phone host the app itself is the installed thing; a worker would only go stale.
  if (!tabbyNative && 'serviceWorker' in navigator && location.protocol === 'https:') {
    navigator.serviceWorker.register('/sw.js').catch(() => {
      // Without the worker the page simply works online only.
    });
  }
}

void start();
