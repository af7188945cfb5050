#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host/update/install.hh"
#include "unit/update_fixtures/support.hh"

namespace tabbynap::update {
namespace {

namespace fs = std::filesystem;
using testing::install_old_bundle;
using testing::Member;
using testing::names_in;
using testing::read_file;
using testing::release_members;
using testing::TempDir;
using testing::write_file;
using testing::write_tar_gz;

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// An installed copy in <tmp>/apps, and a folder <tmp>/outside that no archive may touch.
struct Installed {
  TempDir tmp;
  fs::path apps = tmp / "apps";
  fs::path outside = tmp / "outside";
  fs::path executable = install_old_bundle(apps, "old");
  fs::path archive = tmp / "release.tar.gz";

  Installed() { write_file(outside / "secret", "keep"); }

  void expect_old_copy_whole(const std::string& what) const {
    EXPECT_EQ(read_file(executable), "old") << what;
    EXPECT_EQ(read_file(apps / "tabbynap/share/readme.txt"), "release old") << what;
    EXPECT_EQ(names_in(apps), std::vector<std::string>{"tabbynap"}) << what << ": leftovers";
    EXPECT_EQ(names_in(outside), std::vector<std::string>{"secret"}) << what;
    EXPECT_EQ(read_file(outside / "secret"), "keep") << what;
  }
};

TEST(UpdateInstall, FindsTheBundleOfTheExecutable) {
  Installed in;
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
  Installed in;
  auto members = release_members("new");
  members.push_back({"./bin/tabbynap-again", 'h', "./bin/tabbynap"});
  members.push_back({"./share/exe", 'l', "../bin/tabbynap", 0777});
  members.push_back({"./share/setid", 'f', "x", 06755});
  members.push_back({"./share/late/", 'd', "", 0750});
  members.push_back({"./share/late/file", 'f', "late", 0600});
  write_tar_gz(in.archive, members);

  auto installed = install_bundle(in.archive, {in.executable, {}});
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(installed.value(), in.executable);
  fs::path bundle = in.apps / "tabbynap";
  EXPECT_EQ(read_file(bundle / "bin/tabbynap"), "new");
  EXPECT_EQ(mode_of(bundle / "bin/tabbynap"), 0755u);
  EXPECT_EQ(read_file(bundle / "bin/tabbynap-again"), "new");
  EXPECT_EQ(fs::read_symlink(bundle / "share/current"), "readme.txt");
  EXPECT_EQ(read_file(bundle / "share/exe"), "new");
  EXPECT_EQ(mode_of(bundle / "share/setid"), 0755u) << "set-id bits dropped";
  EXPECT_EQ(read_file(bundle / "share/late/file"), "late");
  EXPECT_EQ(mode_of(bundle), 0755u);
  EXPECT_EQ(names_in(in.apps), std::vector<std::string>{"tabbynap"}) << "no backup left";
}

// The release process packs the bundle folder with the stock tool.
TEST(UpdateInstall, InstallsAnArchiveMadeByTar) {
  Installed in;
  fs::path release = in.tmp / "release";
  install_old_bundle(release, "made by tar");
  fs::create_symlink("readme.txt", release / "tabbynap/share/current");
  ASSERT_TRUE(testing::run_tool(
      {"tar", "-C", (release / "tabbynap").string(), "-czf", in.archive.string(), "."}));

  auto installed = install_bundle(in.archive, {in.executable, {}});
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(read_file(in.executable), "made by tar");
  EXPECT_EQ(fs::read_symlink(in.apps / "tabbynap/share/current"), "readme.txt");
  EXPECT_EQ(names_in(in.apps), std::vector<std::string>{"tabbynap"});
}

TEST(UpdateInstall, RefusesArchivesThatReachOutside) {
  struct Case {
    const char* what;
    std::vector<Member> extra;  // appended to a well-formed release
  };
  // Paths under the test folder are filled in per case.
  auto cases = [](const Installed& in) {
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
        {"hard link to an absolute file", {{"./share/secret", 'h', out + "/secret"}}},
        {"hard link climbing out", {{"./share/secret", 'h', "../outside/secret"}}},
        {"hard link to a name not unpacked", {{"./share/ghost", 'h', "./share/none"}}},
        {"fifo", {{"./share/fifo", 'p', ""}}},
        {"device", {{"./share/null", 'c', ""}}},
        {"duplicate name", {{"./bin/tabbynap", 'f', "evil"}}},
    };
  };
  const std::size_t count = cases(Installed{}).size();
  for (std::size_t i = 0; i < count; ++i) {
    Installed in;
    const Case c = cases(in)[i];
    auto members = release_members("new");
    members.insert(members.end(), c.extra.begin(), c.extra.end());
    write_tar_gz(in.archive, members);
    EXPECT_FALSE(install_bundle(in.archive, {in.executable, {}})) << c.what;
    in.expect_old_copy_whole(c.what);
    EXPECT_FALSE(fs::exists(in.apps / "escaped")) << c.what;
    EXPECT_FALSE(fs::exists(in.tmp / "escaped")) << c.what;
  }
}

TEST(UpdateInstall, RefusesArchivesThatAreNotABundle) {
  Installed in;
  const std::vector<std::vector<Member>> archives = {
      {{"./tabbynap.bundle", 'f', ""}, {"./share/readme.txt", 'f', "x"}},  // no executable
      {{"./bin/tabbynap", 'f', "new", 0755}},                              // no marker
      {{"./bin/", 'd', "", 0755}, {"./bin/tabbynap", 'l', "/bin/sh"}},     // not a file
  };
  for (const auto& members : archives) {
    write_tar_gz(in.archive, members);
    EXPECT_FALSE(install_bundle(in.archive, {in.executable, {}}));
    in.expect_old_copy_whole("not a bundle");
  }
  write_file(in.archive, "this is not a gzip tar");
  EXPECT_FALSE(install_bundle(in.archive, {in.executable, {}}));
  in.expect_old_copy_whole("not an archive");
}

// The root swap script, run directly (as whoever runs the tests) instead of through pkexec.
TEST(UpdateInstall, PrivilegedSwapScriptReplacesTheBundle) {
  Installed in;
  fs::path staging = in.tmp / "staging";
  fs::create_directories(staging);
  write_tar_gz(in.archive, release_members("new"));
  ASSERT_TRUE(unpack_archive(in.archive, staging));
  ::chmod(staging.c_str(), 0700);

  auto command = privileged_swap_command(staging, in.apps / "tabbynap");
  ASSERT_EQ(command.size(), 6u);
  EXPECT_EQ(command[0], "/bin/sh");
  EXPECT_EQ(command[4], staging.string()) << "paths travel as arguments";
  EXPECT_EQ(command[5], (in.apps / "tabbynap").string());
  EXPECT_EQ(command[2].find(staging.string()), std::string::npos) << "never inside the script";
  ASSERT_TRUE(run_command(command));

  EXPECT_EQ(read_file(in.executable), "new");
  EXPECT_EQ(fs::read_symlink(in.apps / "tabbynap/share/current"), "readme.txt");
  EXPECT_EQ(mode_of(in.apps / "tabbynap"), 0755u) << "the old folder's mode, not 0700";
  EXPECT_EQ(mode_of(in.executable), 0755u);
  EXPECT_EQ(names_in(in.apps), std::vector<std::string>{"tabbynap"});
  EXPECT_EQ(names_in(in.outside), std::vector<std::string>{"secret"});

  // A staging folder that cannot be copied leaves the installed copy alone.
  auto broken = privileged_swap_command(in.tmp / "missing", in.apps / "tabbynap");
  EXPECT_FALSE(run_command(broken));
  EXPECT_EQ(read_file(in.executable), "new");
  EXPECT_EQ(names_in(in.apps), std::vector<std::string>{"tabbynap"});
}

// A bundle whose folder the user cannot write goes through the privileged command; declining
// it keeps the old copy. Run in a child as an unprivileged user so the folder really is
// read-only to it.
TEST(UpdateInstall, ReadOnlyFolderAsksForRightsAndDecliningKeepsTheOldCopy) {
  Installed in;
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
    InstallOptions options{in.executable, [&](const std::vector<std::string>& argv) {
                             ++calls;
                             args_ok = argv.size() == 6 && argv[0] == "/bin/sh" &&
                                       read_file(fs::path(argv[4]) / "bin/tabbynap") == "new" &&
                                       argv[5] == (in.apps / "tabbynap").string();
                             return false;  // the user declined
                           }};
    auto result = install_bundle(in.archive, options);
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

}  // namespace
}  // namespace tabbynap::update
