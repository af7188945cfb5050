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
using testing::with_members;
using testing::write_file;
using testing::write_tar_gz;

// What the manifest says of one release.
struct Offer {
  std::string version;
  std::string url;
  std::string signature;  // the manifest's field: base64 of the .minisig text
  std::uintmax_t size = 0;
};

// What one test puts on the server under /<site>/.
struct Publish {
  std::string version = "0.3.0";
  std::vector<Member> members = release_members("new");
  bool other_key = false;
  bool legacy = false;
  std::function<void(const fs::path& archive)> tamper_archive;
  std::function<std::string(const std::string& minisig)> edit_signature;
  std::function<std::string(const Offer&)> manifest;
  int manifest_status = 0;  // 0: serve the manifest
  int archive_status = 0;   // 0: serve the archive
  // A file of that name beside the archive or the manifest (https_server.py: "stall", "endless").
  std::string archive_behaviour;
  std::string manifest_behaviour;
};

std::string platforms_manifest(const Offer& offer) {
  return R"({"version":")" + offer.version + R"(","notes":"","pub_date":"2026-12-01T00:00:00Z",)" +
         R"("platforms":{"linux-x86_64":{"url":")" + offer.url + R"(","signature":")" +
         offer.signature + R"(","size":)" + std::to_string(offer.size) + "}}}";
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
    write_file(root / "latest.json", manifest({p.version, server_->url(site_ + "/tabbynap.tar.gz"),
                                               base64(minisig), fs::file_size(archive)}));
    if (p.manifest_status)
      write_file(root / "latest.json.status", std::to_string(p.manifest_status));
    if (p.archive_status) {
      write_file(root / "tabbynap.tar.gz.status", std::to_string(p.archive_status));
    }
    if (!p.archive_behaviour.empty())
      write_file(root / ("tabbynap.tar.gz." + p.archive_behaviour), "");
    if (!p.manifest_behaviour.empty())
      write_file(root / ("latest.json." + p.manifest_behaviour), "");
  }

  UpdateJob job() {
    UpdateJob job;
    job.config.endpoint = server_->url(site_ + "/latest.json");
    job.config.public_key = key_->public_base64();
    job.config.http.ca_file = pki_->ca_cert;
    job.config.http.low_speed_time = 2s;  // a stall ends the job soon
    job.delay = 0ms;
    job.sleep_for = [](std::chrono::milliseconds) {};
    job.install.executable = executable_;
    job.restart = [this](const Installed& installed) { restarts_.push_back(installed.executable); };
    job.lock_path = tmp_ / "update.lock";
    job.install.log = [this](const std::string& reason) { logged_.push_back(reason); };
    return job;
  }

  // The job for a thread that may outlive the test: nothing of the fixture in it.
  UpdateJob detached_job() {
    UpdateJob j = job();
    j.restart = nullptr;
    j.install.log = nullptr;
    return j;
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
  std::vector<std::string> logged_;
};
TempDir* UpdateJobTest::dir_ = nullptr;
TestPki* UpdateJobTest::pki_ = nullptr;
SigningKey* UpdateJobTest::key_ = nullptr;
SigningKey* UpdateJobTest::other_key_ = nullptr;
HttpsServer* UpdateJobTest::server_ = nullptr;

TEST_F(UpdateJobTest, NewerSignedReleaseIsInstalledAndRestartRequested) {
  publish({});
  auto outcome = run_update_job(job());
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome.value(), UpdateOutcome::restart_requested);
  EXPECT_EQ(restarts_, std::vector<fs::path>{executable_});
  EXPECT_EQ(program_text(executable_), "new");
  EXPECT_EQ(read_file(tmp_ / "apps/tabbynap/share/readme.txt"), "release new");
  EXPECT_EQ(apps_after_install(), (std::vector<std::string>{".tabbynap-old-*", "tabbynap"}));
  EXPECT_EQ(requests(),
            (std::vector<std::string>{"/" + site_ + "/latest.json application/json",
                                      "/" + site_ + "/tabbynap.tar.gz application/octet-stream"}));
  EXPECT_EQ(names_in(temp_), std::vector<std::string>{}) << "the download is removed";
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
    return [field = std::string(field)](const Offer& offer) {
      std::string out = R"({"version":")" + offer.version + "\"";
      if (field != "url") out += R"(,"url":")" + offer.url + "\"";
      if (field != "signature") out += R"(,"signature":")" + offer.signature + "\"";
      if (field != "size") out += R"(,"size":)" + std::to_string(offer.size);
      return out + "}";
    };
  };
  auto other_platform = [](const Offer& offer) {
    return R"({"version":")" + offer.version + R"(","platforms":{"darwin-x86_64":{"url":")" +
           offer.url + R"(","signature":")" + offer.signature + R"(","size":)" +
           std::to_string(offer.size) + "}}}";
  };
  auto over_http = [](const Offer& offer) {
    Offer plain = offer;
    plain.url = "http://" + offer.url.substr(8);
    return platforms_manifest(plain);
  };
  auto not_json = [](const Offer&) { return std::string("<html>update</html>"); };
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
  add("archive changed after signing", 2, [&](Publish& p) { p.tamper_archive = flip_byte; });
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
    p.members =
        with_members(p.members, {{"./share/out", 'l', outside}, {"./share/out/payload", 'f', "x"}});
  });
  add("signed archive without its top folder", 2, [&](Publish& p) {
    for (auto& m : p.members) m.name = "./" + m.name.substr(m.name.find('/') + 1);
  });
  add("signed archive of another version", 2,
      [&](Publish& p) { p.members = release_members("new", "0.4.0"); });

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

