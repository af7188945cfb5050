// Semantic versions (semver.org 2.0.0): parsing and precedence, for deciding whether a release
// on offer is newer than the running copy.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tabbynap::update {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  // Dot-separated pre-release identifiers; empty for a normal release. Build metadata is
  // dropped at parse time because it never takes part in precedence.
  std::vector<std::string> pre_release;
};

// Strict parse of "MAJOR.MINOR.PATCH[-PRE][+BUILD]"; no leading "v", no leading zeros in
// numeric parts, no empty identifiers. Nullopt when the text is not a version.
std::optional<Version> parse_version(std::string_view text);

// Semver precedence: numeric parts, then a pre-release sorts below its normal release, then the
// pre-release identifiers pairwise (numeric < alphanumeric, numbers by value, text by ASCII),
// then the longer list wins.
std::strong_ordering compare_versions(const Version& a, const Version& b);

}  // namespace tabbynap::update
