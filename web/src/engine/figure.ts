// The vector cartoon drawn while a sprite sheet is still loading (or never loads). It is also
// the only drawing with a face, so eye overrides, blinking, talking and head tilt live here.
import type { Pet } from './brain';
import type { SpeciesProfile } from './species';

/** Milliseconds of the animation-frame clock. */
export type Millis = number;

export type EyeStyle = 'open' | 'closed' | 'happy' | 'half';

/** The fields of the brain's `Pet` record that drawing reads; drawing never writes them. */
export type RenderablePet = Readonly<Pick<
  Pet,
  | 'x' | 'y' | 'dir' | 'scale' | 'pose' | 'phase' | 'seed' | 'talk' | 'level' | 'bowl' | 'kibble' | 'eyes'
  | 'tilt' | 'vyHint' | 'bubble'
>>;

/** The colours drawing needs from a `SpeciesProfile`. */
export type FigureColours = Pick<SpeciesProfile, 'body' | 'dark' | 'light' | 'ink'>;

/** The 2D context calls the pet drawings make; a real canvas context satisfies it. */
export type PetCanvas = Pick<
  CanvasRenderingContext2D,
  | 'save' | 'restore' | 'translate' | 'scale' | 'rotate'
  | 'beginPath' | 'closePath' | 'moveTo' | 'lineTo' | 'quadraticCurveTo' | 'arc' | 'ellipse' | 'rect'
  | 'fill' | 'stroke' | 'fillText' | 'measureText' | 'drawImage'
  | 'fillStyle' | 'strokeStyle' | 'lineWidth' | 'lineCap' | 'lineJoin' | 'globalAlpha' | 'font' | 'textAlign'
  | 'textBaseline'
> & Partial<Pick<CanvasRenderingContext2D, 'roundRect'>>;

const OUTLINE = 1.6;
const TAU = Math.PI * 2;

/**
 * The food bowl and its kibble, in the pet's mirrored local units; the caller has set the
 * outline colour and width. `offset` shifts the bowl forward from the figure's own place.
 */
export function drawBowl(ctx: PetCanvas, kibble: number, offset = 0): void {
  const e = offset;
  ctx.fillStyle = '#3d7fb0';
  ctx.beginPath();
  ctx.moveTo(30 + e, -9);
  ctx.lineTo(54 + e, -9);
  ctx.quadraticCurveTo(52 + e, 0, 42 + e, 0);
  ctx.quadraticCurveTo(32 + e, 0, 30 + e, -9);
  ctx.closePath();
  ctx.fill();
  ctx.stroke();
  ctx.fillStyle = '#a0622d';
  for (let i = 0; i < kibble; i++) {
    ctx.beginPath();
    ctx.ellipse(35 + e + (i % 4) * 4.5, -10 - Math.floor(i / 4) * 2.5, 2.4, 1.8, 0, 0, TAU);
    ctx.fill();
  }
}

/** The figure's primitives, bound to one context, species and palette. */
class Pen {
  constructor(
    readonly ctx: PetCanvas,
    readonly c: FigureColours,
    readonly isCat: boolean,
  ) {}

  private ink(): void {
    this.ctx.strokeStyle = this.c.ink;
    this.ctx.lineWidth = OUTLINE;
  }

  blob(cx: number, cy: number, rx: number, ry: number, rotation: number, colour: string, outlined = true): void {
    const { ctx } = this;
    ctx.fillStyle = colour;
    ctx.beginPath();
    ctx.ellipse(cx, cy, rx, ry, rotation, 0, TAU);
    ctx.fill();
    if (outlined) {
      this.ink();
      ctx.stroke();
    }
  }

  flat(cx: number, cy: number, rx: number, ry: number, rotation: number, colour: string): void {
    this.blob(cx, cy, rx, ry, rotation, colour, false);
  }

  /** Strokes the current path twice, so it gets an ink rim; then back to the plain outline. */
  private rimmed(width: number, colour: string): void {
    const { ctx } = this;
    ctx.strokeStyle = this.c.ink;
    ctx.lineWidth = width + 3.2;
    ctx.stroke();
    ctx.strokeStyle = colour;
    ctx.lineWidth = width;
    ctx.stroke();
    this.ink();
  }

