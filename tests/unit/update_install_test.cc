#include <fcntl.h>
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
using testing::fake_program;
using testing::install_old_bundle;
using testing::Member;
using testing::names_in;
using testing::program_text;
using testing::read_file;
using testing::release_members;
using testing::SigningKey;
using testing::TempDir;
using testing::with_members;
using testing::write_file;
using testing::write_tar_gz;

InstallOptions at(const fs::path& executable) {
  InstallOptions options;
  options.executable = executable;
  options.log = [](const std::string&) {};
  return options;
}

// What the manifest offered; the signature is used only by the root side.
Release offer(const std::string& version = "0.3.0", const std::string& signature = "") {
  return {version, {"https://example.invalid/release.tar.gz", signature, 1}};
}

const std::string k_top = "tabbynap-0.3.0/";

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
  write_tar_gz(in.archive, with_members(release_members("new"),
                                        {{"./bin/tabbynap-again", 'h', "./bin/tabbynap"},
                                         {"./share/exe", 'l', "../bin/tabbynap", 0777},
                                         {"./share/setid", 'f', "x", 06755},
                                         {"./share/late/", 'd', "", 0750},
                                         {"./share/late/file", 'f', "late", 0600}}));

  auto installed = install_bundle(in.archive, offer(), at(in.executable));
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
  write_tar_gz(in.archive, with_members(release_members("new"),
                                        {{"./share/exe", 'l', "../bin/tabbynap", 0777}}));
  const std::string archive = read_file(in.archive);
  fs::path staging = in.tmp / "staging";
  fs::create_directory(staging);

  auto checked = check_archive(bytes_of(archive), "tabbynap-0.3.0");
  ASSERT_TRUE(checked) << checked.error();
  EXPECT_FALSE(check_archive(bytes_of(archive), "tabbynap-0.3.1")) << "another version's folder";
  EXPECT_TRUE(names_in(staging).empty());
  auto unpacked = unpack_archive(bytes_of(archive), staging, "tabbynap-0.3.0");
  ASSERT_TRUE(unpacked) << unpacked.error();
  EXPECT_EQ(program_text(staging / "bin/tabbynap"), "new");
  EXPECT_EQ(fs::read_symlink(staging / "share/exe"), "../bin/tabbynap");
  EXPECT_FALSE(check_archive(bytes_of("not an archive")));
}

// A quit closes the exit gate and removes the staging folder while the update thread may still
// be unpacking into it: from then on nothing more is written, so the folder does not come back.
TEST(UpdateInstall, UnpacksNothingOnceTheGateIsClosed) {
  Copy in;
  write_tar_gz(in.archive, release_members("new"));
  fs::path staging = in.tmp / "staging";
  fs::create_directory(staging);
  ExitGate open;
  ASSERT_TRUE(unpack_archive(in.archive, staging, "tabbynap-0.3.0", &open));
  EXPECT_EQ(program_text(staging / "bin/tabbynap"), "new");

  fs::path late = in.tmp / "late";
  fs::create_directory(late);
  ExitGate closed;
  closed.close();
  auto unpacked = unpack_archive(in.archive, late, "tabbynap-0.3.0", &closed);
  ASSERT_FALSE(unpacked);
  EXPECT_EQ(unpacked.error(), "the program is exiting");
  EXPECT_TRUE(names_in(late).empty());
}

// The release process packs the bundle folder, under its top folder, with the stock tool.
TEST(UpdateInstall, InstallsAnArchiveMadeByTar) {
  Copy in;
  fs::path release = in.tmp / "release";
  install_old_bundle(release, "made by tar", "0.3.0");
  fs::rename(release / "tabbynap", release / "tabbynap-0.3.0");
  fs::create_symlink("readme.txt", release / "tabbynap-0.3.0/share/current");
  write_file(release / "tabbynap-0.3.0/tabbynap.bundle",
             testing::marker_listing({"bin/", "bin/tabbynap", "share/", "share/current",
                                      "share/readme.txt", "tabbynap.bundle"}));
  ASSERT_TRUE(testing::run_tool(
      {"tar", "-C", release.string(), "-czf", in.archive.string(), "tabbynap-0.3.0"}));

  auto installed = install_bundle(in.archive, offer(), at(in.executable));
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(program_text(in.executable), "made by tar");
  EXPECT_EQ(fs::read_symlink(in.apps / "tabbynap/share/current"), "readme.txt");
}