// The job on a thread of its own, for transfers that might never end: nullopt when it has not
// ended within `patience`. A restart is counted in `restarts`, not in the fixture, which the
// thread may outlive.
std::optional<Result<UpdateOutcome>> run_within(UpdateJob job, std::chrono::seconds patience,
                                                std::shared_ptr<std::atomic<int>> restarts) {
  job.restart = [restarts](const Installed&) { ++*restarts; };
  job.install.log = nullptr;
  auto done = std::make_shared<std::promise<Result<UpdateOutcome>>>();
  auto ended = done->get_future();
  std::thread([job = std::move(job), done] { done->set_value(run_update_job(job)); }).detach();
  if (ended.wait_for(patience) != std::future_status::ready) return std::nullopt;
  return ended.get();
}

// An update server, or whoever answers in its place, can send more than a release needs or
// stop sending: the job reads no more of the manifest than its bound and no more of the
// archive than the size the manifest gives (itself bounded), gives up on a stalled transfer,
// and downloads nothing for the signature kind that is checked in memory. Each ends the job
// with the old copy running and nothing left behind.
TEST_F(UpdateJobTest, DownloadsAreBoundedInSizeAndTime) {
  auto declaring = [](std::function<std::uintmax_t(std::uintmax_t)> size) {
    return [size](const Offer& offer) {
      Offer declared = offer;
      declared.size = size(offer.size);
      return platforms_manifest(declared);
    };
  };
  auto padded = [](const Offer& offer) {
    std::string manifest = platforms_manifest(offer);
    return manifest.insert(1, R"("description":")" + std::string(65 * 1024, 'x') + R"(",)");
  };
  auto without_size = [](const Offer& offer) {
    return R"({"version":")" + offer.version + R"(","url":")" + offer.url + R"(","signature":")" +
           offer.signature + R"("})";
  };
  struct Case {
    const char* what;
    std::function<void(Publish&)> set;
    std::size_t requests;  // 1: only the manifest; 2: the archive too
  };
  const Case cases[] = {
      {"manifest over 64 KiB", [&](Publish& p) { p.manifest = padded; }, 1},
      {"manifest that never ends", [](Publish& p) { p.manifest_behaviour = "endless"; }, 1},
      {"legacy signature", [](Publish& p) { p.legacy = true; }, 1},
      {"no size", [&](Publish& p) { p.manifest = without_size; }, 1},
      {"size over the ceiling",
       [&](Publish& p) { p.manifest = declaring([](std::uintmax_t) { return 1ull << 30; }); }, 1},
      {"archive longer than its size",
       [&](Publish& p) { p.manifest = declaring([](std::uintmax_t n) { return n - 1; }); }, 2},
      {"archive shorter than its size",
       [&](Publish& p) { p.manifest = declaring([](std::uintmax_t n) { return n + 1; }); }, 2},
      {"archive that never ends", [](Publish& p) { p.archive_behaviour = "endless"; }, 2},
      {"archive that stalls half way", [](Publish& p) { p.archive_behaviour = "stall"; }, 2},
  };
  int index = 0;
  for (const Case& c : cases) {
    site_ = "bounded-" + std::to_string(index++);
    Publish p;
    c.set(p);
    publish(p);
    auto restarts = std::make_shared<std::atomic<int>>(0);
    auto outcome = run_within(job(), 120s, restarts);
    ASSERT_TRUE(outcome) << c.what << ": the job did not end";
    EXPECT_FALSE(*outcome) << c.what;
    EXPECT_EQ(*restarts, 0) << c.what;
    EXPECT_EQ(requests().size(), c.requests) << c.what;
    expect_old_copy_running();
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

// The user quit while the release was on offer: no download is started, no swap and no
// restart, so the quit stands and nothing is left behind.
TEST_F(UpdateJobTest, AProgramOnItsWayOutIsNeitherSwappedNorRestarted) {
  publish({});
  UpdateJob j = job();
  j.install.gate->close();
  EXPECT_FALSE(run_update_job(j));
  EXPECT_EQ(requests().size(), 1u);  // the manifest only
  expect_old_copy_running();
}

// The program quits while the archive comes in, or while the release is being unpacked and
// checked: the exit path (the gate's close) removes the download and the folder beside the
// bundle at once, with the update thread still at work.
TEST_F(UpdateJobTest, WhatAQuitInTheMiddleOfAnUpdateHasOnDiskGoesWithIt) {
  struct Case {
    const char* what;
    std::function<void(Publish&)> set;
    std::function<bool()> under_way;
  };
  const fs::path apps = tmp_ / "apps";
  auto has = [](const fs::path& folder, std::string_view prefix, const char* inside) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
      if (e.path().filename().string().starts_with(prefix) && fs::exists(e.path() / inside))
        return true;
    }
    return false;
  };
  auto partly_downloaded = [this] {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(temp_, ec))
      if (e.is_regular_file() && e.file_size() > 0) return true;
    return false;
  };
  const Case cases[] = {
      {"downloading", [](Publish& p) { p.archive_behaviour = "stall"; }, partly_downloaded},
      {"checking the unpacked program",
       [](Publish& p) { p.members = release_members("new", "0.3.0", "version-hangs"); },
       [&] { return has(apps, ".tabbynap-new-", "bin/tabbynap"); }},
  };
  int index = 0;
  for (const Case& c : cases) {
    site_ = "quit-" + std::to_string(index++);
    Publish p;
    c.set(p);
    publish(p);
    UpdateJob j = detached_job();
    j.lock_path = tmp_ / (site_ + ".lock");  // the job before may still be on its way out
    const auto gate = j.install.gate;
    ASSERT_TRUE(start_update_check(std::move(j)));
    bool seen = false;
    for (int i = 0; i < 6000 && !seen; ++i) {
      seen = c.under_way();
      if (!seen) std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(seen) << c.what;
    gate->close();
    EXPECT_EQ(names_in(temp_), std::vector<std::string>{}) << c.what;
    EXPECT_EQ(names_in(apps), std::vector<std::string>{"tabbynap"}) << c.what;
    EXPECT_EQ(program_text(executable_), "old") << c.what;
  }
}

