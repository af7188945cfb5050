#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <span>
#include <string_view>

#include "host/update/handover.hh"
#include "host/update/install.hh"
#include "unit/update_fixtures/support.hh"

namespace tabbynap::update {
namespace {

namespace fs = std::filesystem;
using testing::install_old_bundle;
using testing::Member;
using testing::names_in;
using testing::read_file;
using testing::fake_program;
using testing::program_text;
using testing::release_members;
using testing::TempDir;
using testing::write_file;
using testing::write_tar_gz;

InstallOptions at(const fs::path& executable) {
  InstallOptions options;
  options.executable = executable;
  return options;
}

std::span<const unsigned char> bytes_of(std::string_view text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// An installed copy in <tmp>/apps, and a folder <tmp>/outside that no archive may touch.
struct Copy {
  TempDir tmp;
  fs::path apps = tmp / "apps";
  fs::path outside = tmp / "outside";
  fs::path executable = install_old_bundle(apps, "old");
  fs::path archive = tmp / "release.tar.gz";

  Copy() { write_file(outside / "secret", "keep"); }

  void expect_old_copy_whole(const std::string& what) const {
    EXPECT_EQ(program_text(executable), "old") << what;
    EXPECT_EQ(read_file(apps / "tabbynap/share/readme.txt"), "release old") << what;
    EXPECT_EQ(names_in(apps), std::vector<std::string>{"tabbynap"}) << what << ": leftovers";
    EXPECT_EQ(names_in(outside), std::vector<std::string>{"secret"}) << what;
    EXPECT_EQ(read_file(outside / "secret"), "keep") << what;
  }
};

TEST(UpdateInstall, FindsTheBundleOfTheExecutable) {
  Copy in;
  auto root = bundle_root_of(in.executable);
  ASSERT_TRUE(root) << root.error();
  EXPECT_EQ(root.value(), in.apps / "tabbynap");

  // A build folder or a distribution's /usr/bin is never taken for a bundle.
  write_file(in.tmp / "build/tabbynap", "");
  write_file(in.tmp / "usr/bin/tabbynap", "");
  write_file(in.tmp / "other/bin/tabbynap-helper", "");
  write_file(in.tmp / "other/tabbynap.bundle", "");
  EXPECT_FALSE(bundle_root_of(in.tmp / "build/tabbynap"));
  EXPECT_FALSE(bundle_root_of(in.tmp / "usr/bin/tabbynap")) << "no marker";
  EXPECT_FALSE(bundle_root_of(in.tmp / "other/bin/tabbynap-helper"));
  EXPECT_FALSE(bundle_root_of("/bin/tabbynap"));
}

TEST(UpdateInstall, InstallsAReleaseInPlace) {
  Copy in;
  auto members = release_members("new");
  members.push_back({"./bin/tabbynap-again", 'h', "./bin/tabbynap"});
  members.push_back({"./share/exe", 'l', "../bin/tabbynap", 0777});
  members.push_back({"./share/setid", 'f', "x", 06755});
  members.push_back({"./share/late/", 'd', "", 0750});
  members.push_back({"./share/late/file", 'f', "late", 0600});
  write_tar_gz(in.archive, members);

  auto installed = install_bundle(in.archive, "0.3.0", at(in.executable));
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(installed->executable, in.executable);
  EXPECT_EQ(installed->version, "0.3.0");
  fs::path bundle = in.apps / "tabbynap";
  EXPECT_EQ(installed->bundle, bundle);
  // The old copy waits beside the new one until the new program has started.
  ASSERT_FALSE(installed->old_copy.empty());
  EXPECT_EQ(installed->old_copy.parent_path(), in.apps);
  EXPECT_EQ(program_text(installed->old_copy / "bin/tabbynap"), "old");
  EXPECT_EQ(program_text(bundle / "bin/tabbynap"), "new");
  EXPECT_EQ(mode_of(bundle / "bin/tabbynap"), 0755u);
  EXPECT_EQ(program_text(bundle / "bin/tabbynap-again"), "new");
  EXPECT_EQ(fs::read_symlink(bundle / "share/current"), "readme.txt");
  EXPECT_EQ(program_text(bundle / "share/exe"), "new");
  EXPECT_EQ(mode_of(bundle / "share/setid"), 0755u) << "set-id bits dropped";
  EXPECT_EQ(read_file(bundle / "share/late/file"), "late");
  EXPECT_EQ(mode_of(bundle), 0755u);
  EXPECT_EQ(names_in(in.apps),
            (std::vector<std::string>{installed->old_copy.filename().string(), "tabbynap"}));
}

// An archive held in memory goes through the same checks and unpacks to the same tree; the
// checks alone write nothing.
TEST(UpdateInstall, UnpacksAndChecksAnArchiveInMemory) {
  Copy in;
  auto members = release_members("new");
  members.push_back({"./share/exe", 'l', "../bin/tabbynap", 0777});
  write_tar_gz(in.archive, members);
  const std::string archive = read_file(in.archive);
  fs::path staging = in.tmp / "staging";
  fs::create_directory(staging);

  auto checked = check_archive(bytes_of(archive));
  ASSERT_TRUE(checked) << checked.error();
  EXPECT_TRUE(names_in(staging).empty());
  auto unpacked = unpack_archive(bytes_of(archive), staging);
  ASSERT_TRUE(unpacked) << unpacked.error();
  EXPECT_EQ(program_text(staging / "bin/tabbynap"), "new");
  EXPECT_EQ(fs::read_symlink(staging / "share/exe"), "../bin/tabbynap");
  EXPECT_FALSE(check_archive(bytes_of("not an archive")));
}

// The release process packs the bundle folder with the stock tool.
TEST(UpdateInstall, InstallsAnArchiveMadeByTar) {
  Copy in;
  fs::path release = in.tmp / "release";
  install_old_bundle(release, "made by tar", "0.3.0");
  fs::create_symlink("readme.txt", release / "tabbynap/share/current");
  ASSERT_TRUE(testing::run_tool(
      {"tar", "-C", (release / "tabbynap").string(), "-czf", in.archive.string(), "."}));

  auto installed = install_bundle(in.archive, "0.3.0", at(in.executable));
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(program_text(in.executable), "made by tar");
  EXPECT_EQ(fs::read_symlink(in.apps / "tabbynap/share/current"), "readme.txt");
}

TEST(UpdateInstall, RefusesArchivesThatReachOutside) {
  struct Case {
    const char* what;
    std::vector<Member> extra;  // appended to a well-formed release
  };
  // Paths under the test folder are filled in per case.
  auto cases = [](const Copy& in) {
    std::string out = in.outside.string();
    return std::vector<Case>{
        {"parent component", {{"../escaped", 'f', "x"}}},
        {"parent component inside a path", {{"./bin/../../escaped", 'f', "x"}}},
        {"absolute name", {{out + "/absolute", 'f', "x"}}},
        {"symlink to an absolute folder, then a file through it",
         {{"./share/out", 'l', out}, {"./share/out/payload", 'f', "x"}}},
        {"relative symlink climbing out", {{"./share/out", 'l', "../../outside"}}},
        {"symlink climbing back out after a link",
         {{"./share/up", 'l', ".."}, {"./share/out", 'l', "up/../.."}}},
        {"file below an inside symlink",
         {{"./share/here", 'l', "."}, {"./share/here/x", 'f', "x"}}},
        {"file two folders below a file", {{"./bin/tabbynap/deeper/x", 'f', "x"}}},
        {"hard link to an absolute file", {{"./share/secret", 'h', out + "/secret"}}},
        {"hard link climbing out", {{"./share/secret", 'h', "../outside/secret"}}},
        {"hard link to a name not unpacked", {{"./share/ghost", 'h', "./share/none"}}},
        {"fifo", {{"./share/fifo", 'p', ""}}},
        {"device", {{"./share/null", 'c', ""}}},
        {"duplicate name", {{"./bin/tabbynap", 'f', "evil"}}},
    };
  };
  const std::size_t count = cases(Copy{}).size();
  for (std::size_t i = 0; i < count; ++i) {
    Copy in;
    const Case c = cases(in)[i];
    auto members = release_members("new");
    members.insert(members.end(), c.extra.begin(), c.extra.end());
    write_tar_gz(in.archive, members);
    EXPECT_FALSE(check_archive(bytes_of(read_file(in.archive)))) << c.what;
    EXPECT_FALSE(install_bundle(in.archive, "0.3.0", at(in.executable))) << c.what;
    in.expect_old_copy_whole(c.what);
    EXPECT_FALSE(fs::exists(in.apps / "escaped")) << c.what;
    EXPECT_FALSE(fs::exists(in.tmp / "escaped")) << c.what;
  }
}

TEST(UpdateInstall, RefusesArchivesThatAreNotABundle) {
  Copy in;
  const std::vector<std::vector<Member>> archives = {
      {{"./tabbynap.bundle", 'f', ""}, {"./share/readme.txt", 'f', "x"}},  // no executable
      {{"./bin/tabbynap", 'f', "new", 0755}},                              // no marker
      {{"./bin/", 'd', "", 0755}, {"./bin/tabbynap", 'l', "/bin/sh"}},     // not a file
  };
  for (const auto& members : archives) {
    write_tar_gz(in.archive, members);
    EXPECT_FALSE(install_bundle(in.archive, "0.3.0", at(in.executable)));
    in.expect_old_copy_whole("not a bundle");
  }
  write_file(in.archive, "this is not a gzip tar");
  EXPECT_FALSE(install_bundle(in.archive, "0.3.0", at(in.executable)));
  in.expect_old_copy_whole("not an archive");
}

// The root swap script, run directly (as whoever runs the tests) instead of through pkexec.
TEST(UpdateInstall, PrivilegedSwapScriptReplacesTheBundle) {
  Copy in;
  fs::path staging = in.tmp / "staging";
  fs::create_directories(staging);
  write_tar_gz(in.archive, release_members("new"));
  ASSERT_TRUE(unpack_archive(in.archive, staging));
  ::chmod(staging.c_str(), 0700);

  auto digest = digest_tree(staging);
  ASSERT_TRUE(digest) << digest.error();
  auto command = privileged_swap_command(staging, in.apps / "tabbynap", digest.value());
  ASSERT_EQ(command.size(), 8u);
  EXPECT_EQ(command[0], "/bin/sh");
  EXPECT_EQ(command[4], staging.string()) << "paths travel as arguments";
  EXPECT_EQ(command[5], (in.apps / "tabbynap").string());
  EXPECT_EQ(command[2].find(staging.string()), std::string::npos) << "never inside the script";
  ASSERT_TRUE(run_command(command));

  EXPECT_EQ(program_text(in.executable), "new");
  EXPECT_EQ(fs::read_symlink(in.apps / "tabbynap/share/current"), "readme.txt");
  EXPECT_EQ(mode_of(in.apps / "tabbynap"), 0755u) << "the old folder's mode, not 0700";
  EXPECT_EQ(mode_of(in.executable), 0755u);
  EXPECT_EQ(names_in(in.apps), std::vector<std::string>{"tabbynap"});
  EXPECT_EQ(names_in(in.outside), std::vector<std::string>{"secret"});

  // A staging folder that cannot be copied leaves the installed copy alone.
  auto broken = privileged_swap_command(in.tmp / "missing", in.apps / "tabbynap", digest.value());
  EXPECT_FALSE(run_command(broken));
  EXPECT_EQ(program_text(in.executable), "new");
  EXPECT_EQ(names_in(in.apps), std::vector<std::string>{"tabbynap"});
}

// The staging folder is the user's: whatever changes in it after the check (a program
// replaced, a set-id bit, a file or link added) is refused by the root side, and the installed
// copy stays as it was.
TEST(UpdateInstall, PrivilegedSwapRefusesAStagingFolderChangedAfterTheCheck) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& staging)> change;
  };
  const Case cases[] = {
      {"program replaced", [](const fs::path& s) { write_file(s / "bin/tabbynap", "evil"); }},
      {"set-id bit", [](const fs::path& s) { ::chmod((s / "bin/tabbynap").c_str(), 04755); }},
      {"file added", [](const fs::path& s) { write_file(s / "share/extra", "x"); }},
      {"link retargeted",
       [](const fs::path& s) {
         fs::remove(s / "share/current");
         fs::create_symlink("/etc/shadow", s / "share/current");
       }},
  };
  for (const Case& c : cases) {
    Copy in;
    fs::path staging = in.tmp / "staging";
    fs::create_directories(staging);
    write_tar_gz(in.archive, release_members("new"));
    ASSERT_TRUE(unpack_archive(in.archive, staging));
    auto digest = digest_tree(staging);
    ASSERT_TRUE(digest) << digest.error();
    c.change(staging);
    EXPECT_FALSE(run_command(privileged_swap_command(staging, in.apps / "tabbynap", digest.value())))
        << c.what;
    in.expect_old_copy_whole(c.what);
  }
}

