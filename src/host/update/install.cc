// Needs libarchive.
#include "host/update/install.hh"

#include <archive.h>
#include <archive_entry.h>
#include <elf.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string_view>

#include "host/build_config.hh"
#include "host/update/semver.hh"

extern char** environ;

namespace tabbynap::update {
namespace fs = std::filesystem;
namespace {

struct ReadDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};
using ArchiveReader = std::unique_ptr<archive, ReadDeleter>;
using ArchiveWriter = std::unique_ptr<archive, WriteDeleter>;

std::string errno_text(std::string_view what) {
  return std::string(what) + ": " + std::strerror(errno);
}

std::vector<std::string> components(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(start, slash - start);
    if (!part.empty() && part != ".") parts.emplace_back(part);
    start = slash + 1;
  }
  return parts;
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '/';
    out += parts[i];
  }
  return out;
}

// A member name relative to the bundle top: no leading "/", no "..". "./" and "." are dropped.
std::optional<std::vector<std::string>> member_path(const char* name) {
  if (name == nullptr || *name == '\0' || *name == '/') return std::nullopt;
  auto parts = components(name);
  for (const auto& part : parts) {
    if (part == "..") return std::nullopt;
  }
  return parts;
}

// A symlink target must be relative and stay inside the folder from the link's own place.
// ".." is allowed only as leading components, so no chain of links can climb out through
// another link's target.
bool symlink_stays_inside(const std::vector<std::string>& link, const char* target) {
  if (target == nullptr || *target == '\0' || *target == '/') return false;
  auto parts = components(target);
  std::size_t ups = 0;
  while (ups < parts.size() && parts[ups] == "..") ++ups;
  for (std::size_t i = ups; i < parts.size(); ++i) {
    if (parts[i] == "..") return false;
  }
  return ups + 1 <= link.size();  // the link's folder is link.size() - 1 levels deep
}

bool archive_ok(int rc) { return rc == ARCHIVE_OK || rc == ARCHIVE_WARN; }

// The folder's own removal; errors are of no use to a job that is giving up anyway.
void remove_tree(const fs::path& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

// Removes a folder unless released.
class TreeGuard {
 public:
  explicit TreeGuard(fs::path path) : path_(std::move(path)) {}
  TreeGuard(const TreeGuard&) = delete;
  TreeGuard& operator=(const TreeGuard&) = delete;
  ~TreeGuard() {
    if (!path_.empty()) remove_tree(path_);
  }
  const fs::path& path() const { return path_; }
  void release() { path_.clear(); }

 private:
  fs::path path_;
};

std::optional<fs::path> make_temp_dir(const fs::path& parent, std::string_view prefix) {
  std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return std::nullopt;
  return fs::path(pattern);
}

// Canonical, so libarchive's symlink guard sees no link on the way to the staging folder.
fs::path temp_root() {
  const char* dir = std::getenv("TMPDIR");
  std::error_code ec;
  fs::path root = fs::canonical(dir != nullptr && *dir == '/' ? dir : "/tmp", ec);
  return ec ? fs::path("/tmp") : root;
}

// What a folder holds, as a marker lists it: each path relative to the folder, folders with a
// trailing "/". Below a folder for which `descend` says no, nothing is listed. Links are
// listed, never followed.
Result<std::set<std::string>> list_tree(
    const fs::path& folder, const std::function<bool(const std::string&)>& descend = {}) {
  std::set<std::string> paths;
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, ec);
  for (fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
    std::string path = it->path().lexically_relative(folder).string();
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0)
      return fail(errno_text("reading " + folder.string()));
    if (S_ISDIR(st.st_mode)) {
      path += '/';
      if (descend && !descend(path)) it.disable_recursion_pending();
    }
    paths.insert(std::move(path));
  }
  if (ec) return fail("reading " + folder.string() + ": " + ec.message());
  return paths;
}

// A release as staged: the program, and a marker that lists exactly what the release holds, so
// that the next update finds nothing unlisted in it.
Result<void> check_release_tree(const fs::path& folder) {
  struct stat st {};
  if (::lstat((folder / "bin" / "tabbynap").c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return fail("archive holds no bin/tabbynap");
  }
  auto listed = read_marker(folder);
  if (!listed) return fail("archive holds no readable bundle marker: " + listed.error());
  auto held = list_tree(folder);
  if (!held) return fail(held.error());
  if (*held != *listed) return fail("the release's marker does not list what the release holds");
  return {};
}

}  // namespace

