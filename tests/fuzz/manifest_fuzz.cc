// Feeds arbitrary bytes to the update manifest reader as the server's body, and checks that a
// release it offers is newer than the running copy, with a version that reads back and an
// entry taken from the manifest as it stands.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "host/update/manifest.hh"
#include "host/update/semver.hh"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

constexpr std::string_view k_running = "1.2.3-beta.2";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tabbynap::update;
  std::string_view body(reinterpret_cast<const char*>(data), size);
  static const auto running = parse_version(k_running);
  check(running.has_value());

  // The body is read once for both kinds, as the text form reads it; reading it again per
  // kind was half of each input's time and tried nothing new.
  const nlohmann::json manifest = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  for (std::string_view kind : {"appimage", ""}) {
    auto chosen = choose_release(manifest, "linux-x86_64", kind, k_running);
    if (!chosen || !chosen->has_value()) continue;
    const Release& release = **chosen;
    auto offered = parse_version(release.version);
    check(offered.has_value());
    check(compare_versions(*offered, *running) > 0);
    check(compare_versions(*running, *offered) < 0);
    check(compare_versions(*offered, *offered) == 0);
  }

  // The version reader on the raw bytes: whatever it accepts compares equal to itself and
  // orders consistently against the running version.
  if (auto version = parse_version(body)) {
    check(compare_versions(*version, *version) == 0);
    auto forth = compare_versions(*version, *running);
    auto back = compare_versions(*running, *version);
    check((forth < 0) == (back > 0) && (forth == 0) == (back == 0));
  }
  return 0;
}
