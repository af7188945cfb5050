// The guard between real processes: this test binary re-executes itself with
// TABBYNAP_SI_ROLE set, and the role runs before GoogleTest's main and exits.
#include "host/single_instance.hh"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "unit/fake_shell.hh"

namespace tabbynap::single_instance {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Exit codes of the child roles.
constexpr int k_exit_handed_over = 0;
constexpr int k_exit_running = 3;
constexpr int k_exit_unguarded = 4;

Handover this_process() {
  Handover self;
  self.working_dir = fs::current_path().string();
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(cmdline)), {});
  std::size_t start = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i] == '\0') {
      self.args.push_back(all.substr(start, i - start));
      start = i + 1;
    }
  }
  return self;
}

void say(const std::string& line) { (void)!::write(1, line.data(), line.size()); }

int run_role(std::string_view role) {
  const fs::path path = std::getenv("TABBYNAP_SI_PATH");
  if (role == "raw-send") {
    // A peer that skips every check of ours and just talks.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 5;
    const std::string message = encode({"/foreign", {"foreign"}});
    // The listener may already have hung up on us; that is its right.
    (void)::send(fd, message.data(), message.size(), MSG_NOSIGNAL);
    return 0;
  }
  if (role == "plugin") {
    // As the program registers it: a later copy ends inside the plugin with status 0.
    testing::FakeShell shell;
    auto plugin = guard_plugin([](shell::Shell&) {});
    if (!plugin.init(shell)) return k_exit_unguarded;
    return shell.state().get<Guard>() ? k_exit_running : k_exit_unguarded;
  }
  // "second" hands over or reports its role; "hold" keeps running until stdin closes.
  int handovers = 0;
  auto guard = Guard::start(path, this_process(), [&](Handover) { ++handovers; });
  switch (guard->role()) {
    case Guard::Role::handed_over:
      return k_exit_handed_over;
    case Guard::Role::unguarded:
      return k_exit_unguarded;
    case Guard::Role::running:
      break;
  }
  if (role == "hold") {
    say("running\n");
    char byte;
    while (::read(0, &byte, 1) > 0) {
    }
  }
  return k_exit_running;
}

[[maybe_unused]] const bool role_ran = [] {
  if (const char* role = std::getenv("TABBYNAP_SI_ROLE")) ::_exit(run_role(role));
  return false;
}();

struct Child {
  pid_t pid = -1;
  int stdin_fd = -1;
  int stdout_fd = -1;

  // Waits for the exit status; closes our end of its stdin first.
  int wait() {
    if (stdin_fd >= 0) ::close(std::exchange(stdin_fd, -1));
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (stdout_fd >= 0) ::close(std::exchange(stdout_fd, -1));
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string read_line() {
    std::string line;
    char c;
    while (::read(stdout_fd, &c, 1) == 1 && c != '\n') line.push_back(c);
    return line;
  }
};

struct Spawn {
  std::string role;
  fs::path socket;
  fs::path cwd = "/";
  std::vector<std::string> args = {};
  std::optional<uid_t> uid = std::nullopt;
  std::string display = ":0";
  // The program the child runs: this test binary unless another copy of it is given.
  fs::path exe = {};
};

Child spawn(const Spawn& how) {
  std::vector<std::string> env_text = {"TABBYNAP_SI_ROLE=" + how.role,
                                       "TABBYNAP_SI_PATH=" + how.socket.string(),
                                       "DISPLAY=" + how.display};
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  const std::string exe =
      how.exe.empty() ? fs::read_symlink("/proc/self/exe").string() : how.exe.string();
  std::vector<std::string> arg_text = {exe};
  arg_text.insert(arg_text.end(), how.args.begin(), how.args.end());
  std::vector<char*> argv;
  for (auto& a : arg_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  int in[2], out[2];
  EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
  Child child;
  child.pid = ::fork();
  if (child.pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    if (::chdir(how.cwd.c_str()) != 0) ::_exit(90);
    if (how.uid && (::setgroups(0, nullptr) != 0 || ::setgid(*how.uid) != 0 ||
                    ::setuid(*how.uid) != 0)) {
      ::_exit(91);
    }
    ::execve(exe.c_str(), argv.data(), env.data());
    ::_exit(92);
  }
  ::close(in[0]);
  ::close(out[1]);
  child.stdin_fd = in[1];
  child.stdout_fd = out[0];
  return child;
}

// Handovers the running copy of this process received, in order.
class Received {
 public:
  Guard::Callback callback() {
    return [this](Handover h) {
      std::lock_guard lock(mutex_);
      list_.push_back(std::move(h));
      changed_.notify_all();
    };
  }
  std::vector<Handover> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 10s, [&] { return list_.size() >= count; });
    return list_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Handover> list_;
};

class SingleInstance : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tabbynap-si-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    ::chmod(dir_.c_str(), 0700);
    socket_ = dir_ / socket_file_name("app.tabbynap.desktop");
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
  fs::path socket_;
};

