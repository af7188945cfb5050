/*
 * Checks how the program registers itself to start at login: the text of the desktop entry and of
 * the launch agent file, the path and command that go with the entry, and switching it on, off and
 * reading it back. The text tests compare whole output, so any changed byte in a template fails
 * them. The launcher tests write real files in a temporary folder, while tests of the free
 * functions steer them through environment variables that ScopedEnv puts back. For entries edited
 * by other programs GLib is the reference: one test runs every row through both GLib and
 * entry_enabled.
 */
#include "host/autostart.hh"

#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "unit/temp_folder.hh"

namespace tabbynap::host::autostart {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as written. A file that cannot be opened gives an empty string, so a
// comparison with the expected entry fails instead of throwing.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  // Only the pointer to the name is kept, for use again in the destructor, so the name must
  // outlive the object; string literals do. A null value unsets the variable for the scope.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied before the change, because setenv may invalidate the pointer that
    // getenv returned.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  // Objects in one block are destroyed in reverse order, so two of them on the same variable would
  // still unwind to the first value.
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  // Empty means the variable was not set at all, which differs from being set to an empty string:
  // the first is undone with unsetenv, the second with setenv.
  std::optional<std::string> old_;
};

// Two layers of escaping are expected. Quoting for Exec puts a backslash before a double quote,
// backtick, dollar sign or backslash, and the key file's string rule then doubles every backslash.
// So one backslash in the path becomes two, then four, and $HOME comes out with two backslashes
// before it.
TEST(AutostartExec, QuotesAndEscapesOneArgument) {
  struct Case {
    const char* path;
    // The text as it stands in the file after "Exec=", written mostly as raw strings so that the
    // backslashes can be counted directly.
    const char* exec;
  };
  // A percent sign is doubled because a single one starts a field code, yet it does not bring
  // quotes by itself. A newline or tab turns into a key file escape with a single backslash, since
  // it is not part of the Exec quoting. The empty argument must become a pair of quotes, or it
  // would vanish from the command line.
  const Case cases[] = {
      {"/usr/bin/tabbynap", "/usr/bin/tabbynap"},
      {"/opt/喵/tabbynap", "/opt/喵/tabbynap"},
      {"/home/a b/tabbynap", R"("/home/a b/tabbynap")"},
      {R"(/x/"q"/t)", R"("/x/\\"q\\"/t")"},
      {"/x/it's", R"("/x/it's")"},
      {"/x/$HOME/`id`", R"("/x/\\$HOME/\\`id\\`")"},
      {R"(/x/back\slash)", R"("/x/back\\\\slash")"},
      {"/x/100%", "/x/100%%"},
      {"/x/100% sure", R"("/x/100%% sure")"},
      {"/x/a;b&c|d", R"("/x/a;b&c|d")"},
      {"/x/new\nline", R"("/x/new\nline")"},
      {"/x/tab\there", R"("/x/tab\there")"},
      {"", R"("")"},
  };
  for (const auto& c : cases) EXPECT_EQ(exec_argument(c.path), c.exec) << c.path;
}

// The path holds a space and quotes, so the whole argument is quoted. In the file each inner quote
// follows two backslashes: a key file reader makes them one, and the Exec rules then read
// backslash and quote as a plain quote.
TEST(AutostartEntry, IsTheExactDesktopEntry) {
  EXPECT_EQ(desktop_entry("/home/user name/My \"Apps\"/tabbynap"),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Tabbynap\n"
            "Comment=喵歇站 Tabbynap：住在桌面上的休息提醒寵物\n"
            "Exec=\"/home/user name/My \\\\\"Apps\\\\\"/tabbynap\"\n"
            "Icon=app.tabbynap.desktop\n"
            "Terminal=false\n"
            "X-GNOME-Autostart-enabled=true\n");
}

TEST(AutostartPlist, IsTheExactLaunchAgentFile) {
  const std::string_view ids[] = {"app.tabbynap.desktop"};
  // The ampersand and angle brackets in the path must become entities for the XML to parse. The
  // double quotes stay, as they need no escape in element text.
  EXPECT_EQ(launch_agent_plist("Tabbynap", ids,
                               "/Applications/Tab & \"Nap\" <1>.app/Contents/MacOS/tabbynap"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
            "<plist version=\"1.0\">\n"
            "<dict>\n"
            "\t<key>Label</key>\n"
            "\t<string>Tabbynap</string>\n"
            "\t<key>AssociatedBundleIdentifiers</key>\n"
            "\t<array>\n"
            "\t\t<string>app.tabbynap.desktop</string>\n"
            "\t</array>\n"
            "\t<key>ProgramArguments</key>\n"
            "\t<array>\n"
            "\t\t<string>/Applications/Tab &amp; \"Nap\" &lt;1&gt;.app/Contents/MacOS/tabbynap"
            "</string>\n"
            "\t</array>\n"
            "\t<key>RunAtLoad</key>\n"
            "\t<true/>\n"
            "</dict>\n"
            "</plist>\n");

  // Without identifiers the key remains and its value becomes an empty array element, since a
  // plist key must be followed by a value.
  const std::string empty = launch_agent_plist("Tabbynap", {}, "/a");
  EXPECT_NE(empty.find("\t<key>AssociatedBundleIdentifiers</key>\n\t<array/>\n"
                       "\t<key>ProgramArguments</key>"),
            std::string::npos);
}

TEST(AutostartPaths, EntryFollowsXdgConfigHomeThenHome) {
  {
    // An absolute XDG_CONFIG_HOME wins although HOME is set as well.
    ScopedEnv config("XDG_CONFIG_HOME", "/cfg");
    ScopedEnv home("HOME", "/home/u");
    EXPECT_EQ(entry_path().value(), "/cfg/autostart/Tabbynap.desktop");
  }
  {
    // The XDG rules call for absolute paths, so a relative value is ignored and the path falls
    // back to .config under HOME.
    ScopedEnv config("XDG_CONFIG_HOME", "relative");
    ScopedEnv home("HOME", "/home/u");
    EXPECT_EQ(entry_path().value(), "/home/u/.config/autostart/Tabbynap.desktop");
  }
  {
    ScopedEnv config("XDG_CONFIG_HOME", nullptr);
    ScopedEnv home("HOME", nullptr);
    EXPECT_FALSE(entry_path());
    // With no folder to work in, the operations report an error. For is_enabled that means no
    // answer at all, which is not the same as the answer "off".
    EXPECT_FALSE(enable());
    EXPECT_FALSE(is_enabled());
  }
  auto program = this_program();
  ASSERT_TRUE(program);
  EXPECT_TRUE(program->is_absolute());
  EXPECT_EQ(program.value(), fs::canonical("/proc/self/exe"));
}

TEST(AutostartLauncher, AnInstalledCopyStartsByItsCommand) {
  test::TempFolder folder;
  // Stands in for an install prefix such as /usr, with the program in its own lib folder and the
  // command as a link in bin.
  const fs::path prefix = folder.path() / "usr";
  const fs::path program = prefix / "lib/tabbynap/bin/tabbynap";
  fs::create_directories(program.parent_path());
  // The file has to exist, because fs::canonical below throws on a missing path.
  std::ofstream(program) << "program";
  fs::create_directories(prefix / "bin");
  struct Case {
    const char* what;
    const char* link;  // what <prefix>/bin/tabbynap links to; null: no command
    bool by_command;
  };
  const Case cases[] = {
      {"the command links into the install", "../lib/tabbynap/bin/tabbynap", true},
      {"no command on the PATH", nullptr, false},
      {"a command of another program", "/bin/true", false},
  };
  for (const Case& c : cases) {
    // Clears the link of the previous row, as create_symlink fails on a name already taken.
    // Removing a missing file is no error, which covers the first row.
    fs::remove(prefix / "bin/tabbynap");
    if (c.link != nullptr) fs::create_symlink(c.link, prefix / "bin/tabbynap");
    // The relative link resolves from the folder it sits in: prefix/bin plus
    // ../lib/tabbynap/bin/tabbynap leads to the program, so the command is chosen. A missing link,
    // or one that leads elsewhere, leaves the program's own path. The prefix is made canonical in
    // case the temporary folder is reached through a link.
    EXPECT_EQ(installed_command(fs::canonical(program)),
              c.by_command ? fs::canonical(prefix) / "bin/tabbynap" : fs::canonical(program))
        << c.what;
  }
  // A copy unpacked from a release, or a build folder, starts as it is.
  for (const char* elsewhere : {"opt/tabbynap/bin/tabbynap", "build/tabbynap"}) {
    // Nothing exists at these paths, so they must come back unchanged rather than fail.
    EXPECT_EQ(installed_command(folder.path() / elsewhere), folder.path() / elsewhere) << elsewhere;
  }
}

TEST(AutostartLauncher, EnableDisableAndIsEnabled) {
  test::TempFolder folder;
  const fs::path entry = folder.path() / "config" / "autostart" / "Tabbynap.desktop";
  // The test binary itself serves as a program that surely exists.
  const fs::path program = fs::canonical("/proc/self/exe");
  Launcher launcher(entry, program);

  EXPECT_FALSE(launcher.is_enabled());
  EXPECT_TRUE(launcher.disable());  // nothing there: success, nothing changes
  EXPECT_FALSE(launcher.is_enabled());

  ASSERT_TRUE(launcher.enable());  // creates the missing folders
  EXPECT_TRUE(launcher.is_enabled());
  EXPECT_EQ(read(entry), desktop_entry(program));

  // The temporary stream closes at the end of the statement, so the text is on disk before enable
  // runs.
  std::ofstream(entry) << "stale";
  ASSERT_TRUE(launcher.enable());  // replaces what is there
  EXPECT_EQ(read(entry), desktop_entry(program));
  EXPECT_EQ(std::distance(fs::directory_iterator(entry.parent_path()), fs::directory_iterator()),
            1);  // no temporary file left behind

  ASSERT_TRUE(launcher.disable());
  EXPECT_FALSE(launcher.is_enabled());
}

// The desktop can switch an entry off without removing it; the settings page must then say
// off, and switching on must write an entry that runs.
// Whether a session manager that reads the entry with GLib starts the program: the file loads
// as a key file whose first group is [Desktop Entry] (GDesktopAppInfo's rule), Hidden does not
// read as true and X-GNOME-Autostart-enabled, when there, reads as true (gnome-session's rule).
bool enabled_by_glib(const std::string& text) {
  GKeyFile* file = g_key_file_new();
  bool enabled = g_key_file_load_from_data(file, text.data(), text.size(), G_KEY_FILE_NONE, nullptr);
  // Null when the load failed or the text has no group; g_free accepts null. The null check on the
  // next line must come before the std::string is built.
  gchar* start = enabled ? g_key_file_get_start_group(file) : nullptr;
  enabled = enabled && start != nullptr && std::string(start) == "Desktop Entry";
  g_free(start);
  const char* group = "Desktop Entry";
  // A missing or unreadable Hidden reads as false in GLib, which leaves the entry on.
  if (enabled && g_key_file_get_boolean(file, group, "Hidden", nullptr)) enabled = false;
  // A missing key would read as false here too and wrongly switch the entry off, so its presence
  // is tested first.
  if (enabled && g_key_file_has_key(file, group, "X-GNOME-Autostart-enabled", nullptr) &&
      !g_key_file_get_boolean(file, group, "X-GNOME-Autostart-enabled", nullptr))
    enabled = false;
  g_key_file_free(file);
  return enabled;
}

TEST(AutostartEntry, ReadsBooleansAndRepeatedKeysAsGLibsKeyFileDoes) {
  struct Case {
    const char* label;
    const char* lines;  // after "[Desktop Entry]\nExec=/x\n"
    bool enabled;
  };
  const Case cases[] = {
      {"Hidden=1", "Hidden=1\n", false},
      {"Hidden=0", "Hidden=0\n", true},
      {"X-GNOME-Autostart-enabled=0", "X-GNOME-Autostart-enabled=0\n", false},
      {"X-GNOME-Autostart-enabled=1", "X-GNOME-Autostart-enabled=1\n", true},
      // The last of a repeated key counts.
      {"Hidden=true then false", "Hidden=true\nHidden=false\n", true},
      {"Hidden=false then true", "Hidden=false\nHidden=true\n", false},
      {"switched off, then on", "X-GNOME-Autostart-enabled=false\nX-GNOME-Autostart-enabled=true\n", true},
      // A group named twice is one group.
      {"Hidden in the group named again", "[Desktop Action a]\nHidden=true\n[Desktop Entry]\nHidden=true\n", false},
      // Case matters; trailing blanks do not, nor blanks around "=".
      {"Hidden=True", "Hidden=True\n", true},
      {"Hidden=TRUE", "Hidden=TRUE\n", true},
      {"Hidden=true and blanks", "Hidden\t=  true \t\n", false},
      {"Hidden=true with a CR", "Hidden=true\r\n", false},
      {"Hidden=yes", "Hidden=yes\n", true},
      {"Hidden=true # note", "Hidden=true # note\n", true},
      {"Hidden=tr\\ue", "Hidden=tr\\ue\n", true},
      {"a translated Hidden", "Hidden[de]=true\n", true},
      // What GLib cannot read as a boolean reads as false, and gnome-session takes that as off.
      {"X-GNOME-Autostart-enabled=yes", "X-GNOME-Autostart-enabled=yes\n", false},
      {"X-GNOME-Autostart-enabled empty", "X-GNOME-Autostart-enabled=\n", false},
      {"indented keys and comments", "  Hidden=false\n   # Hidden=true\n\n", true},
      // Files GLib refuses to load.
      {"a line that is nothing", "Hidden\n", false},
      {"a key with a space before it", "Hidden=false\n Name =x\n", true},
      {"a key that ends in ]", "Name]=x\n", false},
      {"a bad group name", "[Desk[top]\n", false},
      {"an encoding other than UTF-8", "Encoding=Latin1\n", false},
      {"the encoding UTF-8", "Encoding=utf-8\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The header comes first, so plain keys in a row land in the [Desktop Entry] group until the
    // row opens another one.
    const std::string text = std::string("[Desktop Entry]\nExec=/x\n") + c.lines;
    // Failing here means the table is wrong about GLib; failing only on the next check means
    // entry_enabled is.
    EXPECT_EQ(enabled_by_glib(text), c.enabled) << "the case itself disagrees with GLib";
    EXPECT_EQ(entry_enabled(text), c.enabled);
  }
  // Here the lines field holds the entire file, with no header put before it, so that the start of
  // the file can vary.
  const Case whole_files[] = {
      {"keys before any group", "Hidden=false\n[Desktop Entry]\n", false},
      {"another group first", "[Other]\nA=b\n[Desktop Entry]\nExec=/x\n", false},
      {"no group at all", "", false},
      {"a comment first", "# made by hand\n[Desktop Entry]\nExec=/x\n", true},
      {"blanks after the group", "[Desktop Entry] \t\nExec=/x\n", true},
  };
  for (const Case& c : whole_files) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(enabled_by_glib(c.lines), c.enabled) << "the case itself disagrees with GLib";
    EXPECT_EQ(entry_enabled(c.lines), c.enabled);
  }
}

TEST(AutostartLauncher, AnEntryTheDesktopSwitchedOffIsOffUntilEnabledAgain) {
  struct Case {
    const char* label;
    const char* text;
    bool enabled;
  };
  const Case cases[] = {
      {"ours", "[Desktop Entry]\nType=Application\nExec=/x\nX-GNOME-Autostart-enabled=true\n", true},
      {"hidden", "[Desktop Entry]\nType=Application\nExec=/x\nHidden=true\n", false},
      {"hidden with spaces", "[Desktop Entry]\nHidden = true\n", false},
      {"gnome switch off", "[Desktop Entry]\nExec=/x\nX-GNOME-Autostart-enabled=false\n", false},
      {"not hidden", "[Desktop Entry]\nHidden=false\n", true},
      {"off in another group only", "[Desktop Entry]\nExec=/x\n[Desktop Action a]\nHidden=true\n", true},
      {"a comment that says hidden", "[Desktop Entry]\n# Hidden=true\n", true},
      // GLib refuses a file that is no key file: no session manager starts from it.
      {"stale text", "stale", false},
  };
  test::TempFolder folder;
  const fs::path entry = folder.path() / "autostart" / "Tabbynap.desktop";
  const fs::path program = fs::canonical("/proc/self/exe");
  // One launcher serves all rows, so is_enabled must look at the file each time and not remember
  // an answer.
  Launcher launcher(entry, program);
  // An ofstream does not create folders, so they are made before the first write.
  fs::create_directories(entry.parent_path());
  for (const Case& c : cases) {
    std::ofstream(entry) << c.text;
    EXPECT_EQ(launcher.is_enabled(), c.enabled) << c.label;
  }
  // Starts from the row with Hidden=true: enable has to replace the whole text, because an entry
  // that merely exists may still be switched off.
  std::ofstream(entry) << cases[1].text;
  ASSERT_TRUE(launcher.enable());
  EXPECT_TRUE(launcher.is_enabled());
  EXPECT_EQ(read(entry), desktop_entry(program));
}

TEST(AutostartLauncher, FailuresAreReportedAsTexts) {
  test::TempFolder folder;
  const fs::path entry = folder.path() / "autostart" / "Tabbynap.desktop";

  // A relative program path is refused, and the error text must name it.
  auto relative = Launcher(entry, "bin/tabbynap").enable();
  ASSERT_FALSE(relative);
  EXPECT_NE(relative.error().find("bin/tabbynap"), std::string::npos);
  EXPECT_FALSE(Launcher(entry, folder.path() / "missing").enable());
  // Neither refused call may leave an entry behind.
  EXPECT_FALSE(fs::exists(entry));

  // The folder cannot be made: a file sits where it should be.
  std::ofstream(folder.path() / "autostart") << "x";
  EXPECT_FALSE(Launcher(entry, fs::canonical("/proc/self/exe")).enable());
  fs::remove(folder.path() / "autostart");

  // A deletion that fails fails the operation.
  fs::create_directories(entry / "inside");
  // A folder with something in it stands at the entry's path, and a plain removal fails on that.
  // Unlike permission bits, this also holds when the tests run as root.
  EXPECT_FALSE(Launcher(entry, {}).disable());
}

TEST(AutostartLauncher, TheFreeOperationsUseTheUsersConfigFolder) {
  test::TempFolder folder;
  // Declared after the folder and so destroyed before it: the variable is restored while the
  // folder object still exists.
  ScopedEnv config("XDG_CONFIG_HOME", folder.path().c_str());
  // The value is the on or off state; testing the result itself would only show that there was no
  // error.
  EXPECT_FALSE(is_enabled().value());
  ASSERT_TRUE(enable());
  EXPECT_TRUE(is_enabled().value());
  const std::string text = read(folder.path() / "autostart" / "Tabbynap.desktop");
  // The newlines on both sides make this match the complete Exec line, not a part of a longer one.
  EXPECT_NE(text.find("\nExec=" + exec_argument(fs::canonical("/proc/self/exe").native()) + "\n"),
            std::string::npos);
  ASSERT_TRUE(disable());
  EXPECT_FALSE(is_enabled().value());
}

}  // namespace
}  // namespace tabbynap::host::autostart