TEST(UpdateInstall, RefusesArchivesThatReachOutside) {
  struct Case {
    const char* what;
    std::vector<Member> extra;  // added to a well-formed release ("./…" inside its top folder)
  };
  // Paths under the test folder are filled in per case.
  auto cases = [](const Copy& in) {
    std::string out = in.outside.string();
    return std::vector<Case>{
        {"parent component", {{k_top + "../escaped", 'f', "x"}}},
        {"parent component inside a path", {{"./bin/../../escaped", 'f', "x"}}},
        {"absolute name", {{out + "/absolute", 'f', "x"}}},
        {"beside the top folder", {{"escaped", 'f', "x"}}},
        {"in the top folder of another version", {{"tabbynap-0.2.9/escaped", 'f', "x"}}},
        {"symlink to an absolute folder, then a file through it",
         {{"./share/out", 'l', out}, {"./share/out/payload", 'f', "x"}}},
        {"relative symlink climbing out", {{"./share/out", 'l', "../../outside"}}},
        {"relative symlink climbing out of the top folder", {{"./share/out", 'l', "../.."}}},
        {"symlink climbing back out after a link",
         {{"./share/up", 'l', ".."}, {"./share/out", 'l', "up/../.."}}},
        {"file below an inside symlink",
         {{"./share/here", 'l', "."}, {"./share/here/x", 'f', "x"}}},
        {"file two folders below a file", {{"./bin/tabbynap/deeper/x", 'f', "x"}}},
        {"hard link to an absolute file", {{"./share/secret", 'h', out + "/secret"}}},
        {"hard link climbing out", {{"./share/secret", 'h', "../outside/secret"}}},
        {"hard link out of the top folder", {{"./share/secret", 'h', "tabbynap.bundle"}}},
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
    write_tar_gz(in.archive, with_members(release_members("new"), c.extra));
    EXPECT_FALSE(check_archive(bytes_of(read_file(in.archive)), "tabbynap-0.3.0")) << c.what;
    EXPECT_FALSE(install_bundle(in.archive, offer(), at(in.executable))) << c.what;
    in.expect_old_copy_whole(c.what);
    EXPECT_FALSE(fs::exists(in.apps / "escaped")) << c.what;
    EXPECT_FALSE(fs::exists(in.tmp / "escaped")) << c.what;
  }
}

TEST(UpdateInstall, RefusesArchivesThatAreNotABundle) {
  Copy in;
  auto without = [](const std::string& name) {
    auto members = release_members("new");
    std::erase_if(members, [&](const Member& m) { return m.name == k_top + name; });
    return members;
  };
  auto program_a_link = release_members("new");
  for (auto& m : program_a_link) {
    if (m.name == k_top + "bin/tabbynap") m = {k_top + "bin/tabbynap", 'l', "/bin/sh"};
  }
  auto unlisted = release_members("new");
  unlisted.push_back({k_top + "share/unlisted.txt", 'f', "x"});
  auto listed_but_missing = without("share/readme.txt");
  auto no_top_folder = release_members("new");
  for (auto& m : no_top_folder) m.name = "./" + m.name.substr(k_top.size());
  const std::pair<const char*, std::vector<Member>> archives[] = {
      {"no program", without("bin/tabbynap")},
      {"no marker", without("tabbynap.bundle")},
      {"a program that is a link", program_a_link},
      {"a file its marker does not list", unlisted},
      {"a marker listing a file it does not hold", listed_but_missing},
      {"no top folder (the old layout)", no_top_folder},
      {"the top folder of another version", release_members("new", "0.3.1")},
  };
  for (const auto& [what, members] : archives) {
    write_tar_gz(in.archive, members);
    EXPECT_FALSE(install_bundle(in.archive, offer(), at(in.executable))) << what;
    in.expect_old_copy_whole(what);
  }
  write_file(in.archive, "this is not a gzip tar");
  EXPECT_FALSE(install_bundle(in.archive, offer(), at(in.executable)));
  in.expect_old_copy_whole("not an archive");
}

// The root side of an install, in a child of this process with pipes as pkexec would give it;
// the tests run as the owner of their folders, so it can swap them. It keeps its output open
// after "swapped", so that is read by its length.
struct RootSide {
  pid_t pid = -1;
  int to = -1;    // its standard input
  int from = -1;  // its standard output
};

RootSide start_root_side(const PrivilegedRequest& request, const PublicKey& key,
                         const fs::path& executable) {
  int in[2];
  int out[2];
  EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Our ends are not its to hold: pkexec's exec would close them.
    ::close(in[1]);
    ::close(out[0]);
    ::_exit(privileged_install(request, key, "0.2.0", executable, in[0], out[1]));
  }
  ::close(in[0]);
  ::close(out[1]);
  return {pid, in[1], out[0]};
}

