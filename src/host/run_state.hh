// What the pet page leaves with the host for the rest of the run: its pause and a snooze under
// way. A page loaded again (its web process died, or an update restarted the program) takes
// them up where they stood; a quit and a new start begin without them.
//
// Times in the record are on the run clock, CLOCK_BOOTTIME in milliseconds: monotonic, going
// on while the machine sleeps, and the same in the copy an update starts, so a timed pause
// ends after its length whatever the wall clock does. An update's restart hands the record to
// the new copy in the environment, which only the copies it starts inherit.
//
// Bridge operations (shell operations, granted to our pages):
//   run.kept                 → {"nowMs": <run clock>, "kept": <record or null>}
//   run.keep {kept: record}  → {"nowMs": <run clock>}
// A record is null or {"pause": null | {"untilMs": number | null},
//                      "snooze": null | {"leftSecs": number, "snoozes": integer}}.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "shell/shell.hh"

namespace tabbynap::host {

// Where an update's restart leaves the record for the copy it starts.
inline constexpr const char* k_carried_state_variable = "TABBYNAP_CARRIED_STATE";

// The record checked at the door: a valid one normalised (only the keys above, null for a
// part that is absent), or an error text; null stays null.
shell::Result<shell::Json> decode_kept(const shell::Json& value);

// CLOCK_BOOTTIME in milliseconds.
double run_clock_ms();

// The record in the shared state; placed by keep_for_run, or on first use with nothing kept.
struct RunKeeper {
  std::function<double()> clock = run_clock_ms;
  shell::Json kept;  // null when nothing is kept
};

// Places the run's keeper: at start, with what a previous copy carried (see take_carried).
void keep_for_run(shell::Shell& shell, std::shared_ptr<RunKeeper> keeper);

// Answers `run.kept` and `run.keep`; an unknown `run.` name or a bad record fails.
shell::Result<std::string> run_operation(shell::Shell& shell, std::string_view name,
                                         const shell::Json& args);

// The record as text for the next copy, or empty when nothing is kept.
std::string carried_text(shell::Shell& shell);

// What a previous copy carried in `text` (the variable's value, or null), checked as any page's
// record is; null for nothing or for text that is no record.
shell::Json take_carried(const char* text);

}  // namespace tabbynap::host
