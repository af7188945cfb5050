// Renders a voice definition with Chromium's own WebAudio engine, through the very chain the
// pages play it with (scheduleVoice), into an OfflineAudioContext. The test compares the
// samples with the build's offline renderer. Served by Vite's dev server.
import { scheduleVoice, type VoiceDefinition } from '../../../web/src/engine/voice';

declare global {
  interface Window {
    voiceReady?: boolean;
    renderWithWebAudio?: (voice: VoiceDefinition, sampleRate: number) => Promise<number[]>;
  }
}

window.renderWithWebAudio = async (voice, sampleRate) => {
  const frames = Math.ceil(voice.stopSecs * sampleRate);
  const ac = new OfflineAudioContext(1, frames, sampleRate);
  scheduleVoice(ac, voice, 0, ac.destination);
  const rendered = await ac.startRendering();
  return Array.from(rendered.getChannelData(0));
};
window.voiceReady = true;
