// How often the pet window wakes inside the host: the pet page and the host's script runtime
// keep the same paces, so the runtime's cost measures what the page's would be.

/** Milliseconds, for timers and frame gaps. */
export type Millis = number;

/** Pointer polls while something moves, and while everything rests (in a browser). */
export const POLL_FAST_MS: Millis = 33;
export const POLL_SLOW_MS: Millis = 120;
/**
 * Inside the host a resting pet is drawn this far ahead: the host shows the pictures at their
 * times, and the page wakes once per stretch instead of for every picture. Waking costs the
 * web view more than all the painting; a resting pet changes only with the clock.
 */
export const REST_AHEAD_MS: Millis = 2000;
/** A 60 Hz display's frame, in the whole milliseconds a timer takes. */
export const DISPLAY_FRAME_MS: Millis = 16;
/** The system status and the break timer's step. */
export const TICK_MS: Millis = 1000;
/** The pet hangs on the pointer, or sleeps on it: its picture changes at the pointer's pace. */
export const HOLDING_STATES: ReadonlySet<string> = new Set(['grab', 'rest']);
