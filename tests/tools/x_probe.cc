// What the desktop tests ask of the X server that the stock X tools do not tell.
//
// usage: tabbynap-xprobe composited
//   prints "yes" when a compositing manager owns the screen's _NET_WM_CM_S<n> selection (the
//   test that GDK's gdk_screen_is_composited makes), else "no"; exit status 2 without a display.
#include <X11/Xlib.h>

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2 || std::strcmp(argv[1], "composited") != 0) {
    std::fprintf(stderr, "usage: tabbynap-xprobe composited\n");
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "tabbynap-xprobe: cannot open the display\n");
    return 2;
  }
  const std::string selection = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display));
  const Atom atom = XInternAtom(display, selection.c_str(), False);
  std::puts(XGetSelectionOwner(display, atom) != None ? "yes" : "no");
  XCloseDisplay(display);
  return 0;
}
