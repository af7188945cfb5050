// A held pointer that follows the hand at a share of its movement, on a Wayland compositor.
//
// Wayland lets no program move the pointer, so strict mode cannot pull it back as it does on
// X. What a compositor may grant instead (pointer-constraints, with relative-pointer for the
// hand's own movement: sway, KWin) is a pointer confined to a region of one of the program's
// surfaces. The region here spans the pointer and the point the hand has earned: a share of
// every movement the hand makes. The compositor keeps the pointer inside it, so the pointer
// gets only as far as that share of the hand's way.
// Libraries: gtk+-3.0 (Wayland backend), wayland-client.
#pragma once

#include <gtk/gtk.h>

#include <memory>

namespace tabbynap::shell::gtk {

class PointerPull {
 public:
  // Null when the compositor does not offer both protocols (or the display is not Wayland's).
  static std::unique_ptr<PointerPull> bind(GdkDisplay* display);
  ~PointerPull();
  PointerPull(const PointerPull&) = delete;
  PointerPull& operator=(const PointerPull&) = delete;

  // From now on, the pointer over `window` (a toplevel's GDK window) moves at `share` of the
  // hand's movement; a pull already under way keeps its place and takes the new share.
  void pull(GdkWindow* window, double share);
  // The pointer moves freely again.
  void release();

  struct Wayland;  // the protocol objects, where wayland-client's headers are

 private:
  explicit PointerPull(std::unique_ptr<Wayland> wayland);
  void unconfine();
  void on_motion(double dx, double dy);

  std::unique_ptr<Wayland> wl_;
  GdkWindow* window_ = nullptr;  // pulled over; weak: GDK drops the pointer when it goes
  double share_ = 1;
  bool held_ = false;  // the compositor applies the region
  double earned_x_ = 0;  // where the hand's movement so far lets the pointer go, surface pixels
  double earned_y_ = 0;
  guint still_source_ = 0;
};

}  // namespace tabbynap::shell::gtk
