import { describe, expect, it } from 'vitest';
import { speedFrom, remindRequested } from './address';
import { cardPlacement, distanceToBox, nearBox, outsideArea, toPage } from './geometry';

const card = { w: 288, h: 190 };
const page = { w: 1280, h: 720 };

describe('cardPlacement', () => {
  it.each([
    // anchor x, pet x, expected side, why
    [600, 500, 'right', 'far side from a pet on the left'],
    [600, 700, 'left', 'far side from a pet on the right'],
    [1000, 900, 'left', 'right lacks room, pet on the left: near side'],
    [200, 300, 'right', 'left lacks room, pet on the right: near side'],
  ] as const)('anchor %d, pet %d → %s (%s)', (ax, px, side, _why) => {
    const at = cardPlacement({ x: ax, y: 300 }, px, card, page);
    expect(at.side).toBe(side);
    expect(at.left).toBe(side === 'right' ? ax + 70 : ax - 70 - card.w);
    expect(at.top).toBe(300 - card.h / 2);
  });

  it('keeps 12 px from every edge', () => {
    expect(cardPlacement({ x: 1275, y: 5 }, 1200, card, page)).toMatchObject({ left: 1275 - 70 - 288, top: 12 });
    expect(cardPlacement({ x: 1270, y: 715 }, 1200, card, page).top).toBe(720 - 190 - 12);
    // Room on neither side: right, pressed back inside the page.
    expect(cardPlacement({ x: 300, y: 300 }, 200, card, { w: 500, h: 400 }).left).toBe(500 - 288 - 12);
  });

  it('lets the 12 px lower bound win on a page too small for the card', () => {
    expect(cardPlacement({ x: 100, y: 50 }, 50, card, { w: 200, h: 100 })).toMatchObject({ left: 12, top: 12 });
  });
});

describe('card box and pointer', () => {
  const box = { left: 100, top: 100, right: 388, bottom: 290 };
  it.each([
    [100, 100, true],
    [96, 100, true],
    [95.9, 100, false],
    [392, 294, true],
    [393, 200, false],
  ])('nearBox(%d, %d) is %s', (x, y, inside) => {
    expect(nearBox(box, x, y)).toBe(inside);
  });

  it('measures the gap outside the box, 0 inside', () => {
    expect(distanceToBox(box, { x: 200, y: 200 })).toBe(0);
    expect(distanceToBox(box, { x: 50, y: 200 })).toBe(50);
    expect(distanceToBox(box, { x: 388 + 30, y: 290 + 40 })).toBe(50);
  });
});

describe('screen to page', () => {
  const area = { x: 1920, y: 54, w: 2560, h: 1386, scale: 2 };
  it('maps physical pixels to page pixels of the covered work area', () => {
    expect(toPage(area, { x: 1920 + 400, y: 54 + 100 })).toEqual({ x: 200, y: 50 });
  });
  it.each([
    [1919, 100, true],
    [1920, 54, false],
    [1920 + 2559, 54 + 1385, false],
    [1920 + 2560, 100, true],
    [2000, 53, true],
    [2000, 54 + 1386, true],
  ])('(%d, %d) outside: %s', (x, y, outside) => {
    expect(outsideArea(area, { x, y })).toBe(outside);
  });
});

describe('page address', () => {
  it.each([
    ['?speed=10', 10],
    ['?speed=2.5', 2.5],
    ['?speed=1', 1],
    ['?speed=0.5', 1],
    ['?speed=0', 1],
    ['?speed=-3', 1],
    ['?speed=abc', 1],
    ['?speed=', 1],
    ['?speed=Infinity', 1],
    ['', 1],
  ])('%s gives speed %d', (search, speed) => {
    expect(speedFrom(search)).toBe(speed);
  });
  it.each([
    ['?remind', true],
    ['?remind=0', true],
    ['?speed=5&remind', true],
    ['?speed=5', false],
  ])('%s asks for a reminder: %s', (search, asked) => {
    expect(remindRequested(search)).toBe(asked);
  });
});
