// The pet's voice, synthesised: no sound files ship with the product. A module of its own so
// pages without a voice never load it.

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
    const t = ac.currentTime;
    const osc = ac.createOscillator();
    const gain = ac.createGain();
    const filter = ac.createBiquadFilter();
    filter.type = 'lowpass';
    filter.frequency.value = 1800;
    osc.connect(filter);
    filter.connect(gain);
    gain.connect(ac.destination);
    if (species === 'cat') {
      osc.type = 'sawtooth';
      osc.frequency.setValueAtTime(520, t);
      osc.frequency.linearRampToValueAtTime(820, t + 0.18);
      osc.frequency.linearRampToValueAtTime(480, t + 0.45);
      gain.gain.setValueAtTime(0, t);
      gain.gain.linearRampToValueAtTime(0.12, t + 0.05);
      gain.gain.linearRampToValueAtTime(0, t + 0.5);
      osc.start(t);
      osc.stop(t + 0.52);
    } else {
      osc.type = 'square';
      osc.frequency.setValueAtTime(320, t);
      osc.frequency.exponentialRampToValueAtTime(180, t + 0.12);
      gain.gain.setValueAtTime(0.1, t);
      gain.gain.exponentialRampToValueAtTime(0.001, t + 0.14);
      osc.start(t);
      osc.stop(t + 0.15);
    }
  } catch {
    // No audio engine, or one that refuses: the pet stays silent.
  }
}