Result<fs::path> bundle_root_of(const fs::path& executable) {
  fs::path bin = executable.parent_path();
  if (executable.filename() != "tabbynap" || bin.filename() != "bin") {
    return fail("the executable is not inside a bundle");
  }
  fs::path root = bin.parent_path();
  if (root.empty() || root == root.root_path()) return fail("the bundle cannot be the root folder");
  struct stat st {};
  if (::lstat((root / k_bundle_marker).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return fail("the executable's folder carries no bundle marker");
  }
  return root;
}

std::string release_folder(std::string_view version) { return "tabbynap-" + std::string(version); }

Result<std::set<std::string>> read_marker(const fs::path& bundle) {
  // A list of paths: a few hundred bytes. Opened without following a link, and read only as
  // a regular file of sane size.
  constexpr off_t k_most = 1 << 20;
  const int fd =
      ::open((bundle / k_bundle_marker).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return fail(errno_text("the bundle marker"));
  struct stat st {};
  std::string text;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= k_most;
  if (ok) {
    text.resize(static_cast<std::size_t>(st.st_size));
    ok = ::read(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }
  ::close(fd);
  if (!ok) return fail("the bundle marker is not a readable list");
  std::set<std::string> paths;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    start = end + 1;
    if (line.empty() || line.front() == '#') continue;
    auto parts = member_path(std::string(line).c_str());
    if (!parts || parts->empty()) return fail("the bundle marker lists a path outside the bundle");
    paths.insert(join(*parts) + (line.back() == '/' ? "/" : ""));
  }
  return paths;
}

Result<void> check_only_release_files(const fs::path& bundle) {
  auto listed = read_marker(bundle);
  if (!listed)
    return fail("cannot tell what a release put in " + bundle.string() + ": " + listed.error());
  // Nothing below an unlisted folder is looked at: the folder itself is the user's.
  auto held =
      list_tree(bundle, [&](const std::string& folder) { return listed->contains(folder); });
  if (!held) return fail(held.error());
  std::vector<std::string> foreign;
  for (const auto& path : *held) {
    if (!listed->contains(path)) foreign.push_back(path);
  }
  if (foreign.empty()) return {};
  std::string names;
  for (std::size_t i = 0; i < foreign.size() && i < 5; ++i) names += (i ? ", " : "") + foreign[i];
  if (foreign.size() > 5) names += " and " + std::to_string(foreign.size() - 5) + " more";
  return fail("update refused: " + bundle.string() + " holds files that no release put there (" +
              names +
              "); an update replaces that whole folder, so it is left alone. Move them out, "
              "or unpack the release into a folder of its own, to be updated again");
}

std::optional<std::vector<std::string>> MemberChecks::inside_top(const char* name) const {
  auto parts = member_path(name);
  if (!parts || top_.empty()) return parts;
  if (parts->empty() || parts->front() != top_) return std::nullopt;
  parts->erase(parts->begin());
  return parts;
}

Result<std::vector<std::string>> MemberChecks::admit(archive_entry* entry) {
  auto parts = inside_top(archive_entry_pathname(entry));
  if (!parts) {
    return fail(top_.empty() ? "archive member name leaves the folder"
                             : "archive member outside the top folder " + top_);
  }
  if (parts->empty()) return std::move(*parts);  // "./" or the top folder: the folder itself
  // Each folder above the member, "a", "a/b", …, grown one part at a time: a name can have
  // thousands of parts, and joining each prefix afresh would take time square in that.
  std::vector<std::string> folders;
  folders.reserve(parts->size() - 1);
  std::string path = parts->front();
  for (std::size_t i = 1; i < parts->size(); ++i) {
    folders.push_back(path);
    path += '/';
    path += (*parts)[i];
  }
  for (const std::string& folder : folders) {
    auto it = seen_.find(folder);
    if (it != seen_.end() && it->second != Kind::directory) {
      return fail("archive member below a link or file: " + path);
    }
  }
  const char* hardlink = archive_entry_hardlink(entry);
  Kind kind;
  if (hardlink != nullptr) {
    auto target = inside_top(hardlink);
    if (!target) return fail("archive hard link leaves the folder: " + path);
    auto it = seen_.find(join(*target));
    if (it == seen_.end() || it->second != Kind::file) {
      return fail("archive hard link to an unknown file: " + path);
    }
    kind = Kind::file;
  } else {
    switch (archive_entry_filetype(entry)) {
      case AE_IFREG:
        kind = Kind::file;
        break;
      case AE_IFDIR:
        kind = Kind::directory;
        break;
      case AE_IFLNK:
        if (!symlink_stays_inside(*parts, archive_entry_symlink(entry))) {
          return fail("archive symlink leaves the folder: " + path);
        }
        kind = Kind::symlink;
        break;
      default:
        return fail("archive member of a refused type: " + path);
    }
  }
  auto [it, inserted] = seen_.emplace(path, kind);
  if (!inserted && !(kind == Kind::directory && it->second == Kind::directory)) {
    return fail("archive member appears twice: " + path);
  }
  for (std::string& folder : folders) seen_.emplace(std::move(folder), Kind::directory);
  return std::move(*parts);
}

namespace {

ArchiveReader new_reader() {
  ArchiveReader reader(archive_read_new());
  if (reader) {
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
  }
  return reader;
}

// Runs every member of an opened archive through MemberChecks and writes each one
// admitted below `into`, or, when `into` is empty, only checks them. With a gate, each member
// is written inside it: once the gate is closed (the program quits and removes `into`),
// nothing more is written, so no folder of the release comes back after it was removed.
Result<void> read_members(archive* reader, const fs::path& into, std::string_view top,
                          ExitGate* gate) {
  ArchiveWriter writer;
  if (!into.empty()) {
    writer.reset(archive_write_disk_new());
    if (!writer) return fail("libarchive failed to start");
    // The checks in Unpacker come first; these are libarchive's own second line. Names are
    // rewritten to absolute ones under `into` (no chdir in a threaded program), so the
    // absolute-name guard is ours alone; `into` is canonical, so the symlink guard holds.
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                     ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                     ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                     ARCHIVE_EXTRACT_NO_OVERWRITE);
  }

  MemberChecks checks{std::string(top)};
  auto target_of = [&into](const std::vector<std::string>& parts) { return into / join(parts); };
  archive_entry* entry = nullptr;
  while (true) {
    int rc = archive_read_next_header(reader, &entry);
    if (rc == ARCHIVE_EOF) break;
    if (!archive_ok(rc)) return fail("archive is damaged");
    auto parts = checks.admit(entry);
    if (!parts) return Error{parts.error()};
    if (parts->empty()) continue;  // "./": the folder itself
    if (!writer) continue;         // the next header skips this member's data

    archive_entry_set_pathname(entry, target_of(*parts).c_str());
    if (const char* hardlink = archive_entry_hardlink(entry)) {
      archive_entry_set_hardlink(entry, target_of(*checks.inside_top(hardlink)).c_str());
    }
    // No set-id or sticky bits, and folders we can always clean up.
    mode_t perm = archive_entry_perm(entry) & 0777;
    if (archive_entry_filetype(entry) == AE_IFDIR) perm |= 0700;
    archive_entry_set_perm(entry, perm);

    auto write = [&]() -> Result<void> {
      if (!archive_ok(archive_write_header(writer.get(), entry))) {
        return fail(std::string("archive member cannot be written: ") +
                    archive_error_string(writer.get()));
      }
      if (archive_entry_size(entry) > 0) {
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        while ((rc = archive_read_data_block(reader, &block, &size, &offset)) == ARCHIVE_OK) {
          if (archive_write_data_block(writer.get(), block, size, offset) < ARCHIVE_OK) {
            return fail("archive member cannot be written");
          }
        }
        if (rc != ARCHIVE_EOF) return fail("archive is damaged");
      }
      if (!archive_ok(archive_write_finish_entry(writer.get()))) {
        return fail("archive member cannot be written");
      }
      return {};
    };
    Result<void> written = fail("the program is exiting");
    if (gate == nullptr) written = write();
    else (void)gate->run([&] { written = write(); });
    if (!written) return written;
  }
  // Closing sets the folders' modes and times it put off; inside the gate too.
  bool finished = true;
  if (writer) {
    auto close = [&] { finished = archive_write_close(writer.get()) == ARCHIVE_OK; };
    if (gate == nullptr) close();
    else if (!gate->run(close)) return fail("the program is exiting");
  }
  if (!finished) return fail("archive cannot be finished");
  return {};
}

}  // namespace

Result<void> unpack_archive(const fs::path& archive_path, const fs::path& into_given,
                            std::string_view top, ExitGate* gate) {
  std::error_code ec;
  fs::path into = fs::canonical(into_given, ec);
  if (ec) return fail("no folder to unpack into");
  ArchiveReader reader = new_reader();
  if (!reader) return fail("libarchive failed to start");
  if (archive_read_open_filename(reader.get(), archive_path.c_str(), 1 << 16) != ARCHIVE_OK) {
    return fail("archive cannot be opened");
  }
  return read_members(reader.get(), into, top, gate);
}

Result<void> unpack_archive(std::span<const unsigned char> archive, const fs::path& into_given,
                            std::string_view top) {
  std::error_code ec;
  fs::path into = fs::canonical(into_given, ec);
  if (ec) return fail("no folder to unpack into");
  ArchiveReader reader = new_reader();
  if (!reader) return fail("libarchive failed to start");
  if (archive_read_open_memory(reader.get(), archive.data(), archive.size()) != ARCHIVE_OK) {
    return fail("archive cannot be opened");
  }
  return read_members(reader.get(), into, top, nullptr);
}

Result<void> check_archive(std::span<const unsigned char> archive, std::string_view top) {
  ArchiveReader reader = new_reader();
  if (!reader) return fail("libarchive failed to start");
  if (archive_read_open_memory(reader.get(), archive.data(), archive.size()) != ARCHIVE_OK) {
    return fail("archive cannot be opened");
  }
  return read_members(reader.get(), {}, top, nullptr);
}

namespace {

// The two renames; 0 or the errno of the step that failed, so the caller can tell a
// permission refusal from other trouble. The old bundle stays in `kept_old` when given, else
// it is removed.
int try_swap(const fs::path& staging, const fs::path& bundle, std::string& step,
             fs::path* kept_old = nullptr) {
  auto failed = [&step](const char* what) {
    step = what;
    return errno;
  };
  struct stat st {};
  if (::stat(bundle.c_str(), &st) != 0) return failed("bundle");
  if (::chmod(staging.c_str(), st.st_mode & 0777) != 0) return failed("chmod");
  auto backup = make_temp_dir(bundle.parent_path(), k_old_prefix);
  if (!backup) return failed("backup folder");
  // The backup name is an empty folder, which rename replaces.
  if (::rename(bundle.c_str(), backup->c_str()) != 0) {
    int error = failed("moving the old bundle aside");
    ::rmdir(backup->c_str());
    return error;
  }
  if (::rename(staging.c_str(), bundle.c_str()) != 0) {
    int error = failed("moving the new bundle in");
    ::rename(backup->c_str(), bundle.c_str());
    return error;
  }
  if (kept_old != nullptr) {
    *kept_old = *backup;
  } else {
    remove_tree(*backup);
  }
  return 0;
}

#if defined(__x86_64__)
constexpr unsigned k_elf_machine = EM_X86_64;
#elif defined(__aarch64__)
constexpr unsigned k_elf_machine = EM_AARCH64;
#elif defined(__i386__)
constexpr unsigned k_elf_machine = EM_386;
#elif defined(__arm__)
constexpr unsigned k_elf_machine = EM_ARM;
#elif defined(__riscv)
constexpr unsigned k_elf_machine = EM_RISCV;
#else
#error "no ELF machine for this architecture"
#endif
constexpr unsigned char k_elf_class = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
constexpr unsigned char k_elf_data =
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;
// A program that answers --version takes well under a second; a hung one is given up on.
constexpr int k_version_patience_ms = 5000;

Result<void> check_elf(const fs::path& executable) {
  const int fd = ::open(executable.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return fail(errno_text("the release's program"));
  struct stat st {};
  unsigned char header[EI_NIDENT + 4] = {};
  const bool stat_ok = ::fstat(fd, &st) == 0;
  const ssize_t got = ::read(fd, header, sizeof header);
  ::close(fd);
  if (!stat_ok || !S_ISREG(st.st_mode)) return fail("the release's program is not a file");
  if ((st.st_mode & S_IXUSR) == 0) return fail("the release's program is not executable");
  if (got != static_cast<ssize_t>(sizeof header) || std::memcmp(header, ELFMAG, SELFMAG) != 0) {
    return fail("the release's program is not an ELF executable");
  }
  // e_type and e_machine follow e_ident in both ELF classes, in the file's byte order.
  const unsigned type = k_elf_data == ELFDATA2LSB ? header[EI_NIDENT] | header[EI_NIDENT + 1] << 8
                                                  : header[EI_NIDENT] << 8 | header[EI_NIDENT + 1];
  const unsigned machine = k_elf_data == ELFDATA2LSB
                               ? header[EI_NIDENT + 2] | header[EI_NIDENT + 3] << 8
                               : header[EI_NIDENT + 2] << 8 | header[EI_NIDENT + 3];
  if (header[EI_CLASS] != k_elf_class || header[EI_DATA] != k_elf_data ||
      machine != k_elf_machine || (type != ET_EXEC && type != ET_DYN)) {
    return fail("the release's program is for another machine");
  }
  return {};
}

// Runs `executable --version` with nothing of ours but PATH and LANG, and no display.
Result<void> check_version_answer(const fs::path& executable, std::string_view version) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return fail(errno_text("pipe"));
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string program = executable.string();
  std::string flag = "--version";
  char* argv[] = {program.data(), flag.data(), nullptr};
  std::string path_env = "PATH=/usr/bin:/bin";
  std::string lang_env = "LANG=C.UTF-8";
  char* env[] = {path_env.data(), lang_env.data(), nullptr};
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, env);
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(out[0]);
    return fail(std::string("the release's program cannot start: ") + std::strerror(spawned));
  }
  const auto [answer, ended] = read_pipe(out[0], std::chrono::milliseconds(k_version_patience_ms), 256);
  ::close(out[0]);
  if (!ended) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!ended) return fail("the release's program did not answer --version in time");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || answer != std::string(version) + "\n") {
    return fail("the release's program does not answer --version with " + std::string(version));
  }
  return {};
}

}  // namespace

