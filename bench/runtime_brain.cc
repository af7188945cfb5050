// What the pet's brain costs in the host's script runtime instead of a web process: one
// process holding a JsRuntime that runs the overlay script Vite builds for it
// (web/src/runtime/overlay.ts) at the pet page's paces, its bridge calls answered with canned
// replies as the commands would. Prints a Markdown table of CPU (% of one core, every thread
// of the process, from /proc/self/stat) and PSS (/proc/self/smaps_rollup) per phase.
// No display needed:
//   cmake --build build --target bench_runtime_brain && build/bench/bench_runtime_brain [secs]
#include <glib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>

#include "shell/gtk/js_runtime.hh"

namespace {

using tabbynap::shell::fail;
using tabbynap::shell::Json;
using tabbynap::shell::Result;
using tabbynap::shell::gtk::JsRuntime;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// User plus system time of every thread of this process, in seconds.
double cpu_seconds() {
  const std::string stat = read_file("/proc/self/stat");
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  // After the command: state is field 3; utime and stime are fields 14 and 15.
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A line of /proc/self/<file> such as "Pss:  1234 kB", in KiB.
long kib(const char* file, const char* key) {
  std::ifstream in(std::string("/proc/self/") + file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::string(key).size());
  }
  return -1;
}

void run_for(guint seconds) {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_timeout_add_seconds(seconds, [](gpointer l) {
    g_main_loop_quit(static_cast<GMainLoop*>(l));
    return G_SOURCE_REMOVE;
  }, loop);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
}

struct Counts {
  std::map<std::string, long> calls;
  long total() const {
    long n = 0;
    for (const auto& [name, count] : calls) n += count;
    return n;
  }
};

}  // namespace

int main(int argc, char** argv) {
  const guint secs = argc > 1 ? static_cast<guint>(std::atoi(argv[1])) : 30;
  const std::string path = argc > 2 ? argv[2] : std::string(TABBYNAP_RUNTIME_SCRIPTS_DIR) + "/overlay.js";
  const std::string script = read_file(path);
  if (script.empty()) {
    std::fprintf(stderr, "no script at %s\n", path.c_str());
    return 1;
  }
  const long pss_before = kib("smaps_rollup", "Pss:");

  Counts counts;
  JsRuntime::Options options;
  options.name = "bench";
  options.handler = [&](std::string_view name, const Json&) -> Result<std::string> {
        ++counts.calls[std::string(name)];
        if (name == "get_settings") {
          return std::string(R"({"species":"cat","name":"Mimi","intervalMin":30,"breakMin":3,)"
                             R"("timing":"active","dismiss":"feed","size":"m","activity":"normal",)"
                             R"("sound":"off","autoQuiet":true,"strict":false})");
        }
        if (name == "system_status") {
          return std::string(R"({"idleSecs":0,"fullscreen":false,"inCall":false,"doNotDisturb":false})");
        }
        if (name == "window.primary_display") {
          return std::string(R"({"name":"A","scaleFactor":1,"position":{"x":0,"y":0},)"
                             R"("size":{"width":1920,"height":1080},"workArea":{"position":{"x":0,"y":0},)"
                             R"("size":{"width":1920,"height":1040}}})");
        }
        if (name == "window.cursor_position") return std::string(R"({"x":900,"y":500})");
        if (name == "window.watch_pointer") return std::string("null");
        return fail("unknown command: " + std::string(name));
  };
  JsRuntime runtime{std::move(options)};
  if (!runtime.evaluate(script, "tabbynap:runtime/overlay.js")) return 1;
  run_for(3);  // settings, display, first tick

  std::printf("| phase | CPU, %% of a core | PSS | bridge calls/s | main thread wake-ups/s |\n");
  std::printf("|---|---|---|---|---|\n");
  std::printf("| before the runtime (GLib process) | | %.1f MiB | | |\n", static_cast<double>(pss_before) / 1024);
  struct Phase {
    const char* name;
    const char* setup;  // run at the start of the phase
  };
  const Phase phases[] = {
      // A sleep that lasts the phase: the resting paces (a picture every REST_FRAME_MS of
      // web/src/pages/overlay/paces.ts, a pointer poll every 120 ms, the tick every second).
      {"asleep", "tabbynap.brain.setState('sleep', 1e6); null"},
      // The brain picks what to do, as it does most of the day.
      {"free time", "tabbynap.brain.setState('idle', 0.1); null"},
      // The pet runs to the pointer and holds it: pictures at the display's pace, pointer polls
      // every 33 ms.
      {"reminding", "tabbynap.remindNow(); null"},
  };
  for (const Phase& phase : phases) {
    if (!runtime.evaluate(phase.setup, "bench.js")) return 1;
    const long calls_before = counts.total();
    const long wakes_before = kib("status", "voluntary_ctxt_switches:") + kib("status", "nonvoluntary_ctxt_switches:");
    const double cpu_before = cpu_seconds();
    const gint64 start = g_get_monotonic_time();
    run_for(secs);
    const double wall = static_cast<double>(g_get_monotonic_time() - start) / 1e6;
    const double cpu = (cpu_seconds() - cpu_before) / wall * 100;
    const long wakes = kib("status", "voluntary_ctxt_switches:") + kib("status", "nonvoluntary_ctxt_switches:") -
                       wakes_before;
    auto mode = runtime.evaluate("tabbynap.state().state", "bench.js");
    std::printf("| %s (ends in \"%s\") | %.2f %% | %.1f MiB | %.1f | %.1f |\n", phase.name,
                mode ? Json::parse(mode.value()).get<std::string>().c_str() : "?", cpu,
                static_cast<double>(kib("smaps_rollup", "Pss:")) / 1024,
                static_cast<double>(counts.total() - calls_before) / wall, static_cast<double>(wakes) / wall);
    std::fflush(stdout);
  }
  std::printf("\nbridge calls by name over the run:");
  for (const auto& [name, count] : counts.calls) std::printf(" %s %ld;", name.c_str(), count);
  std::printf("\n");
  return 0;
}
