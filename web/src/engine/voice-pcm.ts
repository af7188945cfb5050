// The voice definition rendered offline into samples, computing what WebAudio computes for
// the chain voice.ts builds: a band-limited oscillator, a 'lowpass' biquad at its default Q and
// a gain, each parameter following WebAudio's automation rules sample by sample. The build
// turns the result into the WAV files the desktop host plays; nothing here runs in a page.
import type { ParamPoint, VoiceDefinition, VoiceName } from './voice';
import { voices } from './voice';
import { encodeWav } from './wav';

export const VOICE_SAMPLE_RATE = 48_000;

/** The default Q of a BiquadFilterNode; for 'lowpass' WebAudio reads it in decibels. */
const DEFAULT_Q_DB = 1;

/**
 * The peak of a band-limited sawtooth or square series as its partials grow: the Gibbs
 * overshoot, (2/π)·Si(π). WebAudio scales a periodic wave by its peak, and the built-in shapes
 * are tables with so many partials that their peak is this one.
 */
const GIBBS_PEAK = 1.1789797444721672;

/**
 * A parameter's value at `tSecs` under WebAudio's automation rules: a 'set' holds from its time
 * on; a ramp runs from the event before it (time and value) to its own and then holds; an
 * exponential ramp from or to a value of the other sign, or from zero, holds the value it starts
 * from until its end. Before the first event, or for a ramp with no event before it (which then
 * starts at time 0), the value is `defaultValue`. Events must be in time order.
 */
export function paramValueAt(points: readonly ParamPoint[], tSecs: number, defaultValue = 0): number {
  let value = defaultValue;
  let fromSecs = 0;
  for (const p of points) {
    if (p.atSecs <= tSecs) {
      value = p.value;
      fromSecs = p.atSecs;
      continue;
    }
    if (p.kind === 'set') return value;
    const share = (tSecs - fromSecs) / (p.atSecs - fromSecs);
    if (p.kind === 'linear') return value + (p.value - value) * share;
    if (value === 0 || value * p.value < 0) return value;
    return value * Math.pow(p.value / value, share);
  }
  return value;
}

/** Throws, as WebAudio's automation methods would, on a definition it would refuse. */
function checkPoints(name: string, points: readonly ParamPoint[]): void {
  let last = -Infinity;
  for (const p of points) {
    if (!Number.isFinite(p.value) || !Number.isFinite(p.atSecs) || p.atSecs < 0) {
      throw new RangeError(`${name}: a point needs a finite value and a time of at least 0`);
    }
    if (p.atSecs < last) throw new RangeError(`${name}: points must be in time order`);
    if (p.kind === 'exponential' && p.value === 0) throw new RangeError(`${name}: an exponential ramp cannot reach 0`);
    last = p.atSecs;
  }
}

/** Fourier sine coefficient of partial `k` (from 1) of WebAudio's basic shapes. */
function partial(shape: VoiceDefinition['oscillator'], k: number): number {
  if (shape === 'sawtooth') return (k % 2 === 1 ? 2 : -2) / (Math.PI * k);
  return k % 2 === 1 ? 4 / (Math.PI * k) : 0;
}

/**
 * One sample of the shape at `phase` (in cycles), band-limited to the partials below the Nyquist
 * frequency for a fundamental of `frequencyHz`, so that nothing folds back into the audible band.
 */
export function oscillatorSample(
  shape: VoiceDefinition['oscillator'], phase: number, frequencyHz: number, sampleRate: number,
): number {
  const partials = frequencyHz > 0 ? Math.ceil(sampleRate / 2 / frequencyHz) - 1 : 0;
  const angle = 2 * Math.PI * phase;
  // sin(kθ) by the Chebyshev recurrence: one sine and one cosine per sample, not one per partial.
  const twoCos = 2 * Math.cos(angle);
  let previous = 0;
  let current = Math.sin(angle);
  let sum = 0;
  for (let k = 1; k <= partials; k++) {
    sum += partial(shape, k) * current;
    const next = twoCos * current - previous;
    previous = current;
    current = next;
  }
  return sum / GIBBS_PEAK;
}

export interface BiquadCoefficients {
  readonly b0: number;
  readonly b1: number;
  readonly b2: number;
  readonly a1: number;
  readonly a2: number;
}

/** WebAudio's 'lowpass' biquad, normalised so that a0 = 1 (Q in decibels, as WebAudio reads it). */
export function lowpassCoefficients(cutoffHz: number, sampleRate: number, qDb = DEFAULT_Q_DB): BiquadCoefficients {
  const w0 = (2 * Math.PI * cutoffHz) / sampleRate;
  const alpha = Math.sin(w0) / (2 * Math.pow(10, qDb / 20));
  const cos = Math.cos(w0);
  const a0 = 1 + alpha;
  return { b0: (1 - cos) / 2 / a0, b1: (1 - cos) / a0, b2: (1 - cos) / 2 / a0, a1: (-2 * cos) / a0, a2: (1 - alpha) / a0 };
}

/** The voice as mono samples in [-1, 1] from its start to its stop, at `sampleRate`. */
export function renderVoice(voice: VoiceDefinition, sampleRate = VOICE_SAMPLE_RATE): Float64Array {
  checkPoints('frequency', voice.frequencyHz);
  checkPoints('gain', voice.gain);
  const frames = Math.ceil(voice.stopSecs * sampleRate);
  const out = new Float64Array(frames);
  const c = lowpassCoefficients(voice.lowpassHz, sampleRate);
  let x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  let phase = 0;
  for (let n = 0; n < frames; n++) {
    const t = n / sampleRate;
    // Each sample reads the phase so far, then advances it at this sample's frequency.
    const frequencyHz = paramValueAt(voice.frequencyHz, t, 440);
    const x = oscillatorSample(voice.oscillator, phase, frequencyHz, sampleRate);
    phase = (phase + frequencyHz / sampleRate) % 1;
    const y = c.b0 * x + c.b1 * x1 + c.b2 * x2 - c.a1 * y1 - c.a2 * y2;
    x2 = x1; x1 = x; y2 = y1; y1 = y;
    out[n] = y * paramValueAt(voice.gain, t, 1);
  }
  return out;
}

/** The files the build adds to the bundle: one WAV per voice, under voice/. */
export function voiceWavFiles(): Array<{ fileName: string; bytes: Uint8Array }> {
  return (Object.keys(voices) as VoiceName[]).map((name) => ({
    fileName: `voice/${name}.wav`,
    bytes: encodeWav(renderVoice(voices[name]), VOICE_SAMPLE_RATE),
  }));
}
