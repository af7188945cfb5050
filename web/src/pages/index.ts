// The pet window: wires the engine to the host. It fits the transparent window to the work
// area under the pointer, keeps clicks passing through except over the pet and the card,
// runs the break timer from the system status, and shows the reminder card while the pet
// holds the pointer. Opened in a desktop browser it runs as a preview.
//
// Inside the host the pet is not drawn on this page: the renderer records its pictures and the
// host paints them on a layer of its own below this window, which then only shows the card.
import {
  attachDismissGestures,
  BreakTimer,
  formatClock,
  PetBrain,
  type DismissGestures,
} from '../engine';
import { PictureRecorder, type Picture } from '../engine/picture';
import { drawPet } from '../engine/renderer';
import { playVoice } from '../engine/voice';
import {
  addRest,
  defaultSettings,
  dismissAllows,
  getSettings,
  getSystemStatus,
  inDesktopHost,
  keepRunState,
  onSettingsChanged,
  onTrayAction,
  readRunState,
  setTrayStatus,
  sizeScale,
  type KeptState,
  type Settings,
  type SystemStatus,
  type TrayAction,
} from '../platform/platform';
import { listen } from '../shell/event';
import * as shellWindow from '../shell/window';
import { FrameLoop, MAX_FRAME_SECS, REST_FRAME_MS } from './frames';
import { remindRequested, speedFrom } from './overlay/address';
import { heldBackText } from './overlay/held-back';
import {
  DISPLAY_FRAME_MS,
  HOLDING_STATES,
  POLL_FAST_MS,
  POLL_SLOW_MS,
  REST_AHEAD_MS,
  TICK_MS,
} from './overlay/paces';
import { isTimedPause, Pause, pauseEnd, type RunMillis } from './overlay/pause';
import { startCardPage } from './overlay/card-page';
import { PetLayerClient, type TimedShot } from './overlay/pet-layer';
import {
  CARD_FOLLOW_PX,
  cardPlacement,
  distanceToBox,
  nearBox,
  outsideArea,
  toPage,
  type PagePoint,
  type WorkArea,
} from './overlay/geometry';

/** Milliseconds, for the page's timers and frame times. */
type Millis = number;

/** A press that moves further than this carries the pet instead of patting it. */
const CARRY_PX = 6;
/** Strict mode lets a held pointer travel this share of the hand's movement. */
const STRICT_SHARE = 0.45;
const STRICT_MIN_PX = 2;
/** The user counts as back once the idle time drops under this. */
const BACK_IDLE_SECS = 1.5;
const REMIND_PARAM_DELAY_MS: Millis = 800;
/** Room around a flying kibble in the window's shape for the hand's move before the next frame. */
const KIBBLE_SHAPE_PAD_PX = 24;
/** The host takes no more boxes than this at once. */
const MAX_DRAWN_BOXES = 16;
/** A kibble that missed fades for 0.4 s; the page stays composited a little longer. */
const SHOWING_LINGER_MS: Millis = 600;
/** The pet runs to the pointer, or holds it (again). */
const SEEKING_STATES: ReadonlySet<string> = new Set(['approach', 'grab', 'regrab']);
/** The pet's presses arrive from the host's layer under this pointer id. */
const LAYER_POINTER_ID = 1;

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
const awayNote = byId('awayNote');
const later = byId('later');

// ---- page state --------------------------------------------------------------------------

let settings: Settings = { ...defaultSettings };
let status: SystemStatus = { idleSecs: null, fullscreen: false, inCall: false };
const pause = new Pause();
// The break timer's time factor, for tests and benches: from the address in a browser; inside
// the host, whose windows only ever load their own page as it was made, through the handle.
let speed = speedFrom(location.search);
let workArea: WorkArea = {
  x: 0,
  y: 0,
  w: window.innerWidth,
  h: window.innerHeight,
  scale: window.devicePixelRatio || 1,
};
/** True once the window was fitted to a display's work area: the page's size is then that area's. */
let fitted = false;
let moving = false;
let lastSample: PagePoint | null = null;
let clickThrough: boolean | null = null;
let dragging = false;
let press: { x: number; y: number; id: number } | null = null;