Result<void> swap_in(const fs::path& staging, const fs::path& bundle) {
  std::string step;
  if (int error = try_swap(staging, bundle, step); error != 0) {
    return fail(step + ": " + std::strerror(error));
  }
  return {};
}

PipeText read_pipe(int fd, std::chrono::milliseconds patience, std::size_t most) {
  PipeText read;
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (!read.ended && read.text.size() < most) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd ready_fd{fd, POLLIN, 0};
    const int ready = ::poll(&ready_fd, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buffer[64];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) read.ended = true;
    if (n > 0) read.text.append(buffer, static_cast<std::size_t>(n));
  }
  return read;
}

Result<void> check_release_program(const fs::path& executable, std::string_view version) {
  if (auto elf = check_elf(executable); !elf) return elf;
  return check_version_answer(executable, version);
}

Result<fs::path> running_bundle(const InstallOptions& options) {
  if (!build_config::self_updating()) return fail("a package manager's build is updated by it");
  std::error_code ec;
  fs::path executable = fs::canonical(
      options.executable.empty() ? fs::path("/proc/self/exe") : options.executable, ec);
  if (ec) return fail("the running executable cannot be found");
  return bundle_root_of(executable);
}

Result<void> put_back(const fs::path& old_copy, const fs::path& bundle) {
  auto aside = make_temp_dir(bundle.parent_path(), k_new_prefix);
  if (!aside) return fail(errno_text("a folder for the refused copy"));
  if (::rename(bundle.c_str(), aside->c_str()) != 0) {
    const std::string text = errno_text("moving the refused copy aside");
    ::rmdir(aside->c_str());
    return fail(text);
  }
  if (::rename(old_copy.c_str(), bundle.c_str()) != 0) {
    const std::string text = errno_text("moving the old copy back");
    ::rename(aside->c_str(), bundle.c_str());
    return fail(text);
  }
  remove_tree(*aside);
  return {};
}

