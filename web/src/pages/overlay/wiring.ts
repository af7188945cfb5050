// The overlay's wiring, without a DOM: settings, the break timer and the brain, the pause and
// the tray, the one-second tick, the frames, presses on the pet and, inside the desktop host,
// the window, the pointer poll and click-through. The same code runs the preview page in a
// browser and the host's script runtime; what differs between them comes in as ports: the
// card, the drawing, the status text and the voice.
import { BreakTimer, formatClock, PetBrain, type ReleaseReason } from '../../engine';
import {
  addRest,
  defaultSettings,
  dismissAllows,
  getSettings,
  getSystemStatus,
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
} from '../../platform/platform';
import { listen } from '../../shell/event';
import * as shellWindow from '../../shell/window';
import { FrameLoop, MAX_FRAME_SECS, type FrameSource } from '../frames';
import type { CardAnchor, CardShow } from './card-protocol';
import { nearBox, outsideArea, toPage, type PageBox, type PagePoint, type WorkArea } from './geometry';
import { heldBackText } from './held-back';
import {
  DISPLAY_FRAME_MS,
  HOLDING_STATES,
  POLL_FAST_MS,
  POLL_SLOW_MS,
  REST_AHEAD_MS,
  REST_FRAME_MS,
  TICK_MS,
  type Millis,
} from './paces';
import { isTimedPause, Pause, pauseEnd, type RunMillis } from './pause';

/** A press that moves further than this carries the pet instead of patting it. */
const CARRY_PX = 6;
/** Strict mode lets a held pointer travel this share of the hand's movement. */
const STRICT_SHARE = 0.45;
const STRICT_MIN_PX = 2;
/** The user counts as back once the idle time drops under this. */
const BACK_IDLE_SECS = 1.5;
/** Where the pet first lies down, as a share of the page's width. */
const FIRST_NAP_SHARE = 0.78;
/** The brain's longest single step: a display frame, so a pet that wakes never leaps. */
const STEP_SECS = DISPLAY_FRAME_MS / 1000;
/** A kibble that missed fades for 0.4 s; the window stays composited a little longer. */
const SHOWING_LINGER_MS: Millis = 600;
/** The pet runs to the pointer, or holds it (again). */
const SEEKING_STATES: ReadonlySet<string> = new Set(['approach', 'grab', 'regrab']);
/** The pet's presses arrive from the host's layer under this pointer id. */
const LAYER_POINTER_ID = 1;

/** What the card can ask of the brain. */
export interface CardActions {
  /** The pet as it is now, for a drop's hit test. */
  readonly brain: Pick<PetBrain, 'pet'>;
  /** The snooze button. */
  later(): void;
  /** A completed hold ("key") or a kibble that reached the mouth ("feed"). */
  release(reason: Extract<ReleaseReason, 'feed' | 'key'>): void;
}

/** The reminder card: an element of the page, or a web view the host makes while it shows. */
export interface CardPort {
  /** Called once, before anything else: how the card reaches the brain. */
  connect(actions: CardActions): void;
  /** A reminder starts: the card will be wanted as soon as the pet holds the pointer. */
  prepare(): void;
  /** Shows the card with `content`, or refreshes what a shown card says without moving it. */
  show(content: CardShow): void;
  /** The paw moved while the card shows: the card goes along when the paw is far from it. */
  follow(at: CardAnchor): void;
  hide(): void;
  /** The card's box while it shows, else null. */
  box(): PageBox | null;
  /** Every kibble on its way or fading. */
  kibbles(): PageBox[];
  /** The hand drags a kibble, or holds the rest button: the pet keeps its grip meanwhile. */
  readonly feeding: boolean;
  readonly holding: boolean;
}

/** How the pet gets on screen. */
export interface PetDrawing {
  /** Draws the pet as the brain has it at `timeMs`; `hidden` (quiet mode): nothing, and no clicks. */
  draw(brain: PetBrain, timeMs: Millis, hidden: boolean): void;
  /**
   * Draws `count` pictures `gapMs` apart from `timeMs` on, of the brain as it stands now, for
   * the host to show one after another while the script sleeps. Only for a resting pet, whose
   * picture changes with the clock alone until its nap or idle spell ends.
   */
  drawAhead?(brain: PetBrain, timeMs: Millis, gapMs: Millis, count: number): void;
  /** A pointer position the host gave along with a picture, when no older than `maxAgeMs`. */
  recentCursor?(maxAgeMs: Millis): shellWindow.PhysicalPosition | null;
}