const timer = new BreakTimer<Settings>({ ...defaultSettings });
const brain = new PetBrain({
  onGrab: (holding) => (holding ? showCard() : hideCard()),
  onVoice: () => {
    if (settings.sound !== 'off') playVoice(settings.species);
  },
  onRested: () => {
    addRest();
  },
  onHome: () => timer.reset(),
});
let gestures: DismissGestures;

// ---- settings ----------------------------------------------------------------------------

function applySettings(record: Settings): void {
  settings = record;
  brain.species = record.species;
  brain.liveliness = record.activity;
  brain.pet.scale = sizeScale[record.size] ?? sizeScale.m;
  timer.configure(record);
  cardName.textContent = record.name;
  if (!card.hidden) showCard();
}

// ---- window and canvas -------------------------------------------------------------------

/**
 * The page's size in page pixels. Inside the host it is the work area the window was fitted
 * to, known at once: the web view takes a new window size a moment later, and a window the
 * host keeps unmapped while it shows nothing takes it only when it is next shown.
 */
function pageSize(): { w: number; h: number } {
  if (inDesktopHost && fitted) return { w: workArea.w / workArea.scale, h: workArea.h / workArea.scale };
  return { w: window.innerWidth, h: window.innerHeight };
}

const petLayer = new PetLayerClient(shellWindow.drawPet, () => performance.now());
const recorder = new PictureRecorder({
  measure: (font, text) => {
    ctx.font = font;
    return ctx.measureText(text).width;
  },
  imagePath: (image) => (image instanceof HTMLImageElement ? new URL(image.src).pathname : null),
});

/** Where the pet first lies down, as a share of the window's width. */
const FIRST_NAP_SHARE = 0.78;
/** The spot of the first nap while the pet still lies there; null once it has moved. */
let napSpotX: number | null = null;

function placeForFirstNap(w: number): number {
  const pet = brain.pet;
  pet.x = FIRST_NAP_SHARE * w;
  pet.y = brain.floorY;
  pet.plat = 0;
  return pet.x;
}

function sizeCanvas(): void {
  const r = window.devicePixelRatio || 1;
  const { w, h } = pageSize();
  // Inside the host the canvas only measures text: a backing store the size of the screen
  // would hold megabytes for nothing.
  canvas.width = inDesktopHost ? 1 : Math.round(w * r);
  canvas.height = inDesktopHost ? 1 : Math.round(h * r);
  ctx.setTransform(r, 0, 0, r, 0, 0);
  const onNapSpot = napSpotX !== null && brain.pet.state === 'sleep' && brain.pet.x === napSpotX;
  brain.resize(w, h);
  // A window that took its size late (a busy machine) still gets its pet where it belongs.
  napSpotX = onNapSpot ? placeForFirstNap(w) : null;
}

async function fitToMonitor(display: shellWindow.Monitor): Promise<void> {
  const { position, size } = display.workArea;
  workArea = { x: position.x, y: position.y, w: size.width, h: size.height, scale: display.scaleFactor || 1 };
  fitted = true;
  await shellWindow.setPosition(position);
  await shellWindow.setSize(size);
  sizeCanvas();
}

/**
 * A panel or dock came, went or moved, or a display changed: the window fits the work area of
 * the display it covers again (the primary one when that display is gone), and the pet stands
 * on the new floor at once.
 */
async function refit(): Promise<void> {
  if (moving) return;
  const centre = { x: workArea.x + workArea.w / 2, y: workArea.y + workArea.h / 2 };
  const display = (await shellWindow.monitorFromPoint(centre.x, centre.y)) ?? (await shellWindow.primaryMonitor());
  if (!display) return;
  const { position, size } = display.workArea;
  const same = position.x === workArea.x && position.y === workArea.y && size.width === workArea.w &&
    size.height === workArea.h && (display.scaleFactor || 1) === workArea.scale;
  if (same) return;
  moving = true;
  try {
    await fitToMonitor(display);
  } finally {
    moving = false;
  }
  if (!card.hidden) placeCard();
  wake();
}

async function setClickThrough(ignore: boolean): Promise<void> {
  if (ignore === clickThrough) return;
  await shellWindow.setIgnoreCursorEvents(ignore);
  clickThrough = ignore;
}

// ---- pointer -----------------------------------------------------------------------------

function onCard(x: number, y: number): boolean {
  return !card.hidden && nearBox(card.getBoundingClientRect(), x, y);
}

