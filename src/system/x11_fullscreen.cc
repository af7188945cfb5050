// Full-screen detection through the window manager's EWMH hints. Needs libX11.
#include <X11/Xatom.h>

#include "system/probes.hh"
#include "system/x11_connection.hh"

namespace tabbynap::system {

namespace {

// XGetWindowProperty's result, freed on every path.
struct Property {
  // Must not be copied: the implicit copy would share `data` and free it twice, so it is passed by
  // reference.
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned char* data = nullptr;
  ~Property() {
    if (data != nullptr) XFree(data);
  }
};

// `max_items` counts 32-bit units. Xlib reports Success even for a property that is absent (type
// None) or of another type, so the returned type is checked too. Format 32 is what lets callers
// read `data` as longs.
bool read_property(Display* display, Window window, Atom name, Atom type, long max_items,
                   Property& out) {
  unsigned long after = 0;
  int status = 1;
  const bool clean = X11Connection::without_errors([&] {
    status = XGetWindowProperty(display, window, name, 0, max_items, False, type, &out.type,
                                &out.format, &out.count, &after, &out.data);
  });
  return clean && status == Success && out.type == type && out.format == 32;
}

class X11FullscreenProbe final : public FullscreenProbe {
 public:
  bool front_is_fullscreen() override {
    Display* display = connection_.get();
    if (display == nullptr) return false;
    // Interned once, on the first call that has a display. The members are set only after all
    // three succeed, so a failure leaves `active_` None and the next call tries again.
    if (active_ == None) {
      char active_name[] = "_NET_ACTIVE_WINDOW";
      char state_name[] = "_NET_WM_STATE";
      char fullscreen_name[] = "_NET_WM_STATE_FULLSCREEN";
      char* names[] = {active_name, state_name, fullscreen_name};
      Atom atoms[3] = {None, None, None};
      if (XInternAtoms(display, names, 3, False, atoms) == 0) return false;
      active_ = atoms[0];
      state_ = atoms[1];
      fullscreen_ = atoms[2];
    }

    Property active;
    if (!read_property(display, DefaultRootWindow(display), active_, XA_WINDOW, 1, active) ||
        active.count < 1) {
      return false;  // no EWMH window manager, or nothing active
    }
    // 32-bit properties come back as longs.
    const Window window = reinterpret_cast<const unsigned long*>(active.data)[0];
    if (window == None) return false;

    Property state;
    // The window may close between the two reads; the X error is then counted in read_property and
    // the answer is false. Only the first 64 states are read.
    if (!read_property(display, window, state_, XA_ATOM, 64, state)) return false;
    const auto* atoms = reinterpret_cast<const unsigned long*>(state.data);
    for (unsigned long i = 0; i < state.count; ++i)
      if (atoms[i] == fullscreen_) return true;
    return false;
  }

 private:
  X11Connection connection_;
  // Atoms belong to one server; they stay valid here because `connection_` keeps its display once
  // opened.
  Atom active_ = None;
  Atom state_ = None;
  Atom fullscreen_ = None;
};

}  // namespace

std::unique_ptr<FullscreenProbe> make_x11_fullscreen_probe() {
  return std::make_unique<X11FullscreenProbe>();
}

}  // namespace tabbynap::system
