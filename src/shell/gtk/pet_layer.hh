// The pet layer: a transparent, always-on-top window over the pet window's area, painted
// by the host with cairo from the pictures the overlay page records. Only the pet's box is
// ever repainted, and only the pet takes clicks; everything else passes to the desktop. On a
// screen without a compositing manager the window is cut to the pet's own pixels.
// Libraries: gtk+-3.0, cairo, pangocairo, libwebp.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "shell/gtk/replay.hh"
#include "shell/picture.hh"

namespace tabbynap::shell::gtk {

class PetLayer {
 public:
  // A press ("down"), a move with the button held ("move") or a release ("up") of the first
  // button over the pet, in logical pixels of the layer (the owner's page coordinates).
  using PointerSink = std::function<void(std::string_view type, double x, double y)>;

  // How the layer covers the pet. `over_owner`: a window over the owner's whole area, which
  // takes clicks only where its input shape says, shown and hidden with the owner and stacked
  // just below it (so the page's card and kibbles stay above the pet). `around_pet`: a window
  // no larger than the pet's pictures and click box, moved with them, and above every window
  // without asking a window manager (override-redirect). Under a Wayland compositor an X
  // window takes every click over its whole area, whatever its input shape says, so there
  // the layer must be no larger than the pet. `on_layer`: an overlay surface of a Wayland
  // compositor's layer shell over the usable area, as the owner is, taking clicks only where
  // its input region says.
  enum class Placement { over_owner, around_pet, on_layer };

  // `owner` is the pet's web view window: its coordinates are the layer's (page pixels).
  PetLayer(GtkWidget* owner, Placement placement, SheetStore::Loader sheets, PointerSink on_pointer);
  ~PetLayer();
  PetLayer(const PetLayer&) = delete;
  PetLayer& operator=(const PetLayer&) = delete;

  // Replaces whatever was queued: the first picture shows now (after its delay), the others
  // at their times; the last one stays until the next scene.
  void set_scene(PetScene scene);

  // A compositing manager started or stopped: the layer takes the form that suits the screen.
  void screen_changed();

  // `around_pet` and `on_layer`: where the owner's top-left is on the screen (logical pixels,
  // `around_pet` only), and whether the page has asked to be shown. The owner itself may stay
  // unmapped meanwhile.
  void set_origin(int x, int y);
  void set_shown(bool shown);

  // While true the layer takes no click, not even on the pet: the owner's surface has the
  // pointer to itself (a held pointer is confined to a region of that surface).
  void pass_pointer(bool pass);

  GtkWidget* window() const { return window_; }

 private:
  static gboolean on_draw(GtkWidget*, cairo_t* cr, gpointer self);
  static gboolean on_button(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean on_motion(GtkWidget*, GdkEventMotion* event, gpointer self);
  static gboolean on_owner_configure(GtkWidget*, GdkEvent*, gpointer self);
  static void on_owner_map(GtkWidget*, gpointer self);
  static void on_owner_unmap(GtkWidget*, gpointer self);
  static void on_allocate(GtkWidget*, GdkRectangle* allocation, gpointer self);
  static gboolean on_timer(gpointer self);

  void follow_owner();
  void show_below_owner();
  void advance();
  void show_picture(std::optional<Picture> picture);
  void set_hit(const std::optional<PictureBox>& hit);
  void invalidate(const std::optional<PictureBox>& box);
  void cut_to_picture();
  void place_around_pet();

  GtkWidget* owner_;
  Placement placement_;
  GtkWidget* window_ = nullptr;
  // The window's area in the owner's coordinates: the whole owner, or the room around the pet.
  GdkRectangle area_{0, 0, 1, 1};
  GdkPoint origin_{0, 0};  // around_pet: the owner's top-left on the screen
  bool page_shown_ = false;  // around_pet: the page asked to be shown
  std::vector<gulong> owner_signals_;
  SheetStore sheets_;
  PointerSink on_pointer_;
  std::vector<TimedPicture> queue_;  // still to show, in order
  gint64 scene_start_us_ = 0;
  guint timer_ = 0;
  std::optional<Picture> shown_;
  std::optional<PictureBox> box_;          // where the queued pictures draw
  std::optional<PictureBox> painted_box_;  // where the picture on screen lies
  std::optional<PictureBox> hit_;
  bool passing_ = false;
  bool pressed_ = false;
  // Without a compositing manager transparent pixels show black: the picture is drawn once
  // into `still_` and the window is cut to its opaque pixels.
  bool composited_ = true;
  cairo_surface_t* still_ = nullptr;
};

}  // namespace tabbynap::shell::gtk
