// Keeps a transparent web view from repainting where its page shows nothing.
// Libraries: gtk+-3.0 (cairo regions, GdkWindow invalidate handlers).
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "shell/shell.hh"

namespace tabbynap::shell::gtk {

// WebKitGTK 2.50 on GTK 3 asks for a repaint of the whole view for every frame it composites,
// however small the change. For the pet window, which spans the work area, that pushes the
// whole screen through the X server ten times a second while the pet sleeps in one corner.
// The page knows where it draws; repaints the view asks for are cut down to that region.
//
// Frames drawn before the page moved on may still be on their way, so a region the page has
// left stays open for a short while and is then repainted once from the latest frame. Exposes
// of the toplevel are never cut: they reach the toplevel's own window, not the view's.
class PaintClip {
 public:
  explicit PaintClip(GtkWidget* view);
  ~PaintClip();
  PaintClip(const PaintClip&) = delete;
  PaintClip& operator=(const PaintClip&) = delete;

  // Logical pixels of the view; nullopt repaints whatever the view asks for again.
  void set(std::optional<std::vector<Rect>> region);

 private:
  struct RegionFree {
    void operator()(cairo_region_t* r) const { cairo_region_destroy(r); }
  };
  using Region = std::unique_ptr<cairo_region_t, RegionFree>;
  struct Left {
    std::int64_t at_us;
    Region region;
  };

  static void on_invalidate(GdkWindow* window, cairo_region_t* region);
  static gboolean on_sweep(gpointer self);
  void attach();
  void detach();
  void sweep(bool all);

  GtkWidget* view_;
  GdkWindow* window_ = nullptr;  // the view's own window while we are attached; weak
  Region current_;               // null: no clipping
  std::vector<Left> left_;
  guint sweep_source_ = 0;
  bool sweeping_ = false;
};

}  // namespace tabbynap::shell::gtk