// A bundle whose folder the user cannot write goes through the privileged command; declining
// it keeps the old copy. Run in a child as an unprivileged user so the folder really is
// read-only to it.
TEST(UpdateInstall, ReadOnlyFolderAsksForRightsAndDecliningKeepsTheOldCopy) {
  Copy in;
  write_tar_gz(in.archive, release_members("new"));
  ::chmod(in.tmp.path().c_str(), 0755);
  ::chmod(in.apps.c_str(), 0555);
  ::chmod(in.archive.c_str(), 0644);

  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(10);
    int calls = 0;
    bool args_ok = false;
    InstallOptions options = at(in.executable);
    options.run_privileged = [&](const std::vector<std::string>& argv) {
                             ++calls;
                             args_ok = argv.size() == 8 && argv[0] == "/bin/sh" &&
                                       program_text(fs::path(argv[4]) / "bin/tabbynap") == "new" &&
                                       argv[5] == (in.apps / "tabbynap").string();
                             return false;  // the user declined
                           };
    auto result = install_bundle(in.archive, "0.3.0", options);
    if (result) ::_exit(11);
    if (calls != 1) ::_exit(12);
    if (!args_ok) ::_exit(13);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ::chmod(in.apps.c_str(), 0755);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  in.expect_old_copy_whole("declined");
}

