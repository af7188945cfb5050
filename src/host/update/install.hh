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

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/update/handover.hh"
#include "host/update/result.hh"

struct archive_entry;

namespace tabbynap::update {

inline constexpr const char* k_bundle_marker = "tabbynap.bundle";

// Runs argv (argv[0] is an absolute program path) and waits; true when it exits with status 0.
using CommandRunner = std::function<bool(const std::vector<std::string>& argv)>;

// Where the update thread acts on the process, and how the exit path stops it: the swap and
// the restart request run inside `run`; `close`, called on the way out, waits for a step in
// progress and refuses every later one. So the end of the process never cuts a swap in half,
// and no restart reaches a shell that is going away.
class ExitGate {
 public:
  // Runs `step` unless the gate is closed; false when it is.
  bool run(const std::function<void()>& step) {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    step();
    return true;
  }
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }

 private:
  std::mutex mutex_;
  bool closed_ = false;
};

struct InstallOptions {
  // The running executable; empty means the canonical path of /proc/self/exe.
  std::filesystem::path executable;
  // Runs the root swap command; empty means "/usr/bin/pkexec" in front of it.
  CommandRunner run_privileged;
  // Shared with the exit path; never null.
  std::shared_ptr<ExitGate> gate = std::make_shared<ExitGate>();
};

// Names of what an update has on disk while it works: the download and the private staging
// folder in the temporary folder ($TMPDIR or /tmp), and the hidden new and old folders beside
// the bundle.
inline constexpr std::string_view k_temp_prefix = "tabbynap-update-";
inline constexpr std::string_view k_new_prefix = ".tabbynap-new-";
inline constexpr std::string_view k_old_prefix = ".tabbynap-old-";

// Removes what an update cut short (the program quit or was killed) left behind: this user's
// files and folders of those names, as mkstemp and mkdtemp make them, in the temporary folder
// and beside the bundle of `options.executable` when it runs from one. Links are never
// followed and other names never touched. Only safe while no update of this user runs.
void clear_leftovers(const InstallOptions& options);

// The bundle folder of `executable`, or an error when it is not <bundle>/bin/tabbynap in a
// folder carrying the marker.
Result<std::filesystem::path> bundle_root_of(const std::filesystem::path& executable);

// Unpacks a gzip tar into the existing, empty folder `into`. Refuses (and stops at) absolute
// names, ".." components, devices, fifos and sockets, links that point out of the folder or at
// something not unpacked before, duplicate names and names below a symlink. Nothing is written
// outside `into`; on failure `into` may hold part of the archive.
Result<void> unpack_archive(const std::filesystem::path& archive,
                            const std::filesystem::path& into);

// The same for an archive held in memory.
Result<void> unpack_archive(std::span<const unsigned char> archive,
                            const std::filesystem::path& into);

// Runs an archive held in memory through unpack_archive's member checks without writing
// anything: the error unpacking would stop at, if any. An archive this admits can still be
// refused by libarchive's own guards while writing.
Result<void> check_archive(std::span<const unsigned char> archive);

// The member checks of unpack_archive, one member at a time in archive order: each member is
// judged against the members admitted before it, before anything of it is written.
class MemberChecks {
 public:
  // The member's name split into its components ("." parts dropped; empty for the folder
  // itself), or why the member is refused.
  Result<std::vector<std::string>> admit(archive_entry* entry);

 private:
  enum class Kind { directory, file, symlink };
  std::map<std::string, Kind> seen_;
};

// Replaces the folder `bundle` with `staging` (same parent) by two renames, with the user's
// rights.
Result<void> swap_in(const std::filesystem::path& staging, const std::filesystem::path& bundle);

// What a folder holds, in the form the privileged swap compares its root-owned copy against:
// each entry's type, permission bits, path and link target, and each file's SHA-256.
struct TreeDigest {
  std::string listing;
  std::string sums;
};
Result<TreeDigest> digest_tree(const std::filesystem::path& folder);

// The command that does the swap as root: a copy of `staging` beside `bundle`, compared with
// `digest` (the user's staging folder may have changed since it was checked), then the
// renames.
std::vector<std::string> privileged_swap_command(const std::filesystem::path& staging,
                                                 const std::filesystem::path& bundle,
                                                 const TreeDigest& digest);

// Runs argv with posix_spawn and waits for it.
bool run_command(const std::vector<std::string>& argv);

// What a child process writes on the pipe `fd` within `patience`: up to about `most` bytes,
// and whether it closed its end (`ended`) before the time or the size ran out.
struct PipeText {
  std::string text;
  bool ended = false;
};
PipeText read_pipe(int fd, std::chrono::milliseconds patience, std::size_t most);

// The bundle of the running copy (options.executable), or why the updater cannot replace it:
// it runs from no bundle, or it is a package manager's build.
Result<std::filesystem::path> running_bundle(const InstallOptions& options);

// Checks a release's program before it may replace the running one: an executable ELF file
// for this machine's architecture that starts and answers `--version` with `version` within
// a few seconds.
Result<void> check_release_program(const std::filesystem::path& executable,
                                   std::string_view version);

// Unpacks the verified `archive`, checks its program against `version` and puts it in place
// of the running copy. With the user's rights the old bundle is kept beside the new one until
// the new program has started (handover.hh); the privileged swap removes it at once.
Result<Installed> install_bundle(const std::filesystem::path& archive, std::string_view version,
                                 const InstallOptions& options);

// Puts `old_copy` back as `bundle`, moving the new bundle aside and removing it.
Result<void> put_back(const std::filesystem::path& old_copy, const std::filesystem::path& bundle);

}  // namespace tabbynap::update
