// The indicator backend on a private Xvfb and session bus, read and clicked over D-Bus the
// way a StatusNotifierItem host does: the item's properties, the exported menu layout, and
// "clicked" events reaching the host's menu handler.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "host/icons.hh"
#include "host/tray.hh"
#include "shell/gtk/tray.hh"
#include "unit/fake_shell.hh"

namespace tabbynap::shell::gtk {
namespace {

// Starts `argv` with its stdout on a pipe and returns the first line it prints.
std::pair<pid_t, std::string> start_and_read_line(std::vector<std::string> argv, int fd_for_child) {
  // The child gets the write end as fd_for_child, which is 9 for Xvfb and 1 for dbus-daemon. The
  // parent closes its own copy of that end before reading, or a child that dies early would leave
  // the read waiting forever.
  int fds[2];
  // A pid of -1 and an empty line are what a failed start looks like to the caller: the empty line
  // fails its check, and teardown skips the pid.
  if (::pipe(fds) != 0) return {-1, ""};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    ::dup2(fds[1], fd_for_child);
    const int quiet = ::open("/dev/null", O_WRONLY);
    if (quiet >= 0) ::dup2(quiet, 2);
    // execvp wants a null-ended array of mutable pointers. They point into argv's strings, which
    // the child keeps until the exec replaces it.
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  // Blocking here doubles as the wait for the server to come up. If exec fails, the child exits
  // with 127, the pipe closes, read returns 0 and the line stays empty.
  std::string line;
  char c;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') line.push_back(c);
  ::close(fds[0]);
  return {pid, line};
}

// Runs a command to the end while this process keeps answering D-Bus calls.
std::string run(const std::vector<std::string>& argv) {
  std::vector<const char*> args;
  for (auto& a : argv) args.push_back(a.c_str());
  args.push_back(nullptr);
  GError* error = nullptr;
  // The item being asked about is exported by this very process, so a blocking wait for gdbus
  // would deadlock: gdbus waits for a reply that only this process's main loop can send.
  GSubprocess* process = g_subprocess_newv(args.data(), G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error);
  if (process == nullptr) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
    return "";
  }
  // Lives on the stack and is handed to the callback by address. That holds because run() does not
  // return before the callback has set finished.
  struct Done {
    bool finished = false;
    std::string out;
  } done;
  g_subprocess_communicate_utf8_async(
      process, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* d = static_cast<Done*>(data);
        char* out = nullptr;
        // On failure out stays null and run() returns an empty string, in which the callers'
        // searches find nothing.
        g_subprocess_communicate_utf8_finish(G_SUBPROCESS(source), result, &out, nullptr, nullptr);
        if (out != nullptr) d->out = out;
        g_free(out);
        d->finished = true;
      },
      &done);
  while (!done.finished) g_main_context_iteration(nullptr, TRUE);
  g_object_unref(process);
  return done.out;
}

// Gives other processes time to answer: 50 rounds of draining the main loop and sleeping 2 ms, so
// at least 100 ms. A single drain would miss messages that are still on their way over the bus.
void settle() {
  for (int i = 0; i < 50; ++i) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_usleep(2000);
  }
}

