// The Linux desktop's status probe: X11 for idle time and full screen, PulseAudio for input.
#include "system/probes.hh"

namespace tabbynap::system {

std::unique_ptr<StatusProbe> make_linux_status_probe() {
  return std::make_unique<CombinedStatusProbe>(make_x11_idle_source(), make_x11_fullscreen_probe(),
                                               make_pulse_microphone());
}

}  // namespace tabbynap::system
