#include "host/settings.hh"

#include <algorithm>
#include <array>
#include <cstddef>
#include <limits>
#include <unordered_set>
#include <utility>
#include <variant>

namespace tabbynap {

namespace {

constexpr std::uint64_t k_max_minutes = std::numeric_limits<std::uint32_t>::max();
constexpr std::size_t k_key_count = std::size(k_settings_keys);
constexpr std::string_view k_default_name = "咪咪";
constexpr std::string_view k_byte_order_mark = "\xEF\xBB\xBF";

// The record's fields in key order, so decoding and encoding walk one table.
using Member = std::variant<std::string Settings::*, std::uint32_t Settings::*, bool Settings::*>;
const std::array<Member, k_key_count> k_members = {
    &Settings::species, &Settings::name,       &Settings::interval_min, &Settings::break_min,
    &Settings::timing,  &Settings::dismiss,    &Settings::size,         &Settings::activity,
    &Settings::sound,   &Settings::auto_quiet, &Settings::strict,
};

template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
// Clang before 17 does not deduce an aggregate's template arguments on its own.
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

// One value of the record's top level, reduced to what the type rules need to know.
struct Field {
  enum class Kind { null, boolean, whole_number, bad_number, string, bad_string, nested };
  Kind kind = Kind::null;
  bool boolean = false;
  std::uint32_t number = 0;
  std::string text;
};

Field make_boolean(bool value) { return {Field::Kind::boolean, value, 0, {}}; }
Field make_number(std::uint64_t value) {
  if (value > k_max_minutes) return {Field::Kind::bad_number, false, 0, {}};
  return {Field::Kind::whole_number, false, static_cast<std::uint32_t>(value), {}};
}
Field make_string(std::string value) {
  if (!is_valid_utf8(value)) return {Field::Kind::bad_string, false, 0, {}};
  return {Field::Kind::string, false, 0, std::move(value)};
}
Field make_kind(Field::Kind kind) { return {kind, false, 0, {}}; }

// Collects top-level entries of either record form into a `Settings`, starting from the
// defaults. Each method returns false as soon as the record is known to be invalid.
class RecordBuilder {
 public:
  // Object form: the next entry has this key.
  bool begin_key(const std::string& key) {
    current_ = k_key_count;
    for (std::size_t i = 0; i < k_key_count; ++i) {
      if (k_settings_keys[i] == key) current_ = i;
    }
    // Known keys, nearly every key a record has, are marked without keeping a copy.
    if (current_ < k_key_count) {
      if (seen_known_[current_]) return false;
      seen_known_[current_] = true;
      return true;
    }
    return seen_other_keys_.insert(key).second;
  }

  // Array form: the next entry is the next position.
  bool begin_element() {
    if (next_position_ == k_key_count) return false;
    current_ = next_position_++;
    return true;
  }

  // Whether the current entry's value matters; values of unknown keys are never looked at.
  bool wants_value() const { return current_ < k_key_count; }

  bool take_value(Field field) {
    if (!wants_value()) return true;
    return std::visit(Overloaded{
                          [&](std::string Settings::*member) {
                            if (field.kind != Field::Kind::string) return false;
                            result_.*member = std::move(field.text);
                            return true;
                          },
                          [&](std::uint32_t Settings::*member) {
                            if (field.kind != Field::Kind::whole_number) return false;
                            result_.*member = field.number;
                            return true;
                          },
                          [&](bool Settings::*member) {
                            if (field.kind != Field::Kind::boolean) return false;
                            result_.*member = field.boolean;
                            return true;
                          },
                      },
                      k_members[current_]);
  }

  Settings take_result() { return std::move(result_); }

 private:
  Settings result_;
  std::array<bool, k_key_count> seen_known_{};
  std::unordered_set<std::string> seen_other_keys_;
  std::size_t current_ = k_key_count;
  std::size_t next_position_ = 0;
};

// Streams the text through the JSON reader without building values we would throw away,
// and sees each number as the reader classed it: only an unsigned integer token has neither
// sign, fraction nor exponent.
class SaxDecoder {
 public:
  using Json = nlohmann::ordered_json;

