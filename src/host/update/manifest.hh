// The update manifest served at the endpoint, and the choice of a release from it.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "host/update/result.hh"

namespace tabbynap::update {

// The most the client reads of a manifest: a few hundred bytes in practice.
inline constexpr std::uint64_t k_manifest_limit = std::uint64_t{64} << 10;
// The most an entry may give as the size of its archive; a release is about 25 MB.
inline constexpr std::uint64_t k_archive_ceiling = std::uint64_t{256} << 20;

struct PlatformEntry {
  std::string url;
  std::string signature;  // base64 of the ".minisig" text
  std::uint64_t size = 0;  // of the archive, in bytes: what the download must come to
};

struct Release {
  std::string version;
  PlatformEntry entry;
};

// Reads the manifest body and picks the entry for this build: `platforms["<key>-<kind>"]`, then
// `platforms["<key>"]`, or, when there is no `platforms`, the top-level `url` and `signature`.
// No release (nullopt) when the version on offer is not greater than `running_version`.
// Errors: not JSON, a missing or invalid `version`, no usable entry (one without `url`,
// `signature`, or a `size` from 1 to k_archive_ceiling).
Result<std::optional<Release>> choose_release(std::string_view body, std::string_view platform_key,
                                              std::string_view package_kind,
                                              std::string_view running_version);

// The same choice from a manifest already read as JSON (a discarded value is "not JSON"), for
// a caller that tries several platform keys or kinds on one body.
Result<std::optional<Release>> choose_release(const nlohmann::json& manifest,
                                              std::string_view platform_key,
                                              std::string_view package_kind,
                                              std::string_view running_version);

}  // namespace tabbynap::update
