/*
 * Carries one update attempt through in a fixed order: lock, checks on the installed copy, delay,
 * manifest, download, signature, install, restart. run_update_job sets that order and stops at the
 * first failure, handing its text up as a Result. The network steps belong to UpdateClient, which
 * can be had only once its endpoint and key are accepted. A detached thread runs the job and drops
 * its outcome; the root side of an install has its own entry point.
 */
#include "host/update/updater.hh"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "host/build_config.hh"
#include "host/identity.hh"
#include "host/user_runtime.hh"


namespace tabbynap::update {
namespace fs = std::filesystem;
namespace {

// A private temporary file (mode 0600) for the download, removed when the job is done with it
// or the program ends first (Scratch).
class TempFile {
 public:
  explicit TempFile(const std::shared_ptr<ExitGate>& gate)
      : scratch_(gate, [this] {
          const char* dir = std::getenv("TMPDIR");
          std::string pattern =
              (dir != nullptr && *dir == '/' ? std::string(dir) : std::string("/tmp")) + "/" +
              std::string(k_temp_prefix) + "XXXXXX";
          // mkostemp writes the chosen name over the X's in pattern, so the path is built from it
          // only after the call. On failure fd_ is -1 and the path empty, which
          // download_and_install sees through fd().
          fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
          return fd_ >= 0 ? fs::path(pattern) : fs::path();
        }) {}
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }
  const fs::path& path() const { return scratch_.path(); }

 private:
  int fd_ = -1;  // before scratch_: set while it is made
  Scratch scratch_;
};

}  // namespace