int exit_status(pid_t pid) {
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

PublicKey public_key_of(const SigningKey& key) {
  auto parsed = parse_public_key(key.public_base64());
  EXPECT_TRUE(parsed);
  return parsed ? *parsed : PublicKey{};
}

std::vector<std::string> apps_with_old_copy(const fs::path& apps) {
  auto names = names_in(apps);
  for (auto& name : names)
    if (name.starts_with(".tabbynap-old-")) name = ".tabbynap-old-*";
  return names;
}

// The root side trusts nothing of the user's side but the bytes it signs: what it installs
// is the signed archive, with no set-id bits, and the old copy waits beside it until it is told
// the new program started; told nothing (the user's side ended), it puts the old copy back.
TEST(UpdateInstall, RootSideInstallsTheSignedArchiveAndKeepsTheOldCopyUntilTold) {
  for (const bool keep : {true, false}) {
    Copy in;
    const SigningKey key = SigningKey::make(in.tmp.path(), "release");
    write_tar_gz(in.archive,
                 with_members(release_members("new"), {{"./share/setid", 'f', "x", 06755}}));
    const std::string signature = testing::base64(key.sign(in.archive));
    RootSide root =
        start_root_side({in.archive, "0.3.0", signature}, public_key_of(key), in.executable);

    EXPECT_EQ(read_pipe(root.from, std::chrono::seconds(60), 8).text, "swapped\n");
    EXPECT_EQ(program_text(in.executable), "new");
    EXPECT_EQ(mode_of(in.apps / "tabbynap/share/setid"), 0755u) << "set-id bits dropped";
    EXPECT_EQ(apps_with_old_copy(in.apps),
              (std::vector<std::string>{".tabbynap-old-*", "tabbynap"}));
    if (keep) {
      ASSERT_EQ(::write(root.to, "keep\n", 5), 5);
    }
    ::close(root.to);
    ::close(root.from);
    EXPECT_EQ(exit_status(root.pid), keep ? PendingSwap::k_kept : PendingSwap::k_put_back);
    if (keep) {
      EXPECT_EQ(program_text(in.executable), "new");
      EXPECT_EQ(names_in(in.apps), std::vector<std::string>{"tabbynap"});
    } else {
      in.expect_old_copy_whole("told nothing");
    }
  }
}

TEST(UpdateInstall, RootSideRefusesWhatTheSignatureDoesNotCover) {
  struct Case {
    const char* what;
    std::vector<Member> members = release_members("new");
    std::string version = "0.3.0";  // as the request gives it
    bool other_key = false;
    bool legacy = false;
    std::function<void(Copy&)> after_signing;
  };
  std::vector<Case> cases(7);
  cases[0].what = "the archive changed after it was signed";
  cases[0].after_signing = [](Copy& in) {
    std::string bytes = read_file(in.archive);
    bytes[bytes.size() / 2] ^= 0x20;
    write_file(in.archive, bytes);
  };
  cases[1].what = "signed with another key";
  cases[1].other_key = true;
  cases[2].what = "the legacy signature kind";
  cases[2].legacy = true;
  cases[3].what = "an older signed release";
  cases[3].members = release_members("older", "0.1.0");
  cases[3].version = "0.1.0";
  cases[4].what = "a request naming another version than the archive's";
  cases[4].members = release_members("new", "0.4.0");
  cases[5].what = "the installed folder holds a file of the user's";
  cases[5].after_signing = [](Copy& in) { write_file(in.apps / "tabbynap/holiday.jpg", "sea"); };
  cases[6].what = "no archive where the request says";
  cases[6].after_signing = [](Copy& in) { fs::remove(in.archive); };
  for (const Case& c : cases) {
    Copy in;
    const SigningKey key = SigningKey::make(in.tmp.path(), "release");
    const SigningKey other = SigningKey::make(in.tmp.path(), "other");
    write_tar_gz(in.archive, c.members);
    const std::string signature =
        testing::base64((c.other_key ? other : key).sign(in.archive, c.legacy));
    if (c.after_signing) c.after_signing(in);
    const bool holiday = fs::exists(in.apps / "tabbynap/holiday.jpg");
    RootSide root =
        start_root_side({in.archive, c.version, signature}, public_key_of(key), in.executable);
    const PipeText said = read_pipe(root.from, std::chrono::seconds(60), 16);
    ::close(root.to);
    ::close(root.from);
    EXPECT_EQ(said.text, "") << c.what;
    EXPECT_EQ(exit_status(root.pid), 1) << c.what;
    if (holiday) fs::remove(in.apps / "tabbynap/holiday.jpg");
    in.expect_old_copy_whole(c.what);
  }
}

// A bundle whose folder the user cannot write goes to the root side, started with the running
// program and the archive; declining the prompt keeps the old copy. Run in a child as an
// unprivileged user so the folder really is read-only to it.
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
    options.start_privileged = [&](const std::vector<std::string>& argv) {
      ++calls;
      args_ok = argv == std::vector<std::string>{in.executable.string(), "--install-update",
                                                 in.archive.string(), "0.3.0", "the signature"};
      return start_command({"/bin/false"});  // pkexec when the user declines: nothing done
    };
    auto result = install_bundle(in.archive, offer("0.3.0", "the signature"), options);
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
      if (m.name == k_top + "bin/tabbynap") {
        m.data = c.program;
        m.mode = c.mode;
      }
    }
    write_tar_gz(in.archive, members);
    auto installed = install_bundle(in.archive, offer(), at(in.executable));
    EXPECT_FALSE(installed) << c.what;
    in.expect_old_copy_whole(c.what);
  }
}

