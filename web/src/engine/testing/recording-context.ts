// A stand-in 2D canvas context for drawing tests: it records every call and property set,
// with the drawing state and transform in force at that moment, and draws nothing.
import type { PetCanvas } from '../figure';

/** Affine transform [a, b, c, d, e, f] as in `setTransform`. */
export type Matrix = readonly [number, number, number, number, number, number];

export interface Recorded {
  /** Method name, or "set:<property>" for a property set. */
  readonly name: string;
  readonly args: readonly unknown[];
  readonly fillStyle: string;
  readonly strokeStyle: string;
  readonly lineWidth: number;
  readonly font: string;
  readonly globalAlpha: number;
  readonly textAlign: string;
  readonly matrix: Matrix;
}

interface State {
  fillStyle: string;
  strokeStyle: string;
  lineWidth: number;
  lineCap: CanvasLineCap;
  lineJoin: CanvasLineJoin;
  font: string;
  globalAlpha: number;
  textAlign: CanvasTextAlign;
  textBaseline: CanvasTextBaseline;
  matrix: Matrix;
}

const identity: Matrix = [1, 0, 0, 1, 0, 0];

function multiply(m: Matrix, n: Matrix): Matrix {
  return [
    m[0] * n[0] + m[2] * n[1], m[1] * n[0] + m[3] * n[1],
    m[0] * n[2] + m[2] * n[3], m[1] * n[2] + m[3] * n[3],
    m[0] * n[4] + m[2] * n[5] + m[4], m[1] * n[4] + m[3] * n[5] + m[5],
  ];
}

/** Maps a local point through a recorded transform to canvas coordinates. */
export function apply(m: Matrix, x: number, y: number): [number, number] {
  return [m[0] * x + m[2] * y + m[4], m[1] * x + m[3] * y + m[5]];
}

export class RecordingContext {
  readonly calls: Recorded[] = [];
  private state: State = {
    fillStyle: '#000000', strokeStyle: '#000000', lineWidth: 1, lineCap: 'butt', lineJoin: 'miter',
    font: '10px sans-serif', globalAlpha: 1, textAlign: 'start', textBaseline: 'alphabetic', matrix: identity,
  };
  private stack: State[] = [];
  /** Width that `measureText` reports per character. */
  charWidth = 7;

  constructor(options: { roundRect?: boolean } = {}) {
    if (options.roundRect === false) (this as { roundRect?: unknown }).roundRect = undefined;
  }

  /** The context, typed as the drawings take it. */
  get ctx(): PetCanvas {
    return this as unknown as PetCanvas;
  }

  private record(name: string, args: readonly unknown[]): void {
    const s = this.state;
    this.calls.push({
      name, args, fillStyle: s.fillStyle, strokeStyle: s.strokeStyle, lineWidth: s.lineWidth, font: s.font,
      globalAlpha: s.globalAlpha, textAlign: s.textAlign, matrix: s.matrix,
    });
  }

  /** Calls of one method, in order. */
  named(name: string): Recorded[] {
    return this.calls.filter((c) => c.name === name);
  }

  private set<K extends keyof State>(key: K, value: State[K]): void {
    this.state[key] = value;
    this.record(`set:${key}`, [value]);
  }

  get fillStyle() { return this.state.fillStyle; }
  set fillStyle(v: string) { this.set('fillStyle', v); }
  get strokeStyle() { return this.state.strokeStyle; }
  set strokeStyle(v: string) { this.set('strokeStyle', v); }
  get lineWidth() { return this.state.lineWidth; }
  set lineWidth(v: number) { this.set('lineWidth', v); }
  get lineCap() { return this.state.lineCap; }
  set lineCap(v: CanvasLineCap) { this.set('lineCap', v); }
  get lineJoin() { return this.state.lineJoin; }
  set lineJoin(v: CanvasLineJoin) { this.set('lineJoin', v); }
  get font() { return this.state.font; }
  set font(v: string) { this.set('font', v); }
  get globalAlpha() { return this.state.globalAlpha; }
  set globalAlpha(v: number) { this.set('globalAlpha', v); }
  get textAlign() { return this.state.textAlign; }
  set textAlign(v: CanvasTextAlign) { this.set('textAlign', v); }
  get textBaseline() { return this.state.textBaseline; }
  set textBaseline(v: CanvasTextBaseline) { this.set('textBaseline', v); }

  save(): void {
    this.record('save', []);
    this.stack.push({ ...this.state });
  }

  restore(): void {
    this.record('restore', []);
    const top = this.stack.pop();
    if (top) this.state = top;
  }

  /** Depth of unmatched saves; 0 when every save has been restored. */
  get depth(): number {
    return this.stack.length;
  }

  private transform(name: string, args: number[], m: Matrix): void {
    this.state.matrix = multiply(this.state.matrix, m);
    this.record(name, args);
  }

  translate(x: number, y: number): void { this.transform('translate', [x, y], [1, 0, 0, 1, x, y]); }
  scale(x: number, y: number): void { this.transform('scale', [x, y], [x, 0, 0, y, 0, 0]); }
  rotate(a: number): void {
    this.transform('rotate', [a], [Math.cos(a), Math.sin(a), -Math.sin(a), Math.cos(a), 0, 0]);
  }

  beginPath(...a: unknown[]): void { this.record('beginPath', a); }
  closePath(...a: unknown[]): void { this.record('closePath', a); }
  moveTo(...a: unknown[]): void { this.record('moveTo', a); }
  lineTo(...a: unknown[]): void { this.record('lineTo', a); }
  quadraticCurveTo(...a: unknown[]): void { this.record('quadraticCurveTo', a); }
  arc(...a: unknown[]): void { this.record('arc', a); }
  ellipse(...a: unknown[]): void { this.record('ellipse', a); }
  rect(...a: unknown[]): void { this.record('rect', a); }
  roundRect?(...a: unknown[]): void { this.record('roundRect', a); }
  fill(...a: unknown[]): void { this.record('fill', a); }
  stroke(...a: unknown[]): void { this.record('stroke', a); }
  fillText(...a: unknown[]): void { this.record('fillText', a); }
  drawImage(...a: unknown[]): void { this.record('drawImage', a); }
  measureText(text: string): TextMetrics {
    this.record('measureText', [text]);
    return { width: text.length * this.charWidth } as TextMetrics;
  }
}
