// Version quirks and tuning of WebKitGTK in one place.
#pragma once

#include <webkit2/webkit2.h>

#if !WEBKIT_CHECK_VERSION(2, 40, 0)
#error "WebKitGTK 2.40 or newer is needed: the bridge answers through script message replies"
#endif

namespace tabbynap::shell::gtk::compat {

// Software rendering: with the pet resting it measured about an eighth of the CPU and half
// the memory of the GL path, and it needs no GL stack at all (bench/webkit-tuning.md).
#ifdef TABBYNAP_BENCH_HWACCEL
inline constexpr auto k_hardware_acceleration = WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS;
#else
inline constexpr auto k_hardware_acceleration = WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
#endif

// The pages are two small documents in memory for the whole run; no back-forward or disk
// caches are worth their memory.
inline constexpr auto k_cache_model = WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER;

}  // namespace tabbynap::shell::gtk::compat
