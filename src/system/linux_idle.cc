// Idle time from the X server's screen-saver extension. Needs libX11 and libXss.
#include <X11/extensions/scrnsaver.h>

#include <limits>

#include "system/probes.hh"
#include "system/x11_connection.hh"

namespace tabbynap::system {

namespace {

class X11IdleSource final : public IdleSource {
 public:
  ~X11IdleSource() override {
    if (info_ != nullptr) XFree(info_);
  }

  double idle_seconds() override {
    constexpr double k_unknown = std::numeric_limits<double>::quiet_NaN();
    Display* display = connection_.get();
    if (display == nullptr) return k_unknown;
    if (!checked_) {
      int event_base = 0, error_base = 0;
      supported_ = XScreenSaverQueryExtension(display, &event_base, &error_base) != 0;
      if (supported_) info_ = XScreenSaverAllocInfo();
      checked_ = true;
    }
    if (!supported_ || info_ == nullptr) return k_unknown;
    Status ok = 0;
    if (!X11Connection::without_errors(
            [&] { ok = XScreenSaverQueryInfo(display, DefaultRootWindow(display), info_); }) ||
        ok == 0) {
      return k_unknown;
    }
    // Milliseconds since the last input of any kind; the server counts every device.
    return static_cast<double>(info_->idle) / 1000.0;
  }

 private:
  X11Connection connection_;
  bool checked_ = false;
  bool supported_ = false;
  XScreenSaverInfo* info_ = nullptr;
};

}  // namespace

std::unique_ptr<IdleSource> make_x11_idle_source() { return std::make_unique<X11IdleSource>(); }

}  // namespace tabbynap::system
