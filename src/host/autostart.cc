/*
 * Turns start at login on and off by writing, reading and removing one desktop file in the user's
 * autostart folder. The free functions find that file from the environment; enabling also resolves
 * the running executable, and a Launcher holds the two paths. Enabling checks the program path,
 * builds the entry text with its quoting and puts it in place by a rename. Asking whether it is on
 * parses the file again, so a switch made by another program counts. The disk holds the only
 * state. The property-list function just returns text and takes no part in this path.
 */
#include "host/autostart.hh"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <system_error>

#include "host/identity.hh"

namespace tabbynap::host::autostart {

namespace fs = std::filesystem;

namespace {

// Characters that make the Exec key's parser treat an argument specially.
constexpr std::string_view k_reserved = " \t\n\"'\\><~|&;$*?#()`";

// The key file's escapes for string values (applied after the Exec quoting).
std::string key_file_escape(std::string_view text) {
  // Escaping the backslash along with the control characters keeps the text reversible: a real
  // newline becomes \n, while a backslash followed by the letter n becomes \\n. It also keeps a
  // value on one line, so a newline in a path cannot start a new key.
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// Quotation marks pass through unchanged, so the result fits between tags but not inside an
// attribute value.
std::string xml_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// Decodes each sequence instead of only checking its byte pattern, because overlong forms,
// surrogates and values past U+10FFFF have well-formed bytes yet are not valid UTF-8. Empty text
// is valid.
bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    std::uint32_t code = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if ((lead & 0xe0) == 0xc0) {
      extra = 1;
      code = lead & 0x1fu;
    } else if ((lead & 0xf0) == 0xe0) {
      extra = 2;
      code = lead & 0x0fu;
    } else if ((lead & 0xf8) == 0xf0) {
      extra = 3;
      code = lead & 0x07u;
    } else {
      return false;
    }
    // The last continuation byte would lie past the end, so the sequence is cut short. This check
    // keeps the loop below within the text.
    if (i + extra >= text.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xc0) != 0x80) return false;
      code = (code << 6) | (next & 0x3fu);
    }
    // Smallest code point that needs this many continuation bytes; index 0 is unused, since ASCII
    // was handled above. For example C0 80 decodes to 0, which is below 0x80, so it is refused as
    // overlong.
    constexpr std::uint32_t k_min[] = {0, 0x80, 0x800, 0x10000};
    if (code < k_min[extra] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return false;
    i += extra + 1;
  }
  return true;
}

// An empty or relative value gets the same error as a missing one, so a caller can fall back
// without telling them apart.
shell::Result<fs::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return shell::fail(std::string(name) + " is not set");
  return fs::path(value);
}

}  // namespace

std::string exec_argument(std::string_view argument) {
  // The percent sign is not in the reserved set, so it is doubled without forcing quotes:
  // /opt/50%/x gives /opt/50%%/x. An empty argument is quoted, since it would otherwise vanish
  // from the command line.
  const bool quote = argument.empty() || argument.find_first_of(k_reserved) != std::string_view::npos;
  std::string exec;
  if (quote) exec.push_back('"');
  for (char c : argument) {
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) exec.push_back('\\');
    exec.push_back(c);
    if (c == '%') exec.push_back('%');
  }
  if (quote) exec.push_back('"');
  // This has to come last, because a reader undoes the key file's escapes before it splits the
  // command. For a$b the loop gives "a\$b" with its quotes, and this step doubles the backslash,
  // giving "a\\$b" in the file.
  return key_file_escape(exec);
}

std::string desktop_entry(const fs::path& program) {
  std::string out = "[Desktop Entry]\n";
  out += "Type=Application\n";
  out += "Name=" + key_file_escape(identity::k_product_name) + "\n";
  out += "Comment=" + key_file_escape(identity::k_description) + "\n";
  out += "Exec=" + exec_argument(program.native()) + "\n";
  out += "Icon=" + std::string(identity::k_identifier) + "\n";
  out += "Terminal=false\n";
  // entry_enabled looks at this key, so a freshly written entry reads back as on.
  out += "X-GNOME-Autostart-enabled=true\n";
  return out;
}

