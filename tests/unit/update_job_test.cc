// The whole update job against a real loopback HTTPS server (test CA) with archives signed by
// the real minisign tool.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <optional>
#include <future>
#include <thread>

#include "host/update/updater.hh"
#include "unit/update_fixtures/support.hh"

namespace tabbynap::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::base64;
using testing::HttpsServer;
using testing::install_old_bundle;
using testing::Member;
using testing::names_in;
using testing::program_text;
using testing::read_file;
using testing::release_members;
using testing::SigningKey;
using testing::TempDir;
using testing::TestPki;
using testing::write_file;
using testing::write_tar_gz;

// What one test puts on the server under /<site>/.
struct Publish {
  std::string version = "0.3.0";
  std::vector<Member> members = release_members("new");
  bool other_key = false;
  bool legacy = false;
  std::function<void(const fs::path& archive)> tamper_archive;
  std::function<std::string(const std::string& minisig)> edit_signature;
  // Builds the manifest from the version, the archive's URL and the signature field.
  std::function<std::string(const std::string&, const std::string&, const std::string&)> manifest;
  int manifest_status = 0;  // 0: serve the manifest
  int archive_status = 0;   // 0: serve the archive
};

std::string platforms_manifest(const std::string& version, const std::string& url,
                               const std::string& signature) {
  return R"({"version":")" + version + R"(","notes":"","pub_date":"2026-12-01T00:00:00Z",)" +
         R"("platforms":{"linux-x86_64":{"url":")" + url + R"(","signature":")" + signature +
         R"("}}})";
}

class UpdateJobTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    fs::create_directories(*dir_ / "site");
    pki_ = new TestPki(TestPki::make(dir_->path()));
    key_ = new SigningKey(SigningKey::make(dir_->path(), "release"));
    other_key_ = new SigningKey(SigningKey::make(dir_->path(), "other"));
    server_ = new HttpsServer(*dir_ / "site", *pki_);
  }
  static void TearDownTestSuite() {
    delete server_;
    delete other_key_;
    delete key_;
    delete pki_;
    delete dir_;
  }

  void SetUp() override {
    site_ = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    executable_ = install_old_bundle(tmp_ / "apps", "old");
    // Downloads and private staging folders go here, where a test can see what is left.
    temp_ = tmp_ / "tmp";
    fs::create_directories(temp_);
    if (const char* saved = std::getenv("TMPDIR")) saved_tmpdir_ = saved;
    ::setenv("TMPDIR", temp_.c_str(), 1);
  }
  void TearDown() override {
    if (saved_tmpdir_) {
      ::setenv("TMPDIR", saved_tmpdir_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

  // Writes the archive, its signature and the manifest for this test's site.
  void publish(const Publish& p) {
    fs::path root = *dir_ / "site" / site_;
    fs::path archive = root / "tabbynap.tar.gz";
    fs::create_directories(root);
    write_tar_gz(archive, p.members);
    std::string minisig = (p.other_key ? *other_key_ : *key_).sign(archive, p.legacy);
    fs::remove(archive.string() + ".minisig");
    if (p.tamper_archive) p.tamper_archive(archive);
    if (p.edit_signature) minisig = p.edit_signature(minisig);
    auto manifest = p.manifest ? p.manifest : platforms_manifest;
    write_file(root / "latest.json",
               manifest(p.version, server_->url(site_ + "/tabbynap.tar.gz"), base64(minisig)));
    if (p.manifest_status)
      write_file(root / "latest.json.status", std::to_string(p.manifest_status));
    if (p.archive_status) {
      write_file(root / "tabbynap.tar.gz.status", std::to_string(p.archive_status));
    }
  }

  UpdateJob job() {
    UpdateJob job;
    job.config.endpoint = server_->url(site_ + "/latest.json");
    job.config.public_key = key_->public_base64();
    job.config.http.ca_file = pki_->ca_cert;
    job.delay = 0ms;
    job.sleep_for = [](std::chrono::milliseconds) {};
    job.install.executable = executable_;
    job.restart = [this](const Installed& installed) { restarts_.push_back(installed.executable); };
    job.lock_path = tmp_ / "update.lock";
    return job;
  }

  std::vector<std::string> requests() const { return server_->requests(site_ + "/"); }

  // The apps folder, the old copy that waits for the hand-over named by its prefix.
  std::vector<std::string> apps_after_install() const {
    auto names = names_in(tmp_ / "apps");
    for (auto& name : names)
      if (name.starts_with(".tabbynap-old-")) name = ".tabbynap-old-*";
    return names;
  }

  void expect_old_copy_running() const {
    EXPECT_TRUE(restarts_.empty());
    EXPECT_EQ(program_text(executable_), "old");
    EXPECT_EQ(names_in(tmp_ / "apps"), std::vector<std::string>{"tabbynap"});
    EXPECT_EQ(names_in(temp_), std::vector<std::string>{});
  }

  static TempDir* dir_;
  static TestPki* pki_;
  static SigningKey* key_;
  static SigningKey* other_key_;
  static HttpsServer* server_;

  TempDir tmp_;
  fs::path temp_;
  std::optional<std::string> saved_tmpdir_;
  std::string site_;
  fs::path executable_;
  std::vector<fs::path> restarts_;
};
TempDir* UpdateJobTest::dir_ = nullptr;
TestPki* UpdateJobTest::pki_ = nullptr;
SigningKey* UpdateJobTest::key_ = nullptr;
SigningKey* UpdateJobTest::other_key_ = nullptr;
HttpsServer* UpdateJobTest::server_ = nullptr;

TEST_F(UpdateJobTest, NewerSignedReleaseIsInstalledAndRestartRequested) {
  for (bool legacy : {false, true}) {
    site_ = legacy ? "newer-legacy" : "newer-prehashed";
    Publish p;
    p.legacy = legacy;
    publish(p);
    auto outcome = run_update_job(job());
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome.value(), UpdateOutcome::restart_requested);
    EXPECT_EQ(restarts_, std::vector<fs::path>{executable_});
    EXPECT_EQ(program_text(executable_), "new");
    EXPECT_EQ(read_file(tmp_ / "apps/tabbynap/share/readme.txt"), "release new");
    EXPECT_EQ(apps_after_install(), (std::vector<std::string>{".tabbynap-old-*", "tabbynap"}));
    EXPECT_EQ(requests(), (std::vector<std::string>{
                              "/" + site_ + "/latest.json application/json",
                              "/" + site_ + "/tabbynap.tar.gz application/octet-stream"}));
    // Back to the old copy for the second kind.
    restarts_.clear();
    fs::remove_all(tmp_ / "apps");
    executable_ = install_old_bundle(tmp_ / "apps", "old");
  }
}

TEST_F(UpdateJobTest, NoContentMeansNoDownload) {
  Publish p;
  p.manifest_status = 204;
  publish(p);
  auto outcome = run_update_job(job());
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome.value(), UpdateOutcome::no_update);
  EXPECT_EQ(requests().size(), 1u);
  expect_old_copy_running();
}

TEST_F(UpdateJobTest, SameOrOlderVersionMeansNoDownload) {
  for (const char* version : {"0.2.0", "0.1.9", "0.2.0-rc.9", "0.2.0+rebuild"}) {
    site_ = std::string("version-") + version;
    Publish p;
    p.version = version;
    publish(p);
    auto outcome = run_update_job(job());
    ASSERT_TRUE(outcome) << version << ": " << outcome.error();
    EXPECT_EQ(outcome.value(), UpdateOutcome::no_update) << version;
    EXPECT_EQ(requests().size(), 1u) << version << ": only the manifest";
    expect_old_copy_running();
  }
}

