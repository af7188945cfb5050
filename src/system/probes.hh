// The machine facts behind `system_status`, one small interface each, so the host's
// status reply can be assembled and tested without a display or a sound server.
#pragma once

#include <functional>
#include <memory>

#include "host/status.hh"

namespace tabbynap::system {

// Seconds since the last input event of the session; NaN when the system gives none.
class IdleSource {
 public:
  virtual ~IdleSource() = default;
  virtual double idle_seconds() = 0;
};

// Whether the default audio input is running in any process. Answers from a cache that a
// background connection keeps current; never waits.
class MicrophoneProbe {
 public:
  virtual ~MicrophoneProbe() = default;
  virtual bool input_running() = 0;
};

// Whether the window in front is in full-screen state.
class FullscreenProbe {
 public:
  virtual ~FullscreenProbe() = default;
  virtual bool front_is_fullscreen() = 0;
};

// X11: the XScreenSaver extension's idle counter (linux_idle.cc).
std::unique_ptr<IdleSource> make_x11_idle_source();
// Wayland: the compositor's idle notifications (wayland_idle.cc); unknown (NaN) where the
// compositor offers none.
std::unique_ptr<IdleSource> make_wayland_idle_source();
// PulseAudio, or PipeWire's PulseAudio server: the default source is RUNNING
// (pulse_microphone.cc).
std::unique_ptr<MicrophoneProbe> make_pulse_microphone();
// X11 with an EWMH window manager: _NET_ACTIVE_WINDOW holds _NET_WM_STATE_FULLSCREEN
// (x11_fullscreen.cc).
std::unique_ptr<FullscreenProbe> make_x11_fullscreen_probe();
// Wayland: the compositor's list of windows and their states (wayland_fullscreen.cc), where it
// offers one (wlroots compositors); `fallback` answers where it does not, or once the
// compositor is gone.
std::unique_ptr<FullscreenProbe> make_wayland_fullscreen_probe(std::unique_ptr<FullscreenProbe> fallback);

// The three together as the host's status probe. `do_not_disturb`, when given, tells whether
// the desktop's Do Not Disturb is on; it is reported apart from a call, so the page can say
// which of the two it waits for.
class CombinedStatusProbe final : public StatusProbe {
 public:
  CombinedStatusProbe(std::unique_ptr<IdleSource> idle, std::unique_ptr<FullscreenProbe> fullscreen,
                      std::unique_ptr<MicrophoneProbe> microphone,
                      std::function<bool()> do_not_disturb = {})
      : idle_(std::move(idle)),
        fullscreen_(std::move(fullscreen)),
        microphone_(std::move(microphone)),
        do_not_disturb_(std::move(do_not_disturb)) {}
  SystemStatus measure() override {
    const bool quiet = do_not_disturb_ && do_not_disturb_();
    return {idle_->idle_seconds(), fullscreen_->front_is_fullscreen(),
            microphone_->input_running(), quiet};
  }

 private:
  std::unique_ptr<IdleSource> idle_;
  std::unique_ptr<FullscreenProbe> fullscreen_;
  std::unique_ptr<MicrophoneProbe> microphone_;
  std::function<bool()> do_not_disturb_;
};

// The Linux desktop's probe: idle time from the desktop session or X11, lock and sleep as
// time away, full screen from the Wayland compositor or X11, PulseAudio input, the desktop's
// Do Not Disturb.
std::unique_ptr<StatusProbe> make_linux_status_probe();

}  // namespace tabbynap::system
