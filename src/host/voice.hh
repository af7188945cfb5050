// The pet's voices as the bundle carries them: voice/<species>.wav, rendered by the page build
// from the same definition the pages play with WebAudio, read here into samples for the sound
// backend (system/voice.hh).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.hh"

namespace tabbynap::host::voice {

// Mono 16-bit samples and their rate.
struct Sound {
  std::uint32_t sample_rate = 0;
  std::vector<std::int16_t> samples;
};

// Reads a RIFF/WAVE file of mono 16-bit integer PCM, skipping chunks other than "fmt " and
// "data"; any other layout, or a file cut short, is an error text.
shell::Result<Sound> read_wav(std::string_view bytes);

// The species that have a voice, as pages name them.
inline constexpr std::string_view k_species[] = {"cat", "dog"};

// The bundle path of a species' voice; nullopt for any other name.
std::optional<std::string> bundle_path(std::string_view species);

// A species' voice from the embedded bundle, read on first use and kept; null for a species
// without a voice or a file that does not read. Thread-safe.
std::shared_ptr<const Sound> bundle_voice(std::string_view species);

}  // namespace tabbynap::host::voice
