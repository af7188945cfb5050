// Unpacking a verified release and putting it in place of the running copy.
//
// Layout. An installed copy is a self-contained folder, the bundle, that holds bin/tabbynap and
// the marker file "tabbynap.bundle" at its top; the running executable's canonical path
// (/proc/self/exe) is <bundle>/bin/tabbynap. A release archive (gzip tar) holds that folder's
// contents: bin/tabbynap, tabbynap.bundle and whatever else the bundle carries (share/…),
// optionally under "./". A copy run from anywhere else (a build folder, /usr/bin from a
// distribution package) has no marker and is never replaced, so an update can never swap out
// a folder that is not ours.
//
// Swap. The archive is unpacked into a new folder beside the bundle (same parent, so renames
// are atomic), then: bundle -> hidden sibling backup, new folder -> bundle, backup removed; if
// the second rename fails the backup goes back. The old copy stays whole until the new one is
// complete. When the parent folder is not writable by the user, the archive is unpacked into a
// private temporary folder and a fixed shell script does the copy and the same two renames as
// root through pkexec; paths reach it as separate arguments, never inside the script text.
// Declining the password prompt leaves the old copy in place.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "host/update/result.hh"

namespace tabbynap::update {

inline constexpr const char* k_bundle_marker = "tabbynap.bundle";

// Runs argv (argv[0] is an absolute program path) and waits; true when it exits with status 0.
using CommandRunner = std::function<bool(const std::vector<std::string>& argv)>;

struct InstallOptions {
  // The running executable; empty means the canonical path of /proc/self/exe.
  std::filesystem::path executable;
  // Runs the root swap command; empty means "/usr/bin/pkexec" in front of it.
  CommandRunner run_privileged;
};

// The bundle folder of `executable`, or an error when it is not <bundle>/bin/tabbynap in a
// folder carrying the marker.
Result<std::filesystem::path> bundle_root_of(const std::filesystem::path& executable);

// Unpacks a gzip tar into the existing, empty folder `into`. Refuses (and stops at) absolute
// names, ".." components, devices, fifos and sockets, links that point out of the folder or at
// something not unpacked before, duplicate names and names below a symlink. Nothing is written
// outside `into`; on failure `into` may hold part of the archive.
Result<void> unpack_archive(const std::filesystem::path& archive,
                            const std::filesystem::path& into);

// Replaces the folder `bundle` with `staging` (same parent) by two renames, with the user's
// rights.
Result<void> swap_in(const std::filesystem::path& staging, const std::filesystem::path& bundle);

// The command that does the swap as root: copy of `staging` beside `bundle`, then the renames.
std::vector<std::string> privileged_swap_command(const std::filesystem::path& staging,
                                                 const std::filesystem::path& bundle);

// Runs argv with posix_spawn and waits for it.
bool run_command(const std::vector<std::string>& argv);

// Unpacks the verified `archive` and installs it over the running copy; returns the new
// executable's path.
Result<std::filesystem::path> install_bundle(const std::filesystem::path& archive,
                                             const InstallOptions& options);

}  // namespace tabbynap::update