// A signed archive can still hold a program that would leave the user with none: each is
// refused before the swap, and the old copy stays whole with nothing left beside it.
TEST(UpdateInstall, RefusesAReleaseWhoseProgramWouldNotRun) {
  // The fake program of this machine with its ELF header saying aarch64 (or x86-64 on an
  // aarch64 machine): a release built for the other architecture.
  auto other_machine = [] {
    std::string bytes = fake_program("new", "0.3.0");
    const unsigned machine = bytes[18] == 0x3e ? 0xb7 : 0x3e;  // EM_X86_64 <-> EM_AARCH64
    bytes[18] = static_cast<char>(machine);
    bytes[19] = 0;
    return bytes;
  };
  struct Case {
    const char* what;
    std::string program;
    unsigned mode;
  };
  const Case cases[] = {
      {"not executable", fake_program("new", "0.3.0"), 0644},
      {"another architecture", other_machine(), 0755},
      {"a script, not a program", "#!/bin/sh\necho 0.3.0\n", 0755},
      {"says another version", fake_program("new", "0.2.9"), 0755},
      {"fails to answer its version", fake_program("new", "0.3.0", "version-fails"), 0755},
      {"never answers its version", fake_program("new", "0.3.0", "version-hangs"), 0755},
  };
  for (const Case& c : cases) {
    Copy in;
    auto members = release_members("new");
    for (auto& m : members) {
      if (m.name == "./bin/tabbynap") {
        m.data = c.program;
        m.mode = c.mode;
      }
    }
    write_tar_gz(in.archive, members);
    auto installed = install_bundle(in.archive, "0.3.0", at(in.executable));
    EXPECT_FALSE(installed) << c.what;
    in.expect_old_copy_whole(c.what);
  }
}

