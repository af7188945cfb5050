// The machine facts the overlay page asks for once a second, and their JSON reply.
#pragma once

#include <string>

namespace tabbynap {

// The reply of `system_status`.
struct SystemStatus {
  double idle_secs = 0.0;  // seconds since the last input; not finite when the system gives none
  bool fullscreen = false;
  bool in_call = false;  // the default audio input is in use
  // The desktop's Do Not Disturb: the page keeps quiet as in a call, and says why.
  bool do_not_disturb = false;
};

// The four keys in their fixed order, compact:
// {"idleSecs":3.0,"fullscreen":false,"inCall":false,"doNotDisturb":false}.
std::string to_json(const SystemStatus& status);

// The shortest text that reads back to the same double: whole values keep ".0" ("3.0"),
// magnitudes from 1e16 up and under 1e-5 use an exponent ("1e16", "1.5e-7"); "null" when
// the value is not finite. This is the form pages and the phone host already read.
std::string json_number(double value);

// Where `system_status` gets its facts. Measuring never fails and never waits.
class StatusProbe {
 public:
  virtual ~StatusProbe() = default;
  virtual SystemStatus measure() = 0;
};

}  // namespace tabbynap
