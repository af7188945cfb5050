// The reminder card as an element of the page, for the preview in a browser: placed beside the
// paw on the far side from the pet, and worked by the dismiss gestures.
import { attachDismissGestures, type DismissGestures, type ReleaseReason } from '../../engine';
import { dismissAllows } from '../../platform/platform';
import type { CardAnchor, CardShow } from './card-protocol';
import { CARD_FOLLOW_PX, cardPlacement, distanceToBox, type PageBox, type PagePoint } from './geometry';
import type { CardActions, CardPort } from './wiring';

export interface CardElements {
  card: HTMLElement;
  cardName: HTMLElement;
  bag: HTMLElement;
  hold: HTMLElement;
  holdFill: HTMLElement;
  awayNote: HTMLElement;
  later: HTMLElement;
}

/** Fills the card with what the brain asks it to show; in the browser preview and the host's card page alike. */
export function fillCard(els: CardElements, content: CardShow): void {
  els.bag.hidden = !dismissAllows(content.dismiss, 'feed');
  els.hold.hidden = !dismissAllows(content.dismiss, 'key');
  els.awayNote.hidden = !dismissAllows(content.dismiss, 'away');
  els.awayNote.textContent = `離開電腦 ${content.breakMin} 分鐘，牠就會在游標上睡著。`;
  els.later.hidden = !content.canSnooze;
  els.cardName.textContent = content.name;
}

const boxOf = (el: Element): PageBox => {
  const r = el.getBoundingClientRect();
  return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
};

export class DomCard implements CardPort {
  private gestures: DismissGestures | null = null;
  /** The page's size when the card was last shown. */
  private area = { w: 0, h: 0 };

  constructor(private readonly els: CardElements) {}

  get feeding(): boolean {
    return this.gestures?.feeding ?? false;
  }

  get holding(): boolean {
    return this.gestures?.holding ?? false;
  }

  connect(actions: CardActions): void {
    const { card, bag, hold, holdFill, later } = this.els;
    const brain = {
      get pet() {
        return actions.brain.pet;
      },
      release: (reason: ReleaseReason) => {
        if (reason === 'feed' || reason === 'key') actions.release(reason);
      },
    };
    this.gestures = attachDismissGestures(brain, { card, bag, hold, fill: holdFill });
    later.addEventListener('click', () => actions.later());
  }

  prepare(): void {
    // The card is part of the page, ready whenever it is wanted.
  }

  show(content: CardShow): void {
    const { card } = this.els;
    fillCard(this.els, content);
    this.area = content.area;
    if (card.hidden) {
      card.hidden = false;
      this.place(content.anchor, content.petX);
    }
  }

  follow({ anchor, petX }: CardAnchor): void {
    const { card } = this.els;
    if (card.hidden || this.holding || this.feeding) return;
    if (distanceToBox(boxOf(card), anchor) > CARD_FOLLOW_PX) this.place(anchor, petX);
  }

  hide(): void {
    this.els.card.hidden = true;
    this.gestures?.stopHold();
  }

  box(): PageBox | null {
    return this.els.card.hidden ? null : boxOf(this.els.card);
  }

  kibbles(): PageBox[] {
    return [...document.querySelectorAll('.kibble')].map(boxOf);
  }

  /** Space held on the keyboard works as the rest button. */
  startHold(): void {
    this.gestures?.startHold();
  }

  stopHold(): void {
    this.gestures?.stopHold();
  }

  private place(anchor: PagePoint, petX: number): void {
    const { card } = this.els;
    const { width, height } = card.getBoundingClientRect();
    const { left, top } = cardPlacement(anchor, petX, { w: width, h: height }, this.area);
    card.style.left = `${left}px`;
    card.style.top = `${top}px`;
  }
}
