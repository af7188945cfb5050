// Page-pixel geometry of the overlay: where the reminder card goes beside the paw, how far
// the pointer has wandered from it, and how a system pointer position maps onto the page.

/** A point in page (CSS) pixels, origin at the window's top-left. */
export interface PagePoint {
  x: number;
  y: number;
}

/** A box in page pixels, as the layout reports it. */
export interface PageBox {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

/** The covered work area: physical screen pixels, global desktop coordinates. */
export interface WorkArea {
  x: number;
  y: number;
  w: number;
  h: number;
  /** The display's scale factor: physical pixels per page pixel. */
  scale: number;
}

/** The card keeps this far from the paw horizontally. */
export const CARD_GAP_PX = 70;
/** And at least this far from every window edge. */
export const CARD_MARGIN_PX = 12;
/** The card's box counts this much larger for the pointer, so its edge is easy to hit. */
export const CARD_SLACK_PX = 4;
/** A paw further than this from the card takes the card with it. */
export const CARD_FOLLOW_PX = 360;

/** Clamps into [lo, hi]; when the range is empty the lower bound wins. */
function clampLowWins(v: number, lo: number, hi: number): number {
  return Math.max(lo, Math.min(hi, v));
}

/**
 * The card's top-left for a paw at `anchor`: on the far side of the paw from the pet, or the
 * near side when the far side lacks room; always 12 px inside the page when it fits.
 */
export function cardPlacement(
  anchor: PagePoint,
  petX: number,
  card: { w: number; h: number },
  page: { w: number; h: number },
): { left: number; top: number; side: 'left' | 'right' } {
  const rightFits = anchor.x + CARD_GAP_PX + card.w < page.w;
  const leftFits = anchor.x - CARD_GAP_PX - card.w > 0;
  const right = petX < anchor.x ? rightFits || !leftFits : !leftFits && rightFits;
  const x = right ? anchor.x + CARD_GAP_PX : anchor.x - CARD_GAP_PX - card.w;
  return {
    left: clampLowWins(x, CARD_MARGIN_PX, page.w - card.w - CARD_MARGIN_PX),
    top: clampLowWins(anchor.y - card.h / 2, CARD_MARGIN_PX, page.h - card.h - CARD_MARGIN_PX),
    side: right ? 'right' : 'left',
  };
}

/** Is the point on the box or within the slack around it? */
export function nearBox(box: PageBox, x: number, y: number): boolean {
  return (
    x >= box.left - CARD_SLACK_PX && x <= box.right + CARD_SLACK_PX &&
    y >= box.top - CARD_SLACK_PX && y <= box.bottom + CARD_SLACK_PX
  );
}

/** Straight-line distance from a point to a box; 0 inside it. */
export function distanceToBox(box: PageBox, p: PagePoint): number {
  const dx = Math.max(box.left - p.x, 0, p.x - box.right);
  const dy = Math.max(box.top - p.y, 0, p.y - box.bottom);
  return Math.hypot(dx, dy);
}

/** A physical screen position as a page point of the window covering `area`. */
export function toPage(area: WorkArea, physical: PagePoint): PagePoint {
  return { x: (physical.x - area.x) / area.scale, y: (physical.y - area.y) / area.scale };
}

/** Is a physical screen position outside the covered work area? */
export function outsideArea(area: WorkArea, physical: PagePoint): boolean {
  return (
    physical.x < area.x || physical.x >= area.x + area.w ||
    physical.y < area.y || physical.y >= area.y + area.h
  );
}

