// The program's own icons, built into the executable, drawn from the same cat face as every
// other icon of the product (tools/ renders them).
#pragma once

#include <span>

namespace tabbynap::icons {

inline constexpr int k_tray_size = 64;    // 64 × 64 RGBA, 16,384 bytes
inline constexpr int k_window_size = 32;  // 32 × 32 RGBA, 4,096 bytes

// Straight (not premultiplied) RGBA rows, top to bottom.
std::span<const unsigned char> tray_rgba();
std::span<const unsigned char> window_rgba();

}  // namespace tabbynap::icons
