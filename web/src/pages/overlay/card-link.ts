// The card as the brain in the host's script runtime sees it: a web view the host makes when
// a reminder starts and takes away after the card is hidden, spoken to through app-wide events
// only. The card page places itself from the anchor it is sent and reports where it is.
import { isFeedHit } from '../../engine/gestures';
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
import type { PageBox, PagePoint } from './geometry';
import type { Millis } from './paces';
import type { CardActions, CardPort } from './wiring';

/** The card's page is taken away this long after the card hides, when no kibble is in flight. */
export const CLOSE_AFTER_MS: Millis = 1000;
/** A page whose kibble never reports landing is taken away all the same after this many waits. */
const KIBBLE_WAITS = 5;
/** The card hears of the paw once it moved this far from the point last sent. */
export const ANCHOR_MOVE_PX = 4;

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null;

function boxFrom(v: unknown): PageBox | null {
  if (!isRecord(v) || !finite(v.left) || !finite(v.top) || !finite(v.right) || !finite(v.bottom)) return null;
  return { left: v.left, top: v.top, right: v.right, bottom: v.bottom };
}

/** A report as it arrived, or null when it is not one: any page of the bundle may emit events. */
export function reportFrom(v: unknown): CardReport | null {
  if (!isRecord(v) || !Array.isArray(v.kibbles)) return null;
  const card = v.card === null ? null : boxFrom(v.card);
  if (v.card !== null && card === null) return null;
  const kibbles = v.kibbles.map(boxFrom);
  if (kibbles.some((k) => k === null)) return null;
  return { card, kibbles: kibbles as PageBox[], feeding: v.feeding === true, holding: v.holding === true };
}

const nothingReported = (): CardReport => ({ card: null, kibbles: [], feeding: false, holding: false });

function ignore(): void {
  // An event or a page operation the host did not take: the card's page hears the next one, or
  // is opened or closed at the next reminder.
}

export class CardLink implements CardPort {
  private actions: CardActions | null = null;
  /** What the card shows while it is up; null while it is hidden. */
  private shown: CardShow | null = null;
  private sentAnchor: PagePoint | null = null;
  private report: CardReport = nothingReported();
  private closeTimer: ReturnType<typeof setTimeout> | null = null;

  get feeding(): boolean {
    return this.report.feeding;
  }

  get holding(): boolean {
    return this.report.holding;
  }

  connect(actions: CardActions): void {
    this.actions = actions;
    const on = <T>(name: string, handler: (payload: T) => void) => {
      listen<T>(name, (e) => handler(e.payload)).catch(ignore);
    };
    on(CARD_READY, () => {
      if (this.shown) this.send(CARD_SHOW, this.shown);
    });
    on<unknown>(CARD_REPORT, (payload) => {
      const report = reportFrom(payload);
      if (report) this.report = report;
    });
    on(CARD_LATER, () => {
      if (this.shown) this.actions?.later();
    });
    on(CARD_REST, () => {
      if (this.shown) this.actions?.release('key');
    });
    on<unknown>(CARD_DROP, (payload) => {
      if (!isRecord(payload) || !finite(payload.x) || !finite(payload.y) || !this.actions) return;
      const hit = isFeedHit(this.actions.brain.pet, payload.x, payload.y);
      if (hit) this.actions.release('feed');
      this.send<CardFed>(CARD_FED, { hit });
    });
  }

  prepare(): void {
    this.cancelClose();
    shellWindow.openPage().catch(ignore);
  }

  show(content: CardShow): void {
    this.cancelClose();
    this.shown = content;
    this.sentAnchor = content.anchor;
    this.send(CARD_SHOW, content);
  }

  follow({ anchor, petX }: CardAnchor): void {
    const shown = this.shown;
    if (!shown) return;
    shown.petX = petX;
    const last = this.sentAnchor;
    if (last && Math.hypot(anchor.x - last.x, anchor.y - last.y) <= ANCHOR_MOVE_PX) return;
    shown.anchor = anchor;
    this.sentAnchor = anchor;
    this.send<CardAnchor>(CARD_ANCHOR, { anchor, petX });
  }

  hide(): void {
    this.shown = null;
    this.sentAnchor = null;
    this.report = { ...this.report, card: null, holding: false };
    this.send(CARD_HIDE, null);
    this.scheduleClose();
  }

  box(): PageBox | null {
    return this.shown ? this.report.card : null;
  }

  kibbles(): PageBox[] {
    return this.report.kibbles;
  }

  private send<T>(name: string, payload: T): void {
    emit(name, payload).catch(ignore);
  }

  private scheduleClose(waits = 0): void {
    this.cancelClose();
    this.closeTimer = setTimeout(() => {
      this.closeTimer = null;
      if (this.shown) return;
      // A kibble still on its way or fading belongs to the page: it goes when the kibble has.
      if ((this.report.feeding || this.report.kibbles.length > 0) && waits < KIBBLE_WAITS) {
        this.scheduleClose(waits + 1);
        return;
      }
      this.report = nothingReported();
      shellWindow.closePage().catch(ignore);
    }, CLOSE_AFTER_MS);
  }

  private cancelClose(): void {
    if (this.closeTimer === null) return;
    clearTimeout(this.closeTimer);
    this.closeTimer = null;
  }
}
