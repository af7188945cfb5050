import { describe, expect, it } from 'vitest';
import { PictureOp as Op, PictureRecorder, samePicture } from './picture';
import { drawPet } from './renderer';
import { speciesProfiles } from './species';
import type { RenderablePet } from './figure';

const sheet = { src: '/pets/cat.webp' } as unknown as HTMLImageElement;

function recorder() {
  const measured: Array<[string, string]> = [];
  const r = new PictureRecorder({
    measure: (font, text) => {
      measured.push([font, text]);
      return text.length * 7;
    },
    imagePath: (image) => (image === sheet ? '/pets/cat.webp' : null),
  });
  return { r, measured };
}

describe('PictureRecorder', () => {
  it('records each call as its code and numbers, and names texts once in a table', () => {
    const { r } = recorder();
    r.fillStyle = '#fff';
    r.beginPath();
    r.ellipse(1, 2, 3, 4, 0, 0, 6);
    r.fill();
    r.fillStyle = '#fff';
    r.fillText('z', 5, 6);
    r.drawImage(sheet, 0, 0, 90, 90, -15, -30, 30, 30);
    expect(r.take()).toEqual({
      ops: [Op.fillStyle, 0, Op.beginPath, Op.ellipse, 1, 2, 3, 4, 0, 0, 6, 0, Op.fill, Op.fillStyle, 0,
        Op.fillText, 1, 5, 6, Op.drawImage, 2, 0, 0, 90, 90, -15, -30, 30, 30],
      strings: ['#fff', 'z', '/pets/cat.webp'],
    });
    expect(r.take()).toEqual({ ops: [], strings: [] });
  });

  it('keeps canvas semantics for properties: read back, ignored when invalid, brought back by restore', () => {
    const { r } = recorder();
    r.lineWidth = 2;
    r.save();
    r.lineWidth = 5;
    r.lineWidth = -1;
    r.globalAlpha = 2;
    expect([r.lineWidth, r.globalAlpha]).toEqual([5, 1]);
    r.restore();
    expect(r.lineWidth).toBe(2);
    // A restore with nothing saved is no operation at all.
    r.restore();
    expect(r.take().ops).toEqual([Op.lineWidth, 2, Op.save, Op.lineWidth, 5, Op.restore]);
  });

  it('measures text with the font in force, through the page', () => {
    const { r, measured } = recorder();
    r.font = '600 14px system-ui';
    expect(r.measureText('喵…？').width).toBe(21);
    expect(measured).toEqual([['600 14px system-ui', '喵…？']]);
  });

  it('skips images it cannot name', () => {
    const { r } = recorder();
    r.drawImage({} as HTMLImageElement, 0, 0, 1, 1, 0, 0, 1, 1);
    expect(r.take().ops).toEqual([]);
  });

  it('knows where it painted, through transforms, strokes and text', () => {
    const { r } = recorder();
    expect(r.bounds()).toBeNull();
    r.save();
    r.translate(100, 200);
    r.scale(-2, 2);
    r.beginPath();
    r.rect(0, -10, 10, 10);
    // A path never filled or stroked paints nothing.
    expect(r.bounds()).toBeNull();
    r.fill();
    r.restore();
    expect(r.bounds()).toEqual({ x: 78, y: 178, w: 24, h: 24 });
    r.lineWidth = 1;
    r.beginPath();
    r.moveTo(0, 0);
    r.lineTo(10, 0);
    r.stroke();
    const b = r.bounds()!;
    expect(b.x).toBeLessThanOrEqual(-2);
    expect(b.y).toBeLessThanOrEqual(-2);
  });

  it('bounds hold the whole sleeping pet with its letters', () => {
    const { r } = recorder();
    const pet: RenderablePet = {
      x: 300, y: 400, dir: 1, scale: 1, pose: 'sleep', phase: 0, seed: 1, talk: 0, level: 0, bowl: false,
      kibble: 0, eyes: null, tilt: 0, vyHint: 0, bubble: null,
    };
    drawPet(r, pet, speciesProfiles.cat, true, 1000);
    const b = r.bounds()!;
    // The figure (no sheet outside a browser) is about 60 units wide; the letters rise above it.
    expect(b.x).toBeLessThan(270);
    expect(b.x + b.w).toBeGreaterThan(330);
    expect(b.y).toBeLessThan(400 - 58);
    expect(b.y + b.h).toBeGreaterThanOrEqual(400);
  });
});

describe('samePicture', () => {
  it.each([
    [{ ops: [1, 2], strings: ['a'] }, { ops: [1, 2], strings: ['a'] }, true],
    [{ ops: [1, 2], strings: ['a'] }, { ops: [1, 3], strings: ['a'] }, false],
    [{ ops: [1, 2], strings: ['a'] }, { ops: [1, 2], strings: ['b'] }, false],
    [{ ops: [1], strings: [] }, { ops: [1, 2], strings: [] }, false],
    [null, null, true],
    [{ ops: [], strings: [] }, null, false],
  ])('%j and %j: %s', (a, b, same) => {
    expect(samePicture(a, b)).toBe(same);
  });
});