function followPointer(x: number, y: number): void {
  // The pet keeps its grip while the user works the card.
  if (gestures.feeding || gestures.holding || onCard(x, y)) return;
  // Below the window still counts: the pointer may sit over a panel under the work area.
  if (x >= 0 && x <= pageSize().w && y >= 0) brain.pointer = { x, y };
  else brain.pointer = { x: null, y: null };
}

function wantsPointer(x: number, y: number): boolean {
  if (gestures.feeding || gestures.holding || onCard(x, y)) return true;
  // Inside the host the pet's own layer takes the presses on it, and keeps them while it is
  // carried: this window wants only what the card does.
  if (inDesktopHost) return false;
  if (dragging) return true;
  if (canvas.classList.contains('hiding')) return false;
  return brain.hit(x, y);
}

/** `freshMs`: how old a pointer position the host gave with a picture may be to count. */
async function pollCursor(freshMs: Millis): Promise<void> {
  if (!inDesktopHost || moving) return;
  // The answer to the last picture sent carries the pointer; it is as good as a poll.
  const c = petLayer.recentCursor(freshMs) ?? (await shellWindow.cursorPosition());
  const p = toPage(workArea, c);

  // During a reminder the pet follows the pointer to another display.
  if (outsideArea(workArea, c) && brain.mode === 'remind' && brain.pet.state !== 'snooze') {
    const display = await shellWindow.monitorFromPoint(c.x, c.y);
    const at = display?.workArea.position;
    if (display && at && (at.x !== workArea.x || at.y !== workArea.y)) {
      const oldX = workArea.x;
      moving = true;
      try {
        await fitToMonitor(display);
      } finally {
        moving = false;
      }
      lastSample = null;
      // Enter from the side that faces the display the pointer came from.
      brain.arriveFrom(workArea.x > oldX ? 'left' : 'right');
      return;
    }
  }

  // Strict mode: a held pointer moves at a fraction of the hand's speed, except over the card.
  if (settings.strict && lastSample && brain.pet.state === 'grab' && !onCard(p.x, p.y)) {
    const dx = p.x - lastSample.x;
    const dy = p.y - lastSample.y;
    if (Math.hypot(dx, dy) > STRICT_MIN_PX) {
      const target = { x: lastSample.x + STRICT_SHARE * dx, y: lastSample.y + STRICT_SHARE * dy };
      await shellWindow.setCursorPosition(target);
      lastSample = target;
      followPointer(target.x, target.y);
      return;
    }
  }

  lastSample = p;
  followPointer(p.x, p.y);
  await setClickThrough(!wantsPointer(p.x, p.y));
}

function schedulePoll(): void {
  const fast = brain.mode === 'remind' || !brain.resting || dragging;
  // At rest inside the host, the pointer moves nothing here: the layer takes presses on the
  // pet and the card is down. It is read once per stretch of pictures, and their answer
  // brings it along.
  const slow = inDesktopHost ? REST_AHEAD_MS : POLL_SLOW_MS;
  const delay = fast ? POLL_FAST_MS : slow;
  pollWait = setTimeout(() => {
    pollWait = null;
    pollCursor(delay)
      .catch(() => {
        // A failed read or move ends this poll only; the next one tries again.
      })
      .finally(schedulePoll);
  }, delay);
}

/** The poll waiting for its timer, or null while a poll runs. */
let pollWait: ReturnType<typeof setTimeout> | null = null;

/**
 * The pet woke: pictures at the display rate again, and a poll that waits at the slow pace
 * (a stretch of pictures, inside the host) comes now instead, so a reminder or a press is not
 * kept waiting.
 */
function wake(): void {
  frames.wake();
  if (pollWait === null) return;
  clearTimeout(pollWait);
  pollWait = null;
  schedulePoll();
}

// ---- carrying and patting ----------------------------------------------------------------

function pressAt(x: number, y: number, id: number): boolean {
  if (!brain.hit(x, y)) return false;
  press = { x, y, id };
  wake();
  return true;
}

function moveTo(x: number, y: number, id: number): void {
  if (!press || id !== press.id) return;
  if (!dragging && Math.hypot(x - press.x, y - press.y) > CARRY_PX) {
    dragging = brain.pickUp();
  }
  if (dragging) brain.dragTo(x, y);
}

