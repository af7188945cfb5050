// A 2D context that records the pet drawings as a compact, numeric picture instead of drawing
// them. Inside the desktop host the renderer draws into it, and the host replays the picture
// with cairo on its own layer: the renderer stays the only drawing code on either surface.
//
// The picture is a flat list of numbers, each operation its code followed by its arguments, and
// a table of the texts it names (colours, fonts, text, sheet paths). The host reads exactly this
// format (src/host/picture.cc); the two lists of codes must stay in step.
import type { PetCanvas } from './figure';

/** Operation codes and the count of numbers that follow each. */
export const PictureOp = {
  save: 0,
  restore: 1,
  translate: 2, // x y
  scale: 3, // x y
  rotate: 4, // radians
  beginPath: 5,
  closePath: 6,
  moveTo: 7, // x y
  lineTo: 8, // x y
  quadraticCurveTo: 9, // cx cy x y
  arc: 10, // x y r a0 a1 ccw
  ellipse: 11, // x y rx ry rotation a0 a1 ccw
  rect: 12, // x y w h
  roundRect: 13, // x y w h r
  fill: 14,
  stroke: 15,
  fillText: 16, // text x y
  drawImage: 17, // sheet sx sy sw sh dx dy dw dh
  fillStyle: 18, // colour
  strokeStyle: 19, // colour
  lineWidth: 20, // width
  lineCap: 21, // name
  lineJoin: 22, // name
  globalAlpha: 23, // alpha
  font: 24, // css font
  textAlign: 25, // name
  textBaseline: 26, // name
} as const;

export type PictureOpCode = (typeof PictureOp)[keyof typeof PictureOp];

/** What one picture holds; plain JSON, as it crosses the bridge. */
export interface Picture {
  ops: number[];
  strings: string[];
}

/** A box in the recorder's base units (page pixels for the overlay). */
export interface PictureBounds {
  x: number;
  y: number;
  w: number;
  h: number;
}

/** Affine transform [a, b, c, d, e, f] as in `setTransform`. */
type Matrix = [number, number, number, number, number, number];

/** Room around what is drawn for anti-aliasing and a stroke's outer half. */
const EDGE_PX = 2;

export interface RecorderOptions {
  /** Text width in CSS pixels for a CSS font, as the page's own canvas measures it. */
  measure: (font: string, text: string) => number;
  /** The bundle path of an image the renderer draws (a sprite sheet), or null to skip it. */
  imagePath: (image: CanvasImageSource) => string | null;
}

/**
 * Records the calls of the pet drawings (`PetCanvas`). Properties keep canvas semantics: a
 * value set is recorded and read back; `save`/`restore` bring them back as a canvas does.
 */
export class PictureRecorder implements PetCanvas {
  private ops: number[] = [];
  private strings: string[] = [];
  private stringIndex = new Map<string, number>();
  private state = initialState();
  private stack: DrawState[] = [];
  /** Where the path being built lies, and where everything painted so far lies. */
  private path = emptyBox();
  private painted = emptyBox();

  constructor(private readonly options: RecorderOptions) {}

  /** The picture so far; the recorder starts afresh. */
  take(): Picture {
    const picture = { ops: this.ops, strings: this.strings };
    this.ops = [];
    this.strings = [];
    this.stringIndex.clear();
    this.state = initialState();
    this.stack = [];
    this.path = emptyBox();
    this.painted = emptyBox();
    return picture;
  }

  /** Where the picture so far paints anything, generously; null before it paints. Read it
   * before `take`. */
  bounds(): PictureBounds | null {
    const b = this.painted;
    if (!(b.x2 >= b.x1)) return null;
    return { x: b.x1 - EDGE_PX, y: b.y1 - EDGE_PX, w: b.x2 - b.x1 + 2 * EDGE_PX, h: b.y2 - b.y1 + 2 * EDGE_PX };
  }

  private at(x: number, y: number, into = this.path): void {
    const [a, b, c, d, e, f] = this.state.matrix;
    const px = a * x + c * y + e;
    const py = b * x + d * y + f;
    into.x1 = Math.min(into.x1, px);
    into.y1 = Math.min(into.y1, py);
    into.x2 = Math.max(into.x2, px);
    into.y2 = Math.max(into.y2, py);
  }

  /** The corners of a local box, transformed. */
  private boxAt(x1: number, y1: number, x2: number, y2: number, into = this.path): void {
    this.at(x1, y1, into);
    this.at(x2, y1, into);
    this.at(x1, y2, into);
    this.at(x2, y2, into);
  }