export interface OverlayPorts {
  card: CardPort;
  drawing: PetDrawing;
  /** The page's size in page pixels while no display was fitted (a browser window). */
  viewport(): { w: number; h: number };
  /** The tray's text, each tick. */
  statusText(text: string): void;
  playVoice(species: string): void;
}

export interface OverlayOptions {
  ports: OverlayPorts;
  /**
   * Inside the desktop host: the window is fitted to a display's work area, the pointer is
   * polled, click-through kept, presses come from the host's layer.
   */
  desktop: boolean;
  /** The break timer's time factor (1 and up). */
  speed?: number;
  /** Where the frame loop takes its frames and timers; left out, the page's. */
  frameSource?: FrameSource;
}

/** The debug handle, for tests and benches. */
export interface OverlayHandle {
  brain: PetBrain;
  timer: BreakTimer<Settings>;
  pause: Pause;
  remindNow: () => void;
  /** Where page pixel (0, 0) is on the screen, and how many screen pixels a page pixel takes. */
  origin: () => { x: number; y: number; scale: number };
  /** Runs the break timer this many times faster (1 and up). */
  setSpeed: (factor: number) => void;
  /** The status text the last tick gave the tray. */
  status: () => string;
}

export interface Overlay {
  readonly brain: PetBrain;
  readonly handle: OverlayHandle;
  /** Reads the settings and starts the loops; rejects when the settings cannot be read. */
  start(): Promise<void>;
  remindNow(): void;
  /** A pointer position in page pixels, from the page's own events. */
  followPointer(x: number, y: number): void;
  /** A press at a page point; true when it landed on the pet. */
  pressAt(x: number, y: number, id: number): boolean;
  moveTo(x: number, y: number, id: number): void;
  endPress(id: number): void;
  /** The page took a new size (a browser window). */
  resized(): void;
  readonly settings: Settings;
}