  limb(x1: number, y1: number, x2: number, y2: number, width: number, colour = this.c.body): void {
    this.ctx.beginPath();
    this.ctx.moveTo(x1, y1);
    this.ctx.lineTo(x2, y2);
    this.rimmed(width, colour);
  }

  curve(x0: number, y0: number, cx: number, cy: number, x1: number, y1: number, width: number, colour = this.c.body): void {
    this.ctx.beginPath();
    this.ctx.moveTo(x0, y0);
    this.ctx.quadraticCurveTo(cx, cy, x1, y1);
    this.rimmed(width, colour);
  }

  /** Tabby stripes; the dog has none. */
  stripes(xs: readonly number[], top: number, bottom: number, slant = 2): void {
    if (!this.isCat) return;
    const { ctx } = this;
    ctx.strokeStyle = this.c.dark;
    ctx.lineWidth = 2;
    for (const x of xs) {
      ctx.beginPath();
      ctx.moveTo(x, top);
      ctx.lineTo(x - slant, bottom);
      ctx.stroke();
    }
    this.ink();
  }

  tail(bx: number, by: number, swing: number, style: 'wrap' | 'raised'): void {
    if (this.isCat) {
      if (style === 'wrap') this.curve(bx, by, bx + 6, by + 10, bx + 30, by + 4, 5);
      else this.curve(bx, by, bx - 16, by - 4 + 2 * swing, bx - 14 + 6 * swing, by - 24, 5);
    } else if (style === 'wrap') {
      this.curve(bx, by, bx - 10, by + 2, bx - 14, by - 4, 6);
    } else {
      this.ctx.beginPath();
      this.ctx.arc(bx - 3 + swing, by - 7, 6, 0.2 * Math.PI, 1.9 * Math.PI);
      this.rimmed(6, this.c.body);
    }
  }

  private triangle(points: readonly number[], colour: string, outlined: boolean): void {
    const { ctx } = this;
    ctx.beginPath();
    ctx.moveTo(points[0], points[1]);
    ctx.lineTo(points[2], points[3]);
    ctx.lineTo(points[4], points[5]);
    ctx.closePath();
    ctx.fillStyle = colour;
    ctx.fill();
    if (outlined) {
      this.ink();
      ctx.stroke();
    }
  }

  /** A dog's ear: a curved leading edge to the tip, then straight down to its base. */
  private flap(points: readonly number[]): void {
    const { ctx } = this;
    ctx.beginPath();
    ctx.moveTo(points[0], points[1]);
    ctx.quadraticCurveTo(points[2] - 1, points[3] + 2, points[2], points[3]);
    ctx.lineTo(points[4], points[5]);
    ctx.closePath();
    ctx.fillStyle = this.c.body;
    ctx.fill();
    this.ink();
    ctx.stroke();
  }

  private eye(x: number, style: string): void {
    const { ctx } = this;
    const y = -1;
    ctx.beginPath();
    switch (style) {
      case 'closed':
        ctx.arc(x, y, 2.2, 0.15 * Math.PI, 0.85 * Math.PI);
        ctx.stroke();
        break;
      case 'happy':
        ctx.arc(x, y + 1.5, 2.2, 1.15 * Math.PI, 1.85 * Math.PI);
        ctx.stroke();
        break;
      case 'half':
        ctx.fillStyle = this.c.ink;
        ctx.ellipse(x, y + 0.6, 2, 1, 0, 0, TAU);
        ctx.fill();
        break;
      default:
        ctx.fillStyle = this.c.ink;
        ctx.ellipse(x, y, 2, 2.6, 0, 0, TAU);
        ctx.fill();
        ctx.beginPath();
        ctx.fillStyle = '#fff';
        ctx.arc(x + 0.7, -2, 0.7, 0, TAU);
        ctx.fill();
    }
  }