// Xvfb and the bus are started once and shared by the suite, while each test gets its own shell
// and backend. Tests change the tray through backend_ and look at the result from outside, through
// gdbus processes that address name_.
class TrayIndicator : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto [xvfb, number] = start_and_read_line(
        {"Xvfb", "-displayfd", "9", "-nolisten", "tcp", "-noreset"}, 9);
    // Stored before the assertion can return early, so that TearDownTestSuite still has the pid to
    // stop.
    xvfb_ = xvfb;
    ASSERT_FALSE(number.empty()) << "Xvfb did not start";
    // With --nofork the pid stays that of the daemon itself, so the later kill and waitpid reach
    // the right process.
    auto [bus, address] = start_and_read_line(
        {"dbus-daemon", "--session", "--nofork", "--print-address=1"}, 1);
    bus_ = bus;
    ASSERT_FALSE(address.empty()) << "dbus-daemon did not start";
    ::setenv("DISPLAY", (":" + number).c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
    ::setenv("GDK_BACKEND", "x11", 1);
    // The environment has to be in place first, because GTK reads the display and the backend
    // while it initialises.
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  }

  static void TearDownTestSuite() {
    for (pid_t pid : {bus_, xvfb_}) {
      // kill() with -1 would signal every process this user may signal, and with 0 the whole
      // process group, so a server that never started must be skipped.
      if (pid <= 0) continue;
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }

  void SetUp() override {
    ASSERT_TRUE(host::build_tray_menu(shell_));
    backend_ = make_indicator_tray();
    auto options = host::tray_options();
    auto created = backend_->create(shell_, options);
    ASSERT_TRUE(created) << created.error();
    settle();
    // GLib shares one session bus connection within a process, so its unique name also addresses
    // what the backend exports on it.
    GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(connection, nullptr);
    // The text belongs to the connection, so it is copied into name_ before the reference is
    // dropped.
    name_ = g_dbus_connection_get_unique_name(connection);
    g_object_unref(connection);
  }

  // The last part is the id "tabbynap-tray" with an underscore, since D-Bus object paths allow no
  // hyphen.
  std::string item_path() const { return "/org/ayatana/NotificationItem/tabbynap_tray"; }

  // Returns the reply as gdbus prints it, for example (<'Active'>,), which is why the tests search
  // for a quoted value instead of comparing the whole text.
  std::string property(const std::string& name) {
    return run({"gdbus", "call", "--session", "--dest", name_, "--object-path", item_path(),
                "--method", "org.freedesktop.DBus.Properties.Get",
                "org.kde.StatusNotifierItem", name});
  }

  std::string layout() {
    settle();
    // Asks for the root entry 0, with depth -1 for all levels and an empty list for all
    // properties. The "--" keeps gdbus from reading -1 as an option.
    return run({"gdbus", "call", "--session", "--dest", name_, "--object-path",
                item_path() + "/Menu", "--method", "com.canonical.dbusmenu.GetLayout", "--", "0", "-1",
                "[]"});
  }

  // The dbusmenu id of the entry whose label is `label`.
  static std::optional<std::string> id_of(const std::string& layout, const std::string& label) {
    // Matches entries printed like (3, {'label': <'設定…'>}, giving 3 and the text between the
    // braces. A property value containing a closing brace would cut that text short.
    static const std::regex entry(R"(\((\d+), \{([^}]*)\})");
    for (auto it = std::sregex_iterator(layout.begin(), layout.end(), entry);
         it != std::sregex_iterator(); ++it) {
      // The quotes and angle brackets make this a match on the whole label, so a label that merely
      // begins the same way is not taken.
      if ((*it)[2].str().find("'label': <'" + label + "'>") != std::string::npos) {
        return (*it)[1].str();
      }
    }
    return std::nullopt;
  }

  static std::string props_of(const std::string& layout, const std::string& id) {
    // The bracket before the id and the comma after it keep id 1 from matching entry 11. An
    // unknown id gives an empty string, which would satisfy a check that a property is absent, so
    // pass ids taken from the same layout.
    const std::regex entry("\\(" + id + R"(, \{([^}]*)\})");
    std::smatch match;
    return std::regex_search(layout, match, entry) ? match[1].str() : "";
  }

  void click(const std::optional<std::string>& id) {
    ASSERT_TRUE(id);
    // The dereferenced string picks the overload below, not this one again.
    click(*id);
  }
  void click(const std::string& id) {
    run({"gdbus", "call", "--session", "--dest", name_, "--object-path", item_path() + "/Menu",
         "--method", "com.canonical.dbusmenu.Event", "--", id, "clicked", "<0>", "0"});
    settle();
  }

  static inline pid_t xvfb_ = -1;
  static inline pid_t bus_ = -1;
  // Declared before backend_, so it is destroyed after the backend that was created with it.
  testing::FakeShell shell_;
  std::unique_ptr<TrayBackend> backend_;
  std::string name_;
};