function endPress(id: number): void {
  if (!press || id !== press.id) return;
  if (dragging) {
    brain.drop();
  } else {
    brain.pat();
    if (settings.sound === 'on' && brain.mode === 'free') playVoice(settings.species);
  }
  dragging = false;
  press = null;
  wake();
}

canvas.addEventListener('pointerdown', (e) => {
  if (pressAt(e.clientX, e.clientY, e.pointerId)) canvas.setPointerCapture(e.pointerId);
});
canvas.addEventListener('pointermove', (e) => moveTo(e.clientX, e.clientY, e.pointerId));
canvas.addEventListener('pointerup', (e) => endPress(e.pointerId));
canvas.addEventListener('pointercancel', (e) => endPress(e.pointerId));

/** A press, move or release on the pet, from the host's layer. */
interface LayerPointer {
  type: 'down' | 'move' | 'up';
  x: number;
  y: number;
}

function onLayerPointer({ type, x, y }: LayerPointer): void {
  if (!Number.isFinite(x) || !Number.isFinite(y)) return;
  if (type === 'down') pressAt(x, y, LAYER_POINTER_ID);
  else if (type === 'move') moveTo(x, y, LAYER_POINTER_ID);
  else if (type === 'up') endPress(LAYER_POINTER_ID);
}

// ---- the card ----------------------------------------------------------------------------

function showCard(): void {
  bag.hidden = !dismissAllows(settings.dismiss, 'feed');
  hold.hidden = !dismissAllows(settings.dismiss, 'key');
  awayNote.hidden = !dismissAllows(settings.dismiss, 'away');
  awayNote.textContent = `離開電腦 ${settings.breakMin} 分鐘，牠就會在游標上睡著。`;
  later.hidden = !timer.canSnooze;
  cardName.textContent = settings.name;
  if (card.hidden) {
    card.hidden = false;
    placeCard();
    if (inDesktopHost) keepCompositing(performance.now());
  }
}

function placeCard(): void {
  const a = brain.anchor ?? brain.target();
  const { width, height } = card.getBoundingClientRect();
  const { left, top } = cardPlacement(
    a,
    brain.pet.x,
    { w: width, h: height },
    pageSize(),
  );
  card.style.left = `${left}px`;
  card.style.top = `${top}px`;
}

function keepCardNear(): void {
  if (card.hidden || gestures.holding || gestures.feeding || !brain.anchor) return;
  if (distanceToBox(card.getBoundingClientRect(), brain.anchor) > CARD_FOLLOW_PX) placeCard();
}

function hideCard(): void {
  card.hidden = true;
  gestures.stopHold();
}

function wireCardControls(): void {
  later.addEventListener('click', () => {
    timer.snooze();
    brain.snooze();
    keep();
  });

  window.addEventListener('keydown', (e) => {
    if (e.code !== 'Space' || e.repeat || !dismissAllows(settings.dismiss, 'key')) return;
    e.preventDefault();
    gestures.startHold();
  });
  window.addEventListener('keyup', (e) => {
    if (e.code === 'Space') gestures.stopHold();
  });
}

// ---- reminders and the tray --------------------------------------------------------------

function remindNow(): void {
  pause.resume();
  if (brain.mode === 'free' || brain.pet.state === 'snooze') {
    brain.remind();
    wake();
  }
}

// ---- what outlives a reload --------------------------------------------------------------

/** The run clock's lead on `performance.now()` at the last reading, for when the host does not answer. */
let runLeadMs = 0;

/** The run clock now: monotonic, counting time asleep (the host reads it). */
async function runClockNow(): Promise<RunMillis> {
  try {
    const { nowMs } = await readRunState();
    runLeadMs = nowMs - performance.now();
    return nowMs;
  } catch {
    return performance.now() + runLeadMs;
  }
}

function keptState(): KeptState | null {
  const snoozing = brain.mode === 'remind' && brain.pet.state === 'snooze';
  const kept: KeptState = {
    pause: pause.kept(),
    snooze: snoozing ? { leftSecs: Math.ceil(timer.left), snoozes: timer.snoozes } : null,
  };
  return kept.pause || kept.snooze ? kept : null;
}

/** The kept state last handed to the host, as JSON; null until it took one. */
let keptSent: string | null = null;

