// The page bundle, the runtime scripts and the icons are generated at build time and only reach the bridge through
// the settings window's options; the command fuzzer never serves a page, so it links these
// empty stand-ins instead of the generated data.
#include "host/bundle.hh"
#include "host/icons.hh"
#include "host/runtime_scripts.hh"

namespace tabbynap {

std::span<const unsigned char> icons::window_png() { return {}; }

std::string_view host::runtime_scripts::overlay() { return {}; }

shell::Result<std::optional<shell::Asset>> host::bundle::serve(std::string_view /*path*/) {
  return std::optional<shell::Asset>{};
}

}  // namespace tabbynap
