/*
 * Parses semantic version strings and orders them. parse_version cuts the text into build
 * metadata, pre-release and three numbers, validating each piece and returning nullopt on the
 * first bad one. Build metadata is checked and then dropped, so 1.0.0+a and 1.0.0+b compare equal.
 * compare_versions takes parsed versions and relies on the parser having refused leading zeros.
 */
#include "host/update/semver.hh"

#include <algorithm>
#include <charconv>

namespace tabbynap::update {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view s) { return std::all_of(s.begin(), s.end(), is_digit); }

// A numeric part: digits only, no leading zero unless it is "0", fits in 64 bits.
std::optional<std::uint64_t> parse_number(std::string_view s) {
  if (s.empty() || !all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  // from_chars reports overflow through `ec`, so 18446744073709551616 is refused instead of
  // wrapping.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// Keeps empty parts, and returns one empty part for empty input: "1..2" gives "1", "" and "2".
// Callers rely on this to refuse stray dots. The views point into `s`.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t at = s.find(sep, start);
    parts.push_back(
        s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

bool valid_identifiers(std::string_view s, bool numeric_strict) {
  for (std::string_view id : split(s, '.')) {
    if (id.empty() || !std::all_of(id.begin(), id.end(), is_identifier_char)) return false;
    // Pre-release numbers may not carry leading zeros; build metadata may.
    if (numeric_strict && all_digits(id) && id.size() > 1 && id[0] == '0') return false;
  }
  return true;
}

std::strong_ordering compare_identifiers(const std::string& a, const std::string& b) {
  bool a_num = all_digits(a);
  bool b_num = all_digits(b);
  // Comparing by length avoids converting to an integer, so pre-release numbers of any size work:
  // "9" is less than "10" because it is shorter.
  if (a_num && b_num) {
    // No leading zeros, so the longer one is larger; equal lengths compare as text.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  // A numeric identifier sorts below one with letters, so 1.0.0-1 comes before 1.0.0-alpha.
  if (a_num != b_num) return a_num ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
  std::string_view core = text;
  std::string_view pre;
  // The "+" part must go first, because build metadata may hold a "-": in 1.0.0+a-b that dash does
  // not start a pre-release.
  if (std::size_t plus = core.find('+'); plus != std::string_view::npos) {
    std::string_view build = core.substr(plus + 1);
    if (!valid_identifiers(build, false)) return std::nullopt;
    core = core.substr(0, plus);
  }
  // Only the first dash separates, so 1.0.0-a-b has the single identifier "a-b".
  if (std::size_t dash = core.find('-'); dash != std::string_view::npos) {
    pre = core.substr(dash + 1);
    if (!valid_identifiers(pre, true)) return std::nullopt;
    core = core.substr(0, dash);
  }
  auto numbers = split(core, '.');
  if (numbers.size() != 3) return std::nullopt;
  auto major = parse_number(numbers[0]);
  auto minor = parse_number(numbers[1]);
  auto patch = parse_number(numbers[2]);
  if (!major || !minor || !patch) return std::nullopt;

  Version v{*major, *minor, *patch, {}};
  // Splitting an empty `pre` would add one empty identifier and make a final release rank as a
  // pre-release.
  if (!pre.empty()) {
    for (std::string_view id : split(pre, '.')) v.pre_release.emplace_back(id);
  }
  return v;
}

std::strong_ordering compare_versions(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A final release outranks its own pre-releases: 1.0.0 is greater than 1.0.0-rc.1.
  if (a.pre_release.empty() != b.pre_release.empty()) {
    return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  std::size_t n = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (auto c = compare_identifiers(a.pre_release[i], b.pre_release[i]); c != 0) return c;
  }
  // When the shared identifiers are equal the longer list wins, so 1.0.0-rc is less than
  // 1.0.0-rc.1.
  return a.pre_release.size() <=> b.pre_release.size();
}

}  // namespace tabbynap::update