TEST_F(TrayIndicator, ExportsTheItemWithTheCatIconAndNoLabelYet) {
  EXPECT_NE(property("Id").find("'tabbynap-tray'"), std::string::npos);
  EXPECT_NE(property("Title").find("'喵歇站'"), std::string::npos);
  EXPECT_NE(property("Status").find("'Active'"), std::string::npos);
  EXPECT_NE(property("IconName").find("'tabbynap-tray'"), std::string::npos);
  EXPECT_NE(property("XAyatanaLabel").find("<''>"), std::string::npos);

  // The icon file is the built-in PNG, byte for byte, in a folder of ours.
  const std::string theme = property("IconThemePath");
  std::smatch match;
  ASSERT_TRUE(std::regex_search(theme, match, std::regex("<'([^']+)'>"))) << theme;
  const std::string file = match[1].str() + "/tabbynap-tray.png";
  gchar* contents = nullptr;
  gsize length = 0;
  ASSERT_TRUE(g_file_get_contents(file.c_str(), &contents, &length, nullptr)) << file;
  const auto expected = icons::tray_png();
  const auto* bytes = reinterpret_cast<const unsigned char*>(contents);
  // The form with both end pointers also compares lengths, so a truncated or padded file fails.
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), bytes, bytes + length));
  g_free(contents);
  GdkPixbuf* png = gdk_pixbuf_new_from_file(file.c_str(), nullptr);
  ASSERT_NE(png, nullptr) << file;
  EXPECT_EQ(gdk_pixbuf_get_width(png), 64);
  EXPECT_EQ(gdk_pixbuf_get_height(png), 64);
  g_object_unref(png);
  struct stat folder {};
  ASSERT_EQ(::stat(match[1].str().c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
}

TEST_F(TrayIndicator, RefusesAnIconThatIsNoPngFile) {
  // Nothing, and a square of raw pixels as the shell once took them.
  for (const std::vector<unsigned char>& bytes :
       {std::vector<unsigned char>{}, std::vector<unsigned char>(64 * 64 * 4, 0xff)}) {
    auto options = host::tray_options();
    // An id other than the fixture's keeps this apart from the refusal of a second icon with the
    // same id.
    options.id = "tabbynap-other";
    options.icon_png = bytes;
    auto created = make_indicator_tray()->create(shell_, options);
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error(), "the tray icon is not a PNG image");
  }
}

TEST_F(TrayIndicator, TheMenuReadsAsTheTableBeforeThePageReports) {
  const std::string menu = layout();
  const auto status = id_of(menu, "距離下次休息：--:--");
  ASSERT_TRUE(status) << menu;
  EXPECT_NE(props_of(menu, *status).find("'enabled': <false>"), std::string::npos);
  for (const char* label :
       {"立刻提醒一次", "暫停 30 分鐘", "暫停 1 小時", "暫停到明天早上", "設定…", "結束喵歇站"}) {
    const auto id = id_of(menu, label);
    ASSERT_TRUE(id) << label;
    // dbusmenu leaves out properties that have their default value, and enabled defaults to true,
    // so an enabled entry shows by the absence of false.
    EXPECT_EQ(props_of(menu, *id).find("'enabled': <false>"), std::string::npos) << label;
    // Only the toggle carries a check mark; a pause that ends by itself is a plain choice.
    EXPECT_EQ(props_of(menu, *id).find("'toggle-type'"), std::string::npos) << label;
  }
  const auto pause = id_of(menu, "暫停提醒（專注模式）");
  ASSERT_TRUE(pause);
  EXPECT_NE(props_of(menu, *pause).find("'toggle-type': <'checkmark'>"), std::string::npos);
  EXPECT_NE(props_of(menu, *pause).find("'toggle-state': <0>"), std::string::npos);
  std::ptrdiff_t separators = 0;
  for (auto pos = menu.find("'type': <'separator'>"); pos != std::string::npos;
       pos = menu.find("'type': <'separator'>", pos + 1)) {
    ++separators;
  }
  EXPECT_EQ(separators, 2);
  // Table order: status, remind, pause, the pauses that end by themselves, settings, quit.
  std::vector<std::size_t> at;
  // A missing label would give npos, the largest offset, and could pass as the last entry. The id
  // checks above have already ruled that out.
  for (const char* label : {"距離下次休息", "立刻提醒一次", "暫停提醒", "暫停 30 分鐘",
                            "暫停 1 小時", "暫停到明天早上", "設定…", "結束喵歇站"})
    at.push_back(menu.find(label));
  EXPECT_TRUE(std::is_sorted(at.begin(), at.end()));
}

