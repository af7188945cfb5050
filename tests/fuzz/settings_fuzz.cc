// Feeds arbitrary bytes to the settings decoder and checks the promises the rest of the host
// relies on: no crash, a decoded record survives normalising and both encodings, the encodings
// are valid UTF-8 and decode back to the same record, and the parsed-value path agrees with
// the text path.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "host/settings.hh"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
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
  } else if (!value.is_discarded()) {
    (void)decode_settings(value);
  }

  // Records built from raw bytes (as code might) must still encode to valid JSON.
  Settings raw;
  raw.name = std::string(text.substr(0, 64));
  raw.species = std::string(text.substr(std::min<std::size_t>(size, 64), 16));
  for (const Settings& settings : {decoded.value_or(Settings{}), raw}) {
    Settings normal = normalise_settings(settings);
    std::string pretty = encode_settings_pretty(normal);
    std::string compact = encode_settings_compact(normal);
    check(is_valid_utf8(pretty) && is_valid_utf8(compact));
    check(decode_settings_text(pretty) == normal);
    check(decode_settings_text(compact) == normal);
    check(settings_to_json(normal).dump() == compact);
    check(normalise_settings(normalise_settings(normal)) == normalise_settings(normal));
  }
  return 0;
}
