// Writes a tar archive from a member list the fuzzer makes up, unpacks it into a fresh folder
// inside a sandbox folder, and checks that unpacking never writes beside that folder: every
// refusal happens before a refused member touches the disk.
//
// The input is one member a line: a type letter (f file, d folder, l symlink, h hard link,
// c character device, p fifo), the name, and for links a tab and the target. Spelling members
// this way lets the fuzzer reach the member checks without first rebuilding tar headers and
// their checksums byte by byte; the archive writer is libarchive's own, as a release's is.
#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "host/update/install.hh"

namespace fs = std::filesystem;

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

constexpr std::size_t k_max_members = 16;

// The sandbox: archive file and unpack folder side by side, in $TMPDIR when set, else in
// /dev/shm (the fuzzer writes and removes a tree per input). libFuzzer ends the process without
// running exit handlers, so the sandbox stays behind: tools/fuzz.sh points TMPDIR at a folder
// of its own and removes that.
const fs::path& sandbox() {
  static const fs::path path = [] {
    const char* tmpdir = std::getenv("TMPDIR");
    std::string base = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir
                       : fs::exists("/dev/shm")             ? "/dev/shm"
                                                            : "/tmp";
    std::string templ = base + "/tabbynap-fuzz-XXXXXX";
    check(::mkdtemp(templ.data()) != nullptr);
    return fs::path(templ);
  }();
  return path;
}

bool write_archive(const fs::path& file, std::string_view listing) {
  archive* writer = archive_write_new();
  archive_write_set_format_pax_restricted(writer);
  archive_write_add_filter_none(writer);
  bool ok = archive_write_open_filename(writer, file.c_str()) == ARCHIVE_OK;
  std::size_t members = 0;
  while (ok && !listing.empty() && members++ < k_max_members) {
    std::size_t end = listing.find('\n');
    std::string_view line = listing.substr(0, end);
    listing = end == std::string_view::npos ? std::string_view{} : listing.substr(end + 1);
    if (line.size() < 2) continue;
    std::size_t tab = line.find('\t');
    std::string name(line.substr(1, tab == std::string_view::npos ? line.npos : tab - 1));
    std::string target(tab == std::string_view::npos ? std::string_view{} : line.substr(tab + 1));
    if (name.find('\0') != std::string::npos || target.find('\0') != std::string::npos) continue;
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, name.c_str());
    archive_entry_set_perm(entry, 0755);
    std::string_view body = "#!/bin/sh\n";
    switch (line[0]) {
      case 'd':
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
      case 'l':
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, target.c_str());
        break;
      case 'h':
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, target.c_str());
        break;
      case 'c':
        archive_entry_set_filetype(entry, AE_IFCHR);
        break;
      case 'p':
        archive_entry_set_filetype(entry, AE_IFIFO);
        break;
      default:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_size(entry, static_cast<la_int64_t>(body.size()));
    }
    ok = archive_write_header(writer, entry) >= ARCHIVE_WARN;
    if (ok && archive_entry_size(entry) > 0) {
      ok = archive_write_data(writer, body.data(), body.size()) >= 0;
    }
    archive_entry_free(entry);
  }
  ok = archive_write_close(writer) == ARCHIVE_OK && ok;
  archive_write_free(writer);
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view listing(reinterpret_cast<const char*>(data), size);
  const fs::path archive = sandbox() / "release.tar";
  const fs::path into = sandbox() / "into";
  if (!write_archive(archive, listing)) return 0;
  std::error_code ec;
  fs::create_directory(into, ec);
  check(!ec);

  (void)tabbynap::update::unpack_archive(archive, into);

  // Only the archive and the unpack folder may stand in the sandbox afterwards.
  std::size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(sandbox())) {
    check(entry.path() == archive || entry.path() == into);
    ++entries;
  }
  check(entries == 2);
  // Nothing unpacked may be a device or fifo, or set-id.
  for (auto it = fs::recursive_directory_iterator(into); it != fs::recursive_directory_iterator();
       ++it) {
    struct stat st {};
    check(::lstat(it->path().c_str(), &st) == 0);
    check(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode));
    check((st.st_mode & (S_ISUID | S_ISGID)) == 0);
  }
  fs::remove_all(into, ec);
  check(!ec);
  return 0;
}