  bool null() { return scalar(make_kind(Field::Kind::null)); }
  bool boolean(bool value) { return scalar(make_boolean(value)); }
  // The reader only produces a signed integer for a token with a minus sign, "-0" included.
  bool number_integer(Json::number_integer_t /*value*/) {
    return scalar(make_kind(Field::Kind::bad_number));
  }
  bool number_unsigned(Json::number_unsigned_t value) { return scalar(make_number(value)); }
  bool number_float(Json::number_float_t /*value*/, const Json::string_t& /*token*/) {
    return scalar(make_kind(Field::Kind::bad_number));
  }
  bool string(Json::string_t& value) {
    if (depth_ != 1 || !wants_next_value()) return scalar(make_kind(Field::Kind::string));
    return scalar(make_string(std::move(value)));
  }
  bool binary(Json::binary_t& /*value*/) { return false; }
  bool start_object(std::size_t /*elements*/) { return open(Form::object); }
  bool key(Json::string_t& key) { return depth_ != 1 || builder_.begin_key(key); }
  bool end_object() { return close(); }
  bool start_array(std::size_t /*elements*/) { return open(Form::array); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t /*position*/, const std::string& /*last_token*/,
                   const Json::exception& /*error*/) {
    return false;
  }

  Settings take_result() { return builder_.take_result(); }

 private:
  enum class Form { object, array };

  // In the array form a value's position is only taken when it arrives.
  bool wants_next_value() const { return form_ == Form::array || builder_.wants_value(); }

  bool open(Form form) {
    if (depth_ == 0) {
      form_ = form;
    } else if (depth_ == 1 && !entry(make_kind(Field::Kind::nested))) {
      return false;
    }
    ++depth_;
    return true;
  }

  bool close() {
    --depth_;
    return true;
  }

  bool scalar(Field field) {
    if (depth_ == 0) return false;  // a bare string, number, boolean or null is no record
    if (depth_ > 1) return true;    // inside a value that the record does not look at
    return entry(std::move(field));
  }

  bool entry(Field field) {
    if (form_ == Form::array && !builder_.begin_element()) return false;
    return builder_.take_value(std::move(field));
  }

  RecordBuilder builder_;
  Form form_ = Form::object;
  std::size_t depth_ = 0;
};

template <class Json>
Field classify(const Json& value) {
  using Type = typename Json::value_t;
  switch (value.type()) {
    case Type::null:
      return make_kind(Field::Kind::null);
    case Type::boolean:
      return make_boolean(value.template get<bool>());
    case Type::number_unsigned:
      return make_number(value.template get<std::uint64_t>());
    case Type::number_integer: {
      auto number = value.template get<std::int64_t>();
      if (number < 0) return make_kind(Field::Kind::bad_number);
      return make_number(static_cast<std::uint64_t>(number));
    }
    case Type::number_float:
      return make_kind(Field::Kind::bad_number);
    case Type::string:
      return make_string(value.template get<std::string>());
    default:
      return make_kind(Field::Kind::nested);
  }
}

template <class Json>
std::optional<Settings> decode_value(const Json& value) {
  RecordBuilder builder;
  if (value.is_object()) {
    for (const auto& [key, item] : value.items()) {
      if (!builder.begin_key(key)) return std::nullopt;
      if (builder.wants_value() && !builder.take_value(classify(item))) return std::nullopt;
    }
  } else if (value.is_array()) {
    for (const auto& item : value) {
      if (!builder.begin_element() || !builder.take_value(classify(item))) return std::nullopt;
    }
  } else {
    return std::nullopt;
  }
  return builder.take_result();
}

// --- UTF-8 ------------------------------------------------------------------------------

constexpr char32_t k_replacement = U'\uFFFD';

// Reads one code point at `pos` and moves past it. On a malformed sequence it moves past one
// byte and returns nothing.
std::optional<char32_t> next_code_point(std::string_view bytes, std::size_t& pos) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  unsigned char lead = byte(pos);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  std::size_t length = 0;
  char32_t code = 0;
  char32_t min = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1Fu;
    min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0Fu;
    min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07u;
    min = 0x10000;
  } else {
    ++pos;
    return std::nullopt;
  }
  if (bytes.size() - pos < length) {
    ++pos;
    return std::nullopt;
  }
  for (std::size_t i = 1; i < length; ++i) {
    unsigned char next = byte(pos + i);
    if ((next & 0xC0u) != 0x80u) {
      ++pos;
      return std::nullopt;
    }
    code = (code << 6) | (next & 0x3Fu);
  }
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
    ++pos;
    return std::nullopt;
  }
  pos += length;
  return code;
}

