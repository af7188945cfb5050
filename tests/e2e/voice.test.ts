// One voice, two engines: each species' voice rendered by Chromium's WebAudio (the chain the
// pages play) and by the build's offline renderer (the WAV files the desktop host plays). They
// must sound the same; a renderer with the wrong wave shape, ramp or filter must not pass.
import type { Browser, Page } from 'playwright-core';
import { createServer, type ViteDevServer } from 'vite';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { renderVoice, VOICE_SAMPLE_RATE } from '../../web/src/engine/voice-pcm';
import { voices, type ParamPoint, type VoiceDefinition, type VoiceName } from '../../web/src/engine/voice';
import { launchChromium, repoRoot } from './support';

let server: ViteDevServer;
let browser: Browser;
let page: Page;
const errors: string[] = [];

beforeAll(async () => {
  server = await createServer({
    configFile: false,
    root: repoRoot,
    logLevel: 'error',
    server: { host: '127.0.0.1', port: 0, strictPort: false, hmr: false, watch: null },
  });
  await server.listen();
  const address = server.httpServer!.address();
  const port = typeof address === 'object' && address ? address.port : 0;
  browser = await launchChromium();
  page = await browser.newPage();
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(`http://127.0.0.1:${port}/tests/e2e/voice/voice.html`);
  await page.waitForFunction(() => window.voiceReady === true, null, { timeout: 60_000 });
}, 90_000);

afterAll(async () => {
  await browser?.close();
  await server?.close();
});

function webAudio(voice: VoiceDefinition): Promise<number[]> {
  return page.evaluate(([v, rate]) => window.renderWithWebAudio!(v, rate), [voice, VOICE_SAMPLE_RATE] as const);
}

function rms(samples: ArrayLike<number>, from = 0, to = samples.length): number {
  let sum = 0;
  for (let i = from; i < to; i++) sum += samples[i] * samples[i];
  return Math.sqrt(sum / Math.max(1, to - from));
}

/** 10 ms: shorter than any ramp of the voices, so a ramp that runs wrong shows in some window. */
const WINDOW_FRAMES = VOICE_SAMPLE_RATE / 100;

interface Difference {
  /** RMS of the difference over RMS of WebAudio's sound, over the whole voice. */
  whole: number;
  /** The same over the worst 10 ms window, still relative to the whole voice's RMS. */
  worstWindow: number;
}

function difference(ours: ArrayLike<number>, theirs: ArrayLike<number>): Difference {
  expect(ours.length).toBe(theirs.length);
  const diff = Array.from(theirs, (v, i) => ours[i] - v);
  const scale = rms(theirs);
  let worst = 0;
  for (let from = 0; from < diff.length; from += WINDOW_FRAMES) {
    worst = Math.max(worst, rms(diff, from, Math.min(diff.length, from + WINDOW_FRAMES)));
  }
  return { whole: rms(diff) / scale, worstWindow: worst / scale };
}

/**
 * How far the renderer may stray from Chromium. Chromium reads each shape from precomputed,
 * interpolated wave tables in 32-bit floats; the renderer sums exactly the partials below the
 * Nyquist frequency in doubles. Only the top partials differ, and the filter has taken them 40 dB or more below
 * the fundamental: measured at 0.1 % of the signal, whole or in any window. The bounds leave
 * ten times that for another Chromium's tables, and stay far below what a real fault costs: the
 * default Q read as a ratio instead of decibels 4-7 %, a phase one sample late 8-14 %, the
 * shapes unscaled by their peak 18 %, a wrong ramp or wave shape 40 % and more (below).
 */
const MAX_WHOLE = 0.01;
const MAX_WINDOW = 0.02;

const names = Object.keys(voices) as VoiceName[];

describe('the voice rendered offline and by WebAudio', () => {
  it.each(names)('sounds the same for the %s', async (name) => {
    const voice = voices[name];
    const theirs = await webAudio(voice);
    const ours = renderVoice(voice);
    // A silent pair would match; the voice must be loud enough to hear.
    expect(rms(theirs)).toBeGreaterThan(0.01);
    const d = difference(ours, theirs);
    expect(d.whole).toBeLessThan(MAX_WHOLE);
    expect(d.worstWindow).toBeLessThan(MAX_WINDOW);
    expect(errors).toEqual([]);
  });

  // The same comparison against a voice changed in one way each: the tolerances above must see
  // every such change, or the test could not catch a renderer that makes it.
  const swapRamp = (p: ParamPoint): ParamPoint =>
    p.kind === 'set' ? p : { ...p, kind: p.kind === 'linear' ? 'exponential' : 'linear' };
  const changes: Array<[string, (v: VoiceDefinition) => VoiceDefinition]> = [
    ['the other wave shape', (v) => ({ ...v, oscillator: v.oscillator === 'sawtooth' ? 'square' : 'sawtooth' })],
    ['linear and exponential frequency ramps swapped', (v) => ({ ...v, frequencyHz: v.frequencyHz.map(swapRamp) })],
    ['linear and exponential gain ramps swapped', (v) => ({
      ...v,
      // An exponential ramp cannot reach 0: the swapped meow fades to almost nothing instead.
      gain: v.gain.map(swapRamp).map((p) => (p.kind === 'exponential' && p.value === 0 ? { ...p, value: 1e-4 } : p)),
    })],
    ['the pitch a quarter tone higher', (v) => ({
      ...v, frequencyHz: v.frequencyHz.map((p) => ({ ...p, value: p.value * 2 ** (1 / 24) })),
    })],
    ['the ramps 10 ms late', (v) => ({
      ...v, frequencyHz: v.frequencyHz.map((p) => (p.kind === 'set' ? p : { ...p, atSecs: p.atSecs + 0.01 })),
    })],
    ['the filter an octave lower', (v) => ({ ...v, lowpassHz: v.lowpassHz / 2 })],
    ['no filter to speak of', (v) => ({ ...v, lowpassHz: 20_000 })],
  ];

  it.each(names)('tells apart a %s changed in shape, ramps, pitch or filter', async (name) => {
    const voice = voices[name];
    const theirs = await webAudio(voice);
    const missed = changes
      .map(([what, change]) => ({ what, d: difference(renderVoice(change(voice)), theirs) }))
      .filter(({ d }) => d.whole < MAX_WHOLE && d.worstWindow < MAX_WINDOW)
      .map(({ what }) => what);
    expect(missed).toEqual([]);
  });
});