TEST_F(UpdateJobTest, FailuresEndSilentlyAndKeepTheOldCopy) {
  auto flip_byte = [](const fs::path& archive) {
    std::string bytes = read_file(archive);
    bytes[bytes.size() / 2] ^= 0x20;
    write_file(archive, bytes);
  };
  auto edit_trusted_comment = [](const std::string& minisig) {
    std::string text = minisig;
    auto at = text.find("trusted comment: ", 20);
    text.insert(at + 17, "x");
    return text;
  };
  auto without = [](const char* field) {
    return [field = std::string(field)](const std::string& version, const std::string& url,
                                        const std::string& signature) {
      std::string out = R"({"version":")" + version + "\"";
      if (field != "url") out += R"(,"url":")" + url + "\"";
      if (field != "signature") out += R"(,"signature":")" + signature + "\"";
      return out + "}";
    };
  };
  auto other_platform = [](const std::string& version, const std::string& url,
                           const std::string& signature) {
    return R"({"version":")" + version + R"(","platforms":{"darwin-x86_64":{"url":")" + url +
           R"(","signature":")" + signature + R"("}}})";
  };
  auto over_http = [](const std::string& version, const std::string& url,
                      const std::string& signature) {
    return platforms_manifest(version, "http://" + url.substr(8), signature);
  };
  auto not_json = [](const std::string&, const std::string&, const std::string&) {
    return std::string("<html>update</html>");
  };
  std::string outside = (tmp_ / "outside").string();
  struct Case {
    const char* what;
    Publish publish;
    std::size_t requests;  // 1: only the manifest; 2: the archive too
    std::string message;   // checked when not empty
  };
  std::vector<Case> cases;
  auto add = [&](const char* what, std::size_t n, auto&& set, std::string message = "") {
    Publish p;
    set(p);
    cases.push_back({what, std::move(p), n, std::move(message)});
  };
  add("signed with another key", 2, [](Publish& p) { p.other_key = true; });
  add("signed with another key, legacy", 2, [](Publish& p) {
    p.other_key = true;
    p.legacy = true;
  });
  add("archive changed after signing", 2, [&](Publish& p) { p.tamper_archive = flip_byte; });
  add("archive changed after legacy signing", 2, [&](Publish& p) {
    p.legacy = true;
    p.tamper_archive = flip_byte;
  });
  add("trusted comment changed", 2, [&](Publish& p) { p.edit_signature = edit_trusted_comment; });
  add("manifest without an entry for this platform", 1,
      [&](Publish& p) { p.manifest = other_platform; });
  add("single platform without url", 1, [&](Publish& p) { p.manifest = without("url"); });
  add("single platform without signature", 1,
      [&](Publish& p) { p.manifest = without("signature"); });
  add("manifest not JSON", 1, [&](Publish& p) { p.manifest = not_json; });
  add("manifest answered 500", 1, [](Publish& p) { p.manifest_status = 500; });
  add(
      "download answered 404", 2, [](Publish& p) { p.archive_status = 404; },
      "Download request failed with status: 404");
  add("archive over plain http", 1, [&](Publish& p) { p.manifest = over_http; });
  add("signed archive with ../", 2, [](Publish& p) {
    p.members.push_back({"../escaped", 'f', "x"});
  });
  add("signed archive with an absolute name", 2, [&](Publish& p) {
    p.members.push_back({outside + "/absolute", 'f', "x"});
  });
  add("signed archive with an outside symlink", 2, [&](Publish& p) {
    p.members.push_back({"./share/out", 'l', outside});
    p.members.push_back({"./share/out/payload", 'f', "x"});
  });

  int index = 0;
  for (const auto& c : cases) {
    site_ = "failure-" + std::to_string(index++);
    fs::create_directories(tmp_ / "outside");
    publish(c.publish);
    auto outcome = run_update_job(job());
    ASSERT_FALSE(outcome) << c.what;
    if (!c.message.empty()) {
      EXPECT_EQ(outcome.error(), c.message) << c.what;
    }
    EXPECT_EQ(requests().size(), c.requests) << c.what;
    expect_old_copy_running();
    EXPECT_TRUE(fs::is_empty(tmp_ / "outside")) << c.what;
    EXPECT_FALSE(fs::exists(tmp_ / "escaped")) << c.what;
  }
}

