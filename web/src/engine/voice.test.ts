import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

type Ramp = [method: string, value: number, at: number];

/** An audio engine stand-in that records the chain each call builds and the ramps on it. */
class StubAudioContext {
  static made: StubAudioContext[] = [];
  currentTime = 10;
  state = 'running';
  destination = { node: 'destination' };
  oscillators: Array<{ type: string; frequency: Ramp[]; started: number; stopped: number; to: unknown }> = [];
  gains: Array<{ gain: Ramp[]; to: unknown }> = [];
  filters: Array<{ type: string; frequency: number; to: unknown }> = [];
  resumed = 0;

  constructor() {
    StubAudioContext.made.push(this);
  }

  private param(log: Ramp[], value = 0) {
    return {
      value,
      setValueAtTime: (v: number, t: number) => log.push(['set', v, t]),
      linearRampToValueAtTime: (v: number, t: number) => log.push(['linear', v, t]),
      exponentialRampToValueAtTime: (v: number, t: number) => log.push(['exponential', v, t]),
    };
  }

  resume() {
    this.resumed++;
    return Promise.resolve();
  }

  createOscillator() {
    const rec = { type: 'sine', frequency: [] as Ramp[], started: -1, stopped: -1, to: null as unknown };
    this.oscillators.push(rec);
    return {
      set type(v: string) { rec.type = v; },
      frequency: this.param(rec.frequency),
      connect: (n: unknown) => { rec.to = n; },
      start: (t: number) => { rec.started = t; },
      stop: (t: number) => { rec.stopped = t; },
    };
  }

  createGain() {
    const rec = { gain: [] as Ramp[], to: null as unknown, node: 'gain' };
    this.gains.push(rec);
    return { gain: this.param(rec.gain), connect: (n: unknown) => { rec.to = n; }, node: rec };
  }

  createBiquadFilter() {
    const rec = { type: 'allpass', frequency: 0, to: null as unknown };
    this.filters.push(rec);
    return {
      set type(v: string) { rec.type = v; },
      frequency: { set value(v: number) { rec.frequency = v; } },
      connect: (n: unknown) => { rec.to = n; },
      node: rec,
    };
  }
}

async function freshVoice() {
  vi.resetModules();
  return (await import('./voice')).playVoice;
}

beforeEach(() => {
  StubAudioContext.made = [];
});

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('playVoice', () => {
  it('meows for the cat: a rising then falling sawtooth through a low-pass filter', async () => {
    vi.stubGlobal('AudioContext', StubAudioContext);
    const playVoice = await freshVoice();
    playVoice('cat');
    const [ac] = StubAudioContext.made;
    const [osc] = ac.oscillators;
    expect(osc.type).toBe('sawtooth');
    expect(osc.frequency).toEqual([['set', 520, 10], ['linear', 820, 10.18], ['linear', 480, 10.45]]);
    expect(ac.gains[0].gain).toEqual([['set', 0, 10], ['linear', 0.12, 10.05], ['linear', 0, 10.5]]);
    expect([osc.started, osc.stopped]).toEqual([10, 10.52]);
    expect(ac.filters[0]).toMatchObject({ type: 'lowpass', frequency: 1800 });
    // oscillator → filter → gain → output
    expect(osc.to).toMatchObject({ node: ac.filters[0] });
    expect(ac.filters[0].to).toMatchObject({ node: ac.gains[0] });
    expect(ac.gains[0].to).toBe(ac.destination);
  });

  it.each(['dog', 'fox', ''])('barks for species %j: a short falling square wave', async (species) => {
    vi.stubGlobal('AudioContext', StubAudioContext);
    const playVoice = await freshVoice();
    playVoice(species);
    const [ac] = StubAudioContext.made;
    const [osc] = ac.oscillators;
    expect(osc.type).toBe('square');
    expect(osc.frequency).toEqual([['set', 320, 10], ['exponential', 180, 10.12]]);
    expect(ac.gains[0].gain).toEqual([['set', 0.1, 10], ['exponential', 0.001, 10.14]]);
    expect([osc.started, osc.stopped]).toEqual([10, 10.15]);
  });

  it('makes one audio context per page and a fresh chain per call', async () => {
    vi.stubGlobal('AudioContext', StubAudioContext);
    const playVoice = await freshVoice();
    playVoice('cat');
    StubAudioContext.made[0].currentTime = 12.5;
    playVoice('dog');
    expect(StubAudioContext.made).toHaveLength(1);
    const [ac] = StubAudioContext.made;
    expect(ac.oscillators).toHaveLength(2);
    expect(ac.oscillators[1].started).toBe(12.5);
  });

  it('wakes a context that autoplay rules left suspended', async () => {
    vi.stubGlobal('AudioContext', StubAudioContext);
    const playVoice = await freshVoice();
    playVoice('cat');
    const [ac] = StubAudioContext.made;
    expect(ac.resumed).toBe(0);
    ac.state = 'suspended';
    playVoice('cat');
    expect(ac.resumed).toBe(1);
  });

  it('falls back to the prefixed audio engine', async () => {
    vi.stubGlobal('AudioContext', undefined);
    vi.stubGlobal('webkitAudioContext', StubAudioContext);
    const playVoice = await freshVoice();
    playVoice('cat');
    expect(StubAudioContext.made).toHaveLength(1);
  });

  it('stays silent without raising where there is no audio engine', async () => {
    vi.stubGlobal('AudioContext', undefined);
    const playVoice = await freshVoice();
    expect(() => playVoice('cat')).not.toThrow();
    expect(() => playVoice('dog')).not.toThrow();
  });

  it('swallows an engine that refuses to build a context or a node', async () => {
    vi.stubGlobal('AudioContext', class {
      constructor() {
        throw new Error('NotAllowedError');
      }
    });
    let playVoice = await freshVoice();
    expect(() => playVoice('cat')).not.toThrow();

    vi.stubGlobal('AudioContext', class extends StubAudioContext {
      override createOscillator(): never {
        throw new Error('closed');
      }
    });
    playVoice = await freshVoice();
    expect(() => playVoice('dog')).not.toThrow();
  });
});
