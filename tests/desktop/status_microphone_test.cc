// The microphone probe against a real PulseAudio server of this test's own (a null source
// as the default input, parecord as the other application that records): `inCall` follows
// the recording, a change of default source, and the server going away and coming back.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "system/probes.hh"

namespace tabbynap::system {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

pid_t spawn(std::vector<std::string> argv) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::freopen("/dev/null", "w", stdout);
    ::freopen("/dev/null", "w", stderr);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  return pid;
}

void stop(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  pid = -1;
}

bool has_program(const char* name) {
  return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Polls the cached answer; the cache follows server events, so this is quick.
bool becomes(MicrophoneProbe& probe, bool expected) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (probe.input_running() == expected) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

class StatusMicrophone : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!has_program("pulseaudio") || !has_program("parecord") || !has_program("pactl")) {
      GTEST_SKIP() << "needs pulseaudio and pulseaudio-utils";
    }
    char pattern[] = "/tmp/tabbynap-pulse-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    home_ = pattern;
    fs::create_directory(home_ / "run");
    fs::permissions(home_ / "run", fs::perms::owner_all);
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (home_ / "run").c_str(), 1);
    ::unsetenv("PULSE_SERVER");
    start_server();
  }

  void TearDown() override {
    stop(recorder_);
    stop(server_);
    if (!home_.empty()) fs::remove_all(home_);
  }

  void start_server() {
    server_ = spawn({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                     "--disable-shm=yes", "-L", "module-native-protocol-unix", "-L",
                     "module-null-source source_name=mic", "-L",
                     "module-null-source source_name=other", "-L", "module-always-sink"});
    for (int i = 0; i < 100 && std::system("pactl info >/dev/null 2>&1") != 0; ++i)
      std::this_thread::sleep_for(50ms);
    ASSERT_EQ(std::system("pactl set-default-source mic"), 0);
  }

  fs::path home_;
  pid_t server_ = -1;
  pid_t recorder_ = -1;
};

TEST_F(StatusMicrophone, FollowsARecordingOfTheDefaultSource) {
  auto probe = make_pulse_microphone();
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(probe->input_running());

  recorder_ = spawn({"parecord", "--device=mic", "/dev/null"});
  EXPECT_TRUE(becomes(*probe, true));
  stop(recorder_);
  EXPECT_TRUE(becomes(*probe, false));
}

TEST_F(StatusMicrophone, FollowsTheCurrentDefaultSource) {
  auto probe = make_pulse_microphone();
  recorder_ = spawn({"parecord", "--device=other", "/dev/null"});
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(probe->input_running());  // something records, but not from the default
  ASSERT_EQ(std::system("pactl set-default-source other"), 0);
  EXPECT_TRUE(becomes(*probe, true));
  // (The server now moves the stream along with the default, so it is stopped instead.)
  stop(recorder_);
  EXPECT_TRUE(becomes(*probe, false));
}

TEST_F(StatusMicrophone, FalseWithoutAServerAndBackWhenItReturns) {
  auto probe = make_pulse_microphone();
  recorder_ = spawn({"parecord", "--device=mic", "/dev/null"});
  ASSERT_TRUE(becomes(*probe, true));
  stop(recorder_);
  stop(server_);
  EXPECT_TRUE(becomes(*probe, false));

  start_server();
  recorder_ = spawn({"parecord", "--device=mic", "/dev/null"});
  EXPECT_TRUE(becomes(*probe, true));  // reconnected on its own (first retry after 1 s)
}

}  // namespace
}  // namespace tabbynap::system
