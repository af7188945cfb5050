// The once-per-start update check: wait, ask the endpoint for a manifest, download a newer
// release, check its minisign signature, install it over the running bundle, ask for a restart.
//
// Setup starts it as its last step:
//
//   update::UpdateJob job;                       // built-in endpoint, key and delay
//   job.restart = [](const update::Installed& installed) { /* clean exit, then hand_over */ };
//   if (auto started = update::start_update_check(std::move(job)); !started) { /* stop */ }
//
// A release is the bundle folder packed and signed by tools/release.sh (tar, then minisign),
// with the base64 of the .minisig file as the manifest's `signature`. Only a copy that runs
// from a bundle (install.hh) updates itself, and never a package manager's build.
//
// The job runs on a detached thread that owns everything it uses, so it never keeps the
// process alive: quitting during the wait ends it with the process, before any request; what
// a quit during the download or the unpacking has on disk, the exit path removes (ExitGate),
// and what a crash or a kill leaves, the next start clears. Every failure ends the job
// silently, but for a folder the update will not replace because it holds files of the user's:
// that is said in the log. The old copy keeps running and the next try is the next start.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "host/build_config.hh"
#include "host/update/handover.hh"
#include "host/update/http.hh"
#include "host/update/install.hh"
#include "host/update/manifest.hh"
#include "host/update/minisign.hh"
#include "host/update/result.hh"

namespace tabbynap::update {

struct UpdateConfig {
  std::string endpoint;    // HTTPS URL of latest.json
  std::string public_key;  // the 152-character base64 form (see minisign.hh)
  std::string platform_key{build_config::platform_key()};
  // Tried first as "<platform_key>-<package_kind>"; this build ships as a tar bundle.
  std::string package_kind = "tarball";
  std::string running_version;
  HttpOptions http;
};

// The endpoint, key and certificate authorities built into the executable, and its version.
UpdateConfig built_in_config();

class UpdateClient {
 public:
  // Fails when the endpoint is not an https URL or the key cannot be read.
  static Result<UpdateClient> build(UpdateConfig config);

  // No release (nullopt), a newer release, or an error (network, status, manifest).
  Result<std::optional<Release>> check() const;

  // Downloads the release into a private temporary file, verifies it, then installs it.
  // Returns the new executable's path.
  Result<Installed> download_and_install(const Release& release,
                                                     const InstallOptions& install) const;

 private:
  UpdateClient(UpdateConfig config, PublicKey key) : config_(std::move(config)), key_(key) {}

  UpdateConfig config_;
  PublicKey key_;
};

struct UpdateJob {
  UpdateConfig config = built_in_config();
  std::chrono::milliseconds delay{build_config::update_delay()};
  // Blocks for the delay; empty means std::this_thread::sleep_for. Tests hold it.
  std::function<void(std::chrono::milliseconds)> sleep_for;
  InstallOptions install;
  // Called once, on the update thread, after a successful install, inside the exit gate
  // (install.gate): the shell ends the process through its normal exit path and starts
  // `executable`.
  std::function<void(const Installed& installed)> restart;
  // One update at a time for the user, across copies on other displays: the job holds this
  // lock from its start, clears what a cut-short update left behind, and skips its turn while
  // another copy holds it. Empty: default_lock_path().
  std::filesystem::path lock_path;
};

// In user_runtime_folder(), named for the user.
std::filesystem::path default_lock_path();

// An exclusive lock on a file of this user's, held while the object lives; closing the file
// (at the end of the job, an exec or the end of the process) lets it go.
class UserLock {
 public:
  enum class State { held, busy, unavailable };

  // Tries for up to `patience`; `unavailable` when the file cannot be had as this user's.
  explicit UserLock(const std::filesystem::path& path,
                    std::chrono::milliseconds patience = std::chrono::milliseconds(0));
  UserLock(const UserLock&) = delete;
  UserLock& operator=(const UserLock&) = delete;
  ~UserLock();
  State state() const { return state_; }

 private:
  int fd_;
  State state_ = State::unavailable;
};

enum class UpdateOutcome { no_update, restart_requested };

// The whole job on the calling thread, the delay included. The update thread drops the result.
Result<UpdateOutcome> run_update_job(const UpdateJob& job);

// The program's k_install_option, run as root through pkexec by the user's side of an install
// (install.hh, privileged_install) with the built-in key and version; `argv` follows the
// option. Returns the exit status.
int run_privileged_install(int argc, const char* const* argv);

// Starts the job on a detached thread. Fails only when the thread cannot be started.
Result<void> start_update_check(UpdateJob job);

}  // namespace tabbynap::update