// What the menu sent: the "tray-action" events, without the "tray-status" the icon's watch of
// the tray host sends once it knows whether one is there.
std::vector<std::pair<std::string, std::string>> menu_actions(const std::vector<std::pair<std::string, std::string>>& events) {
  std::vector<std::pair<std::string, std::string>> actions;
  for (const auto& e : events)
    if (e.first == "tray-action") actions.push_back(e);
  return actions;
}

TEST_F(TrayIndicator, ClicksReachTheMenuHandler) {
  // One layout serves all the clicks, so the test relies on entries keeping their ids from one
  // click to the next.
  const std::string menu = layout();
  click(id_of(menu, "立刻提醒一次"));
  click(id_of(menu, "暫停提醒（專注模式）"));
  click(id_of(menu, "暫停 30 分鐘"));
  click(id_of(menu, "暫停 1 小時"));
  click(id_of(menu, "暫停到明天早上"));
  click(id_of(menu, "結束喵歇站"));
  EXPECT_EQ(menu_actions(shell_.events), (std::vector<std::pair<std::string, std::string>>{
                               {"tray-action", "\"remind-now\""},
                               {"tray-action", "\"toggle-pause\""},
                               {"tray-action", "\"pause-30m\""},
                               {"tray-action", "\"pause-1h\""},
                               {"tray-action", "\"pause-morning\""}}));
  // Quitting shows up as one exit with code 0 and not as a tray-action, which is why six clicks
  // give five events.
  EXPECT_EQ(shell_.exits, std::vector<int>{0});
  // The disabled status line cannot be chosen.
  shell_.clear_calls();
  click(id_of(menu, "距離下次休息：--:--"));
  EXPECT_TRUE(shell_.calls.empty());
}

TEST_F(TrayIndicator, StatusChangesShowWithoutSendingAPauseChoice) {
  const std::string tray(host::k_tray_id);
  ASSERT_TRUE(backend_->set_title(tray, "12:34"));
  ASSERT_TRUE(backend_->set_tooltip(tray, "喵歇站 · 12:34"));
  ASSERT_TRUE(backend_->set_item_text(tray, "status", "距離下次休息：12:34"));
  ASSERT_TRUE(backend_->set_item_checked(tray, "pause", true));
  settle();
  // The title set above appears as the label beside the icon, while the tooltip appears as the
  // item's Title.
  EXPECT_NE(property("XAyatanaLabel").find("'12:34'"), std::string::npos);
  EXPECT_NE(property("Title").find("'喵歇站 · 12:34'"), std::string::npos);
  const std::string menu = layout();
  EXPECT_TRUE(id_of(menu, "距離下次休息：12:34")) << menu;
  const auto pause = id_of(menu, "暫停提醒（專注模式）");
  ASSERT_TRUE(pause) << menu;
  EXPECT_NE(props_of(menu, *pause).find("'toggle-state': <1>"), std::string::npos);
  EXPECT_TRUE(menu_actions(shell_.events).empty());  // setting the mark is not the user's choice

  EXPECT_FALSE(backend_->set_title("other-tray", "x"));
  EXPECT_FALSE(backend_->set_item_text(tray, "no-such-item", "x"));
  EXPECT_FALSE(backend_->set_item_checked(tray, "status", true));  // not a check item
  EXPECT_FALSE(backend_->create(shell_, host::tray_options()));    // one icon per id
}

}  // namespace
}  // namespace tabbynap::shell::gtk
