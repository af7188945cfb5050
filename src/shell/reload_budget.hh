// How soon a page whose web process died may be loaded again.
#pragma once

#include <chrono>
#include <deque>

namespace tabbynap::shell {

// At once, unless the page was already loaded again `k_most` times within `k_window`; then
// when the oldest of those leaves the window. A page that takes its process down as it loads
// costs a few reloads a minute, not a spinning host; any other page is back within a moment.
class ReloadBudget {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t k_most = 3;
  static constexpr Clock::duration k_window = std::chrono::seconds(60);

  // The wait before the next reload, asked at `now`; the reload counts from then on.
  Clock::duration take(Clock::time_point now) {
    Clock::time_point at = now;
    if (reloads_.size() >= k_most) at = std::max(now, reloads_[reloads_.size() - k_most] + k_window);
    reloads_.push_back(at);
    while (reloads_.size() > k_most) reloads_.pop_front();
    return at - now;
  }

 private:
  std::deque<Clock::time_point> reloads_;  // the last `k_most`, oldest first
};

}  // namespace tabbynap::shell
