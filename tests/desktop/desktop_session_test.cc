// The desktop session over D-Bus against stand-in services (tools/fake_desktop.cc) on two
// private buses, one as the session bus and one as the system bus: which idle source is
// chosen, lock and sleep spans on a stepped clock, and Do Not Disturb from the notification
// server.
#include "system/desktop_session.hh"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tabbynap::system {
namespace {

using namespace std::chrono_literals;

// A child with its stdin and stdout on pipes.
struct Child {
  pid_t pid = -1;
  int in = -1;
  int out = -1;

  static Child start(std::vector<std::string> argv, bool quiet = false) {
    int to[2], from[2];
    if (::pipe(to) != 0 || ::pipe(from) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(to[0], 0);
      ::dup2(from[1], 1);
      ::close(to[1]);
      ::close(from[0]);
      // A bus daemon that may not raise its file limit says so on every start.
      if (quiet) (void)::freopen("/dev/null", "w", stderr);
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
    ::close(to[0]);
    ::close(from[1]);
    return {pid, to[1], from[0]};
  }

  std::string line() const {
    std::string text;
    char c;
    while (::read(out, &c, 1) == 1 && c != '\n') text.push_back(c);
    return text;
  }

  // Sends one command and waits until the stand-in has put its signals on the wire.
  void send(const std::string& command) const {
    const std::string text = command + "\n";
    ASSERT_EQ(::write(in, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ASSERT_EQ(line(), "done") << command;
  }

  void stop() {
    if (pid <= 0) return;
    ::close(in);
    ::close(out);
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
  }
};

// A clock the test moves by hand; the session measures spans with it.
struct SteppedClocks {
  std::atomic<double> now{1000.0};
  std::atomic<double> slept{0.0};
  SessionClocks clocks() {
    return {[this] { return now.load(); }, [this] { return slept.load(); }};
  }
  void step(double seconds) { now = now + seconds; }
};

bool eventually(const std::function<bool()>& ok) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ok()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return ok();
}

class DesktopSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v dbus-daemon >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "no dbus-daemon";
    session_bus_ =
        Child::start({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, true);
    system_bus_ = Child::start({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, true);
    remember("DBUS_SESSION_BUS_ADDRESS", session_bus_.line());
    remember("DBUS_SYSTEM_BUS_ADDRESS", system_bus_.line());
    // GNOME's banner setting, the other Do Not Disturb, is read only on GNOME; the program's
    // own desktop test covers it, with settings of its own.
    remember("XDG_CURRENT_DESKTOP", std::nullopt);
  }

  void TearDown() override {
    fake_.stop();
    session_bus_.stop();
    system_bus_.stop();
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second)
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      else
        ::unsetenv(it->first.c_str());
    }
  }

  // Sets (or, with nullopt, unsets) a variable for this test and puts it back afterwards.
  void remember(const std::string& name, const std::optional<std::string>& value) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
    if (value)
      ::setenv(name.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }

  void start_fake(std::vector<std::string> services) {
    services.insert(services.begin(), TABBYNAP_FAKE_DESKTOP);
    fake_ = Child::start(services);
    ASSERT_EQ(fake_.line(), "ready");
  }

  Child session_bus_, system_bus_, fake_;
  SteppedClocks clock_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Answers a fixed count, so a test can tell it was asked.
class FixedIdle final : public IdleSource {
 public:
  explicit FixedIdle(double secs) : secs_(secs) {}
  double idle_seconds() override { return secs_; }

