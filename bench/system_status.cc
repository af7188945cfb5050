// How long one `system_status` takes on this machine: the X11 idle and full-screen reads
// plus the cached microphone answer and the JSON text. Run with a display:
//   cmake --build build --target bench_system_status && build/bench/bench_system_status
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "host/status.hh"
#include "system/probes.hh"

int main(int argc, char** argv) {
  using Clock = std::chrono::steady_clock;
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5000;
  auto probe = tabbynap::system::make_linux_status_probe();
  std::size_t bytes = tabbynap::to_json(probe->measure()).size();  // opens the connections

  std::vector<double> micros;
  micros.reserve(static_cast<std::size_t>(rounds));
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    bytes += tabbynap::to_json(probe->measure()).size();
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  std::sort(micros.begin(), micros.end());
  auto at = [&](double q) {
    return micros[static_cast<std::size_t>(q * static_cast<double>(micros.size() - 1))];
  };
  double sum = 0;
  for (double m : micros) sum += m;
  std::printf("system_status x%d: mean %.1f us, p50 %.1f us, p99 %.1f us, max %.1f us (%zu bytes)\n",
              rounds, sum / static_cast<double>(micros.size()), at(0.5), at(0.99), micros.back(),
              bytes);
  std::printf("last reply: %s\n", tabbynap::to_json(probe->measure()).c_str());
  return 0;
}
