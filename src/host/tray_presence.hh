// Where no tray host shows the icon (stock GNOME Shell), the settings window stands in for the
// tray's pause item and tells the user how to come back to it. For that the pages learn from
// the host whether a tray host is there and whether the pet page is paused, as the pet page
// last reported it; the pet page stays the owner of its pause.
//
// Main thread only, like the tray handler and the commands that feed it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/shell.hh"

namespace tabbynap::host {

// Sent to every page whenever either part changes; the payload is tray_status_json's.
inline constexpr std::string_view k_tray_status_event = "tray-status";

// The record in the shared state, placed on first use.
struct TrayPresence {
  std::optional<bool> shown;  // unknown until the shell has looked
  bool paused = false;
};

// Whether a tray host shows the icon, from the shell's watch. Tells the pages of a change; a
// failure to tell them is dropped (they ask again when they open).
void note_tray_shown(shell::Shell& shell, bool shown);

// The pet page's pause, from its `set_tray_status`. Tells the pages of a change only: the
// report comes once a second.
void note_paused(shell::Shell& shell, bool paused);

// {"paused": bool, "shown": bool or null}, the answer of `tray.status`.
std::string tray_status_json(shell::Shell& shell);

}  // namespace tabbynap::host