TEST_F(UpdateJobTest, CertificateChecksAreNeverRelaxed) {
  publish({});
  UpdateJob untrusted = job();
  untrusted.config.http.ca_file.clear();  // the system store does not know the test CA
  EXPECT_FALSE(run_update_job(untrusted));
  EXPECT_TRUE(requests().empty()) << "no request passes a failed handshake";

  UpdateJob wrong_name = job();  // the certificate names 127.0.0.1, not localhost
  wrong_name.config.endpoint =
      "https://localhost:" + server_->url("").substr(std::string("https://127.0.0.1:").size());
  wrong_name.config.endpoint += site_ + "/latest.json";
  EXPECT_FALSE(run_update_job(wrong_name));

  UpdateJob plain = job();
  plain.config.endpoint = "http://127.0.0.1:1/latest.json";
  EXPECT_FALSE(run_update_job(plain)) << "the client refuses a non-https endpoint";

  UpdateJob down = job();  // nothing listens on port 1
  down.config.endpoint = "https://127.0.0.1:1/latest.json";
  EXPECT_FALSE(run_update_job(down));

  UpdateJob bad_key = job();
  bad_key.config.public_key = "not a key";
  EXPECT_FALSE(run_update_job(bad_key));
  EXPECT_TRUE(requests().empty());
  expect_old_copy_running();
}

