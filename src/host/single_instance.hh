// One running copy per user: a later copy hands its working folder and arguments to the
// running copy over a Unix-domain stream socket and exits.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "shell/shell.hh"

namespace tabbynap::single_instance {

// What a later copy sends.
struct Handover {
  std::string working_dir;
  std::vector<std::string> args;
  bool operator==(const Handover&) const = default;
};

// The largest message a running copy reads; a longer one is dropped.
inline constexpr std::size_t k_max_message = 64 * 1024;

// "app.tabbynap.desktop" → "app_tabbynap_desktop_si.sock".
std::string socket_file_name(std::string_view identifier);

// The X display as a file-name part: ":0", ":0.0" and "unix:0" are one display ("0"), a
// display on another host keeps the host ("remote_0"); "none" without a display.
std::string display_key(std::string_view display);

// The rendezvous of this user on $DISPLAY, in private_runtime_folder(); nothing when there is
// no such folder to be had. It depends on nothing else of the environment, so two starts that
// differ only in, say, $XDG_RUNTIME_DIR still meet; the name carries the user id and the display.
std::optional<std::filesystem::path> socket_path();

// Wire form: a 4-byte big-endian length, then the working folder and each argument, each
// followed by a NUL (neither can hold one).
std::string encode(const Handover& handover);
// The payload after the length prefix; nullopt when it is not a well-formed message.
std::optional<Handover> decode(std::string_view payload);

class Guard {
 public:
  enum class Role {
    running,      // this copy listens; later copies reach `on_later_copy`
    handed_over,  // another copy of this user runs and got our handover: exit 0 now
    unguarded,    // the rendezvous could not be set up: run on without a guard
  };

  // Runs on the listener thread, once per later copy; hand window work to the main thread.
  using Callback = std::function<void(Handover)>;

  // Connects to `path`, or becomes the running copy there. Call before anything else of
  // the program starts; the callback is only kept when the role is `running`.
  static std::unique_ptr<Guard> start(const std::filesystem::path& path, const Handover& self,
                                      Callback on_later_copy);

  ~Guard();
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

  Role role() const { return role_; }

 private:
  Guard(Role role, std::filesystem::path path, int listener, Callback callback);
  void serve();
  void serve_one(int connection);

  Role role_;
  std::filesystem::path path_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};  // written to by the destructor so the listener thread returns
  std::pair<std::uint64_t, std::uint64_t> bound_file_{};  // device and inode of our socket
  Callback callback_;
  std::thread thread_;
};

// This process's working folder and its whole command line (the program name first).
Handover this_process();

// Registration #1: starts the guard at socket_path() before anything else of the program.
// A later copy hands over and ends the process right there with status 0 (the toolkit has not
// started). The running copy keeps the guard in the shared state for the whole run and, for
// each later copy, posts `on_later_copy` to the main thread; an unguarded copy (no private
// folder, or no rendezvous there) runs on.
shell::Plugin guard_plugin(std::function<void(shell::Shell&)> on_later_copy);

}  // namespace tabbynap::single_instance
