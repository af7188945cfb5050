// The door for pictures of the pet: the arguments of `window.draw_pet` as the overlay page
// sends them, checked before anything reaches the shell's layer.
//
//   {frames: [{delayMs, ops: number[], strings: string[]}, …],
//    box: {x, y, width, height} | null, hit: {x, y, width, height} | null}
//
// Boxes are logical pixels of the window's content; delays are milliseconds after arrival,
// not decreasing.
//
// The door bounds what a picture costs to draw, not only its size: the layer's replay trusts
// what passes. A picture of a few thousand numbers once froze the program and the X server
// for seconds (every fill drawing again the whole path so far, an image scaled to 12000 ×
// 12000 pixels).
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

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

// What drawing one picture may cost. The drawn figure takes at most 43 fills and strokes, of
// paths of at most 5 pieces, and names two fonts; the sprite mode one frame of a sheet.
inline constexpr int k_max_picture_paints = 128;        // fills and strokes
inline constexpr int k_max_path_pieces = 256;           // pieces of the path being built
inline constexpr int k_max_picture_texts = 16;          // texts drawn
inline constexpr int k_max_picture_images = 16;         // sheet frames drawn
// Each fill or stroke draws its whole path again: the line pieces cairo cuts its curves into
// (at its tolerance of a tenth of a device pixel), summed over every fill and stroke.
inline constexpr double k_max_picture_line_pieces = 32'768;
// What fills, strokes, texts and images cover, summed, in layers (each side at most the layer).
inline constexpr double k_max_picture_layers = 4;
// Font sizes in CSS pixels, as the font names them.
inline constexpr double k_min_font_px = 1;
inline constexpr double k_max_font_px = 256;
// The pixels of the sheets' frames a picture draws, at their size on the screen or in the sheet,
// whichever is larger: the largest frame takes 255 × 178 of a sheet, and the largest pet on a
// screen at a scale of 3 about 330 × 230 of the screen.
inline constexpr double k_max_picture_image_px = 320 * 320;
// A frame of a sheet is drawn at most this many times larger or smaller than it is.
inline constexpr double k_max_image_scale = 16;
// A transform scales by at most this much, and by at least its inverse, along any axis.
inline constexpr double k_max_transform_scale = 256;

// A sheet a picture may draw from: a bundle path and its size in pixels.
struct SheetSize {
  std::string path;
  std::int64_t width = 0;
  std::int64_t height = 0;
};

// Where a picture is shown.
struct PictureLimits {
  // The layer's longest side in device pixels: at most the largest display's.
  double layer_px = 0;
  // Device pixels per logical pixel of the layer (the display's scale factor).
  double device_scale = 1;
  // The only images a picture may draw.
  std::vector<SheetSize> sheets;
};

// The sprite sheets of the embedded page bundle and their sizes, read once.
const std::vector<SheetSize>& bundle_sheets();

// One picture: every code known and followed by its numbers, all finite and within range,
// text indices whole and in the table, and its cost within the bounds above where it is
// shown. The error says what is wrong.
shell::Result<shell::Picture> decode_picture(const nlohmann::ordered_json& ops,
                                             const nlohmann::ordered_json& strings,
                                             const PictureLimits& limits);

// The whole argument object of `window.draw_pet`.
shell::Result<shell::PetScene> decode_pet_scene(const nlohmann::ordered_json& args,
                                                const PictureLimits& limits);

}  // namespace tabbynap::host
