// The pet's own storage: what it keeps in its file, what it does with a file it cannot use,
// and the commands that reach it.
#include "host/page_storage.hh"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "fake_shell.hh"
#include "host/commands.hh"
#include "temp_folder.hh"

namespace tabbynap {
namespace {

using shell::Json;

// Two storages on the same path, one after the other, stand for two runs of the program. The get
// calls answer an optional value, while set and remove answer an optional error, so nullopt means
// "not there" for the first and "done" for the others.
TEST(PageStorage, KeepsStringsAcrossRunsInItsFile) {
  test::TempFolder folder;
  // The test does not create the folder "app" itself; the first write has to cope with that.
  const auto path = folder.path() / "app" / "storage.json";
  {
    // The inner scope destroys the first storage before the second one opens the file.
    host::PageStorage storage(path);
    EXPECT_EQ(storage.get("tabbynap.rests"), std::nullopt);
    EXPECT_EQ(storage.set("tabbynap.rests", R"({"count":2})"), std::nullopt);
    EXPECT_EQ(storage.set("other", "x"), std::nullopt);
    EXPECT_EQ(storage.remove("other"), std::nullopt);
    // Removing a key that was never set is no error.
    EXPECT_EQ(storage.remove("never there"), std::nullopt);
  }
  host::PageStorage again(path);
  EXPECT_EQ(again.get("tabbynap.rests"), R"({"count":2})");
  EXPECT_EQ(again.get("other"), std::nullopt);
  // Compares the whole file: one flat object in which a value that looks like JSON is still a
  // string, and the removed key has left no trace.
  EXPECT_EQ(Json::parse(test::read_file(path)), Json({{"tabbynap.rests", R"({"count":2})"}}));
}

TEST(PageStorage, AFileThatIsNoRecordIsReplacedAndOneThatCannotBeReadIsKept) {
  struct Case {
    const char* what;
    const char* content;
    // Read back under the key "b"; "a" must be missing in every case, also where the file holds it
    // as a number.
    const char* kept;  // a value the file held that must be read back, or null
  };
  const Case cases[] = {
      {"not JSON", "{{{", nullptr},
      {"not an object", "[1,2]", nullptr},
      {"values that are no strings are left out", R"({"a":1,"b":"two"})", "two"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh folder for each case, so that no file from the case before can answer.
    test::TempFolder folder;
    const auto path = folder.path() / "storage.json";
    test::write_file(path, c.content);
    host::PageStorage storage(path);
    EXPECT_EQ(storage.get("a"), std::nullopt);
    EXPECT_EQ(storage.get("b"), c.kept == nullptr ? std::nullopt : std::optional<std::string>(c.kept));
    EXPECT_EQ(storage.set("new", "v"), std::nullopt);
    // Opens a second storage while the first is still alive, which shows that set has written the
    // file by the time it returns.
    EXPECT_EQ(host::PageStorage(path).get("new"), "v");
  }

  // A folder where the file should be is the user's business: never replaced, and the value
  // lives for this run only.
  test::TempFolder folder;
  const auto path = folder.path() / "storage.json";
  std::filesystem::create_directory(path);
  host::PageStorage storage(path);
  // A value here is the error text: the write failed, and yet the next line still reads the value
  // from memory.
  EXPECT_TRUE(storage.set("k", "v").has_value());
  EXPECT_EQ(storage.get("k"), "v");
  EXPECT_TRUE(std::filesystem::is_directory(path));
}

// Goes through handle_call as a page would, first without a storage, then with one, then with bad
// arguments and callers. The order counts: the key "k" is removed halfway, and the last check
// relies on it being gone.
TEST(PageStorage, CommandsReachItCheckTheirArgumentsAndTellEveryPage) {
  test::TempFolder folder;
  testing::FakeShell shell;
  host::CommandParts parts;
  const shell::Caller pet{"pet", "tabbynap://localhost/index.html"};
  const shell::Caller settings{"settings", "tabbynap://localhost/settings.html"};
  auto call = [&](std::string_view name, const Json& args, const shell::Caller& caller) {
    return host::handle_call(shell, parts, caller, name, args);
  };
  EXPECT_EQ(call("storage.get", {{"key", "k"}}, pet).error(), "the storage is not loaded yet");
  // The command finds the storage in the shell's state, so the same call that failed above works
  // from here on.
  shell.state().place(std::make_shared<host::PageStorage>(folder.path() / "storage.json"));

  EXPECT_EQ(call("storage.get", {{"key", "k"}}, settings).value(), "null");
  EXPECT_EQ(call("storage.set", {{"key", "k"}, {"value", "a \"quoted\" value"}}, pet).value(), "null");
  // Set by the pet window and read by the settings window, so both share one storage. The answer
  // is JSON text, hence the quotes and escapes around the value.
  EXPECT_EQ(call("storage.get", {{"key", "k"}}, settings).value(), R"("a \"quoted\" value")");
  EXPECT_EQ(call("storage.remove", {{"key", "k"}}, settings).value(), "null");
  EXPECT_EQ(call("storage.get", {{"key", "k"}}, pet).value(), "null");
  // One event for the set and one for the remove, none for the reads. The payload names the key
  // but not the value.
  EXPECT_EQ(shell.events, (std::vector<std::pair<std::string, std::string>>{
                              {"storage-changed", R"({"key":"k"})"}, {"storage-changed", R"({"key":"k"})"}}));

  struct Bad {
    const char* name;
    Json args;
    const char* error;
  };
  // The long ones lie one byte past their limit: 129 bytes against 128 for a key, and 262145
  // against 262144 for a value.
  const Bad bad[] = {
      {"storage.get", Json::object(), "invalid args for storage.get: missing `key`"},
      {"storage.get", {{"key", 1}}, "invalid args for storage.get: `key` must be a string"},
      {"storage.get", {{"key", ""}}, "invalid args for storage.get: `key` must have 1 to 128 bytes"},
      {"storage.get", {{"key", std::string(129, 'k')}}, "invalid args for storage.get: `key` must have 1 to 128 bytes"},
      {"storage.set", {{"key", "k"}}, "invalid args for storage.set: missing `value`"},
      {"storage.set", {{"key", "k"}, {"value", 3}}, "invalid args for storage.set: `value` must be a string"},
      {"storage.set", {{"key", "k"}, {"value", std::string(256 * 1024 + 1, 'v')}},
       "invalid args for storage.set: `value` is larger than 256 KiB"},
  };
  // The text shown on failure is cut to 60 characters, or the oversized value would fill the log.
  for (const Bad& b : bad) EXPECT_EQ(call(b.name, b.args, pet).error(), b.error) << b.args.dump().substr(0, 60);
  // Only our own pages in our own windows.
  EXPECT_EQ(call("storage.get", {{"key", "k"}}, {"pet", "https://example.com/"}).error(), "not allowed: storage.get");
  // The page is ours but the window is not; in the check before it, the label is right and the
  // page is foreign. Either one is enough for a refusal.
  EXPECT_EQ(call("storage.set", {{"key", "k"}, {"value", "v"}}, {"third", "tabbynap://localhost/index.html"}).error(),
            "not allowed: storage.set");
  // Still null after the refused set calls, so none of them stored anything.
  EXPECT_EQ(call("storage.get", {{"key", "k"}}, pet).value(), "null");
}

}  // namespace
}  // namespace tabbynap