std::string launch_agent_plist(std::string_view label,
                               std::span<const std::string_view> bundle_identifiers,
                               const fs::path& program) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n"
      "<dict>\n";
  out += "\t<key>Label</key>\n\t<string>" + xml_escape(label) + "</string>\n";
  out += "\t<key>AssociatedBundleIdentifiers</key>\n";
  if (bundle_identifiers.empty()) {
    out += "\t<array/>\n";
  } else {
    out += "\t<array>\n";
    for (auto id : bundle_identifiers) out += "\t\t<string>" + xml_escape(id) + "</string>\n";
    out += "\t</array>\n";
  }
  // Each array element is one argument, so a path with spaces needs XML escaping but none of the
  // quoting that exec_argument does.
  out += "\t<key>ProgramArguments</key>\n\t<array>\n";
  out += "\t\t<string>" + xml_escape(program.native()) + "</string>\n";
  out += "\t</array>\n";
  out += "\t<key>RunAtLoad</key>\n\t<true/>\n";
  out += "</dict>\n</plist>\n";
  return out;
}

shell::Result<fs::path> entry_path() {
  auto base = absolute_env("XDG_CONFIG_HOME");
  // HOME is consulted only when the first variable gives no absolute path, so a missing HOME does
  // no harm while XDG_CONFIG_HOME is usable.
  if (!base) {
    auto home = absolute_env("HOME");
    if (!home) return shell::fail("no home folder: HOME is not set to an absolute path");
    base = home.value() / ".config";
  }
  return base.value() / "autostart" / (std::string(identity::k_product_name) + ".desktop");
}

fs::path installed_command(const fs::path& program) {
  // Two levels up from the file: /usr/lib/tabbynap/bin/tabbynap gives /usr/lib/tabbynap. Two more
  // levels up give the prefix /usr, and so the command /usr/bin/tabbynap.
  const fs::path bundle = program.parent_path().parent_path();
  if (program.filename() != "tabbynap" || program.parent_path().filename() != "bin" ||
      bundle.filename() != "tabbynap" || bundle.parent_path().filename() != "lib") {
    return program;
  }
  const fs::path command = bundle.parent_path().parent_path() / "bin" / "tabbynap";
  std::error_code error;
  // The command is used only if it resolves to this very program. When it is missing, or leads to
  // another copy, the entry names the program's own path. The comparison relies on the caller
  // passing a canonical path.
  const fs::path target = fs::canonical(command, error);
  return !error && target == program ? command : program;
}

shell::Result<fs::path> this_program() {
  std::error_code error;
  // Resolving the link fails once the running file has been deleted, as the kernel then marks the
  // link's target as deleted. Enabling then reports an error instead of writing a path that leads
  // nowhere.
  fs::path program = fs::canonical("/proc/self/exe", error);
  if (error) return shell::fail("cannot find the running program: " + error.message());
  return installed_command(program);
}

shell::Result<Launcher> Launcher::for_this_user() {
  auto entry = entry_path();
  if (!entry) return shell::fail(entry.error());
  auto program = this_program();
  if (!program) return shell::fail(program.error());
  return Launcher(entry.value(), program.value());
}

namespace {

// GLib's g_ascii_isspace.
bool ascii_space(char c) {
  // A fixed list, so the result does not change with the locale as std::isspace can.
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// An entry as GLib's GKeyFile reads it, as far as start at login needs: the first group's name
// and the value of each key in each group. A key given twice keeps its last value, a group
// named twice is one group. Empty when GLib refuses the file.
struct KeyFile {
  std::string start_group;
  // The transparent comparison lets entry_enabled look up names without building a std::string for
  // each.
  std::map<std::string, std::map<std::string, std::string, std::less<>>, std::less<>> groups;
};

// g_key_file_is_group_name: not empty, no brackets, no control characters.
bool group_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '[' || c == ']' || u < 0x20 || u == 0x7f) return false;
  }
  return true;
}

