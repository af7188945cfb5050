// Unpacking a verified release and putting it in place of the running copy.
//
// Layout. An installed copy is a self-contained folder, the bundle, that holds bin/tabbynap and
// the marker file "tabbynap.bundle" at its top; the running executable's canonical path
// (/proc/self/exe) is <bundle>/bin/tabbynap. The marker lists, one a line, every path the
// release put in the bundle (folders with a trailing "/"). A release archive (gzip tar) holds
// the bundle under one top folder, "tabbynap-<version>/", so unpacking it anywhere makes a
// folder of its own. The updater replaces a bundle only while it holds nothing but what its
// marker lists: a copy unpacked among the user's files, or a folder the user has put files in,
// is left alone. A copy run from anywhere else (a build folder, /usr/bin from a distribution
// package) has no marker and is never replaced either.
//
// Swap. With the user's rights, the archive is unpacked into a new folder beside the bundle
// (same parent, so renames are atomic), then: bundle -> hidden sibling backup, new folder ->
// bundle; if the second rename fails the backup goes back. When the parent folder is not the
// user's to write, the running program itself is started as root through pkexec with the
// downloaded archive: as root it reads the archive once, checks its signature against the key
// built into it, unpacks it beside the bundle and makes the same two renames. Either way the old
// copy stays beside the new one until the new program has started (handover.hh). Declining the
// password prompt leaves the old copy in place.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/update/handover.hh"
#include "host/update/manifest.hh"
#include "host/update/minisign.hh"
#include "host/update/result.hh"

struct archive_entry;

namespace tabbynap::update {

inline constexpr const char* k_bundle_marker = "tabbynap.bundle";

// Where the update thread acts on the process, and how the exit path stops it: the swap and
// the restart request run inside `run`; `close`, called on the way out, waits for a step in
// progress and refuses every later one. So the end of the process never cuts a swap in half,
// and no restart reaches a shell that is going away. It also removes what the job has on disk
// for a step still to come (Scratch): a quit in the middle of a download or an unpacking
// leaves nothing behind for the next start to find.
class ExitGate {
 public:
  // Runs `step` unless the gate is closed; false when it is.
  bool run(const std::function<void()>& step);
  void close();

 private:
  friend class Scratch;
  std::mutex mutex_;
  bool closed_ = false;
  std::set<std::filesystem::path> scratch_;
};

// A file or folder the update job works in: made inside the gate, removed when the job is done
// with it, or by the gate's close when the program ends first.
class Scratch {
 public:
  // `make` (mkstemp, mkdtemp) runs inside the gate and returns the path it made, or an empty
  // path; the scratch is empty too when the gate is closed.
  Scratch(std::shared_ptr<ExitGate> gate, const std::function<std::filesystem::path()>& make);
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch();
  const std::filesystem::path& path() const { return path_; }
  // Inside a step of the gate (`run`): the path has become something else (the new bundle)
  // and is kept.
  void keep_within_step();

