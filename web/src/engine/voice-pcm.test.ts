import { describe, expect, it } from 'vitest';
import { voices, type ParamPoint, type VoiceDefinition } from './voice';
import {
  lowpassCoefficients, oscillatorSample, paramValueAt, renderVoice, VOICE_SAMPLE_RATE, voiceWavFiles,
} from './voice-pcm';
import { encodeWav } from './wav';

const set = (value: number, atSecs: number): ParamPoint => ({ kind: 'set', value, atSecs });
const linear = (value: number, atSecs: number): ParamPoint => ({ kind: 'linear', value, atSecs });
const exponential = (value: number, atSecs: number): ParamPoint => ({ kind: 'exponential', value, atSecs });

describe('paramValueAt', () => {
  it.each<[string, ParamPoint[], number, number]>([
    ['the default (7) before the first event', [set(5, 1)], 0.5, 7],
    ['a set value from its time on', [set(5, 1)], 1, 5],
    ['a set value held after it', [set(5, 1)], 100, 5],
    ['a linear ramp from the event before it', [set(100, 1), linear(200, 3)], 2.5, 175],
    ['a linear ramp down', [set(0.12, 0.05), linear(0, 0.5)], 0.275, 0.06],
    ['an exponential ramp, geometric half way', [set(100, 0), exponential(400, 2)], 1, 200],
    ['an exponential ramp down', [set(0.1, 0), exponential(0.001, 0.14)], 0.07, 0.01],
    ['a ramp at its end', [set(1, 0), linear(3, 2)], 2, 3],
    ['a ramp held after its end', [set(1, 0), linear(3, 2), linear(9, 2)], 5, 9],
    ['a ramp starting where the last one ended', [set(0, 0), linear(2, 1), linear(0, 3)], 2, 1],
    ['a ramp of no length: its value from its time on', [set(1, 1), linear(4, 1)], 1, 4],
    ['a ramp with nothing before it, from the default (7) at 0', [linear(10, 2)], 1, 8.5],
    ['a set after a ramp, not before its time', [set(0, 0), linear(1, 1), set(5, 2)], 1.5, 1],
    ['a set after a ramp, at its time', [set(0, 0), linear(1, 1), set(5, 2)], 2, 5],
    ['the later of two events at one time', [set(1, 1), set(2, 1)], 1, 2],
    // WebAudio holds an exponential ramp's start where the curve cannot be drawn.
    ['an exponential ramp from 0: held at 0', [set(0, 0), exponential(1, 1)], 0.99, 0],
    ['an exponential ramp from 0: its end on time', [set(0, 0), exponential(1, 1)], 1, 1],
    ['an exponential ramp across 0: held', [set(-1, 0), exponential(1, 1)], 0.5, -1],
    ['an exponential ramp between negatives', [set(-1, 0), exponential(-4, 1)], 0.5, -2],
  ])('gives %s', (_, points, tSecs, expected) => {
    expect(paramValueAt(points, tSecs, 7)).toBeCloseTo(expected, 12);
  });
});

describe('oscillatorSample', () => {
  const rate = VOICE_SAMPLE_RATE;
  // The peak a full band reaches, which WebAudio scales to 1.
  const gibbs = 1.1789797444721672;

  it.each(['sawtooth', 'square'] as const)('starts a %s at 0 and is odd around the half cycle', (shape) => {
    expect(oscillatorSample(shape, 0, 440, rate)).toBeCloseTo(0, 12);
    for (const phase of [0.03, 0.2, 0.37, 0.49]) {
      expect(oscillatorSample(shape, 1 - phase, 440, rate)).toBeCloseTo(-oscillatorSample(shape, phase, 440, rate), 12);
    }
  });

  it('draws the sawtooth rising through the cycle and the square flat, both scaled by the peak', () => {
    // A low note has partials enough to come close to the ideal shapes away from the jump.
    expect(oscillatorSample('sawtooth', 0.25, 20, rate)).toBeCloseTo(0.5 / gibbs, 2);
    expect(oscillatorSample('sawtooth', 0.4, 20, rate)).toBeCloseTo(0.8 / gibbs, 2);
    expect(oscillatorSample('square', 0.25, 20, rate)).toBeCloseTo(1 / gibbs, 2);
    expect(oscillatorSample('square', 0.1, 20, rate)).toBeCloseTo(1 / gibbs, 2);
  });

  it.each<[string, number, number]>([
    // Only partials below the Nyquist frequency: one sine at a third of the rate, none at half.
    ['a fundamental just below the Nyquist frequency: its sine only', rate / 2 - 1, (2 / Math.PI) * Math.sin(Math.PI / 2)],
    ['a fundamental at the Nyquist frequency: nothing', rate / 2, 0],
    ['a fundamental above it: nothing', rate, 0],
    ['no frequency: nothing', 0, 0],
    ['a negative frequency: nothing', -440, 0],
  ])('plays %s', (_, frequencyHz, expected) => {
    expect(oscillatorSample('sawtooth', 0.25, frequencyHz, rate)).toBeCloseTo(expected / gibbs, 12);
  });

  it('adds the partial that falls just below the Nyquist frequency, and not one at it', () => {
    // At a fifth of the Nyquist frequency, partials 1 to 4; their sum differs from 1 to 5.
    const f = rate / 10;
    const expected = (k: number) => (k % 2 ? 1 : -1) * (2 / (Math.PI * k)) * Math.sin(2 * Math.PI * k * 0.1);
    const sum = [1, 2, 3, 4].reduce((s, k) => s + expected(k), 0);
    expect(oscillatorSample('sawtooth', 0.1, f, rate)).toBeCloseTo(sum / gibbs, 12);
    expect(oscillatorSample('sawtooth', 0.1, f * 0.999, rate)).toBeCloseTo((sum + expected(5)) / gibbs, 2);
  });
});