/** Hands the host the pause and the snooze whenever they change, so a reload finds them. */
function keep(): void {
  const kept = keptState();
  const text = JSON.stringify(kept);
  if (text === keptSent) return;
  keptSent = text;
  keepRunState(kept).catch(() => {
    // Handed over again on the next tick.
    keptSent = null;
  });
}

/** Incremented by every tray choice: a timed pause whose clock reading comes late was replaced. */
let trayChoices = 0;

/** Takes up the pause and the snooze the page before this one left with the host. */
function restore(kept: KeptState | null): void {
  // The tray answers from the page's first moments; a choice made there while the host's
  // record was on its way is newer than anything the record holds.
  if (trayChoices > 0) return;
  pause.restore(kept?.pause ?? null);
  if (kept?.snooze) {
    timer.snoozes = kept.snooze.snoozes;
    timer.left = kept.snooze.leftSecs;
    // The pet waits at the end of the floor again, as it did before the reload.
    brain.mode = 'remind';
    brain.snooze();
  }
  keptSent = JSON.stringify(keptState());
}

function onTray(action: TrayAction): void {
  const choice = ++trayChoices;
  if (action === 'remind-now') {
    remindNow();
  } else if (action === 'toggle-pause') {
    if (pause.toggle()) brain.standDown();
  } else if (isTimedPause(action)) {
    const now = Date.now();
    const end = pauseEnd(action, now);
    // At once from the last reading of the run clock, then from a fresh one: a machine may have
    // slept since the last.
    pause.pauseUntil(end, now, performance.now() + runLeadMs);
    brain.standDown();
    void runClockNow().then((runNow) => {
      if (choice !== trayChoices || !pause.on) return;
      pause.pauseUntil(end, now, runNow - (Date.now() - now));
      keep();
    });
  }
  keep();
}

/** The run clock at the last tick that needed it, for the status text. */
let tickRunMs: RunMillis = 0;

function statusText(): string {
  if (pause.on) return pause.text(Date.now(), tickRunMs);
  if (brain.mode === 'remind' && brain.pet.state !== 'snooze') return '休息時間';
  if (timer.pending) return heldBackText(status);
  return formatClock(timer.left);
}

/** The previous tick's start; the first tick measures from page load. */
let lastTickMs: Millis = 0;

async function tick(): Promise<void> {
  const now = performance.now();
  const dt = ((now - lastTickMs) / 1000) * speed;
  lastTickMs = now;
  try {
    status = await getSystemStatus();
  } catch {
    // The last status stands until the host answers again.
  }
  const quiet = settings.autoQuiet && (status.fullscreen || status.inCall || status.doNotDisturb === true);
  // A running reminder never hides.
  canvas.classList.toggle('hiding', settings.autoQuiet && status.fullscreen && brain.mode === 'free');

  const state = brain.pet.state;
  if (brain.mode === 'free' || state === 'snooze') {
    const result = timer.tick(dt, { idleSecs: status.idleSecs, quiet, paused: pause.on });
    if (result === 'remind') {
      brain.remind();
      wake();
    } else if (result === 'rested') {
      addRest();
    }
  } else if (status.idleSecs !== null) {
    if (
      state === 'grab' &&
      dismissAllows(settings.dismiss, 'away') &&
      status.idleSecs * speed >= settings.breakMin * 60
    ) {
      brain.release('away');
    } else if (state === 'rest' && status.idleSecs < BACK_IDLE_SECS) {
      brain.userBack();
      wake();
    }
  }

  // Only after the timer's step: the time this tick covers was spent paused, so the countdown
  // picks up where it stood.
  if (pause.untilMs !== null) {
    tickRunMs = await runClockNow();
    pause.expire(tickRunMs);
  }
  keep();
  const text = statusText();
  setTrayStatus(text, pause.on).catch(() => {
    // The tray shows the last text it got.
  });
  document.title = `喵歇站 · ${text}`;
}

// ---- frames ------------------------------------------------------------------------------

/** The boxes last sent to the host, as JSON; null until the first are sent. */
let sentBoxes: string | null = null;

/**
 * Tells the host where the page draws: on a screen without a compositing manager it cuts the
 * window to these boxes, since every transparent pixel of it would show black there. A kibble
 * moves with the hand between two frames, so its box has room to move in.
 */
