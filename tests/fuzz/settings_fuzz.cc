// Feeds arbitrary bytes to the settings decoder and checks the promises the rest of the host
// relies on: no crash, a decoded record survives normalising and both encodings, the encodings
// are valid UTF-8 and decode back to the same record, and the parsed-value path agrees with
// the text path.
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

// A record's promises: both encodings decode back to the record (so they are valid UTF-8: the
// JSON reader refuses anything else) and agree with the JSON value form; normalising a
// normalised record changes nothing.
void check_round_trip(const tabbynap::Settings& settings) {
  using namespace tabbynap;
  Settings normal = normalise_settings(settings);
  check(normalise_settings(normal) == normal);
  std::string pretty = encode_settings_pretty(normal);
  std::string compact = encode_settings_compact(normal);
  check(decode_settings_text(pretty) == normal);
  check(decode_settings_text(compact) == normal);
  check(settings_to_json(normal).dump() == compact);
}

// The compact text of the default record with its name left out, split where the name goes:
// a raw record differs from the defaults only in its name once normalised.
struct NameSlot {
  std::string before;
  std::string after;
};

const NameSlot& default_name_slot() {
  static const NameSlot slot = [] {
    tabbynap::Settings defaults;
    std::string compact = tabbynap::settings_to_json(defaults).dump();
    std::string name = nlohmann::ordered_json(defaults.name).dump();
    std::size_t at = compact.find("\"name\":" + name);
    check(at != std::string::npos);
    at += std::string_view("\"name\":").size();
    return NameSlot{compact.substr(0, at), compact.substr(at + name.size())};
  }();
  return slot;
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

  // A name made of raw bytes (as code might set it) must still normalise for good and encode
  // to valid JSON, the same text the JSON library writes for it (which throws, and so ends the
  // run, on a name that is not valid UTF-8). Normalising leaves every other field of the
  // default record as it is, so the JSON library only writes the name; writing the whole
  // record as a JSON value for every input was most of the fuzzer's time.
  Settings raw;
  raw.name = std::string(text.substr(0, 64));
  Settings normal = normalise_settings(raw);
  check(normalise_settings(normal) == normal);
  std::string compact = encode_settings_compact(normal);
  const NameSlot& slot = default_name_slot();
  check(compact == slot.before + nlohmann::ordered_json(normal.name).dump() + slot.after);
  return 0;
}
