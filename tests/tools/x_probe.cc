// What the desktop tests ask of the X server that the stock X tools do not do.
//
// usage: tabbynap-xprobe composited
//   prints "yes" when a compositing manager owns the screen's _NET_WM_CM_S<n> selection (the
//   test that GDK's gdk_screen_is_composited makes), else "no".
// usage: tabbynap-xprobe dock <height>
//   maps a dock of that height along the bottom of the screen, as a panel does: a DOCK window
//   reserving its strip with _NET_WM_STRUT_PARTIAL. Prints "ready" once mapped and keeps it
//   until standard input closes.
// Exit status 2 on a wrong call or without a display.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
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

}  // namespace

int main(int argc, char** argv) {
  const bool is_composited = argc == 2 && std::strcmp(argv[1], "composited") == 0;
  const bool is_dock = argc == 3 && std::strcmp(argv[1], "dock") == 0 && std::atoi(argv[2]) > 0;
  if (!is_composited && !is_dock) {
    std::fprintf(stderr, "usage: tabbynap-xprobe composited | dock <height>\n");
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "tabbynap-xprobe: cannot open the display\n");
    return 2;
  }
  const int status = is_composited ? composited(display) : dock(display, std::atoi(argv[2]));
  XCloseDisplay(display);
  return status;
}
