// Version quirks and tuning of WebKitGTK, and the window managers' quirks, in one place.
#pragma once

#include <webkit2/webkit2.h>

#include <span>

#if !WEBKIT_CHECK_VERSION(2, 40, 0)
#error "WebKitGTK 2.40 or newer is needed: the bridge answers through script message replies"
#endif

namespace tabbynap::shell::gtk::compat {

// Software rendering for opaque windows: it measured about an eighth of the CPU and half the
// memory of the GL path under Xvfb (bench/webkit-tuning.md).
inline constexpr auto k_hardware_acceleration_opaque = WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
// A transparent window cannot show changing content that way: WebKitGTK 2.50's software
// backing store blends each update over the old pixels, so whatever turns transparent (a
// hidden card, a kibble that moved) stays on screen. Composited (GL) rendering repaints those
// pixels correctly, at a price: the pet window's web process took 173 MiB composited against
// 101 MiB with software rendering, asleep under Xvfb (bench/pet-cpu.mjs). So the pet window
// renders in software while its page shows nothing (the pet is on the host's own layer) and is
// composited only while the card is up (Shell::set_composited). Leaving compositing, WebKit
// starts a fresh software backing store, so nothing of the card is left behind (seen with
// 2.50; the desktop tests read the screen where the card was after every rest).
// What the composited path allocates stays with the web process once it has left it: with the
// card shown and hidden every few seconds, the process's own (anonymous) memory rose from 32
// to 83 MiB on the first showing and to 112 MiB on the second, then crept to about 124 MiB
// within ten showings and stayed there for forty (2.50.6, bench/soak-report.md): a one-time
// cost per run, not a leak. WebKit's memory pressure handler set to act from 66 or 128 MB
// (webkit_memory_pressure_settings_*) took nothing measurable off it over four simulated
// hours, so the defaults stay.
inline constexpr auto k_hardware_acceleration_transparent = WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
inline constexpr auto k_hardware_acceleration_showing = WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS;

// Features are looked up by name, so a WebKit without one of them simply keeps its default.
struct FeatureChoice {
  const char* feature;
  gboolean enabled;
};

inline void choose_features(WebKitSettings* settings, std::span<const FeatureChoice> choices) {
#if WEBKIT_CHECK_VERSION(2, 42, 0)
  WebKitFeatureList* all = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(all); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(all, i);
    for (const FeatureChoice& c : choices) {
      if (g_strcmp0(webkit_feature_get_identifier(feature), c.feature) == 0)
        webkit_settings_set_feature_enabled(settings, feature, c.enabled);
    }
  }
  webkit_feature_list_unref(all);
#else
  (void)settings;
  (void)choices;
#endif
}

// Tuning of the composited (GL) path for the transparent pet window while the card is up,
// measured with bench/pet-cpu.mjs (bench/webkit-tuning.md) when the page still drew the pet
// itself: canvas and layers painted on the CPU, and compositing limited to what changed.
// Together they cut the web process's share from about 65 % of a core to about 12 % under
// Xvfb; either alone saved little.
inline void tune_transparent(WebKitSettings* settings) {
  static constexpr FeatureChoice k_choices[] = {
      {"UseDamagingInformationForCompositing", TRUE},
      {"CanvasUsesAcceleratedDrawing", FALSE},
      {"AcceleratedDrawing", FALSE},
  };
  choose_features(settings, k_choices);
}

// The pet page runs the pet's brain on timers, and under a Wayland compositor without layer
// surfaces its window stays unmapped whenever it draws nothing (the pet is on the host's own
// layer). WebKit throttles the timers of a page it takes for hidden to about one a second, and
// the frame loop advances the brain by a bounded step per picture, so the pet lived in slow
// motion there: after a kibble it stayed licking for over 30 s instead of 1.4 (2.50.6 under
// GNOME Shell 43's XWayland, the Wayland desktop tests). The page's own timers already keep
// its pace low at rest.
inline void keep_timers_when_hidden(WebKitSettings* settings) {
  static constexpr FeatureChoice k_choices[] = {
      {"HiddenPageDOMTimerThrottling", FALSE},
  };
  choose_features(settings, k_choices);
}

// WebKit's opportunistic garbage collection runs the script engine's collections in the idle
// time after a rendering update, and holds the engine's own collection timers back meanwhile.
// A page that stops rendering at the wrong moment never gets that idle time, and then nothing
// collects until it has allocated a heap's worth of garbage (about 31 MB here). The pet page
// does just that: after a two-second hold the pet rests, and the page renders nothing and sends
// the pet's pictures ahead on a timer. Measured with JSC_logGC=true (2.50.6,
// bench/soak-report.md): full collections every 2–10 s until a hold, then none for minutes,
// while the web process's own memory rose 8–12 MiB a minute and fell by about 23 MiB at the
// next collection: the saw-tooth of the eight-hour soak. With the feature off, the timers
// collected every 10 s or so through the same holds and the resting pet's memory stayed level.
// Off for every page: the settings page runs the same engine.
inline void tune_garbage_collection(WebKitSettings* settings) {
  static constexpr FeatureChoice k_choices[] = {
      {"OpportunisticSweepingAndGarbageCollection", FALSE},
  };
  choose_features(settings, k_choices);
}

// A page closed in a web process that goes on (the settings form in the pet page's process)
// leaves memory behind: the settings window opened and closed 30 times took the shared
// process's own memory from 31 to 63 MiB, about 2 MiB a visit over the last ten (2.50.6,
// bench/soak-report.md). So a closable window gets a process of its own, which ends with it
// (GtkShell::create_window); with that the pet page's process stayed at 30–33 MiB.

// The pages are two small documents in memory for the whole run; no back-forward or disk
// caches are worth their memory.
inline constexpr auto k_cache_model = WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER;

// How many times a window that stands somewhere else than it asked asks again. i3 4.22 maps a
// floating window that asks for a place lower by the height of the title bar it would have
// (8 px with the desktop tests' font), though the window asks for no title bar; asked once
// more, it moves the window where asked (measured: the pet window at y 8 instead of 0, its
// feet below the screen). One more ask, not more: a manager that keeps its own place for a
// window is not fought.
inline constexpr int k_extra_position_asks = 1;

}  // namespace tabbynap::shell::gtk::compat
