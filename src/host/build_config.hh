// What an executable is built with: its version and how it updates itself. Each executable
// compiles src/build_config.cc with its own values (cmake/internal.cmake,
// tabbynap_build_config), so a test build of the same libraries can carry another version or
// its own update server, key and certificate authority.
#pragma once

#include <chrono>
#include <string_view>

namespace tabbynap::build_config {

// The release version, in semantic-version form.
std::string_view version();

// The HTTPS address of the update manifest and the minisign public key of releases (base64 of
// the whole .pub file).
std::string_view update_endpoint();
std::string_view update_public_key();
// A PEM file of certificate authorities for the update server; empty: the system's.
std::string_view update_ca_file();
// How long after start the update check runs.
std::chrono::seconds update_delay();

// "linux-" and the architecture the executable was built for, as release manifests name it.
std::string_view platform_key();

// False in a package manager's build: that copy is updated with the system, never by itself.
bool self_updating();

}  // namespace tabbynap::build_config