  head(hx: number, hy: number, rotation: number, eyes: string, talking: boolean): void {
    const { ctx, c, isCat } = this;
    ctx.save();
    ctx.translate(hx, hy);
    ctx.rotate(rotation);
    if (isCat) {
      this.triangle([-9, -5, -10, -19, -1, -10], c.body, true);
      this.triangle([2, -10, 9, -20, 11, -5], c.body, true);
      this.triangle([4, -11, 8.5, -17, 9.5, -8], '#f6b9a6', false);
    } else {
      this.flap([-10, -4, -9, -18, 0, -10]);
      this.flap([1, -10, 9, -19, 11, -4]);
      this.triangle([3, -10, 8.3, -16, 9.6, -6], c.light, false);
    }
    this.blob(0, 0, 12.5, 11, 0, c.body);
    if (isCat) {
      ctx.strokeStyle = c.dark;
      ctx.lineWidth = 1.8;
      for (const [x1, y1, x2, y2] of [[-2, -10, -1, -6], [2, -10.5, 2, -6.5], [6, -10, 5, -6]]) {
        ctx.beginPath();
        ctx.moveTo(x1, y1);
        ctx.lineTo(x2, y2);
        ctx.stroke();
      }
      this.ink();
      this.flat(5, 4, 6.5, 4.5, 0, c.light);
    } else {
      this.flat(5, 4.5, 8, 5.5, 0, c.light);
      this.flat(-5, 5, 4, 3, 0, c.light);
      this.flat(-3, -4, 2, 1.3, 0, c.light);
      this.flat(5, -5, 2, 1.3, 0, c.light);
    }
    this.ink();
    this.eye(-1.5, eyes);
    this.eye(7, eyes);
    ctx.beginPath();
    if (isCat) {
      ctx.fillStyle = '#e07a7a';
      ctx.ellipse(4, 3, 1.5, 1.1, 0, 0, TAU);
    } else {
      ctx.fillStyle = c.ink;
      ctx.ellipse(9, 2.5, 2, 1.5, 0, 0, TAU);
    }
    ctx.fill();
    const [mx, my] = isCat ? [4, 4.5] : [9, 4];
    ctx.beginPath();
    if (talking) {
      ctx.fillStyle = '#b4474f';
      ctx.ellipse(mx, my + 3, 2.4, 2.6, 0, 0, TAU);
      ctx.fill();
    } else {
      ctx.moveTo(mx - 3, my + 1.5);
      ctx.quadraticCurveTo(mx - 1.5, my + 3, mx, my + 0.6);
      ctx.quadraticCurveTo(mx + 1.5, my + 3, mx + 3, my + 1.5);
      ctx.stroke();
    }
    if (isCat) {
      ctx.strokeStyle = 'rgba(74,44,23,.5)';
      ctx.lineWidth = 0.8;
      ctx.beginPath();
      ctx.moveTo(9, 3);
      ctx.lineTo(18, 1);
      ctx.moveTo(9, 5);
      ctx.lineTo(18, 6);
      ctx.stroke();
      this.ink();
    }
    ctx.restore();
  }
}

function blinkOf(pet: RenderablePet, time: Millis): EyeStyle {
  return Math.sin(time * 0.0011 + pet.seed) > 0.985 ? 'closed' : 'open';
}

function standing(p: Pen, pet: RenderablePet, t: Millis, own: string): void {
  const { pose, phase: a } = pet;
  const c = p.c;
  const o = pose === 'run' ? 10 : pose === 'walk' ? 5 : 0;
  const f = pose === 'run' ? 7 : pose === 'walk' ? 3 : 0;
  const u = pose === 'run' ? 2 * Math.sin(2 * a) : pose === 'walk' ? 0.8 * Math.sin(2 * a) : 0;
  p.tail(-18, -28 + u, Math.sin(t * 0.004), 'raised');
  const legs: Array<[number, number, string]> = [
    [-13, 0, c.body], [-6, Math.PI, c.dark], [11, Math.PI, c.dark], [18, 0, c.body],
  ];
  for (const [hip, offset, colour] of legs) {
    p.limb(hip, -20 + u, hip + o * Math.sin(a + offset), -f * Math.max(0, Math.cos(a + offset)), 5.5, colour);
  }
  p.blob(2, -25 + u, 21, 11.5, 0, c.body);
  p.flat(4, -19.5 + u, 14, 4.5, 0, c.light);
  p.stripes([-8, -1, 6], -36 + u, -30 + u);
  if (pose === 'eat') p.head(28, -13 + 3 * Math.abs(Math.sin(t * 0.012)), 0.35, 'closed', false);
  else p.head(25, -37 + u, pose === 'run' ? 0.12 : 0, own, false);
}