void append_utf8(std::string& out, char32_t code) {
  auto put = [&](char32_t bits) { out.push_back(static_cast<char>(bits)); };
  if (code < 0x80) {
    put(code);
  } else if (code < 0x800) {
    put(0xC0 | (code >> 6));
    put(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    put(0xE0 | (code >> 12));
    put(0x80 | ((code >> 6) & 0x3F));
    put(0x80 | (code & 0x3F));
  } else {
    put(0xF0 | (code >> 18));
    put(0x80 | ((code >> 12) & 0x3F));
    put(0x80 | ((code >> 6) & 0x3F));
    put(0x80 | (code & 0x3F));
  }
}

std::u32string code_points(std::string_view bytes) {
  std::u32string out;
  std::size_t pos = 0;
  while (pos < bytes.size()) out.push_back(next_code_point(bytes, pos).value_or(k_replacement));
  return out;
}

// The Unicode White_Space property, complete.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string normalise_name(std::string_view name) {
  constexpr std::size_t k_max_code_points = 8;
  std::u32string text = code_points(name);
  std::size_t first = 0;
  std::size_t last = text.size();
  while (first < last && is_white_space(text[first])) ++first;
  while (last > first && is_white_space(text[last - 1])) --last;
  if (first == last) return std::string(k_default_name);
  // The cut can end on white space from inside the name; trimming again keeps a second
  // pass from changing the name. The first kept character is never white space, so the
  // name cannot become empty here.
  last = std::min(last, first + k_max_code_points);
  while (last > first && is_white_space(text[last - 1])) --last;
  std::string out;
  for (std::size_t i = first; i < last; ++i) append_utf8(out, text[i]);
  return out;
}

std::string choose(std::string value, std::initializer_list<std::string_view> allowed) {
  for (std::string_view choice : allowed) {
    if (value == choice) return value;
  }
  return std::string(*allowed.begin());
}

std::uint32_t clamp_minutes(std::uint32_t value, std::uint32_t max) {
  return value == 0 ? 1 : std::min(value, max);
}

// --- encoding ---------------------------------------------------------------------------

// Printable ASCII other than '"' and '\\': nearly every byte of a record, written as it is.
bool is_plain_ascii(char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; }

void write_string(std::string& out, std::string_view text) {
  static constexpr char k_hex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t plain_end = pos;
    while (plain_end < text.size() && is_plain_ascii(text[plain_end])) ++plain_end;
    out.append(text.substr(pos, plain_end - pos));
    pos = plain_end;
    if (pos == text.size()) break;
    char32_t code = next_code_point(text, pos).value_or(k_replacement);
    switch (code) {
      case U'"':
        out += "\\\"";
        break;
      case U'\\':
        out += "\\\\";
        break;
      case U'\b':
        out += "\\b";
        break;
      case U'\f':
        out += "\\f";
        break;
      case U'\n':
        out += "\\n";
        break;
      case U'\r':
        out += "\\r";
        break;
      case U'\t':
        out += "\\t";
        break;
      default:
        if (code < 0x20) {
          out += "\\u00";
          out.push_back(k_hex[code >> 4]);
          out.push_back(k_hex[code & 0xF]);
        } else {
          append_utf8(out, code);
        }
    }
  }
  out.push_back('"');
}

