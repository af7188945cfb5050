#include "host/voice.hh"

#include <algorithm>
#include <mutex>
#include <string>

#include "host/bundle.hh"

namespace tabbynap::host::voice {

namespace {

std::uint32_t u32(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

std::uint16_t u16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                    static_cast<unsigned char>(b[at + 1]) << 8);
}

}  // namespace

shell::Result<Sound> read_wav(std::string_view bytes) {
  if (bytes.size() < 12 || bytes.substr(0, 4) != "RIFF" || bytes.substr(8, 4) != "WAVE")
    return shell::fail("not a RIFF/WAVE file");
  // Trust the file's own length only as far as the bytes go.
  const std::size_t end = std::min<std::size_t>(bytes.size(), std::size_t{8} + u32(bytes, 4));
  std::optional<std::uint32_t> rate;
  for (std::size_t at = 12; at + 8 <= end;) {
    const std::string_view id = bytes.substr(at, 4);
    const std::size_t size = u32(bytes, at + 4);
    const std::size_t body = at + 8;
    if (size > end - body) return shell::fail("a chunk runs past the end of the file");
    if (id == "fmt ") {
      if (size < 16) return shell::fail("the format chunk is too short");
      if (u16(bytes, body) != 1) return shell::fail("not integer PCM");
      if (u16(bytes, body + 2) != 1) return shell::fail("not mono");
      if (u16(bytes, body + 14) != 16) return shell::fail("not 16-bit");
      rate = u32(bytes, body + 4);
      if (*rate == 0) return shell::fail("a sample rate of 0");
    } else if (id == "data") {
      // The format comes first in every file we write, and a player needs it to read the data.
      if (!rate) return shell::fail("data before the format");
      if (size % 2 != 0) return shell::fail("a sample cut in half");
      Sound sound{*rate, std::vector<std::int16_t>(size / 2)};
      for (std::size_t i = 0; i < sound.samples.size(); ++i)
        sound.samples[i] = static_cast<std::int16_t>(u16(bytes, body + 2 * i));
      return sound;
    }
    // Chunks are padded to an even length.
    at = body + size + (size & 1);
  }
  return shell::fail("no data chunk");
}

std::optional<std::string> bundle_path(std::string_view species) {
  if (std::find(std::begin(k_species), std::end(k_species), species) == std::end(k_species))
    return std::nullopt;
  return "/voice/" + std::string(species) + ".wav";
}

std::shared_ptr<const Sound> bundle_voice(std::string_view species) {
  static std::mutex lock;
  static std::vector<std::pair<std::string, std::shared_ptr<const Sound>>> read;
  const auto path = bundle_path(species);
  if (!path) return nullptr;
  std::lock_guard hold(lock);
  for (const auto& [name, sound] : read)
    if (name == species) return sound;
  std::shared_ptr<const Sound> sound;
  // A bundle without the file, or one that does not read, leaves the pet silent: nothing to
  // report to a page that only asked for a meow.
  if (auto served = bundle::serve(*path); served && served.value()) {
    if (auto decoded = read_wav(served.value()->body))
      sound = std::make_shared<const Sound>(std::move(decoded.value()));
  }
  read.emplace_back(std::string(species), sound);
  return sound;
}

}  // namespace tabbynap::host::voice
