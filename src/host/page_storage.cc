/*
 * Loads a JSON object of strings into a map once, then serves reads from memory; a change updates
 * the map and rewrites the file under one lock, so writes land in the order of the changes.
 */
#include "host/page_storage.hh"

#include <nlohmann/json.hpp>

#include <utility>

#include "host/settings_store.hh"

namespace tabbynap::host {

PageStorage::PageStorage(std::filesystem::path path) : path_(std::move(path)) {
  SmallFile file = read_small_file(path_);
  if (file.error) {
    unreadable_ = file.error;
    return;
  }
  if (!file.text) return;
  // Malformed text gives a discarded value instead of throwing, and the object check below rejects
  // it too.
  const auto parsed = nlohmann::json::parse(*file.text, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object()) return;
  for (const auto& [key, value] : parsed.items()) {
    // Other values are skipped, so {"a":"x","b":3} loads only a, and the next save drops b.
    if (value.is_string()) values_.emplace(key, value.get<std::string>());
  }
}

std::optional<std::string> PageStorage::get(std::string_view key) const {
  std::lock_guard lock(mutex_);
  auto found = values_.find(key);
  if (found == values_.end()) return std::nullopt;
  return found->second;
}

std::optional<std::string> PageStorage::set(std::string_view key, std::string value) {
  std::lock_guard lock(mutex_);
  values_.insert_or_assign(std::string(key), std::move(value));
  return save();
}

std::optional<std::string> PageStorage::remove(std::string_view key) {
  std::lock_guard lock(mutex_);
  auto found = values_.find(key);
  // An absent key counts as success without a write, even when the file was unreadable.
  if (found == values_.end()) return std::nullopt;
  values_.erase(found);
  return save();
}

// Callers hold mutex_, which is not recursive, so this must not lock it.
std::optional<std::string> PageStorage::save() {
  if (unreadable_) return unreadable_;
  nlohmann::ordered_json record = nlohmann::ordered_json::object();
  for (const auto& [key, value] : values_) record[key] = value;
  return save_text_file(path_, record.dump(2) + "\n");
}

}  // namespace tabbynap::host