  /** `extent` (the path being built unless given) is painted, `grow` px wider all round. */
  private paint(grow: number, extent = this.path): void {
    const p = extent;
    if (!(p.x2 >= p.x1)) return;
    const b = this.painted;
    b.x1 = Math.min(b.x1, p.x1 - grow);
    b.y1 = Math.min(b.y1, p.y1 - grow);
    b.x2 = Math.max(b.x2, p.x2 + grow);
    b.y2 = Math.max(b.y2, p.y2 + grow);
  }

  private transform(m: Matrix): void {
    const [a, b, c, d, e, f] = this.state.matrix;
    this.state.matrix = [
      a * m[0] + c * m[1], b * m[0] + d * m[1],
      a * m[2] + c * m[3], b * m[2] + d * m[3],
      a * m[4] + c * m[5] + e, b * m[4] + d * m[5] + f,
    ];
  }

  private op(code: PictureOpCode, ...args: number[]): void {
    this.ops.push(code, ...args);
  }

  private text(value: string): number {
    let i = this.stringIndex.get(value);
    if (i === undefined) {
      i = this.strings.length;
      this.strings.push(value);
      this.stringIndex.set(value, i);
    }
    return i;
  }

  save(): void {
    this.stack.push({ ...this.state });
    this.op(PictureOp.save);
  }
  restore(): void {
    // A restore with nothing saved does nothing on a canvas; the host must not see it either.
    const saved = this.stack.pop();
    if (!saved) return;
    this.state = saved;
    this.op(PictureOp.restore);
  }
  translate(x: number, y: number): void {
    this.transform([1, 0, 0, 1, x, y]);
    this.op(PictureOp.translate, x, y);
  }
  scale(x: number, y: number): void {
    this.transform([x, 0, 0, y, 0, 0]);
    this.op(PictureOp.scale, x, y);
  }
  rotate(angle: number): void {
    const cos = Math.cos(angle);
    const sin = Math.sin(angle);
    this.transform([cos, sin, -sin, cos, 0, 0]);
    this.op(PictureOp.rotate, angle);
  }
  beginPath(): void {
    this.path = emptyBox();
    this.op(PictureOp.beginPath);
  }
  closePath(): void { this.op(PictureOp.closePath); }
  moveTo(x: number, y: number): void {
    this.at(x, y);
    this.op(PictureOp.moveTo, x, y);
  }
  lineTo(x: number, y: number): void {
    this.at(x, y);
    this.op(PictureOp.lineTo, x, y);
  }
  quadraticCurveTo(cx: number, cy: number, x: number, y: number): void {
    // A curve stays inside the hull of its points.
    this.at(cx, cy);
    this.at(x, y);
    this.op(PictureOp.quadraticCurveTo, cx, cy, x, y);
  }
  arc(x: number, y: number, r: number, a0: number, a1: number, ccw = false): void {
    this.boxAt(x - r, y - r, x + r, y + r);
    this.op(PictureOp.arc, x, y, r, a0, a1, ccw ? 1 : 0);
  }
  ellipse(x: number, y: number, rx: number, ry: number, rotation: number, a0: number, a1: number, ccw = false): void {
    const reach = Math.max(Math.abs(rx), Math.abs(ry));
    this.boxAt(x - reach, y - reach, x + reach, y + reach);
    this.op(PictureOp.ellipse, x, y, rx, ry, rotation, a0, a1, ccw ? 1 : 0);
  }
  rect(x: number, y: number, w: number, h: number): void {
    this.boxAt(x, y, x + w, y + h);
    this.op(PictureOp.rect, x, y, w, h);
  }
  roundRect(x: number, y: number, w: number, h: number, radii?: number | DOMPointInit | Iterable<number | DOMPointInit>): void {
    this.boxAt(x, y, x + w, y + h);
    // The drawings use one plain radius.
    this.op(PictureOp.roundRect, x, y, w, h, typeof radii === 'number' ? radii : 0);
  }
  fill(): void {
    this.paint(0);
    this.op(PictureOp.fill);
  }
  stroke(): void {
    const [a, b, c, d] = this.state.matrix;
    const stretch = Math.max(Math.hypot(a, b), Math.hypot(c, d));
    // Half the width outside the path, more at a sharp mitred corner.
    this.paint(this.state.lineWidth * stretch * 2);
    this.op(PictureOp.stroke);
  }
  fillText(text: string, x: number, y: number): void {
    const width = this.options.measure(this.state.font, text);
    const size = fontPx(this.state.font);
    const align = this.state.textAlign;
    const left = align === 'center' ? x - width / 2 : align === 'right' || align === 'end' ? x - width : x;
    // Wide enough for any baseline and the tallest glyph of the font's size.
    const glyphs = emptyBox();
    this.boxAt(left, y - 1.5 * size, left + width, y + 1.5 * size, glyphs);
    this.paint(0, glyphs);
    this.op(PictureOp.fillText, this.text(text), x, y);
  }
  measureText(text: string): TextMetrics {
    return { width: this.options.measure(this.state.font, text) } as TextMetrics;
  }