function chest(p: Pen): void {
  p.blob(6, -26, 11, 15, -0.25, p.c.body);
  p.flat(8, -22, 6, 9, -0.25, p.c.light);
}

function seated(p: Pen, pet: RenderablePet, t: Millis, own: string, blink: EyeStyle): void {
  const c = p.c;
  p.tail(-16, -4, 0, 'wrap');
  p.blob(-6, -14, 15, 13, 0, c.body);
  p.limb(8, -18, 8, 0, 5.5, c.dark);
  if (pet.pose === 'groom') {
    if (p.isCat) {
      const g = 2 * Math.sin(t * 0.012);
      p.limb(12, -22, 17, -34 + g, 5.5);
      chest(p);
      p.head(10, -42 + 0.5 * g, 0.3, 'closed', false);
    } else {
      const g = 4 * Math.sin(t * 0.04);
      p.limb(-8, -14, -2 + g, -34, 5.5);
      p.limb(13, -18, 13, 0, 5.5);
      chest(p);
      p.head(10, -42, -0.25, 'closed', true);
    }
  } else if (pet.pose === 'paw') {
    const g = pet.level >= 2 ? 7 * Math.abs(Math.sin(t * 0.011)) : 2 * Math.abs(Math.sin(t * 0.004));
    chest(p);
    p.limb(12, -22, 26, -8 - g, 5.5);
    p.blob(27, -7 - g, 4, 3, 0, c.light);
    p.head(9, -43, -0.08, blink, pet.talk > 0);
  } else {
    p.limb(13, -18, 13, 0, 5.5);
    chest(p);
    p.head(9, -43, pet.tilt, own, pet.talk > 0);
  }
}

function loaf(p: Pen, pet: RenderablePet, t: Millis, blink: EyeStyle): void {
  const c = p.c;
  const e = Math.sin(t * 0.0007 + pet.seed) > 0.4 ? 'half' : blink;
  if (p.isCat) {
    p.blob(0, -12, 21, 12.5, 0, c.body);
    p.tail(-18, -3, 0, 'wrap');
    p.stripes([-9, -2, 5], -23, -17);
    p.head(15, -23, 0, e, false);
  } else {
    const g = 3 * Math.sin(t * 0.012);
    p.curve(-22, -9, -30, -8 + g, -36, -4 + g, 5);
    p.limb(12, -4, 30, -2, 5.5);
    p.limb(16, -4, 33, -1, 5.5, c.dark);
    p.blob(0, -10, 24, 10.5, 0, c.body);
    p.flat(4, -5, 14, 3.5, 0, c.light);
    p.head(28, -16, 0.1, e, false);
  }
}

function sleeping(p: Pen, t: Millis): void {
  const k = 1 + 0.035 * Math.sin(t * 0.0025);
  p.ctx.save();
  p.ctx.translate(0, -14);
  p.ctx.scale(k, k);
  p.blob(0, 1, 19, 14, 0, p.c.body);
  p.stripes([-10, -3, 4], -12, -6, 1);
  p.curve(-16, 8, 0, 18, 16, 10, p.isCat ? 5 : 6);
  p.head(10, 2, 0.5, 'closed', false);
  p.ctx.restore();
}

