/*
 * Checks, holds and hands on the record a page leaves for the run. Records from `run.keep` and
 * from a previous copy's text both pass decode_kept, so they meet the same limits. run_operation
 * and carried_text share one keeper in the shell's state; take_carried only returns its value,
 * which the caller must put in a keeper for keep_for_run.
 */
#include "host/run_state.hh"

#include <time.h>

#include <cmath>
#include <memory>

namespace tabbynap::host {

using shell::Json;

namespace {

// A snooze is minutes long; beyond these a number is no state of ours.
constexpr double k_max_left_secs = 24 * 3600;
constexpr long long k_max_snoozes = 1000;

// JSON has no NaN or infinity: dump would write them as null.
bool finite_number(const Json& v) { return v.is_number() && std::isfinite(v.get<double>()); }

RunKeeper& keeper(shell::Shell& shell) {
  if (auto found = shell.state().get<RunKeeper>()) return *found;
  auto made = std::make_shared<RunKeeper>();
  shell.state().place(made);
  return *shell.state().get<RunKeeper>();
}

}  // namespace

shell::Result<Json> decode_kept(const Json& value) {
  if (value.is_null()) return Json(nullptr);
  if (!value.is_object()) return shell::fail("`kept` must be an object or null");
  Json out = {{"pause", nullptr}, {"snooze", nullptr}};
  if (auto p = value.find("pause"); p != value.end() && !p->is_null()) {
    if (!p->is_object()) return shell::fail("`pause` must be an object or null");
    auto until = p->find("untilMs");
    // The key must be present: an explicit null passes, a missing `untilMs` fails.
    if (until == p->end() || !(until->is_null() || finite_number(*until)))
      return shell::fail("`pause.untilMs` must be a number or null");
    out["pause"] = {{"untilMs", *until}};
  }
  if (auto s = value.find("snooze"); s != value.end() && !s->is_null()) {
    if (!s->is_object()) return shell::fail("`snooze` must be an object or null");
    auto left = s->find("leftSecs");
    auto snoozes = s->find("snoozes");
    if (left == s->end() || !finite_number(*left) || left->get<double>() < 0 ||
        left->get<double>() > k_max_left_secs)
      return shell::fail("`snooze.leftSecs` is out of range");
    // 3.0 is refused as a float. An unsigned value too big for long long turns negative,
    // 18446744073709551615 into -1, and fails the lower bound.
    if (snoozes == s->end() || !snoozes->is_number_integer() || snoozes->get<long long>() < 0 ||
        snoozes->get<long long>() > k_max_snoozes)
      return shell::fail("`snooze.snoozes` is out of range");
    out["snooze"] = {{"leftSecs", *left}, {"snoozes", *snoozes}};
  }
  // Two empty parts collapse to null, so carried_text has one test for nothing kept.
  if (out["pause"].is_null() && out["snooze"].is_null()) return Json(nullptr);
  return out;
}

double run_clock_ms() {
  timespec ts{};
  clock_gettime(CLOCK_BOOTTIME, &ts);
  // 12 s and 500000000 ns give 12500.0.
  return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

void keep_for_run(shell::Shell& shell, std::shared_ptr<RunKeeper> keeper) {
  shell.state().place(std::move(keeper));
}

shell::Result<std::string> run_operation(shell::Shell& shell, std::string_view name,
                                         const Json& args) {
  RunKeeper& k = keeper(shell);
  // `untilMs` is on the same clock: 90000 against a `nowMs` of 60000 leaves 30 seconds.
  if (name == "run.kept") return Json{{"nowMs", k.clock()}, {"kept", k.kept}}.dump();
  if (name == "run.keep") {
    auto field = args.is_object() ? args.find("kept") : args.end();
    if (!args.is_object() || field == args.end())
      return shell::fail("invalid args for run.keep: missing `kept`");
    auto kept = decode_kept(*field);
    if (!kept) return shell::fail("invalid args for run.keep: " + kept.error());
    // Reached only by a valid record; a refused one leaves the earlier record in place.
    k.kept = std::move(kept.value());
    return Json{{"nowMs", k.clock()}}.dump();
  }
  return shell::fail("operation not available: " + std::string(name));
}

std::string carried_text(shell::Shell& shell) {
  const RunKeeper& k = keeper(shell);
  return k.kept.is_null() ? std::string() : k.kept.dump();
}

Json take_carried(const char* text) {
  if (text == nullptr) return nullptr;
  // Without exceptions, malformed text comes back as a discarded value and ends as null.
  Json value = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return nullptr;
  auto kept = decode_kept(value);
  return kept ? kept.value() : Json(nullptr);
}

}  // namespace tabbynap::host