// g_key_file_is_key_name: not empty, no brackets but an optional [locale] suffix, no space at
// either end.
bool key_name(std::string_view key) {
  // For Name[de] the bracket is at 4, the name is Name, and the scan below must stop at a closing
  // bracket that is the key's last character. A key with anything after that bracket is refused.
  const std::size_t end = key.find_first_of("[]");
  const std::string_view name = key.substr(0, end);
  if (name.empty() || name.front() == ' ' || name.back() == ' ') return false;
  if (end == std::string_view::npos) return true;
  if (key[end] != '[') return false;
  std::size_t i = end + 1;
  while (i < key.size() && (std::isalnum(static_cast<unsigned char>(key[i])) != 0 || key[i] == '-' ||
                            key[i] == '_' || key[i] == '.' || key[i] == '@' ||
                            static_cast<unsigned char>(key[i]) >= 0x80))
    ++i;
  return i + 1 == key.size() && key[i] == ']';
}

std::optional<KeyFile> read_key_file(std::string_view text) {
  KeyFile file;
  // Stays at end() until the first group header, which is how a key before any group is noticed.
  // Adding groups to the map does not invalidate it.
  decltype(file.groups)::iterator current = file.groups.end();
  while (!text.empty()) {
    const auto newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    // Values are trimmed only at the front, so without this a file with CRLF line ends would keep
    // the carriage return in its values, and its Encoding line would fail the length check below.
    if (line.ends_with('\r')) line.remove_suffix(1);
    while (!line.empty() && ascii_space(line.front())) line.remove_prefix(1);
    if (line.empty() || line.front() == '#') continue;

    if (line.front() == '[') {
      // A line that starts with a bracket but is no full header falls through and is refused
      // below: either it has no equals sign, or its key starts with a bracket and key_name rejects
      // it.
      const auto close = line.find(']');
      if (close != std::string_view::npos &&
          line.find_first_not_of(" \t", close + 1) == std::string_view::npos) {
        const std::string_view name = line.substr(1, close - 1);
        if (!group_name(name)) return std::nullopt;
        if (file.groups.empty()) file.start_group = std::string(name);
        current = file.groups.try_emplace(std::string(name)).first;
        continue;
      }
    }
    // Only the first equals sign splits the line, so later ones stay in the value: Exec=env A=b
    // keeps env A=b.
    const auto equals = line.find('=');
    if (equals == std::string_view::npos || equals == 0) return std::nullopt;
    if (current == file.groups.end()) return std::nullopt;  // a key before any group
    std::string_view key = line.substr(0, equals);
    while (!key.empty() && ascii_space(key.back())) key.remove_suffix(1);
    if (!key_name(key)) return std::nullopt;
    std::string_view value = line.substr(equals + 1);
    while (!value.empty() && ascii_space(value.front())) value.remove_prefix(1);
    // Only the first group's Encoding counts. Case does not matter, so utf-8 passes, but a
    // trailing blank makes the length differ and refuses the whole file.
    if (key == "Encoding" && current->first == file.start_group) {
      const std::string_view utf8 = "UTF-8";
      const bool same = value.size() == utf8.size() &&
                        std::equal(value.begin(), value.end(), utf8.begin(), [](char a, char b) {
                          return std::toupper(static_cast<unsigned char>(a)) == b;
                        });
      if (!same) return std::nullopt;
    }
    current->second.insert_or_assign(std::string(key), std::string(value));
  }
  return file;
}

// g_key_file_get_boolean: "true" or "1" (trailing blanks aside) is true; anything else reads
// as false, "false" and "0" as such and any other text as an error that gives false.
bool key_file_true(std::string_view value) {
  while (!value.empty() && ascii_space(value.back())) value.remove_suffix(1);
  return value == "true" || value == "1";
}

}  // namespace