TEST_F(UpdateJobTest, NoRequestUntilTheDelayHasPassed) {
  publish({});
  auto released = std::make_shared<std::promise<void>>();
  auto asked = std::make_shared<std::promise<std::chrono::milliseconds>>();
  auto restarted = std::make_shared<std::promise<fs::path>>();
  UpdateJob j = job();
  j.delay = 60s;
  j.sleep_for = [released, asked](std::chrono::milliseconds delay) {
    asked->set_value(delay);
    released->get_future().wait();
  };
  j.restart = [restarted](const Installed& installed) { restarted->set_value(installed.executable); };
  auto restart_future = restarted->get_future();
  auto asked_future = asked->get_future();
  ASSERT_TRUE(start_update_check(std::move(j)));

  ASSERT_EQ(asked_future.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(asked_future.get(), 60s);
  std::this_thread::sleep_for(200ms);  // room for a request that must not come
  EXPECT_TRUE(requests().empty());
  EXPECT_EQ(restart_future.wait_for(0s), std::future_status::timeout);

  released->set_value();
  ASSERT_EQ(restart_future.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(restart_future.get(), executable_);
  EXPECT_EQ(requests().size(), 2u);
  EXPECT_EQ(program_text(executable_), "new");
}

// A process that quits during the wait ends at once, and its update thread never asks.
TEST_F(UpdateJobTest, QuittingBeforeTheDelayMakesNoRequest) {
  publish({});
  UpdateJob j = job();
  j.delay = 1500ms;
  j.sleep_for = nullptr;  // the real sleep
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (!start_update_check(std::move(j))) ::_exit(3);
    std::this_thread::sleep_for(50ms);
    std::exit(0);  // the normal exit path, with the update thread still waiting
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::this_thread::sleep_for(2500ms);  // past the delay the child would have waited
  EXPECT_TRUE(requests().empty());
  expect_old_copy_running();
}

// The program quits (or is killed) while the archive is still coming: the next start clears
// the half download and updates as usual.
TEST_F(UpdateJobTest, WhatAQuitDuringTheDownloadLeftIsClearedByTheNextStart) {
  publish({});
  const fs::path stall = *dir_ / "site" / site_ / "tabbynap.tar.gz.stall";
  write_file(stall, "");
  UpdateJob j = job();
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (!start_update_check(std::move(j))) ::_exit(3);
    // Quit once part of the archive is on disk.
    for (int i = 0; i < 1000; ++i) {
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(temp_, ec))
        if (e.is_regular_file() && e.file_size() > 0) std::exit(0);
      std::this_thread::sleep_for(10ms);
    }
    ::_exit(4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  ASSERT_EQ(names_in(temp_).size(), 1u);  // the half download

  fs::remove(stall);
  auto outcome = run_update_job(job());
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(names_in(temp_), std::vector<std::string>{});
  EXPECT_EQ(program_text(executable_), "new");
  EXPECT_EQ(apps_after_install(), (std::vector<std::string>{".tabbynap-old-*", "tabbynap"}));
}

TEST_F(UpdateJobTest, TheNextStartClearsOnlyLeftoversOfThisUsersUpdates) {
  Publish nothing_new;
  nothing_new.manifest_status = 204;
  publish(nothing_new);
  const fs::path apps = tmp_ / "apps";
  // Cut short: a download, a staging folder for the administrator's swap, a folder being
  // unpacked beside the bundle, an old copy half removed.
  write_file(temp_ / "tabbynap-update-a1B2c3", "half an archive");
  write_file(temp_ / "tabbynap-update-d4E5f6" / "bin" / "tabbynap", "staged");
  write_file(apps / ".tabbynap-new-g7H8i9" / "bin" / "tabbynap", "half unpacked");
  write_file(apps / ".tabbynap-old-j1K2l3" / "share" / "readme.txt", "old");
  // Not ours to remove: other names, a link (never followed), another user's file.
  write_file(temp_ / "tabbynap-update-notes.txt", "a name mkstemp never makes");
  write_file(temp_ / "unrelated", "");
  write_file(apps / ".tabbynap-settings", "");
  write_file(tmp_ / "elsewhere" / "kept", "");
  fs::create_directory_symlink(tmp_ / "elsewhere", temp_ / "tabbynap-update-m4N5o6");
  std::vector<std::string> kept_in_temp = {"tabbynap-update-m4N5o6", "tabbynap-update-notes.txt",
                                           "unrelated"};
  if (::geteuid() == 0) {
    write_file(temp_ / "tabbynap-update-p7Q8r9", "");
    ASSERT_EQ(::chown((temp_ / "tabbynap-update-p7Q8r9").c_str(), 65534, 65534), 0);
    kept_in_temp.insert(kept_in_temp.begin() + 2, "tabbynap-update-p7Q8r9");
  }

  auto outcome = run_update_job(job());
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome.value(), UpdateOutcome::no_update);
  EXPECT_EQ(names_in(temp_), kept_in_temp);
  EXPECT_EQ(names_in(apps), (std::vector<std::string>{".tabbynap-settings", "tabbynap"}));
  EXPECT_TRUE(fs::exists(tmp_ / "elsewhere" / "kept"));
  EXPECT_EQ(program_text(executable_), "old");
}

// Another copy of the same user (on another display) is mid-update: what it has on disk is
// not left over, and this copy waits for its next start.
TEST_F(UpdateJobTest, WhileAnotherCopyUpdatesThisOneTouchesNothing) {
  publish({});
  const fs::path unpacking = tmp_ / "apps" / ".tabbynap-new-g7H8i9";
  write_file(unpacking / "bin" / "tabbynap", "being unpacked");
  const int other = ::open((tmp_ / "update.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX), 0);

  EXPECT_FALSE(run_update_job(job()));
  EXPECT_TRUE(requests().empty());
  EXPECT_TRUE(fs::exists(unpacking / "bin" / "tabbynap"));
  EXPECT_EQ(program_text(executable_), "old");

  ::close(other);  // that copy is done: the next start updates
  ASSERT_TRUE(run_update_job(job()));
  EXPECT_EQ(program_text(executable_), "new");
  EXPECT_EQ(apps_after_install(), (std::vector<std::string>{".tabbynap-old-*", "tabbynap"}));
}

// The user quit while the release came in: no swap is started and no restart asked for, so
// the quit stands and nothing is left behind.
TEST_F(UpdateJobTest, AProgramOnItsWayOutIsNeitherSwappedNorRestarted) {
  publish({});
  UpdateJob j = job();
  j.install.gate->close();
  EXPECT_FALSE(run_update_job(j));
  EXPECT_EQ(requests().size(), 2u);  // it got as far as the download
  expect_old_copy_running();
}

// A copy run from anywhere but a bundle (a build folder, a package's files) is never replaced,
// so it asks the server nothing and downloads nothing.
TEST_F(UpdateJobTest, ACopyTheUpdaterCannotReplaceAsksNothing) {
  publish({});
  fs::remove(tmp_ / "apps/tabbynap/tabbynap.bundle");
  EXPECT_FALSE(run_update_job(job()));
  EXPECT_TRUE(requests().empty());
  EXPECT_EQ(program_text(executable_), "old");
}

}  // namespace
}  // namespace tabbynap::update
