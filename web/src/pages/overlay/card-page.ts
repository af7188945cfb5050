// The reminder card inside the desktop host. The pet's brain runs in the host's own script
// runtime and draws the pet there; this page only holds the card, the kibble bag and the
// kibbles, and lives only while a reminder runs. Everything it learns and tells goes through
// the host's app-wide events.
import { attachDismissGestures, type DismissGestures } from '../../engine';
import { dismissAllows, type Dismiss } from '../../platform/platform';
import { emit, listen } from '../../shell/event';
import * as shellWindow from '../../shell/window';
import {
  CARD_ANCHOR,
  CARD_DROP,
  CARD_FED,
  CARD_HIDE,
  CARD_LATER,
  CARD_READY,
  CARD_REPORT,
  CARD_REST,
  CARD_SHOW,
  type CardAnchor,
  type CardFed,
  type CardReport,
  type CardShow,
} from './card-protocol';
import { fillCard } from './dom-card';
import { CARD_FOLLOW_PX, cardPlacement, distanceToBox, type PageBox, type PagePoint } from './geometry';

/** Milliseconds, for the page's timers. */
type Millis = number;

/** A drop the brain has not judged by then counts as a miss: the kibble must not hang in the air. */
const FED_WAIT_MS: Millis = 1000;
/** Room around a flying kibble in the window's shape for the hand's move before the next frame. */
const KIBBLE_SHAPE_PAD_PX = 24;
/** The host takes no more boxes than this at once. */
const MAX_DRAWN_BOXES = 16;

// ---- checking what arrives ---------------------------------------------------------------

type Fields = Record<string, unknown>;

const isFields = (v: unknown): v is Fields => typeof v === 'object' && v !== null && !Array.isArray(v);
const isFiniteNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const DISMISS_VALUES: readonly string[] = ['feed', 'key', 'away', 'any'] satisfies Dismiss[];

function asPoint(v: unknown): PagePoint | null {
  if (!isFields(v) || !isFiniteNumber(v.x) || !isFiniteNumber(v.y)) return null;
  return { x: v.x, y: v.y };
}

function asCardShow(v: unknown): CardShow | null {
  if (!isFields(v)) return null;
  const { name, dismiss, breakMin, canSnooze, petX, area } = v;
  const anchor = asPoint(v.anchor);
  if (
    typeof name !== 'string' || typeof dismiss !== 'string' || !DISMISS_VALUES.includes(dismiss) ||
    !isFiniteNumber(breakMin) || typeof canSnooze !== 'boolean' || !anchor || !isFiniteNumber(petX) ||
    !isFields(area) || !isFiniteNumber(area.w) || !isFiniteNumber(area.h) || area.w <= 0 || area.h <= 0
  ) {
    return null;
  }
  return { name, dismiss: dismiss as Dismiss, breakMin, canSnooze, anchor, petX, area: { w: area.w, h: area.h } };
}

function asCardAnchor(v: unknown): CardAnchor | null {
  if (!isFields(v) || !isFiniteNumber(v.petX)) return null;
  const anchor = asPoint(v.anchor);
  return anchor ? { anchor, petX: v.petX } : null;
}

function asCardFed(v: unknown): CardFed | null {
  return isFields(v) && typeof v.hit === 'boolean' ? { hit: v.hit } : null;
}

// ---- the page ----------------------------------------------------------------------------

function byId<T extends HTMLElement>(id: string): T {
  const el = document.getElementById(id);
  if (!el) throw new Error(`#${id} missing from the page`);
  return el as T;
}

const pageBox = (r: DOMRect): PageBox => ({ left: r.left, top: r.top, right: r.right, bottom: r.bottom });

