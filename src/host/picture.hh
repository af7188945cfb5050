// The door for pictures of the pet: the arguments of `window.draw_pet` as the overlay page
// sends them, checked before anything reaches the shell's layer.
//
//   {frames: [{delayMs, ops: number[], strings: string[]}, …],
//    box: {x, y, width, height} | null, hit: {x, y, width, height} | null}
//
// Boxes are logical pixels of the window's content; delays are milliseconds after arrival,
// not decreasing.
#pragma once

#include <nlohmann/json.hpp>

#include "shell/picture.hh"
#include "shell/result.hh"

namespace tabbynap::host {

// Bounds of a scene: a page records a couple of seconds ahead at ten pictures a second, and the
// pet drawings take a few hundred numbers; far more than that is no picture of a pet.
inline constexpr std::size_t k_max_scene_frames = 64;
inline constexpr std::size_t k_max_picture_numbers = 8192;
inline constexpr std::size_t k_max_picture_strings = 64;
inline constexpr std::size_t k_max_picture_string_bytes = 512;
inline constexpr std::int64_t k_max_frame_delay_ms = 60'000;
// Coordinates beyond this are no place on any screen.
inline constexpr double k_max_picture_coordinate = 1e7;

// One picture: every code known and followed by its numbers, all finite and within range,
// text indices whole and in the table. The error says what is wrong.
shell::Result<shell::Picture> decode_picture(const nlohmann::ordered_json& ops,
                                             const nlohmann::ordered_json& strings);

// The whole argument object of `window.draw_pet`.
shell::Result<shell::PetScene> decode_pet_scene(const nlohmann::ordered_json& args);

}  // namespace tabbynap::host