 private:
  double secs_;
};

TEST_F(DesktopSessionTest, TheDesktopsIdleSourceComesFirstAndXScreenSaverOnlyWithoutOne) {
  struct Case {
    std::vector<std::string> services;
    IdleSourceKind source;
    double idle;  // what the idle source reports, from a stand-in answering 90 s
  };
  const double fallback = 7.0;
  const std::vector<Case> cases = {
      {{"--mutter", "--screensaver"}, IdleSourceKind::mutter, 90.0},
      {{"--screensaver"}, IdleSourceKind::freedesktop, 90.0},
      {{"--notifications"}, IdleSourceKind::none, fallback},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.services.front());
    start_fake(c.services);
    fake_.send("idle 90000");
    auto session = std::make_shared<DesktopSession>(clock_.clocks());
    auto idle = make_desktop_idle_source(session, std::make_unique<FixedIdle>(fallback));
    ASSERT_TRUE(eventually([&] { return session->read().source != IdleSourceKind::undecided; }));
    EXPECT_EQ(session->read().source, c.source);
    ASSERT_TRUE(eventually([&] { return !std::isnan(idle->idle_seconds()); }));
    EXPECT_DOUBLE_EQ(idle->idle_seconds(), c.idle);
    session.reset();
    idle.reset();
    fake_.stop();
  }
}

TEST_F(DesktopSessionTest, AGoneSourceFallsBackToXOnX11AndIsChosenAgainWhenItReturns) {
  struct Case {
    const char* session_type;
    bool falls_back;  // to the X count, while the desktop's service is gone
  };
  for (const Case c : {Case{"x11", true}, Case{"wayland", false}}) {
    SCOPED_TRACE(c.session_type);
    remember("XDG_SESSION_TYPE", c.session_type);
    std::vector<std::string> said;
    start_fake({"--mutter"});
    fake_.send("idle 5000");
    auto session = std::make_shared<DesktopSession>(clock_.clocks());
    auto idle = make_desktop_idle_source(session, std::make_unique<FixedIdle>(7.0),
                                         [&](std::string_view text) { said.emplace_back(text); });
    ASSERT_TRUE(eventually([&] { return session->read().idle_secs.has_value(); }));
    EXPECT_DOUBLE_EQ(idle->idle_seconds(), 5.0);

    // The desktop shell restarts: its idle monitor leaves the bus for a while.
    fake_.stop();
    ASSERT_TRUE(eventually([&] { return session->read().source == IdleSourceKind::gone; }));
    for (int read = 0; read < 3; ++read) {
      const double secs = idle->idle_seconds();
      if (c.falls_back)
        EXPECT_DOUBLE_EQ(secs, 7.0);
      else
        EXPECT_TRUE(std::isnan(secs)) << secs;
    }
    // Said once on Wayland, where nothing can stand in; nothing to say where X can.
    EXPECT_EQ(said.size(), c.falls_back ? 0u : 1u);

    start_fake({"--mutter"});
    fake_.send("idle 9000");
    ASSERT_TRUE(eventually([&] { return idle->idle_seconds() == 9.0; }));
    EXPECT_EQ(session->read().source, IdleSourceKind::mutter);
    session.reset();
    idle.reset();
    fake_.stop();
  }
}

TEST_F(DesktopSessionTest, AServiceThatComesLaterIsChosenThenAndUnknownUntilTheFirstChoice) {
  remember("XDG_SESSION_TYPE", "x11");
  start_fake({"--notifications"});
  auto session = std::make_shared<DesktopSession>(clock_.clocks());
  auto idle = make_desktop_idle_source(session, std::make_unique<FixedIdle>(7.0));
  ASSERT_TRUE(eventually([&] { return session->read().source != IdleSourceKind::undecided; }));
  EXPECT_EQ(session->read().source, IdleSourceKind::none);
  EXPECT_DOUBLE_EQ(idle->idle_seconds(), 7.0);
  fake_.stop();
  start_fake({"--screensaver"});
  fake_.send("idle 4000");
  ASSERT_TRUE(eventually([&] { return idle->idle_seconds() == 4.0; }));
  EXPECT_EQ(session->read().source, IdleSourceKind::freedesktop);
}

TEST_F(DesktopSessionTest, LockAndSleepSpansReachTheReportedIdleTime) {
  struct Case {
    const char* name;
    std::vector<std::string> services;
    const char* begin;
    const char* end;
    double span;
  };
  const std::vector<Case> cases = {
      {"five minutes locked (freedesktop)", {"--mutter", "--screensaver"}, "lock", "unlock", 300},
      {"five minutes locked (GNOME)", {"--mutter", "--gnome-screensaver"}, "lock", "unlock", 300},
      {"ten minutes asleep", {"--mutter", "--logind"}, "sleep", "wake", 600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start_fake(c.services);
    fake_.send("idle 2000");
    auto session = std::make_shared<DesktopSession>(clock_.clocks());
    auto idle = make_desktop_idle_source(session, std::make_unique<FixedIdle>(7.0));
    ASSERT_TRUE(eventually([&] { return session->read().idle_secs.has_value(); }));
    fake_.send(c.begin);
    // The span starts when the signal is handled; wait for that before moving the clock.
    ASSERT_TRUE(eventually([&] {
      clock_.step(1);
      return session->read().away_floor >= 1.0;
    }));
    clock_.step(c.span);
    // While it lasts, the idle time grows with it.
    EXPECT_GE(idle->idle_seconds(), c.span);
    // Input at the lock screen resets the source's count just before the unlock.
    fake_.send("idle 0");
    fake_.send(c.end);
    ASSERT_TRUE(eventually([&] { return session->read().idle_secs.value_or(1e9) < 1.0; }));
    EXPECT_GE(idle->idle_seconds(), c.span);
    // Seconds later the user is at work again.
    clock_.step(20);
    ASSERT_TRUE(eventually([&] { return idle->idle_seconds() < c.span; }));
    session.reset();
    idle.reset();
    fake_.stop();
  }
}

TEST_F(DesktopSessionTest, ASleepNoSignalAnnouncedIsFoundFromTheClocks) {
  start_fake({"--mutter"});
  fake_.send("idle 0");
  auto session = std::make_shared<DesktopSession>(clock_.clocks());
  auto idle = make_desktop_idle_source(session, std::make_unique<FixedIdle>(7.0));
  ASSERT_TRUE(eventually([&] { return session->read().idle_secs.has_value(); }));
  clock_.step(600);
  clock_.slept = clock_.slept + 600;
  ASSERT_TRUE(eventually([&] { return session->read().away_floor >= 600; }));
  EXPECT_GE(idle->idle_seconds(), 600);
}

// The program may end moments after it started; the session's thread must end with it.
TEST_F(DesktopSessionTest, EndsWhenDroppedAtOnce) {
  start_fake({"--mutter", "--notifications"});
  for (int i = 0; i < 50; ++i) DesktopSession session(clock_.clocks());
}

TEST_F(DesktopSessionTest, DoNotDisturbFollowsTheNotificationServer) {
  start_fake({"--notifications"});
  {
    DesktopSession session(clock_.clocks());
    ASSERT_TRUE(eventually([&] { return session.read().source != IdleSourceKind::undecided; }));
    EXPECT_FALSE(session.read().do_not_disturb);
    fake_.send("inhibit on");
    EXPECT_TRUE(eventually([&] { return session.read().do_not_disturb; }));
    fake_.send("inhibit off");
    EXPECT_TRUE(eventually([&] { return !session.read().do_not_disturb; }));
    // Read when the server appears, not only on a change: a server already inhibited.
    fake_.send("inhibit on");
  }
  {
    DesktopSession session(clock_.clocks());
    EXPECT_TRUE(eventually([&] { return session.read().do_not_disturb; }));
  }
}

}  // namespace
}  // namespace tabbynap::system
