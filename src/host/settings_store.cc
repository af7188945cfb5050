#include "host/settings_store.hh"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace tabbynap {

namespace {

namespace fs = std::filesystem;

std::string os_error_text(int error) { return std::generic_category().message(error); }

// Owns a file descriptor; closing is the owner's last word on it.
class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now and reports the error: on some file systems close is where a write fails.
  int close() {
    int fd = std::exchange(fd_, -1);
    return ::close(fd) == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

// Removes the temporary file unless the rename has taken it over.
class TemporaryFile {
 public:
  explicit TemporaryFile(fs::path path) : path_(std::move(path)) {}
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  const fs::path& path() const { return path_; }
  void release() { path_.clear(); }

 private:
  fs::path path_;
};

int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

// A settings record is a few hundred bytes; a file far larger than that is something else.
constexpr std::size_t k_max_settings_bytes = 1024 * 1024;

struct ReadFailure {
  int error;         // errno, or 0 for something that is there but no settings file
  std::string text;  // what SettingsStore saves fail with
};

// The whole file, or why it cannot be had. Only a regular file of at most
// k_max_settings_bytes is read: a fifo would block the start for good and a device or an
// endless file would fill memory. It is opened without blocking (a fifo with no writer opens
// at once) and judged by the open descriptor, so nothing swapped in after a check is read. A
// link to a regular file elsewhere is followed, as saves follow it.
std::variant<std::string, ReadFailure> read_settings_text(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) return ReadFailure{errno, os_error_text(errno)};
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0) return ReadFailure{errno, os_error_text(errno)};
  if (S_ISDIR(opened.st_mode)) return ReadFailure{EISDIR, os_error_text(EISDIR)};
  if (!S_ISREG(opened.st_mode)) return ReadFailure{0, "the settings file is not a regular file"};
  const std::string too_large = "the settings file is larger than 1 MiB";
  if (opened.st_size > static_cast<off_t>(k_max_settings_bytes)) return ReadFailure{0, too_large};
  // A regular file can still grow while it is read, or claim no size at all (/proc).
  std::string text;
  char buffer[8192];
  for (;;) {
    ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return ReadFailure{errno, os_error_text(errno)};
    }
    if (got == 0) return text;
    text.append(buffer, static_cast<std::size_t>(got));
    if (text.size() > k_max_settings_bytes) return ReadFailure{0, too_large};
  }
}

// Nothing is there: no file, or a path through something that is not a folder.
bool nothing_there(int error) { return error == ENOENT || error == ENOTDIR; }

// A user who keeps the file elsewhere behind a link expects the link to survive a save, as it
// would with a write in place; a dangling link is replaced.
fs::path file_to_replace(const fs::path& path) {
  std::error_code error;
  if (!fs::is_symlink(fs::symlink_status(path, error))) return path;
  fs::path target = fs::canonical(path, error);
  return error ? path : target;
}

struct CreatedFile {
  UniqueFd fd;
  fs::path path;
};

// Creates a new file beside `target` that no one else has opened; an errno value on failure.
// Not mkstemp: that creates mode 0600, and the file must get 0666 minus the umask.
std::variant<CreatedFile, int> create_temporary(const fs::path& target) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0;; ++attempt) {
    fs::path candidate = target;
    candidate.replace_filename("." + target.filename().string() + ".tmp-" +
                               std::to_string(::getpid()) + "-" + std::to_string(counter++));
    int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return CreatedFile{UniqueFd(fd), std::move(candidate)};
    if (errno != EEXIST || attempt == 100) return errno;
  }
}

}  // namespace

std::optional<std::string> save_settings_file(const fs::path& path, const Settings& settings) {
  return save_text_file(path, encode_settings_pretty(settings));
}

SmallFile read_small_file(const fs::path& path) {
  auto read = read_settings_text(path);
  if (auto* text = std::get_if<std::string>(&read)) return {std::move(*text), std::nullopt};
  const auto& failed = std::get<ReadFailure>(read);
  if (nothing_there(failed.error)) return {};
  return {std::nullopt, failed.text};
}

std::optional<std::string> save_text_file(const fs::path& path, std::string_view text) {
  const fs::path target = file_to_replace(path);
  const fs::path folder = target.parent_path();
  if (!folder.empty()) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return error.message();
  }

  auto created = create_temporary(target);
  if (const int* error = std::get_if<int>(&created)) return os_error_text(*error);
  UniqueFd& fd = std::get<CreatedFile>(created).fd;
  TemporaryFile temporary(std::get<CreatedFile>(created).path);

  // A file the user made read-only keeps its lock: the rename would replace it where a write
  // in place is refused, so the save fails as that write would. Opening for writing without
  // truncating changes nothing; O_NONBLOCK keeps a fifo in its place from blocking.
  {
    UniqueFd probe(::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!probe.valid() && errno != ENOENT) return os_error_text(errno);
  }

  // Keep the permissions the user gave the old file, as a write in place would.
  struct stat old_file {};
  if (::stat(target.c_str(), &old_file) == 0 && S_ISREG(old_file.st_mode) &&
      ::fchmod(fd.get(), old_file.st_mode & 07777) != 0) {
    return os_error_text(errno);
  }
  if (int error = write_all(fd.get(), text)) return os_error_text(error);
  if (::fsync(fd.get()) != 0) return os_error_text(errno);
  if (int error = fd.close()) return os_error_text(error);
  if (::rename(temporary.path().c_str(), target.c_str()) != 0) return os_error_text(errno);
  temporary.release();

  // The rename is only durable once the folder is on disk too. The new file is already in
  // place and readable, so a failure here is not a failed save.
  UniqueFd folder_fd(
      ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder_fd.valid()) ::fsync(folder_fd.get());
  return std::nullopt;
}

LoadedSettings load_settings_at_start(const fs::path& path) {
  auto read = read_settings_text(path);
  if (const auto* failed = std::get_if<ReadFailure>(&read);
      failed != nullptr && !nothing_there(failed->error)) {
    // Something of the user's is there that cannot be read: never replace it.
    return {Settings{}, false, failed->text};
  }
  const std::string* text = std::get_if<std::string>(&read);
  if (text == nullptr || !is_valid_utf8(*text)) {
    Settings defaults;
    // The defaults stay in force whether or not they reach the disk.
    (void)save_settings_file(path, defaults);
    return {std::move(defaults), true, std::nullopt};
  }
  std::optional<Settings> decoded = decode_settings_text(*text);
  if (!decoded) return {Settings{}, false, std::nullopt};
  return {normalise_settings(std::move(*decoded)), false, std::nullopt};
}

SettingsStore::SettingsStore(fs::path path, Settings settings, bool first_run,
                             std::optional<std::string> unreadable)
    : path_(std::move(path)),
      first_run_(first_run),
      unreadable_(std::move(unreadable)),
      settings_(std::move(settings)) {}

Settings SettingsStore::settings() const {
  std::lock_guard lock(mutex_);
  return settings_;
}

std::variant<Settings, std::string> SettingsStore::replace_and_save(Settings decoded) {
  std::lock_guard lock(mutex_);
  settings_ = normalise_settings(std::move(decoded));
  if (unreadable_) return *unreadable_;
  if (std::optional<std::string> error = save_settings_file(path_, settings_)) {
    return std::move(*error);
  }
  return settings_;
}

}  // namespace tabbynap
