/*
 * Turns the JSON text of a manifest into at most one release to download. The text overload parses
 * the body and passes the JSON to the other overload, which reads the version, picks one platform
 * entry through read_entry, and only then compares versions. So a malformed entry is an error even
 * when the offered version is no newer. A valid manifest with nothing newer gives an empty
 * optional, not an error.
 */
#include "host/update/manifest.hh"

#include <nlohmann/json.hpp>

#include "host/update/semver.hh"

namespace tabbynap::update {
namespace {

using nlohmann::json;

// Each field's type is tested before its get call, because nlohmann's get throws on a mismatched
// type and no update step may throw.
Result<PlatformEntry> read_entry(const json& object) {
  if (!object.is_object()) return fail("platform entry is not an object");
  auto url = object.find("url");
  auto signature = object.find("signature");
  if (url == object.end() || !url->is_string()) return fail("platform entry has no url");
  if (signature == object.end() || !signature->is_string()) {
    return fail("platform entry has no signature");
  }
  // The download is bounded by this before a byte of it comes in.
  auto size = object.find("size");
  // Only a non-negative JSON integer passes: -1, 25.0 and "25" are all refused here.
  if (size == object.end() || !size->is_number_unsigned())
    return fail("platform entry has no size");
  const auto bytes = size->get<std::uint64_t>();
  if (bytes == 0 || bytes > k_archive_ceiling) {
    return fail("platform entry gives an archive size out of bounds: " + std::to_string(bytes));
  }
  return PlatformEntry{url->get<std::string>(), signature->get<std::string>(), bytes};
}

}  // namespace

Result<std::optional<Release>> choose_release(std::string_view body, std::string_view platform_key,
                                              std::string_view package_kind,
                                              std::string_view running_version) {
  // With exceptions off, bad JSON comes back as a discarded value, which the other overload
  // reports as an error.
  return choose_release(json::parse(body, nullptr, /*allow_exceptions=*/false), platform_key,
                        package_kind, running_version);
}

Result<std::optional<Release>> choose_release(const json& manifest, std::string_view platform_key,
                                              std::string_view package_kind,
                                              std::string_view running_version) {
  if (manifest.is_discarded() || !manifest.is_object())
    return fail("manifest is not a JSON object");

  auto version_field = manifest.find("version");
  if (version_field == manifest.end() || !version_field->is_string()) {
    return fail("manifest has no version");
  }
  std::string version_text = version_field->get<std::string>();
  auto offered = parse_version(version_text);
  if (!offered) return fail("manifest version is not a semantic version");
  auto running = parse_version(running_version);
  if (!running) return fail("running version is not a semantic version");

  // This error stands when `platforms` exists but holds neither key.
  Result<PlatformEntry> entry = fail("manifest has no entry for this platform");
  if (auto platforms = manifest.find("platforms"); platforms != manifest.end()) {
    if (!platforms->is_object()) return fail("manifest platforms is not an object");
    std::string with_kind = std::string(platform_key) + "-" + std::string(package_kind);
    // With key "a" and kind "b", "a-b" is tried before "a". The plain key is a fallback for a
    // missing entry only: a broken "a-b" entry is an error. An empty kind skips the first lookup,
    // which would otherwise look for "a-".
    if (auto it = platforms->find(with_kind); !package_kind.empty() && it != platforms->end()) {
      entry = read_entry(*it);
    } else if (auto plain = platforms->find(std::string(platform_key)); plain != platforms->end()) {
      entry = read_entry(*plain);
    }
  } else {
    entry = read_entry(manifest);
  }
  if (!entry) return fail(entry.error());

  // Equal versions give no release, and neither does an older one, so a manifest cannot cause a
  // downgrade here.
  if (compare_versions(*offered, *running) <= 0) return std::optional<Release>{};
  return std::optional<Release>{Release{std::move(version_text), std::move(entry.value())}};
}

}  // namespace tabbynap::update
