// The system probes against a real X server: a private Xvfb started for this suite.
// Idle time comes from the server's own counter; input is injected with xdotool. There is no
// window manager here, so the test plays its part for full screen: it sets the root's
// _NET_ACTIVE_WINDOW and a window's _NET_WM_STATE, exactly the hints an EWMH manager keeps.
// GoogleTest before Xlib: Xlib's `None` macro would break GoogleTest's own `None`.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xatom.h>
// clang-format on
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "host/status.hh"
#include "system/probes.hh"

namespace tabbynap::system {
namespace {

using namespace std::chrono_literals;

class SystemProbe : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    xvfb_ = ::fork();
    if (xvfb_ == 0) {
      ::close(fds[0]);
      const int quiet = ::open("/dev/null", O_WRONLY);  // Xvfb reports busy display numbers
      if (quiet >= 0) ::dup2(quiet, 2);
      const std::string fd = std::to_string(fds[1]);
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-noreset",
               "-screen", "0", "800x600x24", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    ::close(fds[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb did not start";
    ::setenv("DISPLAY", (":" + number).c_str(), 1);
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr);
  }

  static void TearDownTestSuite() {
    if (display_ != nullptr) XCloseDisplay(display_);
    if (xvfb_ > 0) {
      ::kill(xvfb_, SIGTERM);
      ::waitpid(xvfb_, nullptr, 0);
    }
  }

  static void move_pointer(int x, int y) {
    const std::string command =
        "xdotool mousemove " + std::to_string(x) + " " + std::to_string(y);
    ASSERT_EQ(std::system(command.c_str()), 0);
  }

  static Atom atom(const char* name) { return XInternAtom(display_, name, False); }

  static void set_active(Window window) {
    const unsigned long value = window;
    XChangeProperty(display_, DefaultRootWindow(display_), atom("_NET_ACTIVE_WINDOW"), XA_WINDOW,
                    32, PropModeReplace, reinterpret_cast<const unsigned char*>(&value), 1);
    XSync(display_, False);
  }

  static void set_state(Window window, std::initializer_list<const char*> names) {
    std::vector<unsigned long> atoms;
    for (const char* name : names) atoms.push_back(atom(name));
    XChangeProperty(display_, window, atom("_NET_WM_STATE"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(atoms.data()),
                    static_cast<int>(atoms.size()));
    XSync(display_, False);
  }

  static inline pid_t xvfb_ = -1;
  static inline Display* display_ = nullptr;
};

TEST_F(SystemProbe, IdleTimeGrowsWithoutInputAndDropsAfterIt) {
  auto idle = make_x11_idle_source();
  move_pointer(100, 100);
  const double start = idle->idle_seconds();
  ASSERT_TRUE(std::isfinite(start));
  EXPECT_GE(start, 0.0);
  EXPECT_LT(start, 1.0);

  std::this_thread::sleep_for(1500ms);
  const double later = idle->idle_seconds();
  EXPECT_GE(later, start + 1.2);
  EXPECT_LT(later, start + 5.0);

  move_pointer(200, 150);
  EXPECT_LT(idle->idle_seconds(), 0.5);
}

TEST_F(SystemProbe, FullScreenFollowsTheActiveWindowsState) {
  auto probe = make_x11_fullscreen_probe();
  // No manager has set anything yet.
  EXPECT_FALSE(probe->front_is_fullscreen());

  const Window video = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 800, 600,
                                           0, 0, 0);
  const Window editor = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 400, 300,
                                            0, 0, 0);
  set_state(video, {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_FULLSCREEN"});
  set_state(editor, {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"});

  set_active(video);
  EXPECT_TRUE(probe->front_is_fullscreen());
  set_active(editor);
  EXPECT_FALSE(probe->front_is_fullscreen());
  set_active(video);
  set_state(video, {});  // left full screen
  EXPECT_FALSE(probe->front_is_fullscreen());
  set_active(None);
  EXPECT_FALSE(probe->front_is_fullscreen());

  // The active window may vanish between the manager's update and our read: false, and
  // the process lives on (Xlib's default would end it on the BadWindow error).
  set_state(video, {"_NET_WM_STATE_FULLSCREEN"});
  set_active(video);
  XDestroyWindow(display_, video);
  XSync(display_, False);
  EXPECT_FALSE(probe->front_is_fullscreen());
  XDestroyWindow(display_, editor);
  set_active(None);
}

TEST_F(SystemProbe, WithoutACompositorsWindowListFullScreenComesFromX) {
  // No compositor at all here, so none that lists windows: the X answer stands, as XWayland
  // gives it under GNOME Shell or KWin.
  const char* saved = std::getenv("WAYLAND_DISPLAY");
  const std::string kept = saved != nullptr ? saved : "";
  ::setenv("WAYLAND_DISPLAY", "/nonexistent/wayland-0", 1);
  auto probe = make_wayland_fullscreen_probe(make_x11_fullscreen_probe());
  auto alone = make_wayland_fullscreen_probe(nullptr);

  const Window video = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 800, 600,
                                           0, 0, 0);
  set_state(video, {"_NET_WM_STATE_FULLSCREEN"});
  set_active(video);
  EXPECT_TRUE(probe->front_is_fullscreen());
  EXPECT_FALSE(alone->front_is_fullscreen());
  set_state(video, {});
  EXPECT_FALSE(probe->front_is_fullscreen());
  XDestroyWindow(display_, video);
  set_active(None);
  if (saved != nullptr) ::setenv("WAYLAND_DISPLAY", kept.c_str(), 1);
  else ::unsetenv("WAYLAND_DISPLAY");
}

TEST_F(SystemProbe, TheCombinedReplyHasTheThreeFacts) {
  ::setenv("PULSE_SERVER", "unix:/nonexistent/pulse/native", 1);  // no sound server here
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);  // nor a session bus
  auto probe = make_linux_status_probe();
  move_pointer(300, 300);
  // Idle time is unknown until the desktop session has been asked for a source of its own;
  // without one it then comes from the X server.
  std::string json = to_json(probe->measure());
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (json.starts_with("{\"idleSecs\":null") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
    json = to_json(probe->measure());
  }
  EXPECT_EQ(json.rfind("{\"idleSecs\":0.", 0), 0u) << json;
  EXPECT_NE(json.find(",\"fullscreen\":false,\"inCall\":false,\"doNotDisturb\":false}"), std::string::npos)
      << json;
}

TEST_F(SystemProbe, WithoutADisplayIdleIsUnknownAndNothingIsFullScreen) {
  const std::string saved = std::getenv("DISPLAY");
  ::setenv("DISPLAY", ":999", 1);
  auto idle = make_x11_idle_source();
  auto fullscreen = make_x11_fullscreen_probe();
  EXPECT_TRUE(std::isnan(idle->idle_seconds()));
  EXPECT_FALSE(fullscreen->front_is_fullscreen());
  ::setenv("DISPLAY", saved.c_str(), 1);
  EXPECT_EQ(to_json({idle->idle_seconds(), false, false}),
            R"({"idleSecs":null,"fullscreen":false,"inCall":false,"doNotDisturb":false})");
}

TEST_F(SystemProbe, WithoutASoundServerTheInputIsNotRunning) {
  ::setenv("PULSE_SERVER", "unix:/nonexistent/pulse/native", 1);
  auto microphone = make_pulse_microphone();
  EXPECT_FALSE(microphone->input_running());
  std::this_thread::sleep_for(200ms);  // the failed connection has been seen by now
  EXPECT_FALSE(microphone->input_running());
  // Destroying it while a retry is pending must stop cleanly.
}

}  // namespace
}  // namespace tabbynap::system