function belly(p: Pen, pet: RenderablePet, t: Millis): void {
  const c = p.c;
  const g = 4 * Math.sin(t * 0.01);
  p.curve(-20, -6, -30, -2 + g, -36, -8 + g, 5);
  p.blob(0, -12, 22, 11, 0, c.body);
  p.flat(0, -18, 15, 4.5, 0, c.light);
  p.limb(-12, -19, -15 + 0.5 * g, -31, 5.5);
  p.limb(-5, -20, -6 - 0.5 * g, -33, 5.5, c.dark);
  p.limb(8, -20, 10 + 0.5 * g, -33, 5.5, c.dark);
  p.limb(14, -19, 18 - 0.5 * g, -31, 5.5);
  p.head(25, -11, 0.9 * Math.PI, 'happy', pet.talk > 0);
}

function leaping(p: Pen, pet: RenderablePet): void {
  const c = p.c;
  p.ctx.save();
  p.ctx.translate(0, -24);
  p.ctx.rotate(Math.max(-0.5, Math.min(0.5, pet.vyHint)));
  p.tail(-20, -4, 0, 'raised');
  p.limb(14, 2, 32, 8, 5.5, c.dark);
  p.limb(18, 0, 34, 4, 5.5);
  p.limb(-12, 2, -30, 10, 5.5, c.dark);
  p.limb(-6, 3, -26, 12, 5.5);
  p.blob(0, 0, 25, 9.5, 0, c.body);
  p.flat(2, 4, 16, 3.5, 0, c.light);
  p.head(27, -9, 0, 'open', false);
  p.ctx.restore();
}

function held(p: Pen, pet: RenderablePet, t: Millis): void {
  const c = p.c;
  p.ctx.save();
  p.ctx.translate(0, -58);
  p.ctx.rotate(0.12 * Math.sin(t * 0.006));
  if (p.isCat) p.curve(-2, 34, -8, 46, -2, 56, 5);
  else p.tail(-2, 40, 0, 'raised');
  p.limb(-6, 26, -8, 42, 5.5, c.dark);
  p.limb(6, 26, 8, 42, 5.5);
  p.limb(-6, 6, -9, 22, 5.5, c.dark);
  p.limb(6, 6, 9, 22, 5.5);
  p.blob(0, 18, 11, 18, 0, c.body);
  p.flat(2, 20, 5, 11, 0, c.light);
  p.head(0, -2, 0, pet.eyes ?? 'open', false);
  p.ctx.restore();
}

/**
 * Draws the pet as the vector figure at its feet point, mirrored for `dir` −1 and scaled by
 * `scale`; the renderer treats it as 58 units high.
 */
export function drawFigure(ctx: PetCanvas, pet: RenderablePet, profile: FigureColours, isCat: boolean, time: Millis): void {
  ctx.save();
  ctx.translate(pet.x, pet.y);
  ctx.scale(pet.dir * pet.scale, pet.scale);
  ctx.lineCap = 'round';
  ctx.lineJoin = 'round';
  ctx.lineWidth = OUTLINE;
  ctx.strokeStyle = profile.ink;
  const p = new Pen(ctx, profile, isCat);
  const blink = blinkOf(pet, time);
  const own = pet.eyes ?? blink;
  if (pet.pose !== 'held' && pet.pose !== 'jump') {
    ctx.beginPath();
    ctx.fillStyle = 'rgba(0,0,0,.14)';
    ctx.ellipse(0, 0, 24, 3.5, 0, 0, TAU);
    ctx.fill();
  }
  switch (pet.pose) {
    case 'walk': case 'run': case 'stand': case 'eat':
      standing(p, pet, time, own);
      break;
    case 'sit': case 'groom': case 'paw':
      seated(p, pet, time, own, blink);
      break;
    case 'loaf':
      loaf(p, pet, time, blink);
      break;
    case 'sleep':
      sleeping(p, time);
      break;
    case 'belly':
      belly(p, pet, time);
      break;
    case 'jump':
      leaping(p, pet);
      break;
    case 'held':
      held(p, pet, time);
      break;
  }
  if (pet.bowl) {
    ctx.strokeStyle = profile.ink;
    ctx.lineWidth = OUTLINE;
    drawBowl(ctx, pet.kibble, 0);
  }
  ctx.restore();
}
