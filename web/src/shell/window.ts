// The window operations the overlay page uses, on the calling page's own window. Only
// windows labelled "pet" or "settings" showing a bundle page may call them.
//
// Units: positions and sizes of windows, displays and the pointer are PHYSICAL screen pixels
// (logical × scale factor) in global desktop coordinates, origin top-left. The one exception
// is setCursorPosition, which takes LOGICAL pixels relative to the window's content origin.
import { invoke } from './core';

/** A point in physical screen pixels. */
export interface PhysicalPosition {
  x: number;
  y: number;
}

/** A size in physical screen pixels. */
export interface PhysicalSize {
  width: number;
  height: number;
}

/** A point in logical (CSS) pixels relative to the window's content origin. */
export interface LogicalPosition {
  x: number;
  y: number;
}

/** A display: its whole area and its work area (minus panels and docks), physical pixels. */
export interface Monitor {
  name: string;
  scaleFactor: number;
  position: PhysicalPosition;
  size: PhysicalSize;
  workArea: { position: PhysicalPosition; size: PhysicalSize };
}

/** The system pointer. `window.cursor_position` → {x, y} */
export const cursorPosition = (): Promise<PhysicalPosition> => invoke('window.cursor_position');

/**
 * Has the host read the pointer every `everyMs` and say where it went, only when it moved, as
 * the event "pointer-moved" {x, y} in physical pixels; null stops. `window.watch_pointer` {everyMs}
 */
export const watchPointer = (everyMs: number | null): Promise<void> => invoke('window.watch_pointer', { everyMs });

/** The display holding a point, or null. `window.display_at` {x, y} → Monitor | null */
export const monitorFromPoint = (x: number, y: number): Promise<Monitor | null> =>
  invoke('window.display_at', { x, y });

/** `window.primary_display` → Monitor | null */
export const primaryMonitor = (): Promise<Monitor | null> => invoke('window.primary_display');

/** `window.displays` → Monitor[] */
export const availableMonitors = (): Promise<Monitor[]> => invoke('window.displays');

/** The display holding most of this window. `window.current_display` → Monitor | null */
export const currentMonitor = (): Promise<Monitor | null> => invoke('window.current_display');

/** `window.scale_factor` → number */
export const scaleFactor = (): Promise<number> => invoke('window.scale_factor');

/** Content origin. `window.inner_position` → {x, y} */
export const innerPosition = (): Promise<PhysicalPosition> => invoke('window.inner_position');

/** Frame origin. `window.outer_position` → {x, y} */
export const outerPosition = (): Promise<PhysicalPosition> => invoke('window.outer_position');

/** `window.inner_size` → {width, height} */
export const innerSize = (): Promise<PhysicalSize> => invoke('window.inner_size');

/** `window.outer_size` → {width, height} */
export const outerSize = (): Promise<PhysicalSize> => invoke('window.outer_size');

/** `window.is_visible` → boolean */
export const isVisible = (): Promise<boolean> => invoke('window.is_visible');

/** Moves the window's top-left. `window.set_position` {x, y} */
export const setPosition = (p: PhysicalPosition): Promise<void> =>
  invoke('window.set_position', { x: p.x, y: p.y });

/** Sets the inner size. `window.set_size` {width, height}, each ≥ 1 */
export const setSize = (s: PhysicalSize): Promise<void> =>
  invoke('window.set_size', { width: s.width, height: s.height });

/** `window.show` */
export const show = (): Promise<void> => invoke('window.show');

/** `window.hide` */
export const hide = (): Promise<void> => invoke('window.hide');

/** `window.focus` */
export const setFocus = (): Promise<void> => invoke('window.focus');

/** `window.set_always_on_top` {alwaysOnTop} */
export const setAlwaysOnTop = (alwaysOnTop: boolean): Promise<void> =>
  invoke('window.set_always_on_top', { alwaysOnTop });

/** true: presses and moves pass to whatever lies below. `window.set_ignore_cursor_events` {ignore} */
export const setIgnoreCursorEvents = (ignore: boolean): Promise<void> =>
  invoke('window.set_ignore_cursor_events', { ignore });

/** A box in LOGICAL pixels relative to the window's content origin. */
export interface LogicalBox {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** One recorded picture of the pet and when to show it, in ms after the scene arrives. */
export interface TimedPicture {
  delayMs: number;
  ops: number[];
  strings: string[];
}

/** What the host's pet layer shows next. */
export interface PetScene {
  /** In the order of their delays; the first replaces the picture on screen. */
  frames: TimedPicture[];
  /** Every picture stays inside this box; null when there is nothing to draw. */
  box: LogicalBox | null;
  /** Where the pet takes clicks; null lets every click through. */
  hit: LogicalBox | null;
}

/**
 * Shows pictures of the pet on the host's layer below this window; presses on the pet come
 * back as the event "pet-pointer" {type: "down" | "move" | "up", x, y} in LOGICAL pixels.
 * Answers the system pointer, as `cursorPosition` does. `window.draw_pet` {frames, box, hit}
 */
export const drawPet = (scene: PetScene): Promise<PhysicalPosition> => invoke('window.draw_pet', { ...scene });

/**
 * true while the page shows anything over its transparent background (the card, a kibble);
 * the host composites the page only then. `window.set_composited` {composited}
 */
export const setComposited = (composited: boolean): Promise<void> =>
  invoke('window.set_composited', { composited });

/**
 * Where the page draws over its transparent background (the card, a kibble), in LOGICAL
 * pixels; empty while it draws nothing. Without a compositing manager the host cuts the window
 * to these boxes. `window.set_drawn_boxes` {boxes}, at most 16
 */
export const setDrawnBoxes = (boxes: LogicalBox[]): Promise<void> =>
  invoke('window.set_drawn_boxes', { boxes });

/** Moves the system pointer. `window.set_cursor_position` {x, y} in LOGICAL pixels */
export const setCursorPosition = (p: LogicalPosition): Promise<void> =>
  invoke('window.set_cursor_position', { x: p.x, y: p.y });

/**
 * Where no program may move the pointer (a Wayland compositor): from now on, over this window,
 * the pointer follows the hand at `share` (0.05–1) of its movement; null lets it go. Rejects
 * where the desktop offers no such hold, and there setCursorPosition moves the pointer.
 * `window.slow_pointer` {share}
 */
export const slowPointer = (share: number | null): Promise<void> => invoke('window.slow_pointer', { share });

/**
 * Loads the window's own page into a web view of its own, for a script runtime that speaks
 * for the window (the pet's brain) and needs the page's card. Does nothing when it is there.
 * `window.open_page`
 */
export const openPage = (): Promise<void> => invoke('window.open_page');

/** Takes the web view `openPage` made away; nothing when there is none. `window.close_page` */
export const closePage = (): Promise<void> => invoke('window.close_page');