// The hand-over runs in a child: on failure it becomes the old program, as the real one does.
// The swap is made with the user's rights, or by the root side (a grandchild here, as pkexec
// would be), which keeps the old copy until the hand-over tells it what became of the new one:
// either way the new program starts with the old copy still beside it.
TEST(UpdateInstall, HandsOverToANewProgramOnlyOnceItHasStarted) {
  struct Case {
    const char* what;
    const char* behaviour;
    const char* running;  // the copy in place afterwards
    std::vector<std::string> ran;
    const char* refused;  // what the old program was told when it came back
  };
  const Case cases[] = {
      {"starts", "start", "new", {"ran-new"}, ""},
      {"ends at once", "crash", "old", {"ran-new", "ran-old"}, "0.3.0"},
      {"never says it started", "hang", "old", {"ran-new", "ran-old"}, "0.3.0"},
  };
  for (const bool as_root : {false, true}) {
    for (const Case& c : cases) {
      const std::string what = std::string(c.what) + (as_root ? ", swapped by the root side" : "");
      Copy in;
      const SigningKey key = SigningKey::make(in.tmp.path(), "release");
      write_tar_gz(in.archive, release_members("new", "0.3.0", c.behaviour));
      const std::string signature = testing::base64(key.sign(in.archive));
      Result<Installed> installed = fail("not installed");
      if (!as_root) {
        installed = install_bundle(in.archive, offer(), at(in.executable));
        ASSERT_TRUE(installed) << what << ": " << installed.error();
      }

      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        ::setenv("TABBYNAP_STARTED_FD", "99", 1);  // not passed on
        if (as_root) {
          const RootSide root =
              start_root_side({in.archive, "0.3.0", signature}, public_key_of(key), in.executable);
          if (read_pipe(root.from, std::chrono::seconds(60), 8).text != "swapped\n") ::_exit(20);
          ::close(root.from);
          installed = Installed{in.executable,
                                in.apps / "tabbynap",
                                {},
                                "0.3.0",
                                std::make_shared<PendingSwap>(root.pid, root.to)};
        }
        ::_exit(hand_over(installed.value(), std::chrono::milliseconds(1500)));
      }
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFEXITED(status)) << what;
      EXPECT_EQ(WEXITSTATUS(status), 0) << what;
      EXPECT_EQ(program_text(in.executable), c.running) << what;
      std::vector<std::string> expected = c.ran;
      expected.push_back("tabbynap");
      EXPECT_EQ(names_in(in.apps), expected) << what << ": the old copy or a refused one left";
      EXPECT_EQ(read_file(in.apps / "ran-new"), "\nold copy kept") << what;
      if (c.ran.size() == 2) {
        EXPECT_EQ(read_file(in.apps / "ran-old"), std::string(c.refused) + "\nno old copy") << what;
      }
    }
  }
}

}  // namespace
}  // namespace tabbynap::update
