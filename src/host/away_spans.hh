// Time the session spent locked or asleep, kept as a floor under the idle time the status
// reports. Idle counters miss both: the X server's counter runs on CLOCK_MONOTONIC (its
// GetTimeInMillis asks for clock id 1, seen under gdb in Xvfb 21.1), which stops while the
// machine sleeps, as does Mutter's; and the input that unlocks the screen resets them just
// before the unlock is announced. So the host measures the span
// itself on a clock that counts sleep, and reports it for a short while after it ends, long
// enough for the page's once-a-second status read to see it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

namespace tabbynap {

class AwaySpans {
 public:
  // Why the user is surely away. A span lasts while any reason holds.
  enum class Reason : std::uint8_t { locked = 1, asleep = 2 };

  // How long a finished span stays in the reported idle time.
  static constexpr double k_grace_secs = 10.0;

  void begin(Reason reason, double now) {
    if (reasons_ == 0) since_ = now;
    reasons_ |= static_cast<unsigned>(reason);
  }

  // An end without its begin (the program started while locked) is not a span we measured.
  void end(Reason reason, double now) {
    const unsigned bit = static_cast<unsigned>(reason);
    if ((reasons_ & bit) == 0) return;
    reasons_ &= ~bit;
    if (reasons_ == 0) ended(now - since_, now);
  }

  // A sleep found afterwards, from the clocks, that no signal announced in time: logind
  // suspends without waiting for us, so its "going to sleep" may be read only after the wake.
  void slept(double span, double now) {
    if (reasons_ == 0) ended(span, now);
  }

  // Seconds the user has surely been away as of `now`; 0 when no span holds or just ended.
  double floor(double now) const {
    if (reasons_ != 0) return std::max(0.0, now - since_);
    if (now - ended_at_ < k_grace_secs) return std::max(0.0, last_span_);
    return 0.0;
  }

  bool away() const { return reasons_ != 0; }

 private:
  // Two reports of one absence (a late signal and the clocks) keep the longer.
  void ended(double span, double now) {
    last_span_ = now - ended_at_ < k_grace_secs ? std::max(last_span_, span) : span;
    ended_at_ = now;
  }

  unsigned reasons_ = 0;
  double since_ = 0.0;
  double last_span_ = 0.0;
  double ended_at_ = -std::numeric_limits<double>::infinity();
};

// The idle time to report: the source's, raised to the away floor. A source that knows
// nothing (NaN) stays unknown unless a span says the user is away.
inline double idle_with_floor(double source_secs, double floor_secs) {
  if (floor_secs <= 0.0) return source_secs;
  if (!(source_secs == source_secs)) return floor_secs;
  return std::max(source_secs, floor_secs);
}

}  // namespace tabbynap