std::string encode(const Settings& settings, bool pretty) {
  // Room for a default record in either form, so the text is not regrown key by key.
  constexpr std::size_t k_typical_size = 320;
  std::string out;
  out.reserve(k_typical_size);
  out.push_back('{');
  for (std::size_t i = 0; i < k_key_count; ++i) {
    if (i > 0) out.push_back(',');
    if (pretty) out += "\n  ";
    write_string(out, k_settings_keys[i]);
    out += pretty ? ": " : ":";
    std::visit(
        Overloaded{
            [&](std::string Settings::*member) { write_string(out, settings.*member); },
            [&](std::uint32_t Settings::*member) { out += std::to_string(settings.*member); },
            [&](bool Settings::*member) { out += settings.*member ? "true" : "false"; },
        },
        k_members[i]);
  }
  out += pretty ? "\n}" : "}";
  return out;
}

// Copy of `text` with each malformed byte replaced, so the JSON writer never meets one.
std::string valid_utf8_copy(std::string_view text) {
  if (is_valid_utf8(text)) return std::string(text);
  std::string out;
  for (char32_t code : code_points(text)) append_utf8(out, code);
  return out;
}

}  // namespace

std::optional<Settings> decode_settings_text(std::string_view text) {
  // The reader would silently skip a byte-order mark; the file's rules allow only the four
  // white-space characters before the record.
  if (text.starts_with(k_byte_order_mark)) return std::nullopt;
  // The reader also takes a NUL byte for the end of the input and would accept "{}\0junk".
  // A NUL can never stand in JSON text (inside a string it must be escaped).
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  SaxDecoder decoder;
  try {
    if (!nlohmann::ordered_json::sax_parse(text.begin(), text.end(), &decoder)) {
      return std::nullopt;
    }
  } catch (const nlohmann::ordered_json::exception&) {
    return std::nullopt;
  }
  return decoder.take_result();
}

std::optional<Settings> decode_settings(const nlohmann::ordered_json& value) {
  return decode_value(value);
}

std::optional<Settings> decode_settings(const nlohmann::json& value) { return decode_value(value); }

Settings normalise_settings(Settings settings) {
  settings.name = normalise_name(settings.name);
  settings.species = choose(std::move(settings.species), {"cat", "dog"});
  settings.timing = choose(std::move(settings.timing), {"active", "wall"});
  settings.dismiss = choose(std::move(settings.dismiss), {"feed", "key", "away", "any"});
  settings.size = choose(std::move(settings.size), {"m", "s", "l"});
  settings.activity = choose(std::move(settings.activity), {"normal", "calm", "lively"});
  settings.sound = choose(std::move(settings.sound), {"remind", "off", "on"});
  settings.interval_min = clamp_minutes(settings.interval_min, 240);
  settings.break_min = clamp_minutes(settings.break_min, 30);
  return settings;
}

std::string encode_settings_pretty(const Settings& settings) { return encode(settings, true); }

std::string encode_settings_compact(const Settings& settings) { return encode(settings, false); }

nlohmann::ordered_json settings_to_json(const Settings& settings) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (std::size_t i = 0; i < k_key_count; ++i) {
    std::string key(k_settings_keys[i]);
    std::visit(
        Overloaded{
            [&](std::string Settings::*member) { out[key] = valid_utf8_copy(settings.*member); },
            [&](std::uint32_t Settings::*member) { out[key] = settings.*member; },
            [&](bool Settings::*member) { out[key] = settings.*member; },
        },
        k_members[i]);
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    if (!next_code_point(bytes, pos)) return false;
  }
  return true;
}

}  // namespace tabbynap
