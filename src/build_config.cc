// Compiled into each executable with its own values; see host/build_config.hh.
#include "host/build_config.hh"

#if !defined(TABBYNAP_VERSION) || !defined(TABBYNAP_UPDATE_ENDPOINT) ||                  \
    !defined(TABBYNAP_UPDATE_PUBKEY) || !defined(TABBYNAP_UPDATE_CA_FILE) ||              \
    !defined(TABBYNAP_UPDATE_DELAY_SECS) || !defined(TABBYNAP_SELF_UPDATING)
#error "the build gives every value of build_config (tabbynap_build_config in CMake)"
#endif

namespace tabbynap::build_config {

// The view keeps no copy, so the macro has to expand to a string literal, which lives for the
// whole run.
std::string_view version() { return TABBYNAP_VERSION; }
std::string_view update_endpoint() { return TABBYNAP_UPDATE_ENDPOINT; }
std::string_view update_public_key() { return TABBYNAP_UPDATE_PUBKEY; }
std::string_view update_ca_file() { return TABBYNAP_UPDATE_CA_FILE; }
// The macro must be a whole number: seconds counts in integers and does not accept a floating
// value.
std::chrono::seconds update_delay() { return std::chrono::seconds(TABBYNAP_UPDATE_DELAY_SECS); }
bool self_updating() { return TABBYNAP_SELF_UPDATING != 0; }

// Picked when compiling, from the target and not the machine it runs on: a 32-bit x86 build
// reports linux-i686 even on a 64-bit system. An architecture outside the list stops the build.
std::string_view platform_key() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__i386__)
  return "linux-i686";
#elif defined(__arm__)
  return "linux-armv7";
#elif defined(__riscv) && __riscv_xlen == 64
  return "linux-riscv64";
#else
#error "no release platform name for this architecture"
#endif
}

}  // namespace tabbynap::build_config
