// The scripts the host runs in its own script runtime instead of a web view, built from the
// page sources (vite.runtime.config.ts) and embedded beside the page bundle.
#pragma once

#include <string_view>

namespace tabbynap::host::runtime_scripts {

// The pet's brain and its wiring to the host: the pet window's script while no card shows.
std::string_view overlay();

}  // namespace tabbynap::host::runtime_scripts
