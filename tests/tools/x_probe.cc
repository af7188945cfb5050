// What the desktop tests ask of the X server that the stock X tools do not do.
//
// usage: tabbynap-xprobe composited
//   prints "yes" when a compositing manager owns the screen's _NET_WM_CM_S<n> selection (the
//   test that GDK's gdk_screen_is_composited makes), else "no".
// usage: tabbynap-xprobe dock <height>
//   maps a dock of that height along the bottom of the screen, as a panel does: a DOCK window
//   reserving its strip with _NET_WM_STRUT_PARTIAL. Prints "ready" once mapped and keeps it
//   until standard input closes.
// usage: tabbynap-xprobe drop <window id> <x> <y> <uri>
//   drops <uri> as a link (text/uri-list) on the window at root position (x, y), the way a
//   browser or a file manager ends a drag (XDND version 5), without moving the pointer. Prints
//   "accepted" or "refused" (the target's answer over that position), then "finished" once
//   the target has taken the drop. Exit status 1 when the target does not answer in time.
// Exit status 2 on a wrong call or without a display.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int composited(Display* display) {
  const std::string selection = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display));
  const Atom atom = XInternAtom(display, selection.c_str(), False);
  std::puts(XGetSelectionOwner(display, atom) != None ? "yes" : "no");
  return 0;
}

int dock(Display* display, int height) {
  const int screen = DefaultScreen(display);
  const int width = DisplayWidth(display, screen);
  const int bottom = DisplayHeight(display, screen);
  const Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, bottom - height,
                                            static_cast<unsigned>(width), static_cast<unsigned>(height), 0,
                                            BlackPixel(display, screen), 0x3a6ea5);
  const Atom type = XInternAtom(display, "_NET_WM_WINDOW_TYPE_DOCK", False);
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(&type), 1);
  // left, right, top, bottom, then the start and end of each edge's strip
  const long strut[12] = {0, 0, 0, height, 0, 0, 0, 0, 0, 0, 0, width - 1};
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_STRUT_PARTIAL", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(strut), 12);
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_STRUT", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(strut), 4);
  XStoreName(display, window, "tabbynap test dock");
  XMapWindow(display, window);
  XSync(display, False);
  std::puts("ready");
  std::fflush(stdout);
  char buffer[64];
  while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
  }
  XDestroyWindow(display, window);
  XSync(display, False);
  return 0;
}

// The next event, or false once `deadline_ms` of waiting have passed without one.
bool next_event(Display* display, XEvent& event, int deadline_ms) {
  while (XPending(display) == 0) {
    pollfd fd{ConnectionNumber(display), POLLIN, 0};
    if (poll(&fd, 1, deadline_ms) <= 0) return false;
  }
  XNextEvent(display, &event);
  return true;
}

int drop(Display* display, Window target, int x, int y, const std::string& uri) {
  auto atom = [display](const char* name) { return XInternAtom(display, name, False); };
  const Atom selection = atom("XdndSelection");
  const Atom uri_list = atom("text/uri-list");
  const Window source = XCreateSimpleWindow(display, DefaultRootWindow(display), -10, -10, 1, 1, 0, 0, 0);
  XSetSelectionOwner(display, selection, source, CurrentTime);
  auto send = [&](const char* type, long l1, long l2, long l3, long l4) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = target;
    event.xclient.message_type = atom(type);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(source);
    event.xclient.data.l[1] = l1;
    event.xclient.data.l[2] = l2;
    event.xclient.data.l[3] = l3;
    event.xclient.data.l[4] = l4;
    XSendEvent(display, target, False, NoEventMask, &event);
    XFlush(display);
  };
  send("XdndEnter", 5L << 24, static_cast<long>(uri_list), None, None);
  send("XdndPosition", 0, (static_cast<long>(x) << 16) | y, CurrentTime, static_cast<long>(atom("XdndActionCopy")));
  const std::string text = uri + "\r\n";
  bool dropped = false;
  XEvent event;
  while (next_event(display, event, 10'000)) {
    if (event.type == SelectionRequest) {
      // The target reads the link the way it reads any selection.
      XSelectionRequestEvent& asked = event.xselectionrequest;
      XEvent answer{};
      answer.xselection.type = SelectionNotify;
      answer.xselection.requestor = asked.requestor;
      answer.xselection.selection = asked.selection;
      answer.xselection.target = asked.target;
      answer.xselection.time = asked.time;
      answer.xselection.property = None;
      if (asked.target == uri_list) {
        XChangeProperty(display, asked.requestor, asked.property, uri_list, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
        answer.xselection.property = asked.property;
      }
      XSendEvent(display, asked.requestor, False, NoEventMask, &answer);
      XFlush(display);
    } else if (event.type == ClientMessage && event.xclient.message_type == atom("XdndStatus") && !dropped) {
      const bool accepted = (event.xclient.data.l[1] & 1) != 0;
      std::puts(accepted ? "accepted" : "refused");
      std::fflush(stdout);
      if (!accepted) {
        send("XdndLeave", 0, 0, 0, 0);
        return 0;
      }
      send("XdndDrop", 0, CurrentTime, 0, 0);
      dropped = true;
    } else if (event.type == ClientMessage && event.xclient.message_type == atom("XdndFinished")) {
      std::puts("finished");
      return 0;
    }
  }
  std::fprintf(stderr, "tabbynap-xprobe: the target did not answer the drop\n");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const bool is_composited = argc == 2 && std::strcmp(argv[1], "composited") == 0;
  const bool is_dock = argc == 3 && std::strcmp(argv[1], "dock") == 0 && std::atoi(argv[2]) > 0;
  const bool is_drop = argc == 6 && std::strcmp(argv[1], "drop") == 0;
  if (!is_composited && !is_dock && !is_drop) {
    std::fprintf(stderr, "usage: tabbynap-xprobe composited | dock <height> | drop <window> <x> <y> <uri>\n");
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "tabbynap-xprobe: cannot open the display\n");
    return 2;
  }
  const int status =
      is_composited ? composited(display)
      : is_dock     ? dock(display, std::atoi(argv[2]))
                    : drop(display, static_cast<Window>(std::strtoul(argv[2], nullptr, 0)), std::atoi(argv[3]),
                           std::atoi(argv[4]), argv[5]);
  XCloseDisplay(display);
  return status;
}
