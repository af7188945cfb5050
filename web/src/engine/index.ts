// The pet engine's public face: pages import from here. One line per module.

export { BreakTimer, formatClock, SNOOZE_SECS, MAX_SNOOZES, ACTIVITY_WINDOW_SECS } from './timer';
export type { Seconds, TimerSettings, TickInput, TickResult } from './timer';

export { speciesProfiles, spriteSheets, behaviours, SHEET_ART_SCALE } from './species';
export type {
  Species, Behaviour, BehaviourWeights, FrameRect, AnimationName, PawGeometry, SpriteSheet, SpeciesProfile,
} from './species';

export {
  PetBrain, behaviourWeights, weightedPick, grabLevel, createPet, clamp, facing,
  LEVEL_2_SECS, LEVEL_3_SECS, CALL_EVERY_SECS, REGRAB_PX, REGRAB_LEAP_SECS,
} from './brain';
export type {
  Pet, BrainHooks, BrainOptions, BrainMode, Liveliness, ReleaseReason, Pose, PetState, FreeState, RemindState,
  Eyes, Point, Ledge, NavGoal, JumpArc,
} from './brain';

export { attachDismissGestures, isFeedHit, HOLD_MS, MISS_REMOVE_MS, FEED_RADIUS, FEED_LIFT } from './gestures';
export type { DismissGestures, GestureElements, GestureOptions, GestureClock, GestureBrain, GestureRelay } from './gestures';

export { drawPet, FIGURE_HEIGHT } from './renderer';
export type { RenderProfile } from './renderer';
export { drawFigure } from './figure';
export type { RenderablePet, FigureColours, PetCanvas, Millis } from './figure';
