// The sound backend behind the `voice.play` operation: plays the pet's voice without a web
// view, so it has a voice while no page is up.
#pragma once

#include <memory>

#include "host/voice.hh"

namespace tabbynap::system {

class VoicePlayer {
 public:
  virtual ~VoicePlayer() = default;
  // Starts `sound` and returns at once, on any thread: never waits for the sound server, and
  // does nothing at all where there is none. Sounds may overlap.
  virtual void play(std::shared_ptr<const host::voice::Sound> sound) = 0;
};

// PulseAudio, or PipeWire's PulseAudio server (pulse_voice.cc).
std::unique_ptr<VoicePlayer> make_pulse_voice();

}  // namespace tabbynap::system
