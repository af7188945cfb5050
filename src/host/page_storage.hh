// What the pet keeps between runs that a page would keep in its local storage: the rest
// history. The pet's brain runs in the host's own script runtime, which has no web storage,
// and the settings window reads the history the brain writes; so the host keeps it, in one
// small JSON file of string values, and both reach it by key.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tabbynap::host {

class PageStorage {
 public:
  // Keys are short names; a value no larger than a page's record needs.
  static constexpr std::size_t k_max_key_bytes = 128;
  static constexpr std::size_t k_max_value_bytes = 256 * 1024;

  // Reads `path` at once. Nothing there: empty. Something there that is no JSON object of
  // strings: empty, and replaced by the first write (it is the program's own file, and a rest
  // history that cannot be read is none). Something there that cannot be read at all (no
  // access, not a regular file): empty, and every write fails rather than replace it.
  explicit PageStorage(std::filesystem::path path);
  PageStorage(const PageStorage&) = delete;
  PageStorage& operator=(const PageStorage&) = delete;

  std::optional<std::string> get(std::string_view key) const;
  // Both write the whole file before they answer; the error text when that failed (the value
  // is then kept in memory only, for this run).
  std::optional<std::string> set(std::string_view key, std::string value);
  std::optional<std::string> remove(std::string_view key);

 private:
  std::optional<std::string> save();

  const std::filesystem::path path_;
  mutable std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> values_;
  std::optional<std::string> unreadable_;
};

}  // namespace tabbynap::host