function keepDrawnBoxes(): void {
  const boxes: shellWindow.LogicalBox[] = [];
  const add = (el: Element, pad: number) => {
    const r = el.getBoundingClientRect();
    if (r.width > 0 && r.height > 0) {
      boxes.push({ x: r.left - pad, y: r.top - pad, width: r.width + 2 * pad, height: r.height + 2 * pad });
    }
  };
  if (!card.hidden) add(card, 0);
  document.querySelectorAll('.kibble').forEach((k) => add(k, KIBBLE_SHAPE_PAD_PX));
  const key = JSON.stringify(boxes);
  if (key === sentBoxes) return;
  sentBoxes = key;
  shellWindow.setDrawnBoxes(boxes.slice(0, MAX_DRAWN_BOXES)).catch(() => {
    // Sent again on a later frame.
    sentBoxes = null;
  });
}

/** The last value sent to the host, and when the page last showed anything. */
let composited = false;
let shownAtMs: Millis = -Infinity;

/**
 * The host composites this page only while it shows something over its transparent
 * background: the card, or a kibble on its way or fading.
 */
function keepCompositing(timeMs: Millis): void {
  keepDrawnBoxes();
  // A pet that runs to the pointer or holds it counts too: where the desktop tells the pointer
  // only over our own windows (a Wayland session), the page's window must be there to learn
  // where it is.
  const seeking = brain.mode === 'remind' && SEEKING_STATES.has(brain.pet.state);
  if (!card.hidden || document.querySelector('.kibble') || seeking) shownAtMs = timeMs;
  const wanted = timeMs - shownAtMs < SHOWING_LINGER_MS;
  if (wanted === composited) return;
  composited = wanted;
  shellWindow.setComposited(wanted).catch(() => {
    // Asked again on a later frame.
    composited = !wanted;
  });
}

function drawOnCanvas(timeMs: Millis): void {
  const { w, h } = pageSize();
  ctx.clearRect(0, 0, w, h);
  drawPet(ctx, brain.pet, brain.S, brain.species === 'cat', timeMs);
}

type PageBox = { x: number; y: number; w: number; h: number };

/** One picture of the pet at `timeMs`, and where it paints (null: nowhere). */
function record(timeMs: Millis): { picture: Picture; bounds: PageBox | null } {
  drawPet(recorder, brain.pet, brain.S, brain.species === 'cat', timeMs);
  const bounds = recorder.bounds();
  return { picture: recorder.take(), bounds };
}

const asLogical = (b: PageBox) => ({ x: b.x, y: b.y, width: b.w, height: b.h });

function union(a: PageBox | null, b: PageBox | null): PageBox | null {
  if (!a || !b) return a ?? b;
  const x = Math.min(a.x, b.x);
  const y = Math.min(a.y, b.y);
  return { x, y, w: Math.max(a.x + a.w, b.x + b.w) - x, h: Math.max(a.y + a.h, b.y + b.h) - y };
}

/**
 * Sends the pet's picture to the host's layer. A resting pet changes only with the clock, so
 * its pictures for the next stretch go at once, each at its time.
 */
function drawOnLayer(timeMs: Millis): void {
  if (canvas.classList.contains('hiding')) {
    petLayer.clear();
    return;
  }
  const hit = asLogical(brain.hitBox());
  const shots: TimedShot[] = [];
  let box: PageBox | null = null;
  // Only the pet's box is repainted on the host's layer, so it is measured, not guessed.
  const ahead = brain.resting ? REST_AHEAD_MS : REST_FRAME_MS;
  for (let delayMs = 0; delayMs < ahead; delayMs += REST_FRAME_MS) {
    const { picture, bounds } = record(timeMs + delayMs);
    shots.push({ delayMs, picture });
    box = union(box, bounds);
  }
  if (!box) petLayer.clear();
  else petLayer.play(shots, asLogical(box), hit);
}

/** The brain's step, in parts no longer than the longest frame step: a page that draws a
 * resting pet ahead wakes seldom, and still owes the brain all that time. */
function advance(dtSecs: number): void {
  let left = dtSecs;
  do {
    const step = Math.min(left, MAX_STEP_SECS);
    brain.update(step);
    left -= step;
  } while (left > 1e-9);
}

