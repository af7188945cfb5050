#include "host/settings_store.hh"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "unit/temp_folder.hh"

namespace tabbynap {
namespace {

namespace fs = std::filesystem;
using test::folder_entries;
using test::mode_of;
using test::read_file;
using test::run_in_child;
using test::TempFolder;
using test::write_file;

// Fixes the umask for the test and restores the old one.
class UmaskGuard {
 public:
  explicit UmaskGuard(mode_t mask) : old_(::umask(mask)) {}
  UmaskGuard(const UmaskGuard&) = delete;
  UmaskGuard& operator=(const UmaskGuard&) = delete;
  ~UmaskGuard() { ::umask(old_); }

 private:
  mode_t old_;
};

Settings dog_settings() {
  Settings settings;
  settings.species = "dog";
  settings.name = "阿福";
  settings.interval_min = 45;
  return settings;
}

// --- load at start ----------------------------------------------------------------------

struct LoadCase {
  std::string label;
  std::optional<std::string> file;  // nothing: no file
  Settings in_force;
  bool first_run;
  bool file_rewritten_with_defaults;  // else the file is left exactly as it was
};

void PrintTo(const LoadCase& c, std::ostream* out) { *out << c.label; }

std::string label_of(const testing::TestParamInfo<LoadCase>& case_info) {
  return case_info.param.label;
}

class LoadAtStart : public testing::TestWithParam<LoadCase> {};

TEST_P(LoadAtStart, GivesTheRecordInForceAndWritesOnlyOnAFirstRun) {
  const LoadCase& c = GetParam();
  TempFolder temp;
  fs::path path = temp / "settings.json";
  if (c.file) write_file(path, *c.file);

  LoadedSettings loaded = load_settings_at_start(path);

  EXPECT_EQ(loaded.settings, c.in_force);
  EXPECT_EQ(loaded.first_run, c.first_run);
  EXPECT_EQ(read_file(path),
            c.file_rewritten_with_defaults ? encode_settings_pretty(Settings{}) : *c.file);
  EXPECT_EQ(folder_entries(temp.path()), std::vector<std::string>{"settings.json"});
}

Settings interval(std::uint32_t minutes) {
  Settings settings;
  settings.interval_min = minutes;
  return settings;
}

INSTANTIATE_TEST_SUITE_P(
    Table, LoadAtStart,
    testing::ValuesIn(std::vector<LoadCase>{
        {"MissingFile", std::nullopt, Settings{}, true, true},
        {"EmptyFile", "", Settings{}, false, false},
        {"OnlyAnOpeningBrace", "{", Settings{}, false, false},
        {"NotJson", "species=dog", Settings{}, false, false},
        {"IntervalAboveRangeIsClampedInMemoryOnly", R"({"intervalMin": 500})", interval(240), false,
         false},
        {"IntervalAsFraction", R"({"intervalMin": 30.5})", Settings{}, false, false},
        {"IntervalNegative", R"({"intervalMin": -1})", Settings{}, false, false},
        {"IntervalAsString", R"({"intervalMin": "30"})", Settings{}, false, false},
        {"OnlySpeciesDog", R"({"species": "dog"})",
         [] {
           Settings s;
           s.species = "dog";
           return s;
         }(),
         false, false},
        {"UnknownKeyLoadsNormally", R"({"species": "dog", "legacy": {"x": [1, 2]}})",
         [] {
           Settings s;
           s.species = "dog";
           return s;
         }(),
         false, false},
        {"NameNormalisedInMemoryOnly", R"({"name": "  \u3000"})", Settings{}, false, false},
        {"DefaultFileAsWritten", encode_settings_pretty(Settings{}), Settings{}, false, false},
        {"ByteOrderMarkIsTextButNoRecord", "\xEF\xBB\xBF{}", Settings{}, false, false},
        {"NotUtf8IsAFirstRun", "{\"name\": \"\xFF\"}", Settings{}, true, true},
        {"Latin1IsAFirstRun", "{\"name\": \"caf\xE9\"}", Settings{}, true, true},
        {"EncodedSurrogateIsAFirstRun", "{\"name\": \"\xED\xA0\x80\"}", Settings{}, true, true},
    }),
    label_of);

TEST(LoadAtStartFirstRun, CreatesTheMissingFoldersAndWritesTheDefaults) {
  TempFolder temp;
  fs::path path = temp / "config/app.tabbynap.desktop/settings.json";
  LoadedSettings loaded = load_settings_at_start(path);
  EXPECT_TRUE(loaded.first_run);
  EXPECT_EQ(loaded.settings, Settings{});
  EXPECT_EQ(read_file(path), encode_settings_pretty(Settings{}));
}

// Something that exists where the file should be but cannot be read is the user's, not a
// first run: nothing is written and saves fail with the system's text.
TEST(LoadAtStartUnreadable, AFolderInPlaceOfTheFileIsNoFirstRunAndIsLeftAlone) {
  TempFolder temp;
  fs::path path = temp / "settings.json";
  fs::create_directory(path);
  LoadedSettings loaded = load_settings_at_start(path);
  EXPECT_FALSE(loaded.first_run);
  EXPECT_EQ(loaded.unreadable, "Is a directory");
  EXPECT_EQ(loaded.settings, Settings{});
  EXPECT_TRUE(fs::is_directory(path));
  EXPECT_EQ(folder_entries(temp.path()), std::vector<std::string>{"settings.json"});
}

// The dog's record in <temp>/open/settings.json with `mode`, in a folder anyone may write, so
// replacing the file would succeed if anything tried.
fs::path dog_file_in_open_folder(const TempFolder& temp, mode_t mode) {
  const fs::path folder = temp / "open";
  const fs::path path = folder / "settings.json";
  fs::create_directory(folder);
  write_file(path, encode_settings_pretty(dog_settings()));
  ::chmod(temp.path().c_str(), 0755);
  ::chmod(folder.c_str(), 0777);
  ::chmod(path.c_str(), mode);
  return path;
}

// Runs `step` in a child that has given up root for "nobody": root reads and writes anything.
std::string as_nobody(const std::function<std::string()>& step) {
  return run_in_child([&]() -> std::string {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return "no setuid";
    return step();
  });
}

// A file the user cannot read (mode 000). Root reads anything, so the load runs in a child
// that has given up root for "nobody"; the folder is open to all, so replacing the file would
// succeed if anything tried.
TEST(LoadAtStartUnreadable, AFileWithoutReadAccessIsNeverOverwrittenAndSavesFailWithTheSystemText) {
  TempFolder temp;
  const fs::path folder = temp / "open";
  const fs::path path = dog_file_in_open_folder(temp, 0);
  const std::string text = encode_settings_pretty(dog_settings());

  std::string seen = as_nobody([&]() -> std::string {
    LoadedSettings loaded = load_settings_at_start(path);
    SettingsStore store(path, loaded.settings, loaded.first_run, loaded.unreadable);
    auto saved = store.replace_and_save(dog_settings());
    const std::string* error = std::get_if<std::string>(&saved);
    return std::string(loaded.first_run ? "first run" : "not first run") + "; " +
           loaded.unreadable.value_or("readable") + "; " + (loaded.settings == Settings{} ? "defaults" : "other") +
           "; save: " + (error ? *error : "saved");
  });

  EXPECT_EQ(seen, "not first run; Permission denied; defaults; save: Permission denied");
  EXPECT_EQ(mode_of(path) & 07777, 0u);
  ::chmod(path.c_str(), 0644);
  EXPECT_EQ(read_file(path), text);
  EXPECT_EQ(folder_entries(folder), std::vector<std::string>{"settings.json"});
}

// Whatever sits at the path that is not a regular file of sane size is the user's and not
// settings: a fifo would block the start for good (with the single-instance socket already
// held), a device or an endless file would fill memory. Each is unreadable: the defaults run,
// nothing is written, saves fail. A link to a regular file is read as the file.
struct OddFile {
  std::string label;
  std::function<void(const fs::path& path, const fs::path& folder)> make;
  bool unreadable;
  Settings in_force;
};

void PrintTo(const OddFile& c, std::ostream* out) { *out << c.label; }

class LoadAtStartOdd : public testing::TestWithParam<OddFile> {};

// What is at `path`, for telling that it was left as it was: its type and, for a regular
// file, its bytes.
std::string what_is_at(const fs::path& path) {
  const auto status = fs::symlink_status(path);
  if (fs::is_symlink(status)) return "link to " + fs::read_symlink(path).string();
  if (fs::is_fifo(status)) return "fifo";
  if (fs::is_regular_file(status)) return "file of " + std::to_string(fs::file_size(path)) + " bytes: " + read_file(path);
  return "something else";
}

TEST_P(LoadAtStartOdd, RunsOnTheDefaultsOrReadsAFileAndNeverReplacesIt) {
  const OddFile& c = GetParam();
  TempFolder temp;
  const fs::path path = temp / "settings.json";
  c.make(path, temp.path());
  const std::string before = what_is_at(path);

  // In a child with an alarm: a load that blocks or runs away fails the test, not the run.
  const std::string seen = run_in_child([&]() -> std::string {
    ::alarm(20);
    LoadedSettings loaded = load_settings_at_start(path);
    SettingsStore store(path, loaded.settings, loaded.first_run, loaded.unreadable);
    auto saved = store.replace_and_save(loaded.settings);
    return std::string(loaded.first_run ? "first run" : "not first run") + "; " +
           (loaded.unreadable ? "unreadable" : "readable") + "; " +
           (loaded.settings == c.in_force ? "as expected" : "other settings") + "; " +
           (std::holds_alternative<std::string>(saved) ? "save refused" : "saved");
  });

  EXPECT_EQ(seen, std::string("not first run; ") + (c.unreadable ? "unreadable" : "readable") +
                      "; as expected; " + (c.unreadable ? "save refused" : "saved"));
  if (c.unreadable) {
    EXPECT_EQ(what_is_at(path), before);
  }
}

const std::string k_dog_record = encode_settings_pretty(dog_settings());
constexpr std::size_t k_mib = 1024 * 1024;

INSTANTIATE_TEST_SUITE_P(
    Table, LoadAtStartOdd,
    testing::ValuesIn(std::vector<OddFile>{
        {"Fifo", [](const fs::path& p, const fs::path&) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, true,
         Settings{}},
        {"LinkToDevZero", [](const fs::path& p, const fs::path&) { fs::create_symlink("/dev/zero", p); }, true,
         Settings{}},
        {"LinkToDevNull", [](const fs::path& p, const fs::path&) { fs::create_symlink("/dev/null", p); }, true,
         Settings{}},
        {"RecordPaddedPastOneMebibyte",
         [](const fs::path& p, const fs::path&) { write_file(p, k_dog_record + std::string(k_mib, ' ')); }, true,
         Settings{}},
        {"RecordPaddedToExactlyOneMebibyte",
         [](const fs::path& p, const fs::path&) {
           write_file(p, k_dog_record + std::string(k_mib - k_dog_record.size(), ' '));
         },
         false, dog_settings()},
        {"LinkToARecordElsewhere",
         [](const fs::path& p, const fs::path& folder) {
           write_file(folder / "kept-elsewhere.json", k_dog_record);
           fs::create_symlink(folder / "kept-elsewhere.json", p);
         },
         false, dog_settings()},
    }),
    [](const testing::TestParamInfo<OddFile>& case_info) { return case_info.param.label; });

TEST(LoadAtStartFirstRun, AFolderThatCannotBeCreatedStillGivesTheDefaults) {
  TempFolder temp;
  write_file(temp / "config", "a file where a folder should be");
  LoadedSettings loaded = load_settings_at_start(temp / "config/settings.json");
  EXPECT_TRUE(loaded.first_run);
  EXPECT_EQ(loaded.settings, Settings{});
}

// --- save -------------------------------------------------------------------------------

TEST(Save, WritesThePrettyFormWithMode0666LessTheUmask) {
  UmaskGuard umask(022);
  TempFolder temp;
  fs::path path = temp / "settings.json";
  EXPECT_EQ(save_settings_file(path, Settings{}), std::nullopt);
  std::string text = read_file(path);
  EXPECT_EQ(text, encode_settings_pretty(Settings{}));
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 12);
  EXPECT_EQ(mode_of(path), 0644u);
}

TEST(Save, CreatesMissingFoldersWithMode0777LessTheUmask) {
  UmaskGuard umask(027);
  TempFolder temp;
  fs::path path = temp / "a/b/settings.json";
  EXPECT_EQ(save_settings_file(path, Settings{}), std::nullopt);
  EXPECT_EQ(mode_of(temp / "a"), 0750u);
  EXPECT_EQ(mode_of(temp / "a/b"), 0750u);
  EXPECT_EQ(mode_of(path), 0640u);
}

TEST(Save, ReplacesTheOldFileAndLeavesNoTemporaryFile) {
  TempFolder temp;
  fs::path path = temp / "settings.json";
  write_file(path, R"({"species": "cat", "legacy": true, "intervalMin": 500})");
  EXPECT_EQ(save_settings_file(path, dog_settings()), std::nullopt);
  EXPECT_EQ(read_file(path), encode_settings_pretty(dog_settings()));
  EXPECT_EQ(folder_entries(temp.path()), std::vector<std::string>{"settings.json"});
}

TEST(Save, KeepsThePermissionsOfTheFileItReplaces) {
  UmaskGuard umask(022);
  TempFolder temp;
  fs::path path = temp / "settings.json";
  write_file(path, "{}");
  ::chmod(path.c_str(), 0600);
  EXPECT_EQ(save_settings_file(path, dog_settings()), std::nullopt);
  EXPECT_EQ(mode_of(path), 0600u);
}

TEST(Save, WritesThroughASymbolicLinkAndKeepsIt) {
  TempFolder temp;
  fs::create_directory(temp / "dotfiles");
  write_file(temp / "dotfiles/tabbynap.json", "{}");
  fs::create_symlink(temp / "dotfiles/tabbynap.json", temp / "settings.json");
  EXPECT_EQ(save_settings_file(temp / "settings.json", dog_settings()), std::nullopt);
  EXPECT_TRUE(fs::is_symlink(temp / "settings.json"));
  EXPECT_EQ(read_file(temp / "dotfiles/tabbynap.json"), encode_settings_pretty(dog_settings()));
  EXPECT_EQ(folder_entries(temp / "dotfiles"), std::vector<std::string>{"tabbynap.json"});
}

TEST(Save, AFolderThatCannotBeCreatedFailsWithTheSystemText) {
  TempFolder temp;
  write_file(temp / "config", "a file where a folder should be");
  EXPECT_EQ(save_settings_file(temp / "config/tabbynap/settings.json", Settings{}),
            "Not a directory");
  EXPECT_EQ(read_file(temp / "config"), "a file where a folder should be");
}

TEST(Save, AFolderInPlaceOfTheFileFailsAndLeavesNoTemporaryFile) {
  TempFolder temp;
  fs::create_directory(temp / "settings.json");
  EXPECT_EQ(save_settings_file(temp / "settings.json", Settings{}), "Is a directory");
  EXPECT_EQ(folder_entries(temp.path()), std::vector<std::string>{"settings.json"});
}

// A read-only folder. Root passes every permission check, so when the tests run as root the
// save runs in a forked child that has given up root for the "nobody" user; the folder and
// the old file belong to root, and the child can read but not write them.
TEST(Save, AReadOnlyFolderFailsWithPermissionDeniedAndKeepsTheOldFile) {
  TempFolder temp;
  fs::path folder = temp / "readonly";
  fs::path path = folder / "settings.json";
  fs::create_directory(folder);
  write_file(path, "{\"species\": \"dog\"}");
  ::chmod(temp.path().c_str(), 0755);
  ::chmod(folder.c_str(), 0555);

  std::string error = run_in_child([&]() -> std::string {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return "no setuid";
    return save_settings_file(path, Settings{}).value_or("saved");
  });

  EXPECT_EQ(error, "Permission denied");
  EXPECT_EQ(read_file(path), "{\"species\": \"dog\"}");
  EXPECT_EQ(folder_entries(folder), std::vector<std::string>{"settings.json"});
}

// A file the user made read-only keeps its lock: the save fails as a write in place would,
// though the folder would let a rename replace it. Run as "nobody", as above: root writes
// read-only files.
TEST(Save, AReadOnlyFileFailsWithPermissionDeniedAndIsKeptAsItWas) {
  TempFolder temp;
  const fs::path folder = temp / "open";
  const fs::path path = dog_file_in_open_folder(temp, 0444);
  const std::string text = encode_settings_pretty(dog_settings());

  std::string error = as_nobody([&]() -> std::string {
    return save_settings_file(path, Settings{}).value_or("saved");
  });

  EXPECT_EQ(error, "Permission denied");
  EXPECT_EQ(read_file(path), text);
  EXPECT_EQ(mode_of(path) & 07777, 0444u);
  EXPECT_EQ(folder_entries(folder), std::vector<std::string>{"settings.json"});
}

// A write that fails part way (here the file size limit, in a forked child so the limit stays
// there) must not leave a truncated settings file or the temporary file.
TEST(Save, AFailedWriteKeepsTheOldFileWholeAndRemovesTheTemporaryFile) {
  TempFolder temp;
  fs::path path = temp / "settings.json";
  const std::string old_text = encode_settings_pretty(dog_settings());
  write_file(path, old_text);

  std::string error = run_in_child([&]() -> std::string {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    limit.rlim_cur = 64;
    limit.rlim_max = 64;
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return "no setrlimit";
    return save_settings_file(path, Settings{}).value_or("saved");
  });

  EXPECT_EQ(error, "File too large");
  EXPECT_EQ(read_file(path), old_text);
  EXPECT_EQ(folder_entries(temp.path()), std::vector<std::string>{"settings.json"});
}

// --- the store --------------------------------------------------------------------------

TEST(SettingsStore, KeepsPathAndFirstRun) {
  SettingsStore store("/nowhere/settings.json", dog_settings(), true);
  EXPECT_EQ(store.path(), "/nowhere/settings.json");
  EXPECT_TRUE(store.first_run());
  EXPECT_EQ(store.settings(), dog_settings());
}

TEST(SettingsStore, ReplaceAndSaveNormalisesWritesAndReturnsTheRecordInForce) {
  TempFolder temp;
  SettingsStore store(temp / "settings.json", Settings{}, false);
  Settings sent;
  sent.name = "  ";
  sent.interval_min = 500;
  Settings expected;
  expected.interval_min = 240;

  auto result = store.replace_and_save(sent);

  ASSERT_TRUE(std::holds_alternative<Settings>(result));
  EXPECT_EQ(std::get<Settings>(result), expected);
  EXPECT_EQ(store.settings(), expected);
  EXPECT_EQ(read_file(temp / "settings.json"), encode_settings_pretty(expected));
}

TEST(SettingsStore, AFailedSaveReturnsTheErrorAndKeepsTheNewRecordInForce) {
  TempFolder temp;
  write_file(temp / "config", "a file where a folder should be");
  SettingsStore store(temp / "config/settings.json", Settings{}, false);

  auto result = store.replace_and_save(dog_settings());

  ASSERT_TRUE(std::holds_alternative<std::string>(result));
  EXPECT_EQ(std::get<std::string>(result), "Not a directory");
  EXPECT_EQ(store.settings(), dog_settings());
}

TEST(SettingsStore, AnUnknownKeyIsGoneAfterTheNextSave) {
  TempFolder temp;
  fs::path path = temp / "settings.json";
  write_file(path, R"({"species": "dog", "legacy": 1})");
  LoadedSettings loaded = load_settings_at_start(path);
  SettingsStore store(path, loaded.settings, loaded.first_run);
  EXPECT_NE(read_file(path).find("legacy"), std::string::npos);

  auto result = store.replace_and_save(store.settings());

  ASSERT_TRUE(std::holds_alternative<Settings>(result));
  EXPECT_EQ(read_file(path).find("legacy"), std::string::npos);
  EXPECT_EQ(decode_settings_text(read_file(path)), loaded.settings);
}

// Saves from several threads never interleave: the file always holds one whole record, and
// the last one written is the one in force.
TEST(SettingsStore, ConcurrentSavesLeaveOneWholeRecord) {
  TempFolder temp;
  SettingsStore store(temp / "settings.json", Settings{}, false);
  std::vector<std::thread> threads;
  for (std::uint32_t t = 1; t <= 4; ++t) {
    threads.emplace_back([&store, t] {
      for (std::uint32_t i = 0; i < 10; ++i) {
        Settings settings;
        settings.interval_min = t * 10 + i;
        (void)store.replace_and_save(settings);
        (void)store.settings();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(decode_settings_text(read_file(temp / "settings.json")), store.settings());
  EXPECT_EQ(folder_entries(temp.path()), std::vector<std::string>{"settings.json"});
}

}  // namespace
}  // namespace tabbynap
