// What the pet's brain (in the host's script runtime) and the reminder card (a web view the
// host makes only while a reminder runs) tell each other, as app-wide events of the host.
// Both sides live in the same program and trust each other; every payload is still checked
// on arrival, since any page of the bundle may emit events.
import type { Dismiss } from '../../platform/platform';
import type { PageBox, PagePoint } from './geometry';

/** Brain → card: show the card (again) with this content, placed near `anchor`. */
export const CARD_SHOW = 'card:show';
/** Brain → card: the point the pet holds moved; the card follows when it is far. */
export const CARD_ANCHOR = 'card:anchor';
/** Brain → card: hide the card; the host takes the web view away soon after. */
export const CARD_HIDE = 'card:hide';
/** Brain → card: whether the kibble last dropped reached the pet's mouth. */
export const CARD_FED = 'card:fed';

/** Card → brain: the card page has loaded and listens; the brain sends `CARD_SHOW` if due. */
export const CARD_READY = 'card:ready';
/** Card → brain: where the card and the kibbles are, and what the hand is doing with them. */
export const CARD_REPORT = 'card:report';
/** Card → brain: the snooze button was pressed. */
export const CARD_LATER = 'card:later';
/** Card → brain: the rest button was held for the whole time. */
export const CARD_REST = 'card:rest';
/** Card → brain: a kibble was let go at this point (page pixels). */
export const CARD_DROP = 'card:drop';

export interface CardShow {
  name: string;
  dismiss: Dismiss;
  breakMin: number;
  canSnooze: boolean;
  /** The point the pet holds, or runs to. */
  anchor: PagePoint;
  petX: number;
  /** The page's size in page pixels. */
  area: { w: number; h: number };
}

export interface CardAnchor {
  anchor: PagePoint;
  petX: number;
}

export interface CardReport {
  /** The card's box, or null while it is hidden. */
  card: PageBox | null;
  /** Every kibble on its way or fading. */
  kibbles: PageBox[];
  feeding: boolean;
  holding: boolean;
}

export interface CardFed {
  hit: boolean;
}