// The hand-over runs in a child: on failure it becomes the old program, as the real one does.
TEST(UpdateInstall, HandsOverToANewProgramOnlyOnceItHasStarted) {
  struct Case {
    const char* what;
    const char* behaviour;
    const char* running;  // the copy in place afterwards
    std::vector<std::string> ran;
    const char* refused;  // what the old program was told when it came back
  };
  const Case cases[] = {
      {"starts", "start", "new", {"ran-new"}, nullptr},
      {"ends at once", "crash", "old", {"ran-new", "ran-old"}, "0.3.0"},
      {"never says it started", "hang", "old", {"ran-new", "ran-old"}, "0.3.0"},
  };
  for (const Case& c : cases) {
    Copy in;
    write_tar_gz(in.archive, release_members("new", "0.3.0", c.behaviour));
    auto installed = install_bundle(in.archive, "0.3.0", at(in.executable));
    ASSERT_TRUE(installed) << c.what << ": " << installed.error();

    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::setenv("TABBYNAP_STARTED_FD", "99", 1);  // not passed on
      ::_exit(hand_over(installed.value(), std::chrono::milliseconds(1500)));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << c.what;
    EXPECT_EQ(WEXITSTATUS(status), 0) << c.what;
    EXPECT_EQ(program_text(in.executable), c.running) << c.what;
    std::vector<std::string> expected = c.ran;
    expected.push_back("tabbynap");
    EXPECT_EQ(names_in(in.apps), expected) << c.what << ": the old copy or a refused one left";
    if (c.refused != nullptr) {
      EXPECT_EQ(read_file(in.apps / "ran-old"), c.refused) << c.what;
    }
  }
}

}  // namespace
}  // namespace tabbynap::update
