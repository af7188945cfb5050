// Version quirks and tuning of WebKitGTK in one place.
#pragma once

#include <webkit2/webkit2.h>

#if !WEBKIT_CHECK_VERSION(2, 40, 0)
#error "WebKitGTK 2.40 or newer is needed: the bridge answers through script message replies"
#endif

namespace tabbynap::shell::gtk::compat {

// Software rendering for opaque windows: it measured about an eighth of the CPU and half the
// memory of the GL path under Xvfb (bench/webkit-tuning.md). A transparent window cannot use
// it: WebKitGTK 2.50's software backing store blends each update over the old pixels, so
// whatever turns transparent (the pet's last position, a hidden card) stays on screen.
// Composited (GL) rendering repaints those pixels correctly.
inline constexpr auto k_hardware_acceleration_opaque = WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
inline constexpr auto k_hardware_acceleration_transparent = WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS;

// The pages are two small documents in memory for the whole run; no back-forward or disk
// caches are worth their memory.
inline constexpr auto k_cache_model = WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER;

}  // namespace tabbynap::shell::gtk::compat
