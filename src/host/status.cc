/*
 * Writes the status reply as JSON text by hand: to_json joins fixed keys to the flags, and
 * json_number reduces the one number to sign, digits and decimal point position before laying them
 * out.
 */
#include "host/status.hh"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace tabbynap {

std::string json_number(double value) {
  if (!std::isfinite(value)) return "null";
  // -0.0 compares equal to 0.0, so only the sign bit tells them apart.
  if (value == 0.0) return std::signbit(value) ? "-0.0" : "0.0";

  // to_chars picks the shortest round-trip digits; only the layout is ours to choose.
  std::array<char, 32> buf{};
  auto [end, ec] =
      std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::scientific);
  (void)ec;  // 32 bytes always hold a double's shortest scientific form
  std::string_view sci(buf.data(), static_cast<std::size_t>(end - buf.data()));

  std::string out;
  if (sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  const auto e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos))
    if (c != '.') digits.push_back(c);
  // atoi accepts the exponent's leading plus, as in "+03", which from_chars would reject.
  const int exponent = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());

  // The value is 0.digits × 10^point.
  const int length = static_cast<int>(digits.size());
  const int point = exponent + 1;

  // Whole values: 1500 has digits 15 and point 4, so two zeros pad it to 1500.0.
  if (length <= point && point <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(point - length), '0');
    out += ".0";
  } else if (0 < point && point <= 16) {
    // 1234.5 has digits 12345 and point 4, so the split falls after 1234.
    out += digits.substr(0, static_cast<std::size_t>(point));
    out.push_back('.');
    out += digits.substr(static_cast<std::size_t>(point));
  } else if (-5 < point && point <= 0) {
    out += "0.";
    // 0.00015 has point -3, hence three zeros before 15.
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else {
    out.push_back(digits.front());
    if (length > 1) {
      out.push_back('.');
      out += digits.substr(1);
    }
    out.push_back('e');
    // One digit now stands before the dot, so 1.5e-7, with point -6, prints -7.
    out += std::to_string(point - 1);
  }
  return out;
}

std::string to_json(const SystemStatus& status) {
  std::string out = "{\"idleSecs\":";
  out += json_number(status.idle_secs);
  out += status.fullscreen ? ",\"fullscreen\":true" : ",\"fullscreen\":false";
  out += status.in_call ? ",\"inCall\":true" : ",\"inCall\":false";
  out += status.do_not_disturb ? ",\"doNotDisturb\":true}" : ",\"doNotDisturb\":false}";
  return out;
}

}  // namespace tabbynap