// Sets an environment variable for one test and puts it back.
class ScopedEnv {
 public:
  explicit ScopedEnv(const char* name) : name_(name) {
    if (const char* value = std::getenv(name)) saved_ = value;
  }
  ~ScopedEnv() {
    if (saved_) {
      ::setenv(name_, saved_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  void set(const char* value) { ::setenv(name_, value, 1); }
  void unset() { ::unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

TEST(SingleInstanceRendezvous, OneUserOnOneDisplayMeetsAtOnePlaceWhateverTheEnvironment) {
  ScopedEnv runtime("XDG_RUNTIME_DIR");
  ScopedEnv display("DISPLAY");
  display.set(":5");
  runtime.set("/run/user/1000");
  const fs::path place = socket_path().value();
  ASSERT_TRUE(place.is_absolute());
  EXPECT_NE(place.filename().string().find(std::to_string(::geteuid())), std::string::npos)
      << place;
  runtime.set("relative/dir");
  EXPECT_EQ(socket_path(), place);
  runtime.unset();
  EXPECT_EQ(socket_path(), place);

  // A screen number or the local transport's name still names the same display.
  for (const char* same : {":5.0", "unix:5", "unix:5.1"}) {
    display.set(same);
    EXPECT_EQ(socket_path(), place) << same;
  }
  for (const char* other : {":6", ":55", "remote:5", "localhost:5.0", "../..:5"}) {
    display.set(other);
    const fs::path elsewhere = socket_path().value();
    EXPECT_NE(elsewhere, place) << other;
    EXPECT_EQ(elsewhere.parent_path(), place.parent_path()) << other;
  }
}

TEST(SingleInstanceMessage, RoundTripsAndRefusesMalformedPayloads) {
  const Handover h{"/home/a b", {"/usr/bin/tabbynap", "", "two words", "ü\"'$`\\"}};
  const std::string message = encode(h);
  ASSERT_GE(message.size(), 4u);
  const std::size_t size = (std::size_t(std::uint8_t(message[0])) << 24) |
                           (std::size_t(std::uint8_t(message[1])) << 16) |
                           (std::size_t(std::uint8_t(message[2])) << 8) |
                           std::size_t(std::uint8_t(message[3]));
  EXPECT_EQ(size, message.size() - 4);
  EXPECT_EQ(decode(std::string_view(message).substr(4)), h);
  EXPECT_EQ(decode(std::string_view("/\0", 2)), (Handover{"/", {}}));

  EXPECT_EQ(decode(""), std::nullopt);
  EXPECT_EQ(decode("/no/terminator"), std::nullopt);
}

TEST_F(SingleInstance, ALaterCopyHandsOverItsFolderAndArgumentsAndExitsZero) {
  Received received;
  auto guard = Guard::start(socket_, {"/", {}}, received.callback());
  ASSERT_EQ(guard->role(), Guard::Role::running);

  Child second = spawn({.role = "second", .socket = socket_, .cwd = dir_,
                        .args = {"two words", "--flag", "\"quoted\""}});
  EXPECT_EQ(second.wait(), k_exit_handed_over);

  const auto list = received.wait_for(1);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].working_dir, dir_.string());
  ASSERT_EQ(list[0].args.size(), 4u);
  EXPECT_EQ(list[0].args[1], "two words");
  EXPECT_EQ(list[0].args[2], "--flag");
  EXPECT_EQ(list[0].args[3], "\"quoted\"");
}

TEST_F(SingleInstance, EveryLaterCopyInARowGetsOneCallback) {
  Received received;
  auto guard = Guard::start(socket_, {"/", {}}, received.callback());
  ASSERT_EQ(guard->role(), Guard::Role::running);
  for (int i = 0; i < 3; ++i) {
    Child second = spawn({.role = "second", .socket = socket_});
    EXPECT_EQ(second.wait(), k_exit_handed_over);
  }
  EXPECT_EQ(received.wait_for(3).size(), 3u);
}

TEST_F(SingleInstance, AChildFindsTheRunningCopyInAnotherProcess) {
  Child first = spawn({.role = "hold", .socket = socket_});
  ASSERT_EQ(first.read_line(), "running");
  Child second = spawn({.role = "second", .socket = socket_});
  EXPECT_EQ(second.wait(), k_exit_handed_over);
  EXPECT_EQ(first.wait(), k_exit_running);
  // The running copy removed its socket on the way out: the next copy runs.
  EXPECT_FALSE(fs::exists(socket_));
  Child next = spawn({.role = "second", .socket = socket_});
  EXPECT_EQ(next.wait(), k_exit_running);
}

TEST_F(SingleInstance, AStaleSocketFileIsReplaced) {
  {
    // What a crashed copy leaves: a socket file nobody listens on.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
  }
  ASSERT_TRUE(fs::is_socket(socket_));

  Received received;
  auto guard = Guard::start(socket_, {"/", {}}, received.callback());
  ASSERT_EQ(guard->role(), Guard::Role::running);
  Child second = spawn({.role = "second", .socket = socket_});
  EXPECT_EQ(second.wait(), k_exit_handed_over);
  EXPECT_EQ(received.wait_for(1).size(), 1u);
}

TEST_F(SingleInstance, CopiesStartedTogetherElectExactlyOneRunningCopy) {
  std::vector<Child> copies;
  for (int i = 0; i < 4; ++i) copies.push_back(spawn({.role = "hold", .socket = socket_}));
  // Handed-over copies exit at once; the running one holds until its stdin closes.
  std::vector<int> handed_over_codes;
  std::vector<Child*> still_running;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (handed_over_codes.size() < copies.size() - 1 &&
         std::chrono::steady_clock::now() < deadline) {
    for (auto& c : copies) {
      int status = 0;
      if (c.pid > 0 && ::waitpid(c.pid, &status, WNOHANG) == c.pid) {
        handed_over_codes.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        c.pid = -1;
      }
    }
    std::this_thread::sleep_for(10ms);
  }
  for (auto& c : copies)
    if (c.pid > 0) still_running.push_back(&c);
  EXPECT_EQ(handed_over_codes, std::vector<int>(3, k_exit_handed_over));
  ASSERT_EQ(still_running.size(), 1u);
  EXPECT_EQ(still_running[0]->read_line(), "running");
  EXPECT_EQ(still_running[0]->wait(), k_exit_running);
}

TEST_F(SingleInstance, APeerOfAnotherUserIsIgnoredBothWays) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
  constexpr uid_t k_nobody = 65534;
  ::chmod(dir_.c_str(), 0755);
  // The other user runs a copy of this binary from the open folder: the build folder may sit
  // where nobody else can enter (a clone under /root).
  const fs::path foreign_exe = dir_ / "foreign-copy";
  fs::copy_file(fs::read_symlink("/proc/self/exe"), foreign_exe);
  fs::permissions(foreign_exe, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);

  Received received;
  auto guard = Guard::start(socket_, {"/", {}}, received.callback());
  ASSERT_EQ(guard->role(), Guard::Role::running);
  // Even with the file opened up, the listener checks who is talking.
  ASSERT_EQ(::chmod(socket_.c_str(), 0666), 0);

  Child foreign = spawn({.role = "raw-send", .socket = socket_, .uid = k_nobody, .exe = foreign_exe});
  EXPECT_EQ(foreign.wait(), 0);
  // And another user's later copy does not hand over to us or exit on our word.
  Child other_copy =
      spawn({.role = "second", .socket = socket_, .uid = k_nobody, .exe = foreign_exe});
  EXPECT_EQ(other_copy.wait(), k_exit_unguarded);

  // Connections are served in order: once ours arrives, the foreign ones were seen.
  Child ours = spawn({.role = "second", .socket = socket_});
  EXPECT_EQ(ours.wait(), k_exit_handed_over);
  const auto list = received.wait_for(1);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_NE(list[0].working_dir, "/foreign");
}

TEST_F(SingleInstance, ThePluginKeepsTheGuardAndPostsTheRoutineToTheMainThread) {
  // A display of this test's own, so that the real rendezvous is not shared with anything.
  ScopedEnv display("DISPLAY");
  const std::string own_display = "si-test-" + std::to_string(::getpid()) + ":0";
  display.set(own_display.c_str());
  const fs::path rendezvous = socket_path().value();

  std::mutex mutex;
  std::condition_variable changed;
  int runs = 0;
  testing::FakeShell shell;
  auto plugin = guard_plugin([&](shell::Shell& s) {
    EXPECT_EQ(&s, &shell);
    std::lock_guard lock(mutex);
    ++runs;
    changed.notify_all();
  });
  EXPECT_EQ(plugin.name, "single-instance guard");
  ASSERT_TRUE(plugin.init(shell));
  ASSERT_NE(shell.state().get<Guard>(), nullptr);
  EXPECT_EQ(shell.state().get<Guard>()->role(), Guard::Role::running);
  EXPECT_TRUE(fs::is_socket(rendezvous)) << rendezvous;

  Child second = spawn(
      {.role = "plugin", .socket = rendezvous, .args = {"--ignored"}, .display = own_display});
  EXPECT_EQ(second.wait(), k_exit_handed_over);
  {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, 10s, [&] { return runs == 1; });
    EXPECT_EQ(runs, 1);
  }
  EXPECT_EQ(shell.calls, std::vector<std::string>{"post"});
  fs::remove(rendezvous.string() + ".lock");
}

// Without logind's folder the rendezvous falls back to /tmp, where anyone may put a file of
// any name. A symbolic link there to a socket of ours that answers (the session bus, another
// copy on another display) must not take a start's handover and send it away with status 0.
TEST_F(SingleInstance, ALinkPlantedInTmpNeverTakesTheHandover) {
  const fs::path logind = "/run/user/" + std::to_string(::geteuid());
  struct stat folder {};
  if (::lstat(logind.c_str(), &folder) == 0 && S_ISDIR(folder.st_mode) && (folder.st_mode & 077) == 0)
    GTEST_SKIP() << "logind's private folder is there: the /tmp fallback is not in play";
  ScopedEnv display("DISPLAY");
  const std::string own_display = "si-planted-" + std::to_string(::getpid()) + ":0";
  display.set(own_display.c_str());

  Received decoy;
  auto listening = Guard::start(dir_ / "decoy.sock", {"/", {}}, decoy.callback());
  ASSERT_EQ(listening->role(), Guard::Role::running);
  const fs::path planted = fs::path("/tmp") / socket_path().value().filename();
  fs::remove(planted);
  fs::create_symlink(dir_ / "decoy.sock", planted);

  Child start = spawn({.role = "plugin", .socket = planted, .display = own_display});
  EXPECT_EQ(start.wait(), k_exit_running);
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(planted)));
  fs::remove(planted);
  const fs::path rendezvous = socket_path().value();
  fs::remove(rendezvous);
  fs::remove(rendezvous.string() + ".lock");
}

TEST_F(SingleInstance, RunsUnguardedWhenTheRendezvousCannotBeSetUp) {
  const Guard::Callback none = nullptr;
  EXPECT_EQ(Guard::start(dir_ / "missing" / "x.sock", {"/", {}}, none)->role(),
            Guard::Role::unguarded);
  EXPECT_EQ(Guard::start(dir_ / std::string(200, 'x'), {"/", {}}, none)->role(),
            Guard::Role::unguarded);
}

}  // namespace
}  // namespace tabbynap::single_instance
