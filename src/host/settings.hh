// The user's settings record: its defaults, its JSON forms and the repair rules that every
// record passes before the host takes it in. Pure functions: no files, no locks (see
// settings_store.hh for those), so the decoder can be fuzzed on its own.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tabbynap {

// Default member values are the default record. Field order is the key order of every JSON
// form; the JSON keys are in `k_settings_keys`.
struct Settings {
  std::string species = "cat";
  std::string name = "咪咪";
  std::uint32_t interval_min = 30;
  std::uint32_t break_min = 3;
  std::string timing = "active";
  std::string dismiss = "feed";
  std::string size = "m";
  std::string activity = "normal";
  std::string sound = "remind";
  bool auto_quiet = true;
  bool strict = false;

  bool operator==(const Settings&) const = default;
};

inline constexpr std::string_view k_settings_keys[] = {
    "species", "name",     "intervalMin", "breakMin",  "timing", "dismiss",
    "size",    "activity", "sound",       "autoQuiet", "strict",
};

// Decoding rules, shared by the settings file and the argument of `save_settings`:
//  - The record is a JSON object. Keys match exactly; a key outside the eleven is skipped
//    whatever its value. A missing key takes its default.
//  - A top-level key given twice, null for a known key, or a known key with a value of the
//    wrong JSON type makes the record invalid. The minute keys take only whole numbers
//    0..4294967295 written without sign, fraction or exponent ("30.0", "3e1" and "-0" are
//    refused as well as "30.5" and "-1").
//  - A JSON array is accepted too, holding the values in key order: a missing trailing value
//    takes its default, a twelfth value makes the record invalid, and each value obeys the
//    rules of its key. Nothing here writes this form; it is read because it spells the same
//    record without ambiguity, and every value still passes its key's rules.
//  - Strings must be valid UTF-8.
// The result is not normalised.

// Decodes JSON text. Only space, tab, line feed and carriage return may precede or follow the
// record; a byte-order mark, comments or anything after the closing bracket make it invalid.
std::optional<Settings> decode_settings_text(std::string_view text);

// Decodes a value that the caller has already parsed. The parser has already merged duplicate
// keys and forgotten how numbers were written, so this path sees only types: floating-point
// numbers are refused whatever their value, integers of either signedness are accepted from
// 0 to 4294967295.
// (The text path has its own name: with two JSON overloads here, passing text to this name is
// a compile error instead of a silent conversion to a JSON string.)
std::optional<Settings> decode_settings(const nlohmann::ordered_json& value);
std::optional<Settings> decode_settings(const nlohmann::json& value);

// Repairs each field on its own: `name` trimmed of Unicode White_Space at both ends, cut to
// 8 code points, "咪咪" when empty; unknown choice strings become their default; minutes
// clamped to 1..240 and 1..30. Invalid UTF-8 in `name` (only possible for records built in
// code) becomes U+FFFD, so the result always encodes to valid UTF-8.
Settings normalise_settings(Settings settings);

// The file form: 13 lines, two-space indent, ": " after each key, no line feed after the
// closing brace. Strings keep their UTF-8 as is; only '"', '\' and control characters below
// U+0020 are escaped (\b \f \n \r \t, else \u00XX in lower-case hex).
std::string encode_settings_pretty(const Settings& settings);

// The reply and event form: the same tokens with no white space between them.
std::string encode_settings_compact(const Settings& settings);

// The same record as a JSON value, keys in order, for callers that compose a larger reply.
nlohmann::ordered_json settings_to_json(const Settings& settings);

// Whether `bytes` is well-formed UTF-8 (no overlong forms, surrogates or code points above
// U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

}  // namespace tabbynap
