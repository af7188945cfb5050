// The pet's voice: one definition per species, as data. Browsers and phones play it live
// through WebAudio (below); the build renders the same definition into WAV files
// (voice-pcm.ts) that the desktop host plays without a web view. A module of its own so pages
// without a voice never load it.

/** How a parameter reaches a point, as WebAudio's automation methods name them. */
export type RampKind = 'set' | 'linear' | 'exponential';

/** One automation event; `atSecs` counts from the moment the voice starts. */
export interface ParamPoint {
  readonly kind: RampKind;
  readonly value: number;
  readonly atSecs: number;
}

export interface VoiceDefinition {
  readonly oscillator: 'sawtooth' | 'square';
  /** Starts with a 'set' point, so no ramp depends on a parameter's default value. */
  readonly frequencyHz: readonly ParamPoint[];
  readonly gain: readonly ParamPoint[];
  /** Cut-off of a WebAudio 'lowpass' biquad left at its default Q. */
  readonly lowpassHz: number;
  readonly stopSecs: number;
}

export type VoiceName = 'cat' | 'dog';

const set = (value: number, atSecs: number): ParamPoint => ({ kind: 'set', value, atSecs });
const linear = (value: number, atSecs: number): ParamPoint => ({ kind: 'linear', value, atSecs });
const exponential = (value: number, atSecs: number): ParamPoint => ({ kind: 'exponential', value, atSecs });

export const voices: Readonly<Record<VoiceName, VoiceDefinition>> = {
  // A meow: a sawtooth rising then falling, swelling in and fading out.
  cat: {
    oscillator: 'sawtooth',
    frequencyHz: [set(520, 0), linear(820, 0.18), linear(480, 0.45)],
    gain: [set(0, 0), linear(0.12, 0.05), linear(0, 0.5)],
    lowpassHz: 1800,
    stopSecs: 0.52,
  },
  // A bark: a short square wave dropping in pitch, struck at once and dying away.
  dog: {
    oscillator: 'square',
    frequencyHz: [set(320, 0), exponential(180, 0.12)],
    gain: [set(0.1, 0), exponential(0.001, 0.14)],
    lowpassHz: 1800,
    stopSecs: 0.15,
  },
};

/** The voice a species speaks with: a meow for "cat", a bark for any other. */
export function voiceName(species: string): VoiceName {
  return species === 'cat' ? 'cat' : 'dog';
}

function automate(param: AudioParam, points: readonly ParamPoint[], startSecs: number): void {
  for (const p of points) {
    const at = startSecs + p.atSecs;
    if (p.kind === 'set') param.setValueAtTime(p.value, at);
    else if (p.kind === 'linear') param.linearRampToValueAtTime(p.value, at);
    else param.exponentialRampToValueAtTime(p.value, at);
  }
}

/**
 * Builds the voice's chain (oscillator → low-pass → gain → `output`) on `ac` and schedules it
 * from `startSecs` on the context's clock. Throws what the audio engine throws.
 */
export function scheduleVoice(ac: BaseAudioContext, voice: VoiceDefinition, startSecs: number, output: AudioNode): void {
  const osc = ac.createOscillator();
  const gain = ac.createGain();
  const filter = ac.createBiquadFilter();
  filter.type = 'lowpass';
  filter.frequency.value = voice.lowpassHz;
  osc.connect(filter);
  filter.connect(gain);
  gain.connect(output);
  osc.type = voice.oscillator;
  automate(osc.frequency, voice.frequencyHz, startSecs);
  automate(gain.gain, voice.gain, startSecs);
  osc.start(startSecs);
  osc.stop(startSecs + voice.stopSecs);
}

type AudioContextClass = new () => AudioContext;

/** One audio context per page, made on the first call; browsers cap how many may exist. */
let shared: AudioContext | null = null;

function audioContext(): AudioContext | null {
  if (shared) return shared;
  const scope = globalThis as { AudioContext?: AudioContextClass; webkitAudioContext?: AudioContextClass };
  const Ctor = scope.AudioContext ?? scope.webkitAudioContext;
  if (!Ctor) return null;
  shared = new Ctor();
  return shared;
}

/** A meow for "cat", a bark for any other species. Returns at once and never throws. */
export function playVoice(species: string): void {
  try {
    const ac = audioContext();
    if (!ac) return;
    // A context made before the user touched the page starts suspended under autoplay rules.
    if (ac.state === 'suspended') ac.resume().catch(() => undefined);
    scheduleVoice(ac, voices[voiceName(species)], ac.currentTime, ac.destination);
  } catch {
    // No audio engine, or one that refuses: the pet stays silent.
  }
}