/** Shows the card the brain asks for and passes on what the hand does with it. */
export async function startCardPage(): Promise<void> {
  const card = byId('card');
  const cardName = byId('cardName');
  const bag = byId('bag');
  const hold = byId('hold');
  const holdFill = byId('holdFill');
  const awayNote = byId('awayNote');
  const later = byId('later');
  // The host draws the pet itself; a canvas over the whole window would only cost the web view.
  byId('pets').style.display = 'none';

  /** The last card the brain asked for, with the anchor as it stands since. */
  let shown: CardShow | null = null;

  // ---- drops waiting for the brain's answer ----

  /** Answers for the drops not yet judged, oldest first: the brain answers in order. */
  const waiting: Array<(hit: boolean) => void> = [];

  const judged = (x: number, y: number): Promise<boolean> =>
    new Promise((resolve) => {
      const answer = (hit: boolean): void => {
        const i = waiting.indexOf(answer);
        if (i < 0) return;
        waiting.splice(i, 1);
        clearTimeout(timeout);
        resolve(hit);
      };
      const timeout = setTimeout(() => answer(false), FED_WAIT_MS);
      waiting.push(answer);
      emit(CARD_DROP, { x, y }).catch(() => answer(false));
    });

  const gestures: DismissGestures = attachDismissGestures(
    {
      drop: judged,
      held: () => {
        emit(CARD_REST).catch(() => {
          // The card stays up; the user can hold again.
        });
      },
    },
    { card, bag, hold, fill: holdFill },
    { onChange: () => changed() },
  );

  // ---- what the page tells the brain and the host ----

  let reportSent: string | null = null;
  let boxesSent: string | null = null;
  /** What can only change at once (not a kibble's move), as of the last report. */
  let lastShape = '';
  let frame: number | null = null;

  const kibbles = (): Element[] => [...document.querySelectorAll('.kibble')];
  const shape = (): string =>
    JSON.stringify([card.hidden, gestures.feeding, gestures.holding, kibbles().length]);

  /**
   * Tells the brain where the card and the kibbles are, and the host where the page draws: on
   * a screen without a compositing manager it cuts the window to these boxes, since every
   * transparent pixel of it would show black there. A kibble moves with the hand before the
   * next report, so its box there has room to move in.
   */
  function report(): void {
    if (frame !== null) cancelAnimationFrame(frame);
    frame = null;
    lastShape = shape();
    const cardBox = card.hidden ? null : pageBox(card.getBoundingClientRect());
    const kibbleBoxes = kibbles().map((k) => pageBox(k.getBoundingClientRect()));
    const now: CardReport = {
      card: cardBox,
      kibbles: kibbleBoxes,
      feeding: gestures.feeding,
      holding: gestures.holding,
    };
    const text = JSON.stringify(now);
    if (text !== reportSent) {
      reportSent = text;
      emit(CARD_REPORT, now).catch(() => {
        // Told again with the next change.
        reportSent = null;
      });
    }

    const drawn: shellWindow.LogicalBox[] = [];
    const add = (b: PageBox, pad: number): void => {
      const width = b.right - b.left;
      const height = b.bottom - b.top;
      if (width > 0 && height > 0) {
        drawn.push({ x: b.left - pad, y: b.top - pad, width: width + 2 * pad, height: height + 2 * pad });
      }
    };
    if (cardBox) add(cardBox, 0);
    for (const k of kibbleBoxes) add(k, KIBBLE_SHAPE_PAD_PX);
    const boxes = drawn.slice(0, MAX_DRAWN_BOXES);
    const key = JSON.stringify(boxes);
    if (key === boxesSent) return;
    boxesSent = key;
    shellWindow.setDrawnBoxes(boxes).catch(() => {
      // Sent again with the next change.
      boxesSent = null;
    });
  }

  /** A kibble that only moved is told once per frame; anything else at once. */
  function changed(): void {
    if (shape() !== lastShape) report();
    else frame ??= requestAnimationFrame(report);
  }

  // ---- the card ----

  function place(): void {
    if (!shown) return;
    const { width, height } = card.getBoundingClientRect();
    const { left, top } = cardPlacement(shown.anchor, shown.petX, { w: width, h: height }, shown.area);
    card.style.left = `${left}px`;
    card.style.top = `${top}px`;
  }

  function show(next: CardShow): void {
    shown = next;
    fillCard({ card, cardName, bag, hold, holdFill, awayNote, later }, next);
    // A card already up stays where it is.
    if (card.hidden) {
      card.hidden = false;
      place();
    }
    report();
  }

  function follow({ anchor, petX }: CardAnchor): void {
    if (!shown) return;
    shown = { ...shown, anchor, petX };
    // The card holds still under the hand that works it.
    if (card.hidden || gestures.holding || gestures.feeding) return;
    if (distanceToBox(card.getBoundingClientRect(), anchor) <= CARD_FOLLOW_PX) return;
    place();
    report();
  }

  function hide(): void {
    card.hidden = true;
    gestures.stopHold();
    report();
  }

  later.addEventListener('click', () => {
    emit(CARD_LATER).catch(() => {
      // The card stays up; the user can press again.
    });
  });

  window.addEventListener('keydown', (e) => {
    if (e.code !== 'Space' || e.repeat || !shown || !dismissAllows(shown.dismiss, 'key')) return;
    e.preventDefault();
    gestures.startHold();
  });
  window.addEventListener('keyup', (e) => {
    if (e.code === 'Space') gestures.stopHold();
  });

  const on = <T>(name: string, check: (v: unknown) => T | null, act: (value: T) => void) =>
    listen<unknown>(name, ({ payload }) => {
      const value = check(payload);
      if (value !== null) act(value);
    });

  await Promise.all([
    on(CARD_SHOW, asCardShow, show),
    on(CARD_ANCHOR, asCardAnchor, follow),
    on(CARD_HIDE, () => true, hide),
    on(CARD_FED, asCardFed, ({ hit }) => waiting[0]?.(hit)),
  ]);
  await emit(CARD_READY).catch(() => {
    // Nothing more to try: a page the host cannot hear shows nothing either.
  });
}