UserLock::UserLock(const fs::path& path, std::chrono::milliseconds patience)
    : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)) {
  struct stat st {};
  // Each of these leaves state_ at unavailable. The checks use the open descriptor, so they
  // describe the very file that will be locked, whatever becomes of its name meanwhile.
  if (fd_ < 0 || ::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return;
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
      state_ = State::held;
      return;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) return;
    // The lock is tried before the clock is read, so a patience of 0 still gets one try. With 50
    // ms the tries fall at about 0, 20, 40 and 60 ms, and the last ends as busy.
    if (std::chrono::steady_clock::now() >= deadline) {
      state_ = State::busy;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

UserLock::~UserLock() {
  // The file itself stays on disk. Were it unlinked, one copy could hold the old file and another
  // a new one of the same name, both locked.
  if (fd_ >= 0) ::close(fd_);
}

fs::path default_lock_path() {
  return user_runtime_folder() /
         (std::string(identity::k_identifier) + ".update-" + std::to_string(::geteuid()) + ".lock");
}

UpdateConfig built_in_config() {
  UpdateConfig config;
  config.endpoint = build_config::update_endpoint();
  config.public_key = build_config::update_public_key();
  config.http.ca_file = std::string(build_config::update_ca_file());
  config.running_version = build_config::version();
  return config;
}

Result<UpdateClient> UpdateClient::build(UpdateConfig config) {
  if (!config.endpoint.starts_with("https://")) return fail("update endpoint is not https");
  auto key = parse_public_key(config.public_key);
  if (!key) return fail(key.error());
  return UpdateClient(std::move(config), key.value());
}

Result<std::optional<Release>> UpdateClient::check() const {
  auto response = http_get(config_.endpoint, "application/json", k_manifest_limit, config_.http);
  if (!response) return fail(response.error());
  // 204 lies inside the 2xx range accepted below, so it is caught first: it has no manifest to
  // parse.
  if (response->status == 204) return std::optional<Release>{};
  if (response->status < 200 || response->status > 299) {
    return fail("Update check failed with status: " + std::to_string(response->status));
  }
  return choose_release(response->body, config_.platform_key, config_.package_kind,
                        config_.running_version);
}

Result<Installed> UpdateClient::download_and_install(const Release& release,
                                                    const InstallOptions& install) const {
  // Parsed before any request, so a malformed signature costs no download.
  auto signature = parse_signature(release.entry.signature);
  if (!signature) return fail(signature.error());

  TempFile archive(install.gate);
  if (archive.fd() < 0) return fail("no temporary file for the download");
  auto download = http_download(release.entry.url, "application/octet-stream", archive.fd(),
                                release.entry.size, config_.http);
  if (!download) return fail(download.error());
  if (download->status < 200 || download->status > 299) {
    return fail("Download request failed with status: " + std::to_string(download->status));
  }
  if (download->bytes != release.entry.size) {
    return fail("the archive is " + std::to_string(download->bytes) + " bytes, not the " +
                std::to_string(release.entry.size) + " the manifest gives");
  }
  // Write errors the kernel has put off can surface here, before the file is read back by its
  // path.
  if (::fsync(archive.fd()) != 0) return fail("download could not be written");

  // Nothing is unpacked before the signature holds.
  if (auto verified = verify_file(key_, signature.value(), archive.path()); !verified) {
    return fail(verified.error());
  }
  return install_bundle(archive.path(), release, install);
}

Result<UpdateOutcome> run_update_job(const UpdateJob& job) {
  // Held until the function returns, so the delay, the download, the install and the restart call
  // all fall under it.
  const UserLock lock(job.lock_path.empty() ? default_lock_path() : job.lock_path);
  // The third state, unavailable, does not stop the job: it goes on without the lock and leaves
  // any leftovers alone.
  if (lock.state() == UserLock::State::busy) return fail("another copy of this user is updating");
  // Without the lock another copy may be mid-update: its files are not leftovers.
  if (lock.state() == UserLock::State::held) clear_leftovers(job.install);
  // A copy the updater cannot replace asks nothing and downloads nothing.
  auto bundle = running_bundle(job.install);
  if (!bundle) return fail(bundle.error());
  if (auto only = check_only_release_files(*bundle); !only) {
    report_refusal(job.install, only.error());
    return fail(only.error());
  }
  if (job.sleep_for) {
    job.sleep_for(job.delay);
  } else {
    std::this_thread::sleep_for(job.delay);
  }
  auto client = UpdateClient::build(job.config);
  if (!client) return fail(client.error());
  auto release = client->check();
  if (!release) return fail(release.error());
  if (!release.value()) return UpdateOutcome::no_update;
  // The hand-over to this very version failed a moment ago: not again in this run.
  if (release.value()->version == refused_version()) return UpdateOutcome::no_update;
  auto installed = client->download_and_install(*release.value(), job.install);
  if (!installed) return fail(installed.error());
  // The gate refuses once main has closed it after its loop; the install is already done by then.
  // With no restart callback the gate is not entered and the outcome is still restart_requested.
  if (job.restart && !job.install.gate->run([&] { job.restart(installed.value()); })) {
    return fail("the program is exiting");  // the new copy starts next time
  }
  return UpdateOutcome::restart_requested;
}

int run_privileged_install(int argc, const char* const* argv) {
  auto request = read_privileged_request(argc, argv);
  auto key = parse_public_key(build_config::update_public_key());
  if (!request || !key) {
    std::fprintf(stderr, "tabbynap: %s takes the archive, the version and the signature\n",
                 std::string(k_install_option).c_str());
    return 2;
  }
  return privileged_install(*request, *key, build_config::version(), "/proc/self/exe", 0, 1);
}

Result<void> start_update_check(UpdateJob job) {
  try {
    // The closure owns the job, so the caller can return at once. An exception leaving this
    // noexcept function would call std::terminate and end the whole program, hence the inner
    // catch.
    std::thread([job = std::move(job)]() noexcept {
      // Nothing may escape a detached thread; every failure is dropped here.
      try {
        (void)run_update_job(job);
      } catch (...) {
      }
    }).detach();
  } catch (const std::exception& e) {
    return fail(std::string("the update thread could not be started: ") + e.what());
  }
  return {};
}

}  // namespace tabbynap::update
