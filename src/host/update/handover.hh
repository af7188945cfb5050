// From the old copy to the new one, without ever being left with neither.
//
// The install keeps the old bundle beside the new one (Installed::old_copy). Once the old
// process has gone through its exit path (windows, tray and single-instance guard gone), it
// starts the new program with a pipe in TABBYNAP_STARTED_FD and waits. The new program writes
// "started" there at the end of its setup (say_started); then the old bundle is removed and
// the old process ends. If the new one ends, or says nothing within the patience, it is
// stopped, the old bundle goes back in place and the old program starts again, told which
// version failed so that it does not try that one again in this run.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace tabbynap::update {

// What an install leaves for the restart.
struct Installed {
  std::filesystem::path executable;  // the new program, inside `bundle`
  std::filesystem::path bundle;
  std::filesystem::path old_copy;  // the old bundle beside it; empty when it is gone already
  std::string version;             // of the new program
};

inline constexpr const char* k_started_fd_variable = "TABBYNAP_STARTED_FD";
inline constexpr const char* k_refused_version_variable = "TABBYNAP_UPDATE_REFUSED";

// In a program started by a hand-over: says it is up. Harmless otherwise; once per run.
void say_started();

// The version a hand-over to which failed in this run, if any ($TABBYNAP_UPDATE_REFUSED).
std::string refused_version();

// In the old process, after its exit path. Returns the exit status for the old process when
// the new copy took over (0), or when even the old program could not start again (1).
int hand_over(const Installed& installed, std::chrono::milliseconds patience);

}  // namespace tabbynap::update