// A copy unpacked among the user's files, or whose folder the user has put files in, would
// take them with it when the folder is swapped: it asks nothing, and says why in the log.
TEST_F(UpdateJobTest, AFolderHoldingFilesOfTheUsersIsNotUpdated) {
  publish({});
  const fs::path bundle = tmp_ / "apps/tabbynap";
  struct Case {
    const char* what;
    std::function<void()> change;
    const char* named;  // in the log
  };
  const Case cases[] = {
      {"a file beside the program", [&] { write_file(bundle / "holiday.jpg", "sea"); },
       "holiday.jpg"},
      {"a folder of the user's", [&] { write_file(bundle / "taxes-2026/receipt.pdf", "x"); },
       "taxes-2026/"},
      {"a file in a folder of the release", [&] { write_file(bundle / "share/notes.txt", "x"); },
       "share/notes.txt"},
      {"a marker that lists nothing (a release of the old layout)",
       [&] { write_file(bundle / "tabbynap.bundle", ""); }, "bin/"},
  };
  for (const Case& c : cases) {
    fs::remove_all(tmp_ / "apps");
    executable_ = install_old_bundle(tmp_ / "apps", "old");
    logged_.clear();
    c.change();
    const auto before = names_in(bundle);
    EXPECT_FALSE(run_update_job(job())) << c.what;
    EXPECT_TRUE(requests().empty()) << c.what;
    ASSERT_EQ(logged_.size(), 1u) << c.what;
    EXPECT_NE(logged_[0].find(c.named), std::string::npos) << c.what << ": " << logged_[0];
    EXPECT_NE(logged_[0].find(bundle.string()), std::string::npos) << logged_[0];
    EXPECT_EQ(names_in(bundle), before) << c.what;
    EXPECT_EQ(program_text(executable_), "old") << c.what;
  }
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