export function createOverlay(options: OverlayOptions): Overlay {
  const { ports, desktop } = options;
  const { card, drawing } = ports;

  let settings: Settings = { ...defaultSettings };
  let status: SystemStatus = { idleSecs: null, fullscreen: false, inCall: false };
  const pause = new Pause();
  let speed = options.speed ?? 1;
  let workArea: WorkArea = { x: 0, y: 0, ...ports.viewport(), scale: 1 };
  /** True once the window was fitted to a display's work area: the page's size is then that area's. */
  let fitted = false;
  let moving = false;
  let lastSample: PagePoint | null = null;
  let clickThrough: boolean | null = null;
  let dragging = false;
  let press: { x: number; y: number; id: number } | null = null;
  /** The card was asked to show and not yet to hide. */
  let cardUp = false;
  /** Quiet mode: the free pet is not shown. */
  let hidden = false;
  let lastStatusText = '';

  const timer = new BreakTimer<Settings>({ ...defaultSettings });
  const brain = new PetBrain({
    onGrab: (holding) => {
      if (holding) {
        cardUp = true;
        card.show(cardContent());
      } else {
        cardUp = false;
        card.hide();
      }
    },
    onVoice: () => {
      if (settings.sound !== 'off') ports.playVoice(settings.species);
    },
    // In the host's runtime the host keeps the storage the rest history goes to, and the
    // settings window reads it there.
    onRested: () => addRest(),
    onHome: () => timer.reset(),
  });

  // ---- settings --------------------------------------------------------------------------

  function applySettings(record: Settings): void {
    wake(() => {
      settings = record;
      brain.species = record.species;
      brain.liveliness = record.activity;
      brain.pet.scale = sizeScale[record.size] ?? sizeScale.m;
      timer.configure(record);
      if (cardUp) card.show(cardContent());
    });
  }

  // ---- the page's size -------------------------------------------------------------------

  /**
   * The page's size in page pixels. Inside the host it is the work area the window was fitted
   * to, known at once: a window takes a new size a moment later, or only when next shown.
   */
  function pageSize(): { w: number; h: number } {
    if (desktop && fitted) return { w: workArea.w / workArea.scale, h: workArea.h / workArea.scale };
    return ports.viewport();
  }

  /** The spot of the first nap while the pet still lies there; null once it has moved. */
  let napSpotX: number | null = null;

  function placeForFirstNap(w: number): number {
    const pet = brain.pet;
    pet.x = FIRST_NAP_SHARE * w;
    pet.y = brain.floorY;
    pet.plat = 0;
    return pet.x;
  }

  function resized(): void {
    wake(() => {
      const { w, h } = pageSize();
      const onNapSpot = napSpotX !== null && brain.pet.state === 'sleep' && brain.pet.x === napSpotX;
      brain.resize(w, h);
      // A window that took its size late (a busy machine) still gets its pet where it belongs.
      napSpotX = onNapSpot ? placeForFirstNap(w) : null;
    });
  }

  async function fitToMonitor(display: shellWindow.Monitor): Promise<void> {
    const { position, size } = display.workArea;
    workArea = { x: position.x, y: position.y, w: size.width, h: size.height, scale: display.scaleFactor || 1 };
    fitted = true;
    await shellWindow.setPosition(position);
    await shellWindow.setSize(size);
    resized();
  }

  /**
   * A panel or dock came, went or moved, or a display changed: the window fits the work area
   * of the display it covers again (the primary one when that display is gone), and the pet
   * stands on the new floor at once.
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
    if (cardUp) card.show(cardContent());
  }

  async function setClickThrough(ignore: boolean): Promise<void> {
    if (ignore === clickThrough) return;
    await shellWindow.setIgnoreCursorEvents(ignore);
    clickThrough = ignore;
  }

  // ---- pointer ---------------------------------------------------------------------------

  function onCard(x: number, y: number): boolean {
    const box = cardUp ? card.box() : null;
    return box !== null && nearBox(box, x, y);
  }

  function followPointer(x: number, y: number): void {
    // The pet keeps its grip while the user works the card.
    if (card.feeding || card.holding || onCard(x, y)) return;
    // Below the window still counts: the pointer may sit over a panel under the work area.
    if (x >= 0 && x <= pageSize().w && y >= 0) brain.pointer = { x, y };
    else brain.pointer = { x: null, y: null };
  }

  /** Inside the host the pet's own layer takes the presses on it: the window wants only what the card does. */
  function cardWantsPointer(x: number, y: number): boolean {
    return card.feeding || card.holding || onCard(x, y);
  }

  /**
   * `freshMs`: how old a pointer position the host gave with a picture may be to count;
   * `known`: where the host's watch said the pointer went.
   */
  async function pollCursor(freshMs: Millis, known?: shellWindow.PhysicalPosition): Promise<void> {
    if (moving) return;
    // What the watch said before this reading is older than it.
    movedTo = null;
    const c = known ?? drawing.recentCursor?.(freshMs) ?? (await shellWindow.cursorPosition());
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
        wake(() => brain.arriveFrom(workArea.x > oldX ? 'left' : 'right'));
        if (cardUp) card.show(cardContent());
        return;
      }
    }

    // Strict mode: a held pointer moves at a fraction of the hand's speed, except over the card.
    const strict = settings.strict && brain.pet.state === 'grab' && !onCard(p.x, p.y);
    // Where no program may move the pointer, the host holds it back itself.
    if (strict && hostSlows !== false && !slowing) {
      try {
        await shellWindow.slowPointer(STRICT_SHARE);
        slowing = true;
        hostSlows = true;
      } catch {
        hostSlows = false;
      }
    } else if (!strict && slowing) {
      slowing = false;
      await shellWindow.slowPointer(null);
    }
    if (strict && !slowing && hostMoves && lastSample) {
      const dx = p.x - lastSample.x;
      const dy = p.y - lastSample.y;
      if (Math.hypot(dx, dy) > STRICT_MIN_PX) {
        const target = { x: lastSample.x + STRICT_SHARE * dx, y: lastSample.y + STRICT_SHARE * dy };
        try {
          await shellWindow.setCursorPosition(target);
          lastSample = target;
          followPointer(target.x, target.y);
          return;
        } catch {
          // Nothing can slow the pointer here: the pet holds it where the hand takes it.
          hostMoves = false;
        }
      }
    }

    lastSample = p;
    followPointer(p.x, p.y);
    await setClickThrough(!cardWantsPointer(p.x, p.y));
  }

  /** Whether the host holds a held pointer back itself (`slowPointer`); null until asked. */
  let hostSlows: boolean | null = null;
  /** The host holds the pointer back now. */
  let slowing = false;
  /** Whether the host can move the pointer (`setCursorPosition`), until it has refused once. */
  let hostMoves = true;

  /** The poll waiting for its timer, or null while a poll runs or waits for the watch. */
  let pollWait: ReturnType<typeof setTimeout> | null = null;
  /** The host reads the pointer at the slow pace and says when it moved (`watchPointer`). */
  let watched = false;
  /** At rest with a watch: the next poll waits for the watch's word instead of a timer. */
  let parked = false;
  /** Where the watch last said the pointer went, since the last reading. */
  let movedTo: shellWindow.PhysicalPosition | null = null;

  function schedulePoll(): void {
    const fast = brain.mode === 'remind' || !brain.resting || dragging;
    if (!fast && watched) {
      // A pointer that stays where it is costs the script nothing.
      parked = true;
      if (movedTo) pollMoved();
      return;
    }
    const delay = fast ? POLL_FAST_MS : POLL_SLOW_MS;
    pollWait = setTimeout(() => {
      pollWait = null;
      pollCursor(delay)
        .catch(() => {
          // A failed read or move ends this poll only; the next one tries again.
        })
        .finally(schedulePoll);
    }, delay);
  }

  function pollMoved(): void {
    const c = movedTo;
    if (!c) return;
    parked = false;
    pollCursor(POLL_SLOW_MS, c)
      .catch(() => {
        // As a failed timed poll: the next one tries again.
      })
      .finally(schedulePoll);
  }

  function onPointerMoved(c: shellWindow.PhysicalPosition): void {
    if (!Number.isFinite(c.x) || !Number.isFinite(c.y)) return;
    movedTo = { x: c.x, y: c.y };
    if (parked) pollMoved();
  }

  /** A poll that waits at the slow pace comes at the fast one instead, now that something moves. */
  function hurryPoll(): void {
    if (!desktop || brain.resting) return;
    if (parked) {
      parked = false;
      schedulePoll();
      return;
    }
    if (pollWait === null) return;
    clearTimeout(pollWait);
    pollWait = null;
    schedulePoll();
  }

  /** The pointer where it is now, not where the last poll found it. */
  async function readPointerNow(): Promise<void> {
    if (moving) return;
    const c = await shellWindow.cursorPosition();
    const p = toPage(workArea, c);
    lastSample = p;
    followPointer(p.x, p.y);
  }

  // ---- frames ----------------------------------------------------------------------------

  /**
   * The brain's step, in parts of a display frame. A pet that leaves its rest by itself
   * spends none of the rest gap moving: its first step is a frame's, as on screen.
   */
  function advance(dtSecs: number): void {
    let left = dtSecs;
    while (left > 1e-9) {
      const wasResting = brain.resting;
      const step = Math.min(left, STEP_SECS);
      brain.update(step);
      left -= step;
      if (wasResting && !brain.resting) break;
    }
  }

  /** The last value sent to the host, and when the window last showed anything. */
  let composited = false;
  let shownAtMs: Millis = -Infinity;

  /**
   * The host composites the window only while it shows something over its transparent
   * background (the card, a kibble on its way or fading) or the pet seeks the pointer: where
   * the desktop tells the pointer only over our own windows (a Wayland session), the window
   * must be there to learn where it is.
   */
  function keepCompositing(timeMs: Millis): void {
    const seeking = brain.mode === 'remind' && SEEKING_STATES.has(brain.pet.state);
    if (cardUp || card.kibbles().length > 0 || seeking) shownAtMs = timeMs;
    const wanted = timeMs - shownAtMs < SHOWING_LINGER_MS;
    if (wanted === composited) return;
    composited = wanted;
    shellWindow.setComposited(wanted).catch(() => {
      // Asked again on a later frame.
      composited = !wanted;
    });
  }

  function cardContent(): CardShow {
    return {
      name: settings.name,
      dismiss: settings.dismiss,
      breakMin: settings.breakMin,
      canSnooze: timer.canSnooze,
      anchor: { ...(brain.anchor ?? brain.target()) },
      petX: brain.pet.x,
      area: pageSize(),
    };
  }

  /**
   * How far ahead the host may be given a resting pet's pictures, or 0 to draw each. Its
   * picture changes with the clock alone until its nap or idle spell ends, which the brain
   * decides as it happens: the pictures stop a rest gap before that. Every event wakes the
   * script, which then draws at once whatever the host still had to show.
   */
  function restAheadMs(): Millis {
    if (!drawing.drawAhead || !brain.resting || dragging || cardUp || composited) return 0;
    const { t, dur } = brain.pet;
    if (!(dur > 0)) return 0;
    const leftMs = (dur - t) * 1000 - REST_FRAME_MS;
    const ahead = Math.min(REST_AHEAD_MS, Math.floor(leftMs / REST_FRAME_MS) * REST_FRAME_MS);
    return ahead >= 2 * REST_FRAME_MS ? ahead : 0;
  }

  /** The rest gap the last picture set. */
  let restGapMs: Millis = REST_FRAME_MS;

  const frames = new FrameLoop({
    resting: () => brain.resting,
    restFrameMs: () => restGapMs,
    // A rest gap is owed to the brain in full, however long it was.
    maxRestSecs: Math.max(MAX_FRAME_SECS, (REST_AHEAD_MS + DISPLAY_FRAME_MS) / 1000),
    advance,
    onFrame: (timeMs) => {
      if (cardUp && brain.anchor) card.follow({ anchor: { ...brain.anchor }, petX: brain.pet.x });
      const ahead = restAheadMs();
      if (ahead > 0 && !hidden) drawing.drawAhead!(brain, timeMs, REST_FRAME_MS, ahead / REST_FRAME_MS);
      else drawing.draw(brain, timeMs, hidden);
      restGapMs = ahead || REST_FRAME_MS;
      if (desktop) {
        keepCompositing(timeMs);
        // A pet that leaves its rest by itself: the pointer matters at the fast pace again.
        if (parked && !brain.resting) hurryPoll();
      }
    },
    ...(options.frameSource ? { source: options.frameSource } : {}),
    ...(desktop
      ? {
        // Nothing of the host's own drawing needs an animation frame: a display's pace on a timer.
        drawOnTimer: true,
        pacedFrameMs: () => (HOLDING_STATES.has(brain.pet.state) ? POLL_FAST_MS : DISPLAY_FRAME_MS),
      }
      : {}),
  });

  /**
   * Something outside the brain happened: the brain is brought up to now, `apply` changes it,
   * and the pet is drawn at once; a slow pointer poll comes at the fast pace.
   */
  function wake(apply: () => void): void {
    frames.wake(apply);
    hurryPoll();
  }

  // ---- carrying and patting --------------------------------------------------------------

  function pressAt(x: number, y: number, id: number): boolean {
    if (!brain.hit(x, y)) return false;
    press = { x, y, id };
    return true;
  }

  function moveTo(x: number, y: number, id: number): void {
    if (!press || id !== press.id) return;
    if (!dragging && Math.hypot(x - press.x, y - press.y) > CARRY_PX) {
      wake(() => {
        dragging = brain.pickUp();
        if (dragging) brain.dragTo(x, y);
      });
    } else if (dragging) {
      brain.dragTo(x, y);
    }
  }

  function endPress(id: number): void {
    if (!press || id !== press.id) return;
    wake(() => {
      if (dragging) {
        brain.drop();
      } else {
        brain.pat();
        if (settings.sound === 'on' && brain.mode === 'free') ports.playVoice(settings.species);
      }
      dragging = false;
      press = null;
    });
  }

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

  // ---- reminders and the tray ------------------------------------------------------------

  /** Starts a reminder, unless one runs; inside the host from a fresh reading of the pointer. */
  function remind(): void {
    const start = () => {
      if (brain.mode !== 'free' && brain.pet.state !== 'snooze') return;
      wake(() => brain.remind());
      card.prepare();
      // The tray says so now, not at the next tick: the pointer read made this tick's text stale.
      publishStatus();
    };
    if (!desktop) {
      start();
      return;
    }
    // The pet runs to where the pointer is when it sets off: the last slow poll may be old.
    readPointerNow().then(start, start);
  }

  function remindNow(): void {
    pause.resume();
    remind();
  }

  card.connect({
    brain,
    later: () => {
      wake(() => {
        timer.snooze();
        brain.snooze();
      });
      keep();
    },
    release: (reason) => wake(() => brain.release(reason)),
  });

  // ---- what outlives a reload ------------------------------------------------------------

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

  /** Takes up the pause and the snooze the run before this one left with the host. */
  function restore(kept: KeptState | null): void {
    // The tray answers from the first moments; a choice made there while the host's record
    // was on its way is newer than anything the record holds.
    if (trayChoices > 0) return;
    pause.restore(kept?.pause ?? null);
    if (kept?.snooze) {
      const { leftSecs, snoozes } = kept.snooze;
      wake(() => {
        timer.snoozes = snoozes;
        timer.left = leftSecs;
        // The pet waits at the end of the floor again, as it did before the reload.
        brain.mode = 'remind';
        brain.snooze();
      });
    }
    keptSent = JSON.stringify(keptState());
  }

  function onTray(action: TrayAction): void {
    const choice = ++trayChoices;
    if (action === 'remind-now') {
      remindNow();
    } else if (action === 'toggle-pause') {
      if (pause.toggle()) wake(() => brain.standDown());
    } else if (isTimedPause(action)) {
      const now = Date.now();
      const end = pauseEnd(action, now);
      // At once from the last reading of the run clock, then from a fresh one: a machine may
      // have slept since the last.
      pause.pauseUntil(end, now, performance.now() + runLeadMs);
      wake(() => brain.standDown());
      void runClockNow().then((runNow) => {
        if (choice !== trayChoices || !pause.on) return;
        pause.pauseUntil(end, now, runNow - (Date.now() - now));
        keep();
      });
    }
    keep();
  }

  // ---- the one-second tick ---------------------------------------------------------------

  /** The run clock at the last tick that needed it, for the status text. */
  let tickRunMs: RunMillis = 0;

  function statusText(): string {
    if (pause.on) return pause.text(Date.now(), tickRunMs);
    if (brain.mode === 'remind' && brain.pet.state !== 'snooze') return '休息時間';
    if (timer.pending) return heldBackText(status);
    return formatClock(timer.left);
  }

  /** The previous tick's start; the first tick measures from the start of the loops. */
  let lastTickMs: Millis = performance.now();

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
    const hide = settings.autoQuiet && status.fullscreen && brain.mode === 'free';
    if (hide !== hidden) wake(() => (hidden = hide));

    const state = brain.pet.state;
    if (brain.mode === 'free' || state === 'snooze') {
      const result = timer.tick(dt, { idleSecs: status.idleSecs, quiet, paused: pause.on });
      if (result === 'remind') remind();
      else if (result === 'rested') addRest();
    } else if (status.idleSecs !== null) {
      if (
        state === 'grab' &&
        dismissAllows(settings.dismiss, 'away') &&
        status.idleSecs * speed >= settings.breakMin * 60
      ) {
        wake(() => brain.release('away'));
      } else if (state === 'rest' && status.idleSecs < BACK_IDLE_SECS) {
        wake(() => brain.userBack());
      }
    }

    // Only after the timer's step: the time this tick covers was spent paused, so the
    // countdown picks up where it stood.
    if (pause.untilMs !== null) {
      tickRunMs = await runClockNow();
      pause.expire(tickRunMs);
    }
    keep();
    publishStatus();
  }

  function publishStatus(): void {
    const text = statusText();
    lastStatusText = text;
    setTrayStatus(text, pause.on).catch(() => {
      // The tray shows the last text it got.
    });
    ports.statusText(text);
  }

  // ---- start -----------------------------------------------------------------------------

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
    applySettings(await getSettings());
    // The first countdown runs the stored interval in full, like every later one.
    timer.reset();
    onSettingsChanged(applySettings);
    onTrayAction(onTray);
    if (desktop) {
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
      try {
        await showWindow();
      } catch {
        // A window that cannot be shown still keeps time and the tray text.
      }
    }

    resized();
    napSpotX = placeForFirstNap(pageSize().w);
    brain.setState('sleep', 20);
    try {
      const run = await readRunState();
      runLeadMs = run.nowMs - performance.now();
      restore(run.kept);
    } catch {
      // Nothing kept: a fresh start.
    }

    if (desktop) {
      listen<shellWindow.PhysicalPosition>('pointer-moved', (e) => onPointerMoved(e.payload)).catch(() => {
        // No watch: the poll keeps its timer.
      });
      try {
        await shellWindow.watchPointer(POLL_SLOW_MS);
        watched = true;
      } catch {
        // A host without a watch: the poll reads the pointer on its timer at rest too.
      }
      schedulePoll();
    }
    lastTickMs = performance.now();
    setInterval(() => void tick(), TICK_MS);
    void tick();
    frames.start();
  }

  const handle: OverlayHandle = {
    brain, timer, pause, remindNow,
    origin: () => ({ x: workArea.x, y: workArea.y, scale: workArea.scale }),
    setSpeed: (factor: number) => {
      speed = Number.isFinite(factor) && factor > 1 ? factor : 1;
    },
    status: () => lastStatusText,
  };

  return {
    brain,
    handle,
    start,
    remindNow,
    followPointer,
    pressAt,
    moveTo,
    endPress,
    resized,
    get settings() {
      return settings;
    },
  };
}