  drawImage(image: CanvasImageSource, ...args: number[]): void {
    const path = this.options.imagePath(image);
    // The drawings always name the source rectangle: the nine-number form.
    if (path === null || args.length !== 8) return;
    const [, , , , dx, dy, dw, dh] = args;
    const corners = emptyBox();
    this.boxAt(dx, dy, dx + dw, dy + dh, corners);
    this.paint(0, corners);
    this.op(PictureOp.drawImage, this.text(path), ...args);
  }

  get fillStyle(): string { return this.state.fillStyle; }
  set fillStyle(v: string | CanvasGradient | CanvasPattern) {
    if (typeof v !== 'string') return;
    this.state.fillStyle = v;
    this.op(PictureOp.fillStyle, this.text(v));
  }
  get strokeStyle(): string { return this.state.strokeStyle; }
  set strokeStyle(v: string | CanvasGradient | CanvasPattern) {
    if (typeof v !== 'string') return;
    this.state.strokeStyle = v;
    this.op(PictureOp.strokeStyle, this.text(v));
  }
  get lineWidth(): number { return this.state.lineWidth; }
  set lineWidth(v: number) {
    // A canvas ignores widths that are not positive and finite.
    if (!(v > 0 && Number.isFinite(v))) return;
    this.state.lineWidth = v;
    this.op(PictureOp.lineWidth, v);
  }
  get lineCap(): CanvasLineCap { return this.state.lineCap; }
  set lineCap(v: CanvasLineCap) {
    this.state.lineCap = v;
    this.op(PictureOp.lineCap, this.text(v));
  }
  get lineJoin(): CanvasLineJoin { return this.state.lineJoin; }
  set lineJoin(v: CanvasLineJoin) {
    this.state.lineJoin = v;
    this.op(PictureOp.lineJoin, this.text(v));
  }
  get globalAlpha(): number { return this.state.globalAlpha; }
  set globalAlpha(v: number) {
    if (!(v >= 0 && v <= 1)) return;
    this.state.globalAlpha = v;
    this.op(PictureOp.globalAlpha, v);
  }
  get font(): string { return this.state.font; }
  set font(v: string) {
    this.state.font = v;
    this.op(PictureOp.font, this.text(v));
  }
  get textAlign(): CanvasTextAlign { return this.state.textAlign; }
  set textAlign(v: CanvasTextAlign) {
    this.state.textAlign = v;
    this.op(PictureOp.textAlign, this.text(v));
  }
  get textBaseline(): CanvasTextBaseline { return this.state.textBaseline; }
  set textBaseline(v: CanvasTextBaseline) {
    this.state.textBaseline = v;
    this.op(PictureOp.textBaseline, this.text(v));
  }
}

interface DrawState {
  fillStyle: string;
  strokeStyle: string;
  lineWidth: number;
  lineCap: CanvasLineCap;
  lineJoin: CanvasLineJoin;
  globalAlpha: number;
  font: string;
  textAlign: CanvasTextAlign;
  textBaseline: CanvasTextBaseline;
  matrix: Matrix;
}

/** A fresh canvas context's state. */
function initialState(): DrawState {
  return {
    fillStyle: '#000000', strokeStyle: '#000000', lineWidth: 1, lineCap: 'butt', lineJoin: 'miter',
    globalAlpha: 1, font: '10px sans-serif', textAlign: 'start', textBaseline: 'alphabetic',
    matrix: [1, 0, 0, 1, 0, 0],
  };
}

interface Extent {
  x1: number;
  y1: number;
  x2: number;
  y2: number;
}

function emptyBox(): Extent {
  return { x1: Infinity, y1: Infinity, x2: -Infinity, y2: -Infinity };
}

/** The size of a CSS font, in px; 10 when it names none. */
function fontPx(font: string): number {
  const m = /(\d+(?:\.\d+)?)px/.exec(font);
  return m ? Number(m[1]) : 10;
}

/** Two pictures draw the same when their lists are equal. */
export function samePicture(a: Picture | null, b: Picture | null): boolean {
  if (a === null || b === null) return a === b;
  if (a.ops.length !== b.ops.length || a.strings.length !== b.strings.length) return false;
  for (let i = 0; i < a.ops.length; i++) if (a.ops[i] !== b.ops[i]) return false;
  for (let i = 0; i < a.strings.length; i++) if (a.strings[i] !== b.strings[i]) return false;
  return true;
}