describe('lowpassCoefficients', () => {
  /** |H| at `hz` for the normalised biquad. */
  function response(c: ReturnType<typeof lowpassCoefficients>, hz: number, rate: number): number {
    const w = (2 * Math.PI * hz) / rate;
    const re = (a: number, b: number, d: number) => a + b * Math.cos(w) + d * Math.cos(2 * w);
    const im = (b: number, d: number) => -(b * Math.sin(w) + d * Math.sin(2 * w));
    return Math.hypot(re(c.b0, c.b1, c.b2), im(c.b1, c.b2)) / Math.hypot(re(1, c.a1, c.a2), im(c.a1, c.a2));
  }

  it.each([
    [1800, 48_000],
    [440, 44_100],
    [8000, 22_050],
  ])('passes DC, stops the Nyquist frequency and peaks by the Q in decibels at %i Hz of %i', (cutoff, rate) => {
    const c = lowpassCoefficients(cutoff, rate);
    expect(response(c, 0, rate)).toBeCloseTo(1, 12);
    expect(response(c, rate / 2, rate)).toBeCloseTo(0, 12);
    // The default Q of 1 is a decibel: the cut-off is raised by 1 dB, not by a ratio of 1.
    expect(response(c, cutoff, rate)).toBeCloseTo(10 ** (1 / 20), 9);
    expect(response(lowpassCoefficients(cutoff, rate, 0), cutoff, rate)).toBeCloseTo(1, 9);
  });
});

describe('renderVoice', () => {
  it.each(Object.entries(voices))('renders the %s from its start to its stop, within full scale', (_, voice) => {
    const samples = renderVoice(voice);
    expect(samples.length).toBe(Math.round(voice.stopSecs * VOICE_SAMPLE_RATE));
    expect(samples.every((v) => Number.isFinite(v) && Math.abs(v) < 1)).toBe(true);
    expect(Math.max(...samples.map(Math.abs))).toBeGreaterThan(0.05);
  });

  it('is silent where the gain is 0 and follows the gain envelope', () => {
    const samples = renderVoice(voices.cat);
    expect(samples[0]).toBe(0);
    const peak = (fromSecs: number, toSecs: number) =>
      Math.max(...samples.slice(fromSecs * VOICE_SAMPLE_RATE, toSecs * VOICE_SAMPLE_RATE).map(Math.abs));
    // Loudest round the top of the swell, fading to almost nothing at the end.
    expect(peak(0.04, 0.1)).toBeGreaterThan(peak(0.4, 0.45));
    expect(peak(0.49, 0.5)).toBeLessThan(0.01);
  });

  it('follows the frequency: as many cycles as the frequency curve holds', () => {
    const voice: VoiceDefinition = {
      oscillator: 'square', frequencyHz: [set(100, 0), linear(300, 1)], gain: [set(1, 0)], lowpassHz: 20_000, stopSecs: 1,
    };
    const samples = renderVoice(voice);
    let rises = 0;
    for (let i = 1; i < samples.length; i++) if (samples[i - 1] < 0 && samples[i] >= 0) rises++;
    // The area under a ramp from 100 to 300 Hz over a second: 200 cycles; one rise each but the first.
    expect(Math.abs(rises - 199)).toBeLessThanOrEqual(1);
  });

  it.each<[string, Partial<VoiceDefinition>]>([
    ['an exponential ramp to 0', { gain: [set(1, 0), exponential(0, 0.1)] }],
    ['points out of time order', { frequencyHz: [set(100, 0.2), linear(200, 0.1)] }],
    ['a point before the start', { gain: [set(1, -0.1)] }],
    ['a value that is no number', { frequencyHz: [set(Number.NaN, 0)] }],
  ])('refuses %s, as WebAudio would', (_, change) => {
    expect(() => renderVoice({ ...voices.dog, ...change })).toThrow(RangeError);
  });
});

describe('voiceWavFiles', () => {
  it('holds one WAV per voice under voice/, rendered at 48 kHz', () => {
    const files = voiceWavFiles();
    expect(files.map((f) => f.fileName)).toEqual(['voice/cat.wav', 'voice/dog.wav']);
    for (const { fileName, bytes } of files) {
      const name = fileName.slice('voice/'.length, -'.wav'.length) as keyof typeof voices;
      expect(bytes).toEqual(encodeWav(renderVoice(voices[name]), 48_000));
    }
  });
});
