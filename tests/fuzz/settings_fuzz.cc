// Feeds arbitrary bytes to the settings decoder and checks the promises the rest of the host
// relies on: no crash, a decoded record survives normalising and both encodings, the encodings
// are valid UTF-8 and decode back to the same record, and the parsed-value path agrees with
// the text path.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "host/settings.hh"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// A record's promises: both encodings are valid UTF-8, decode back to the record and agree
// with the JSON value form; normalising settles after a second pass (cutting a name to eight
// code points can leave white space at its end, which the next pass trims).
void check_round_trip(const tabbynap::Settings& settings) {
  using namespace tabbynap;
  Settings normal = normalise_settings(settings);
  std::string pretty = encode_settings_pretty(normal);
  std::string compact = encode_settings_compact(normal);
  check(is_valid_utf8(pretty) && is_valid_utf8(compact));
  check(decode_settings_text(pretty) == normal);
  check(decode_settings_text(compact) == normal);
  check(settings_to_json(normal).dump() == compact);
  Settings settled = normalise_settings(normal);
  check(normalise_settings(settled) == settled);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tabbynap;
  std::string_view text(reinterpret_cast<const char*>(data), size);

  std::optional<Settings> decoded = decode_settings_text(text);

  // Every text the decoder accepts is JSON that a plain parse reads to the same record.
  auto value = nlohmann::ordered_json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (decoded) {
    check(!value.is_discarded());
    check(decode_settings(value) == decoded);
    check_round_trip(*decoded);
  } else if (!value.is_discarded()) {
    (void)decode_settings(value);
  }

  // Records built from raw bytes (as code might) must still encode to valid JSON, the same
  // text the JSON library writes for them. Decoding that text back is left to the decoded
  // records above: doing it for every input was most of the fuzzer's time.
  Settings raw;
  raw.name = std::string(text.substr(0, 64));
  raw.species = std::string(text.substr(std::min<std::size_t>(size, 64), 16));
  Settings normal = normalise_settings(raw);
  std::string compact = encode_settings_compact(normal);
  check(is_valid_utf8(compact));
  check(settings_to_json(normal).dump() == compact);
  return 0;
}
