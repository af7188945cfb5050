// From the old copy to the new one, without ever being left with neither.
//
// The install keeps the old bundle beside the new one: a folder of the user's
// (Installed::old_copy), or, when root made the swap, in the keeping of the root side, which
// waits to be told (Installed::privileged). Once the old process has gone through its exit
// path (windows, tray and single-instance guard gone), it starts the new program with a pipe
// in TABBYNAP_STARTED_FD and waits. The new program takes the pipe first thing (so none of the
// processes it starts inherits it) and writes "started" there at the end of its setup; then the
// old bundle is removed and the old process ends. If the new one ends, or says nothing within
// the patience, it is stopped, the old bundle goes back in place and the old program starts
// again, told which version failed so that it does not try that one again in this run.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace tabbynap::update {

// The root side of a swap (install.hh, privileged_install), holding the old copy until it is
// told what became of the new one.
class PendingSwap {
 public:
  // The root side's exit statuses.
  static constexpr int k_kept = 0;
  static constexpr int k_put_back = 3;

  // `to_root`: our end of its standard input, close-on-exec.
  PendingSwap(pid_t pid, int to_root) : pid_(pid), to_root_(to_root) {}
  PendingSwap(const PendingSwap&) = delete;
  PendingSwap& operator=(const PendingSwap&) = delete;
  // Unsettled, the old copy goes back.
  ~PendingSwap();
  // Tells it to remove the old copy (`keep` the new one) or to put the old copy back, and waits
  // until it has; true when it did. Once.
  bool settle(bool keep);

 private:
  pid_t pid_;
  int to_root_;
};

// What an install leaves for the restart.
struct Installed {
  std::filesystem::path executable;  // the new program, inside `bundle`
  std::filesystem::path bundle;
  std::filesystem::path old_copy;  // the old bundle beside it, when the user's rights swapped
  std::string version;             // of the new program
  std::shared_ptr<PendingSwap> privileged;  // when root swapped
};

inline constexpr const char* k_started_fd_variable = "TABBYNAP_STARTED_FD";
inline constexpr const char* k_refused_version_variable = "TABBYNAP_UPDATE_REFUSED";

// First thing in every start, before any thread or process: takes the channel of a hand-over
// (TABBYNAP_STARTED_FD) out of the environment and makes it close-on-exec, so that no process
// the program starts (WebKit's) holds it open. Harmless without one.
void claim_started_channel();

// In a program started by a hand-over: says it is up on the claimed channel. Harmless
// otherwise; once per run.
void say_started();

// The version a hand-over to which failed in this run, if any ($TABBYNAP_UPDATE_REFUSED).
std::string refused_version();

// In the old process, after its exit path. Returns the exit status for the old process when
// the new copy took over (0), or when even the old program could not start again (1).
int hand_over(const Installed& installed, std::chrono::milliseconds patience);

}  // namespace tabbynap::update
