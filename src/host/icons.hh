// The program's own icons, built into the executable: the tray's and the windows' pictures of
// the same cat face as every other icon of the product. The build draws them from tools/art
// (cmake/icons.cmake), as the icon theme's files of those sizes.
#pragma once

#include <span>

namespace tabbynap::icons {

// Sides in pixels of the square pictures.
inline constexpr int k_tray_size = 64;
inline constexpr int k_window_size = 32;

// Whole PNG files (8-bit RGBA, transparent around the face); the shell decodes them.
std::span<const unsigned char> tray_png();
std::span<const unsigned char> window_png();

}  // namespace tabbynap::icons
