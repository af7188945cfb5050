// The settings file and the host's shared record of the settings in force.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "host/settings.hh"

namespace tabbynap {

// Writes `settings` to `path` in the pretty form. Missing folders are created (0777 before
// the umask). The bytes go to a temporary file beside the target (0666 before the umask, or
// the mode of the file it replaces), are flushed to disk and renamed over `path`, so a failed
// save leaves the old file whole and no temporary file behind. When `path` is a symbolic
// link, the file it points to is replaced and the link kept. A file that cannot be opened for
// writing (read-only for this user) is not replaced: the save fails as a write in place would.
// Returns nothing on success, else the operating system's text for the first failing step,
// e.g. "Permission denied".
std::optional<std::string> save_settings_file(const std::filesystem::path& path,
                                              const Settings& settings);

// Writes any text as save_settings_file writes the settings, with the same guarantees.
std::optional<std::string> save_text_file(const std::filesystem::path& path, std::string_view text);

// A small file of the program's read whole, with the same care as the settings file: `text`
// when it was read, neither when nothing is there, `error` when something is there that cannot
// be read (not a regular file, over 1 MiB, no access).
struct SmallFile {
  std::optional<std::string> text;
  std::optional<std::string> error;
};
SmallFile read_small_file(const std::filesystem::path& path);

struct LoadedSettings {
  Settings settings;  // normalised
  bool first_run = false;
  // Something is at `path` that cannot be read: the operating system's text.
  std::optional<std::string> unreadable;
};

// Reads `path` once at start and never fails:
//  - missing (or a path through a file) or not UTF-8: defaults, `first_run` true, and the
//    defaults are written at once; a failure of that write is ignored;
//  - there but unreadable (no access, a folder, a fifo, a device, anything but a regular file,
//    a file over 1 MiB): defaults in memory, `first_run` false, `unreadable` set, and nothing
//    written: the user's file is never replaced, and the start never waits on it;
//  - readable but not a valid record: defaults, `first_run` false, the file left alone;
//  - valid: the record normalised, `first_run` false, the file left alone even when
//    normalising changed it.
LoadedSettings load_settings_at_start(const std::filesystem::path& path);

// The host's one copy of the settings in force, behind one mutex. `path` and `first_run` never
// change after construction.
class SettingsStore {
 public:
  // `unreadable`: the settings file is there but could not be read at start (its error text);
  // every save then fails with that text instead of replacing the file.
  SettingsStore(std::filesystem::path path, Settings settings, bool first_run,
                std::optional<std::string> unreadable = std::nullopt);
  SettingsStore(const SettingsStore&) = delete;
  SettingsStore& operator=(const SettingsStore&) = delete;

  const std::filesystem::path& path() const { return path_; }
  bool first_run() const { return first_run_; }

  // A copy of the record in force, taken under the lock.
  Settings settings() const;

  // Under the lock: normalises `decoded`, makes it the record in force, and saves it to
  // `path`. Returns the record now in force, or the save's error text; the new record stays
  // in force either way.
  std::variant<Settings, std::string> replace_and_save(Settings decoded);

 private:
  const std::filesystem::path path_;
  const bool first_run_;
  const std::optional<std::string> unreadable_;
  mutable std::mutex mutex_;
  Settings settings_;
};

}  // namespace tabbynap