bool entry_enabled(std::string_view text) {
  // Read as session managers read it, with GLib: GDesktopAppInfo takes only a file whose first
  // group is [Desktop Entry]; Hidden true hides it; gnome-session starts it only when
  // X-GNOME-Autostart-enabled, if given, reads as true.
  const auto file = read_key_file(text);
  // Empty text has no first group, so it reads as off. Past this check the lookup below must
  // succeed, since the first group's name is also a key in the map.
  if (!file || file->start_group != "Desktop Entry") return false;
  const auto& entry = file->groups.find("Desktop Entry")->second;
  // Unclear values pull opposite ways: Hidden=yes does not read as true and leaves the entry on,
  // while X-GNOME-Autostart-enabled=yes does not read as true either and turns it off.
  if (auto hidden = entry.find("Hidden"); hidden != entry.end() && key_file_true(hidden->second))
    return false;
  if (auto on = entry.find("X-GNOME-Autostart-enabled"); on != entry.end() && !key_file_true(on->second))
    return false;
  return true;
}

namespace {
// Present and not switched off inside. An entry that cannot be read is taken as it stands.
bool entry_file_enabled(const fs::path& entry) {
  std::error_code error;
  // A failed lookup, such as a folder that may not be searched, counts as off; only a file that is
  // found but cannot be opened counts as on.
  if (!fs::exists(entry, error)) return false;
  std::ifstream in(entry, std::ios::binary);
  if (!in) return true;
  return entry_enabled(std::string(std::istreambuf_iterator<char>(in), {}));
}
}  // namespace

bool Launcher::is_enabled() const { return entry_file_enabled(entry_); }

shell::Status Launcher::enable() const {
  std::error_code error;
  if (!program_.is_absolute() || !fs::exists(program_, error)) {
    return shell::fail("the program path is not an absolute path to an existing file: " +
                       program_.string());
  }
  // A Linux path may hold any bytes, but a desktop entry is UTF-8 text, so such a path is turned
  // down before anything on disk is touched.
  if (!valid_utf8(program_.native())) {
    return shell::fail("the program path cannot be written in a desktop entry: " +
                       program_.string());
  }
  fs::create_directories(entry_.parent_path(), error);
  if (error) return shell::fail("cannot create " + entry_.parent_path().string() + ": " +
                                error.message());

  // Write beside the entry and rename over it, so a reader never sees half a file.
  const fs::path temporary = entry_.native() + ".tmp-" + std::to_string(::getpid());
  {
    // The inner block closes the stream before the rename. The process id in the name keeps two
    // running copies from writing to the same temporary file.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << desktop_entry(program_);
    // Output is buffered, so a full disk may show only here; testing the stream before the flush
    // could miss it.
    out.flush();
    if (!out) {
      fs::remove(temporary, error);
      return shell::fail("cannot write " + entry_.string());
    }
  }
  fs::rename(temporary, entry_, error);
  if (error) {
    // A separate code, so that the cleanup does not overwrite the rename's error, which the
    // message below still needs.
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return shell::fail("cannot write " + entry_.string() + ": " + error.message());
  }
  return {};
}

shell::Status Launcher::disable() const {
  std::error_code error;
  fs::remove(entry_, error);  // false without an error when there was nothing to remove
  if (error) return shell::fail("cannot remove " + entry_.string() + ": " + error.message());
  return {};
}

// Needs only the entry's path, so it still answers when the running executable cannot be resolved.
shell::Result<bool> is_enabled() {
  auto entry = entry_path();
  if (!entry) return shell::fail(entry.error());
  return entry_file_enabled(entry.value());
}

shell::Status enable() {
  auto launcher = Launcher::for_this_user();
  if (!launcher) return shell::fail(launcher.error());
  return launcher->enable();
}

shell::Status disable() {
  auto entry = entry_path();
  if (!entry) return shell::fail(entry.error());
  // The empty program path is fine here because disable() uses only the entry, so switching off
  // does not depend on finding the executable.
  return Launcher(entry.value(), {}).disable();
}

}  // namespace tabbynap::host::autostart