bool ExitGate::run(const std::function<void()>& step) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  step();
  return true;
}

void ExitGate::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  for (const auto& path : scratch_) remove_tree(path);
  scratch_.clear();
}

Scratch::Scratch(std::shared_ptr<ExitGate> gate, const std::function<fs::path()>& make)
    : gate_(std::move(gate)) {
  gate_->run([&] {
    path_ = make();
    if (!path_.empty()) gate_->scratch_.insert(path_);
  });
}

Scratch::~Scratch() {
  if (path_.empty()) return;
  // Under the gate's lock: two removals of one tree at once (the job's and the quit's) each
  // stop at the first entry the other took away, and the folder stays behind.
  std::lock_guard lock(gate_->mutex_);
  if (gate_->scratch_.erase(path_) == 0) return;  // the gate's close removed it already
  remove_tree(path_);
}

void Scratch::keep_within_step() {
  gate_->scratch_.erase(path_);  // the step holds the gate's lock
  path_.clear();
}

StartedCommand start_command(const std::vector<std::string>& argv) {
  StartedCommand started;
  if (argv.empty()) return started;
  int in[2];
  int out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return started;
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return started;
  }
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  ::posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(in[1]);
    ::close(out[0]);
    return started;
  }
  return {pid, in[1], out[0]};
}

