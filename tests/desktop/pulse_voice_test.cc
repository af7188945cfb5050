// The pet's voice against a real PulseAudio server of this test's own (a null sink as the
// default output): each voice of the bundle becomes a playback stream of the server with the
// voice's format, plays out and goes; without a server a call returns and nothing breaks. The
// sink is held suspended while the test looks, so a stream stays put however quickly a voice
// would otherwise play out: nothing here depends on timing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "host/voice.hh"
#include "system/voice.hh"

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

std::string output_of(const std::string& command) {
  std::string text;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
    ::pclose(pipe);
  }
  return text;
}

// The server's playback streams, as `pactl list sink-inputs` describes them, one text each.
std::vector<std::string> sink_inputs() {
  const std::string all = output_of("pactl list sink-inputs 2>/dev/null");
  std::vector<std::string> found;
  for (std::size_t at = all.find("Sink Input #"); at != std::string::npos;) {
    const std::size_t next = all.find("Sink Input #", at + 1);
    found.push_back(all.substr(at, next == std::string::npos ? std::string::npos : next - at));
    at = next;
  }
  return found;
}

// The server numbers streams in the order their requests arrive, and answers one client's
// requests in order: once a stream asked for last shows, every stream asked for before it does.
std::vector<int> stream_numbers() {
  std::vector<int> numbers;
  for (const std::string& s : sink_inputs()) numbers.push_back(std::atoi(s.c_str() + std::strlen("Sink Input #")));
  return numbers;
}

// Polls the server until `done` holds for its playback streams; a generous bound, never a
// timing the test relies on.
template <class Done>
bool streams_until(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done(sink_inputs().size())) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}
bool streams_become(std::size_t count) {
  return streams_until([count](std::size_t n) { return n == count; });
}
bool streams_reach(std::size_t count) {
  return streams_until([count](std::size_t n) { return n >= count; });
}

class PulseVoice : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!has_program("pulseaudio") || !has_program("pactl")) {
      GTEST_SKIP() << "needs pulseaudio and pulseaudio-utils";
    }
    char pattern[] = "/tmp/tabbynap-voice-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    home_ = pattern;
    fs::create_directory(home_ / "run");
    fs::permissions(home_ / "run", fs::perms::owner_all);
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (home_ / "run").c_str(), 1);
    ::unsetenv("PULSE_SERVER");
    cat_ = host::voice::bundle_voice("cat");
    dog_ = host::voice::bundle_voice("dog");
    ASSERT_NE(cat_, nullptr);
    ASSERT_NE(dog_, nullptr);
  }

  void TearDown() override {
    stop(server_);
    if (!home_.empty()) fs::remove_all(home_);
  }

  // A server whose default output is a null sink, held suspended: a stream that reaches it
  // waits there, unplayed, until the test lets it go (hold(false)).
  void start_server() {
    server_ = spawn({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=yes",
                     "-L", "module-native-protocol-unix", "-L", "module-null-sink sink_name=speaker"});
    for (int i = 0; i < 100 && std::system("pactl info >/dev/null 2>&1") != 0; ++i)
      std::this_thread::sleep_for(50ms);
    ASSERT_EQ(std::system("pactl set-default-sink speaker"), 0);
    hold(true);
  }

  static void hold(bool held) {
    ASSERT_EQ(std::system(held ? "pactl suspend-sink speaker 1" : "pactl suspend-sink speaker 0"), 0);
  }

  fs::path home_;
  pid_t server_ = -1;
  std::shared_ptr<const host::voice::Sound> cat_;
  std::shared_ptr<const host::voice::Sound> dog_;
};

TEST_F(PulseVoice, EachVoiceBecomesAnEventStreamInItsFormatThenPlaysOutAndGoes) {
  start_server();
  auto player = make_pulse_voice();
  for (const auto& sound : {cat_, dog_}) {
    player->play(sound);
    ASSERT_TRUE(streams_become(1));
    const std::string stream = sink_inputs().front();
    EXPECT_NE(stream.find("Sample Specification: s16le 1ch 48000Hz"), std::string::npos) << stream;
    EXPECT_NE(stream.find("application.name = \"Tabbynap\""), std::string::npos) << stream;
    EXPECT_NE(stream.find("media.role = \"event\""), std::string::npos) << stream;
    // Let go, the sound plays out; once drained the stream is closed.
    hold(false);
    EXPECT_TRUE(streams_become(0));
    hold(true);
  }
}

TEST_F(PulseVoice, VoicesOverlapEachInAStreamOfItsOwn) {
  start_server();
  auto player = make_pulse_voice();
  player->play(cat_);
  ASSERT_TRUE(streams_reach(1));  // the connection is up: the next two go straight to streams
  player->play(dog_);
  player->play(cat_);
  ASSERT_TRUE(streams_reach(3));
  EXPECT_EQ(sink_inputs().size(), 3u);
  hold(false);
  EXPECT_TRUE(streams_become(0));
}

TEST_F(PulseVoice, NothingToPlayStartsNoStream) {
  start_server();
  auto player = make_pulse_voice();
  player->play(cat_);
  ASSERT_TRUE(streams_reach(1));
  const int first = stream_numbers().front();
  player->play(nullptr);
  player->play(std::make_shared<const host::voice::Sound>());
  player->play(std::make_shared<const host::voice::Sound>(host::voice::Sound{0, {1, 2, 3}}));
  player->play(dog_);
  ASSERT_TRUE(streams_reach(2));
  // The dog's stream came right after the cat's: none was asked for in between.
  EXPECT_EQ(stream_numbers(), (std::vector<int>{first, first + 1}));
}

TEST_F(PulseVoice, WithoutAServerACallReturnsAndTheNextServerIsFound) {
  auto player = make_pulse_voice();
  // No server: each call returns (were it to wait for one, the test would hang here).
  for (int i = 0; i < 20; ++i) player->play(i % 2 ? cat_ : dog_);

  start_server();
  // The sounds made without a server are gone, not played late: the two after it are the
  // server's only streams.
  player->play(cat_);
  ASSERT_TRUE(streams_reach(1));
  player->play(dog_);
  ASSERT_TRUE(streams_reach(2));
  EXPECT_EQ(sink_inputs().size(), 2u);

  // The server goes away under playing streams, a call comes meanwhile, and a new server is
  // found by the next call; the call without a server is not played on the new one either.
  stop(server_);
  player->play(dog_);
  start_server();
  player->play(cat_);
  ASSERT_TRUE(streams_reach(1));
  player->play(dog_);
  ASSERT_TRUE(streams_reach(2));
  EXPECT_EQ(sink_inputs().size(), 2u);
}

TEST_F(PulseVoice, APlayerEndsWhileItsStreamsWait) {
  start_server();
  {
    auto player = make_pulse_voice();
    player->play(cat_);
    ASSERT_TRUE(streams_reach(1));
    player->play(dog_);
    ASSERT_TRUE(streams_reach(2));
  }
  // Its streams closed with it, and the server lives on.
  EXPECT_TRUE(streams_become(0));
  EXPECT_EQ(std::system("pactl info >/dev/null 2>&1"), 0);
}

}  // namespace
}  // namespace tabbynap::system