const MAX_STEP_SECS = MAX_FRAME_SECS;

const frames = new FrameLoop({
  resting: () => brain.resting,
  onFrame: (timeMs, dtSecs) => {
    advance(dtSecs);
    keepCardNear();
    if (inDesktopHost) {
      drawOnLayer(timeMs);
      keepCompositing(timeMs);
    } else {
      drawOnCanvas(timeMs);
    }
  },
  ...(inDesktopHost
    ? {
      restFrameMs: REST_AHEAD_MS,
      drawOnTimer: true,
      maxRestSecs: (REST_AHEAD_MS + REST_FRAME_MS) / 1000,
      // No animation frame is needed where the page shows no pet: a display's pace on a timer,
      // and a pet holding the pointer changes at the pace the pointer is read.
      pacedFrameMs: () => (HOLDING_STATES.has(brain.pet.state) ? POLL_FAST_MS : DISPLAY_FRAME_MS),
    }
    : {}),
});

// ---- start -------------------------------------------------------------------------------

declare global {
  interface Window {
    tabbynap?: {
      brain: PetBrain; timer: BreakTimer<Settings>; remindNow: () => void;
      /** Where page pixel (0, 0) is on the screen, and how many screen pixels a page pixel takes. */
      origin: () => { x: number; y: number; scale: number };
      /** Runs the break timer this many times faster (1 and up). */
      setSpeed: (factor: number) => void;
    };
  }
}

async function showWindow(): Promise<void> {
  let cursor: shellWindow.PhysicalPosition | null = null;
  try {
    cursor = await shellWindow.cursorPosition();
  } catch {
    cursor = null;
  }
  let display: shellWindow.Monitor | null = null;
  try {
    if (cursor) display = await shellWindow.monitorFromPoint(cursor.x, cursor.y);
    display ??= await shellWindow.primaryMonitor();
  } catch {
    display = null;
  }
  // Without a display the window stays where the host put it.
  if (display) {
    try {
      await fitToMonitor(display);
    } catch {
      // Shown at the host's size rather than not at all.
    }
  }
  await shellWindow.show();
  await setClickThrough(true);
}

async function start(): Promise<void> {
  if (!inDesktopHost) document.body.classList.add('preview');
  // Inside the host the pet is painted on the host's layer; an unused canvas over the whole
  // window would only cost the web view.
  else canvas.style.display = 'none';
  gestures = attachDismissGestures(brain, { card, bag, hold, fill: holdFill });
  wireCardControls();
  window.tabbynap = {
    brain, timer, remindNow,
    origin: () => ({ x: workArea.x, y: workArea.y, scale: workArea.scale }),
    setSpeed: (factor: number) => {
      speed = speedFrom(`?speed=${factor}`);
    },
  };

  applySettings(await getSettings());
  // The first countdown runs the stored interval in full, like every later one.
  timer.reset();
  onSettingsChanged(applySettings);
  onTrayAction(onTray);
  if (inDesktopHost) {
    listen<LayerPointer>('pet-pointer', (e) => onLayerPointer(e.payload)).catch(() => {
      // Without the bridge nothing can press the pet either.
    });
    listen('displays-changed', () => {
      refit().catch(() => {
        // The window stays as it was until the next change.
      });
    }).catch(() => {
      // The window keeps the work area it was fitted to.
    });
  }

  if (inDesktopHost) {
    try {
      await showWindow();
    } catch {
      // A window that cannot be shown still keeps time and the tray text.
    }
  } else {
    window.addEventListener('pointermove', (e) => followPointer(e.clientX, e.clientY));
  }
  window.addEventListener('resize', sizeCanvas);

  sizeCanvas();
  napSpotX = placeForFirstNap(pageSize().w);
  brain.setState('sleep', 20);
  try {
    const run = await readRunState();
    runLeadMs = run.nowMs - performance.now();
    restore(run.kept);
  } catch {
    // Nothing kept: a fresh start.
  }

  schedulePoll();
  setInterval(() => void tick(), TICK_MS);
  void tick();
  frames.start();
  if (remindRequested(location.search)) setTimeout(remindNow, REMIND_PARAM_DELAY_MS);
}

// Inside the host the pet's brain runs in the host's own runtime; this page is only the card.
if (inDesktopHost) void startCardPage();
else void start();