void report_refusal(const InstallOptions& options, const std::string& reason) {
  if (options.log) {
    options.log(reason);
  } else {
    std::fprintf(stderr, "tabbynap: %s\n", reason.c_str());
  }
}

PendingSwap::~PendingSwap() { (void)settle(false); }

bool PendingSwap::settle(bool keep) {
  if (pid_ < 0) return false;
  if (keep) (void)!::write(to_root_, "keep\n", 5);
  ::close(to_root_);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  return WIFEXITED(status) && WEXITSTATUS(status) == (keep ? k_kept : k_put_back);
}

std::vector<std::string> privileged_install_command(const fs::path& program,
                                                    const PrivilegedRequest& request) {
  return {program.string(), std::string(k_install_option), request.archive.string(),
          request.version, request.signature};
}

std::optional<PrivilegedRequest> read_privileged_request(int argc, const char* const* argv) {
  if (argc != 3) return std::nullopt;
  PrivilegedRequest request{argv[0], argv[1], argv[2]};
  if (!request.archive.is_absolute()) return std::nullopt;
  return request;
}

namespace {

// A line from `fd`, read a byte at a time so that nothing after it is taken; blocks until the
// line or the end of the input.
std::string read_line(int fd) {
  std::string line;
  char c = 0;
  while (line.size() < 64) {
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') break;
    line += c;
  }
  return line;
}

// The archive, read once into memory from a regular file, so that what is checked is what is
// unpacked whatever becomes of the file.
Result<std::vector<unsigned char>> read_archive(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return fail(errno_text("the archive"));
  struct stat st {};
  std::vector<unsigned char> bytes;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
            static_cast<std::uint64_t>(st.st_size) <= k_archive_ceiling;
  if (ok) {
    bytes.resize(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (ok && done < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      ok = n > 0;
      if (ok) done += static_cast<std::size_t>(n);
    }
  }
  ::close(fd);
  if (!ok) return fail("the archive is not a readable file of a release's size");
  return bytes;
}

Result<void> stage_privileged(const PrivilegedRequest& request, const PublicKey& key,
                              std::string_view running_version, const fs::path& bundle,
                              const fs::path& staging) {
  auto offered = parse_version(request.version);
  auto running = parse_version(running_version);
  if (!offered || !running || compare_versions(*offered, *running) <= 0) {
    return fail("the release is not newer than the running copy");
  }
  if (auto only = check_only_release_files(bundle); !only) return only;
  auto bytes = read_archive(request.archive);
  if (!bytes) return fail(bytes.error());
  auto signature = parse_signature(request.signature);
  if (!signature) return fail(signature.error());
  const std::string_view message(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (auto verified = verify(key, *signature, message); !verified) return verified;
  // The version is the archive's own, signed with it: its top folder names it.
  if (auto unpacked = unpack_archive(*bytes, staging, release_folder(request.version)); !unpacked) {
    return unpacked;
  }
  if (auto tree = check_release_tree(staging); !tree) return tree;
  return check_release_program(staging / "bin" / "tabbynap", request.version);
}

}  // namespace

int privileged_install(const PrivilegedRequest& request, const PublicKey& key,
                       std::string_view running_version, const fs::path& executable, int in,
                       int out) {
  // The user's side may be gone by the time this writes to it: that is an answer too.
  ::signal(SIGPIPE, SIG_IGN);
  auto refuse = [](const std::string& why) {
    std::fprintf(stderr, "tabbynap: the update was not installed: %s\n", why.c_str());
    return 1;
  };
  std::error_code ec;
  auto bundle = bundle_root_of(fs::canonical(executable, ec));
  if (ec || !bundle) return refuse("the running program is not in a bundle");
  auto staging = make_temp_dir(bundle->parent_path(), k_new_prefix);
  if (!staging) return refuse(errno_text("a folder beside the bundle"));
  TreeGuard guard(*staging);
  if (auto staged = stage_privileged(request, key, running_version, *bundle, *staging); !staged) {
    return refuse(staged.error());
  }
  fs::path old_copy;
  std::string step;
  if (int error = try_swap(*staging, *bundle, step, &old_copy); error != 0) {
    return refuse(step + ": " + std::strerror(error));
  }
  guard.release();
  (void)!::write(out, "swapped\n", 8);
  if (read_line(in) == "keep") {
    remove_tree(old_copy);
    return PendingSwap::k_kept;
  }
  if (auto back = put_back(old_copy, *bundle); !back) return refuse(back.error());
  return PendingSwap::k_put_back;
}

Result<Installed> install_bundle(const fs::path& archive_path, const Release& release,
                                 const InstallOptions& options) {
  auto bundle = running_bundle(options);
  if (!bundle) return fail(bundle.error());
  // Also checked before the update asked for anything; the user may have added a file since.
  if (auto only = check_only_release_files(*bundle); !only) {
    report_refusal(options, only.error());
    return fail(only.error());
  }
  fs::path parent = bundle->parent_path();

  bool user_can_swap = ::access(parent.c_str(), W_OK) == 0;
  Scratch staging(options.gate, [&] {
    auto made = user_can_swap ? make_temp_dir(parent, k_new_prefix)
                              : make_temp_dir(temp_root(), k_temp_prefix);
    return made ? *made : fs::path();
  });
  if (staging.path().empty()) return fail(errno_text("staging folder"));

  const std::string& version = release.version;
  if (auto unpacked = unpack_archive(archive_path, staging.path(), release_folder(version), options.gate.get());
      !unpacked) {
    return fail(unpacked.error());
  }
  if (auto tree = check_release_tree(staging.path()); !tree) return fail(tree.error());
  if (auto program = check_release_program(staging.path() / "bin" / "tabbynap", version); !program) {
    return fail(program.error());
  }

  Installed installed{*bundle / "bin" / "tabbynap", *bundle, {}, version, nullptr};
  if (user_can_swap) {
    std::string step;
    int error = 0;
    const bool ran = options.gate->run([&] {
      error = try_swap(staging.path(), *bundle, step, &installed.old_copy);
      if (error == 0) staging.keep_within_step();
    });
    if (!ran) return fail("the program is exiting");
    if (error == 0) return installed;
    if (error != EACCES && error != EPERM) return fail(step + ": " + std::strerror(error));
  }
  // Not ours to replace: the running program, whose folder is root's, does the swap as root
  // from the archive itself; the copy checked here only spares a prompt for a release that
  // would be refused.
  if (!options.gate->run([] {})) return fail("the program is exiting");
  const auto command = privileged_install_command(installed.executable,
                                                  {archive_path, version, release.entry.signature});
  StartedCommand root;
  if (options.start_privileged) {
    root = options.start_privileged(command);
  } else {
    std::vector<std::string> through_pkexec{"/usr/bin/pkexec"};
    through_pkexec.insert(through_pkexec.end(), command.begin(), command.end());
    root = start_command(through_pkexec);
  }
  if (root.pid < 0) return fail("the privileged swap could not start");
  // As long as the password prompt waits for the user.
  const std::string answer = read_line(root.output);
  ::close(root.output);
  installed.privileged = std::make_shared<PendingSwap>(root.pid, root.input);
  if (answer != "swapped") {
    installed.privileged.reset();  // waits for the root side to end
    return fail("the privileged swap did not complete");
  }
  return installed;
}

namespace {

// The name mkstemp or mkdtemp gives: the prefix and six letters or digits.
bool made_by_an_update(std::string_view name) {
  for (std::string_view prefix : {k_temp_prefix, k_new_prefix, k_old_prefix}) {
    if (name.size() == prefix.size() + 6 && name.starts_with(prefix) &&
        std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                    [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; })) {
      return true;
    }
  }
  return false;
}

void clear_leftovers_in(const fs::path& folder) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!made_by_an_update(it->path().filename().native())) continue;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || st.st_uid != ::geteuid()) continue;
    if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) found.push_back(it->path());
  }
  for (const auto& path : found) remove_tree(path);
}

}  // namespace

void clear_leftovers(const InstallOptions& options) {
  clear_leftovers_in(temp_root());
  std::error_code ec;
  fs::path executable = fs::canonical(
      options.executable.empty() ? fs::path("/proc/self/exe") : options.executable, ec);
  if (ec) return;
  if (auto bundle = bundle_root_of(executable)) clear_leftovers_in(bundle->parent_path());
}

}  // namespace tabbynap::update
