#include "host/update/handover.hh"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/update/install.hh"
#include "host/update/updater.hh"

extern char** environ;

namespace tabbynap::update {
namespace {

constexpr int k_channel_fd = 3;  // where the new program finds the pipe
constexpr std::string_view k_started = "started\n";
// The old copy waits for the lock its own update thread is letting go.
constexpr std::chrono::seconds k_lock_patience{5};

// This process's environment without our two variables, then `extra`.
std::vector<std::string> environment_with(std::initializer_list<std::string> extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry = *e;
    if (entry.starts_with(std::string(k_started_fd_variable) + "=") ||
        entry.starts_with(std::string(k_refused_version_variable) + "=")) {
      continue;
    }
    env.emplace_back(entry);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// The channel claim_started_channel found; written once, before any thread starts.
int claimed_channel = -1;

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

void claim_started_channel() {
  const char* text = std::getenv(k_started_fd_variable);
  if (text == nullptr) return;
  int fd = -1;
  const std::string_view digits = text;
  std::from_chars(digits.data(), digits.data() + digits.size(), fd);
  ::unsetenv(k_started_fd_variable);
  // Only the pipe a hand-over gave us: a number from anywhere else names nothing of ours.
  struct stat st {};
  if (fd < k_channel_fd || ::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) return;
  // The hand-over needs the end of the channel as much as "started": a process of WebKit's
  // holding it open would keep a failed start from being noticed until the patience ran out.
  if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) return;
  claimed_channel = fd;
}

void say_started() {
  if (claimed_channel < 0) return;
  (void)!::write(claimed_channel, k_started.data(), k_started.size());
  ::close(claimed_channel);
  claimed_channel = -1;
}

std::string refused_version() {
  const char* text = std::getenv(k_refused_version_variable);
  return text != nullptr ? text : "";
}

int hand_over(const Installed& installed, std::chrono::milliseconds patience) {
  const std::string program = installed.executable.string();
  // Held until the hand-over is settled: the new copy's own update job then leaves the old
  // bundle alone, as the copy of another update at work.
  const UserLock lock(default_lock_path(), k_lock_patience);

  int channel[2];
  if (::pipe2(channel, O_CLOEXEC) != 0) return 1;
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, channel[1], k_channel_fd);
  std::vector<std::string> argv_text{program};
  std::vector<std::string> env_text =
      environment_with({std::string(k_started_fd_variable) + "=" + std::to_string(k_channel_fd)});
  auto argv = pointers(argv_text);
  auto env = pointers(env_text);
  pid_t child = -1;
  const int spawned = ::posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), env.data());
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(channel[1]);
  // "started", or the end of the channel (the program closed it or ended), or the patience.
  const bool started =
      spawned == 0 && read_pipe(channel[0], patience, k_started.size()).text.starts_with(k_started);
  ::close(channel[0]);
  if (started) {
    if (installed.privileged) {
      installed.privileged->settle(true);
    } else {
      std::error_code ignored;
      std::filesystem::remove_all(installed.old_copy, ignored);
    }
    return 0;
  }

  if (spawned == 0) {
    ::kill(child, SIGKILL);
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  const bool back = installed.privileged
                        ? installed.privileged->settle(false)
                        : static_cast<bool>(put_back(installed.old_copy, installed.bundle));
  if (!back) return 1;
  const std::string old_program = (installed.bundle / "bin" / "tabbynap").string();
  std::vector<std::string> old_argv_text{old_program};
  std::vector<std::string> old_env_text =
      environment_with({std::string(k_refused_version_variable) + "=" + installed.version});
  auto old_argv = pointers(old_argv_text);
  auto old_env = pointers(old_env_text);
  ::execve(old_program.c_str(), old_argv.data(), old_env.data());
  return 1;
}

}  // namespace tabbynap::update
