// The pet's brain without a page, for the host's script runtime (src/shell/gtk/js_runtime.cc):
// the break timer and the brain on the runtime's timers, fed by the system status and the
// pointer through the host bridge, at the pet page's paces inside the host. It draws nothing
// yet: each tick it tells the host where the brain stands (`runtime.state`), and a debug
// handle on `globalThis.tabbynap` answers the same, for tests and benches.
//
// Only what needs no DOM comes in here: no document, canvas, storage or address.
import { BreakTimer, formatClock, PetBrain } from '../engine';
import { FrameLoop, MAX_FRAME_SECS, REST_FRAME_MS } from '../pages/frames';
import { toPage, type WorkArea } from '../pages/overlay/geometry';
import {
  DISPLAY_FRAME_MS,
  HOLDING_STATES,
  POLL_FAST_MS,
  REST_AHEAD_MS,
  TICK_MS,
  type Millis,
} from '../pages/overlay/paces';
import {
  defaultSettings,
  getSettings,
  getSystemStatus,
  onSettingsChanged,
  sizeScale,
  type Settings,
  type SystemStatus,
} from '../platform/platform';
import { invoke } from '../shell/core';
import * as shellWindow from '../shell/window';

/** What the runtime tells the host each tick. */
export interface RuntimeState {
  mode: string;
  state: string;
  resting: boolean;
  /** Seconds of the work interval left. */
  leftSecs: number;
  pending: boolean;
  /** The tray's text for it. */
  text: string;
  x: number;
  y: number;
}

let settings: Settings = { ...defaultSettings };
let status: SystemStatus = { idleSecs: null, fullscreen: false, inCall: false };
let speed = 1;
let workArea: WorkArea = { x: 0, y: 0, w: 1280, h: 720, scale: 1 };

const timer = new BreakTimer<Settings>({ ...defaultSettings });
const brain = new PetBrain({ onHome: () => timer.reset() });

function applySettings(record: Settings): void {
  settings = record;
  brain.species = record.species;
  brain.liveliness = record.activity;
  brain.pet.scale = sizeScale[record.size] ?? sizeScale.m;
  timer.configure(record);
}

function state(): RuntimeState {
  const reminding = brain.mode === 'remind' && brain.pet.state !== 'snooze';
  return {
    mode: brain.mode,
    state: brain.pet.state,
    resting: brain.resting,
    leftSecs: timer.left,
    pending: timer.pending,
    text: reminding ? '休息時間' : formatClock(timer.left),
    x: brain.pet.x,
    y: brain.pet.y,
  };
}

/** The brain's step in parts no longer than a frame's, as the page takes it. */
function advance(dtSecs: number): void {
  let left = dtSecs;
  do {
    const step = Math.min(left, MAX_FRAME_SECS);
    brain.update(step);
    left -= step;
  } while (left > 1e-9);
}

const frames = new FrameLoop({
  resting: () => brain.resting,
  onFrame: (_timeMs, dtSecs) => advance(dtSecs),
  restFrameMs: REST_AHEAD_MS,
  drawOnTimer: true,
  maxRestSecs: (REST_AHEAD_MS + REST_FRAME_MS) / 1000,
  pacedFrameMs: () => (HOLDING_STATES.has(brain.pet.state) ? POLL_FAST_MS : DISPLAY_FRAME_MS),
});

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
  if (brain.mode === 'free' || brain.pet.state === 'snooze') {
    if (timer.tick(dt, { idleSecs: status.idleSecs, quiet }) === 'remind') {
      brain.remind();
      frames.wake();
    }
  }
  invoke('runtime.state', { ...state() }).catch(() => {
    // The host hears the next tick's state.
  });
}

async function pollPointer(): Promise<void> {
  const c = await shellWindow.cursorPosition();
  const p = toPage(workArea, c);
  brain.pointer = p.x >= 0 && p.x <= workArea.w / workArea.scale && p.y >= 0 ? p : { x: null, y: null };
}

function schedulePoll(): void {
  const fast = brain.mode === 'remind' || !brain.resting;
  setTimeout(() => {
    pollPointer()
      .catch(() => {
        // A failed read ends this poll only; the next one tries again.
      })
      .finally(schedulePoll);
  }, fast ? POLL_FAST_MS : REST_AHEAD_MS);
}

/** The debug handle, as the pet page has one on `window.tabbynap`. */
export interface RuntimeHandle {
  brain: PetBrain;
  timer: BreakTimer<Settings>;
  state: () => RuntimeState;
  remindNow: () => void;
  /** Runs the break timer this many times faster (1 and up). */
  setSpeed: (factor: number) => void;
}

async function start(): Promise<void> {
  const handle: RuntimeHandle = {
    brain, timer, state,
    remindNow: () => {
      if (brain.mode === 'free') brain.remind();
      frames.wake();
    },
    setSpeed: (factor: number) => {
      speed = Number.isFinite(factor) && factor > 1 ? factor : 1;
    },
  };
  (globalThis as unknown as { tabbynap: RuntimeHandle }).tabbynap = handle;
  try {
    applySettings(await getSettings());
  } catch {
    // The defaults stand until the settings come.
  }
  timer.reset();
  onSettingsChanged(applySettings);
  try {
    const display = await shellWindow.primaryMonitor();
    if (display) {
      const { position, size } = display.workArea;
      workArea = { x: position.x, y: position.y, w: size.width, h: size.height, scale: display.scaleFactor || 1 };
    }
  } catch {
    // The brain keeps its default floor.
  }
  brain.resize(workArea.w / workArea.scale, workArea.h / workArea.scale);
  brain.setState('sleep', 20);
  lastTickMs = performance.now();
  schedulePoll();
  setInterval(() => void tick(), TICK_MS);
  frames.start();
}

void start();
