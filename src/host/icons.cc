// Placeholder pixels until the art tools render the cat face here.
#include "host/icons.hh"

namespace tabbynap::icons {
namespace {
const unsigned char tray[k_tray_size * k_tray_size * 4] = {};
const unsigned char window[k_window_size * k_window_size * 4] = {};
}  // namespace

std::span<const unsigned char> tray_rgba() { return tray; }
std::span<const unsigned char> window_rgba() { return window; }

}  // namespace tabbynap::icons