 private:
  std::shared_ptr<ExitGate> gate_;
  std::filesystem::path path_;
};

// A command started with pipes to its standard input and from its standard output (both ours,
// close-on-exec); -1 for what it does not have.
struct StartedCommand {
  pid_t pid = -1;
  int input = -1;
  int output = -1;
};
// Starts argv (argv[0] an absolute program path) without waiting for it.
using CommandStarter = std::function<StartedCommand(const std::vector<std::string>& argv)>;
StartedCommand start_command(const std::vector<std::string>& argv);

struct InstallOptions {
  // The running executable; empty means the canonical path of /proc/self/exe.
  std::filesystem::path executable;
  // Starts the root side of a swap the user cannot make; empty means "/usr/bin/pkexec" in front
  // of the command.
  CommandStarter start_privileged;
  // Shared with the exit path; never null.
  std::shared_ptr<ExitGate> gate = std::make_shared<ExitGate>();
  // Where a refusal the user can act on is told: a folder of the user's files taken for the
  // bundle. Empty means standard error, the program's log.
  std::function<void(const std::string& reason)> log;
};

// Tells `reason` where options.log says.
void report_refusal(const InstallOptions& options, const std::string& reason);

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

// The top folder of the archive of `version`'s release.
std::string release_folder(std::string_view version);

// The paths the marker of `bundle` lists ("bin/tabbynap", "bin" for "bin/"), or why it
// cannot be read.
Result<std::set<std::string>> read_marker(const std::filesystem::path& bundle);

// Whether `bundle` holds nothing but what its marker lists; the refusal names what else is there.
Result<void> check_only_release_files(const std::filesystem::path& bundle);

// Unpacks a gzip tar into the existing, empty folder `into`. With a `top` folder, every member
// must lie in it and what it holds is unpacked into `into` itself. Refuses (and stops at)
// absolute names, ".." components, devices, fifos and sockets, links that point out of the
// folder or at something not unpacked before, duplicate names and names below a symlink.
// Nothing is written outside `into`, and no set-id bits; on failure `into` may hold part of the
// archive. With a gate, each member is written inside it, and nothing once it is closed.
Result<void> unpack_archive(const std::filesystem::path& archive, const std::filesystem::path& into,
                            std::string_view top = {}, ExitGate* gate = nullptr);

// The same for an archive held in memory.
Result<void> unpack_archive(std::span<const unsigned char> archive,
                            const std::filesystem::path& into, std::string_view top = {});

// Runs an archive held in memory through unpack_archive's member checks without writing
// anything: the error unpacking would stop at, if any. An archive this admits can still be
// refused by libarchive's own guards while writing.
Result<void> check_archive(std::span<const unsigned char> archive, std::string_view top = {});

// The member checks of unpack_archive, one member at a time in archive order: each member is
// judged against the members admitted before it, before anything of it is written.
class MemberChecks {
 public:
  // With a `top` folder, members must lie in it, and are judged by their names inside it.
  explicit MemberChecks(std::string top = {}) : top_(std::move(top)) {}
  // The member's name split into its components ("." parts and the top folder dropped; empty
  // for the folder itself), or why the member is refused.
  Result<std::vector<std::string>> admit(archive_entry* entry);
  // A name's components inside the top folder ("." parts dropped), or nullopt when it is
  // absolute, climbs with "..", or lies outside the top folder.
  std::optional<std::vector<std::string>> inside_top(const char* name) const;

 private:
  enum class Kind { directory, file, symlink };
  std::string top_;
  std::map<std::string, Kind> seen_;
};

// Replaces the folder `bundle` with `staging` (same parent) by two renames, with the user's
// rights; the old bundle is removed.
Result<void> swap_in(const std::filesystem::path& staging, const std::filesystem::path& bundle);

// What the user's side asks of the root side: the archive it downloaded and checked, with the
// signature and version the manifest gave.
struct PrivilegedRequest {
  std::filesystem::path archive;
  std::string version;
  std::string signature;  // base64 of the .minisig text
};
inline constexpr std::string_view k_install_option = "--install-update";

// The command the user's side starts through pkexec: `program` (the running one, whose folder
// is root's) with k_install_option and the request.
std::vector<std::string> privileged_install_command(const std::filesystem::path& program,
                                                    const PrivilegedRequest& request);
// The request of that command's arguments after the program; nullopt when they are not one.
std::optional<PrivilegedRequest> read_privileged_request(int argc, const char* const* argv);

// The root side, in the program run by pkexec. Nothing of the user's side is trusted but the
// bytes of the archive: it reads them once, checks the signature against `key` (built into the
// root-owned program), takes only a version newer than `running_version`, unpacks into a new
// folder beside the bundle of `executable` (owned by root, no set-id bits), checks the program,
// and swaps it in with the old copy kept. Then it writes "swapped" on `out` and reads one line
// from `in`: "keep" removes the old copy; anything else, or the end of the input (the user's
// side ended), puts it back. Returns the exit status: 0 once the new copy is kept.
int privileged_install(const PrivilegedRequest& request, const PublicKey& key,
                       std::string_view running_version, const std::filesystem::path& executable,
                       int in, int out);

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

// Unpacks the verified `archive` of `release`, checks its program and puts it in place of the
// running copy, keeping the old bundle beside the new one until the new program has started
// (handover.hh). With the user's rights the old copy is a folder beside the bundle; through the
// root side it waits in the root side's keeping.
Result<Installed> install_bundle(const std::filesystem::path& archive, const Release& release,
                                 const InstallOptions& options);

// Puts `old_copy` back as `bundle`, moving the new bundle aside and removing it.
Result<void> put_back(const std::filesystem::path& old_copy, const std::filesystem::path& bundle);

}  // namespace tabbynap::update
