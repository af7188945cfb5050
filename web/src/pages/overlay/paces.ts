// How often the overlay wakes: the same paces in a browser and in the host's script runtime,
// which draws the pet on the host's layer.

/** Milliseconds, for timers and frame gaps. */
export type Millis = number;

/** Pointer polls while something moves or a reminder runs, and while everything rests. */
export const POLL_FAST_MS: Millis = 33;
export const POLL_SLOW_MS: Millis = 120;
/**
 * The gap between pictures of a resting pet (asleep or idle, nothing said): its breathing and
 * sleep letters change with the clock only. An event (a press, a reminder) never waits for it.
 */
export const REST_FRAME_MS: Millis = 100;
/**
 * How far ahead the host is given a resting pet's pictures: it shows them on its own, and the
 * script sleeps meanwhile. An event wakes the script at once, whatever the host still had.
 */
export const REST_AHEAD_MS: Millis = 3000;
/** A 60 Hz display's frame, in the whole milliseconds a timer takes. */
export const DISPLAY_FRAME_MS: Millis = 16;
/** The system status and the break timer's step. */
export const TICK_MS: Millis = 1000;
/**
 * The pet hangs on the pointer, or sleeps on it while the user is away (for as long as the
 * user stays away): its picture changes at the pace the pointer is read, not the display's.
 */
export const HOLDING_STATES: ReadonlySet<string> = new Set(['grab', 'rest']);
