// Runs member lists the fuzzer makes up through the checks an update archive's members pass
// before anything is written, the way unpacking meets them: one member at a time, each against
// the members before it, stopping at the first refusal. Every admitted name must stay inside
// the folder. Each listing is judged twice: as it stands, and as a release's archive is, every
// member inside the top folder "t", whose contents go into the folder itself (so a link is
// judged from where it lands, not from where the archive names it).
//
// The input is one member a line: a type letter (f file, d folder, l symlink, h hard link,
// c character device, p fifo), the name, and for links a tab and the target. Spelling members
// this way lets the fuzzer reach the member checks without first rebuilding tar headers and
// their checksums byte by byte.
//
// The fuzzing build judges libarchive entries made straight from the list. The build that
// re-runs every kept input under AddressSanitizer (TABBYNAP_FUZZ_DEEP) also writes the list as
// a tar archive with libarchive's own writer, as a release is written, unpacks what the checks
// admit into a fresh folder inside a sandbox folder, and checks that nothing is written beside
// that folder and that nothing unpacked is a device, a fifo or set-id. Writing a tree for each
// input held the fuzzer to a few thousand inputs a second.
#include <archive.h>
#include <archive_entry.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/update/install.hh"

namespace fs = std::filesystem;

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

constexpr std::size_t k_max_members = 16;

struct Member {
  char type;
  std::string name;
  std::string target;
};

// The listing's members, at most k_max_members; lines too short to name a member, and names or
// targets with a NUL (which no C string can carry), are skipped.
std::vector<Member> read_listing(std::string_view listing) {
  std::vector<Member> members;
  while (!listing.empty() && members.size() < k_max_members) {
    std::size_t end = listing.find('\n');
    std::string_view line = listing.substr(0, end);
    listing = end == std::string_view::npos ? std::string_view{} : listing.substr(end + 1);
    if (line.size() < 2) continue;
    std::size_t tab = line.find('\t');
    std::string_view name = line.substr(1, tab == std::string_view::npos ? line.npos : tab - 1);
    std::string_view target = tab == std::string_view::npos ? std::string_view{} : line.substr(tab + 1);
    if (name.find('\0') != name.npos || target.find('\0') != target.npos) continue;
    members.push_back({line[0], std::string(name), std::string(target)});
  }
  return members;
}

constexpr std::string_view k_body = "#!/bin/sh\n";

// A libarchive entry for the member, as a tar reader would hand it over; the caller frees it.
archive_entry* make_entry(const Member& member) {
  archive_entry* entry = archive_entry_new();
  archive_entry_set_pathname(entry, member.name.c_str());
  archive_entry_set_perm(entry, 0755);
  switch (member.type) {
    case 'd':
      archive_entry_set_filetype(entry, AE_IFDIR);
      break;
    case 'l':
      archive_entry_set_filetype(entry, AE_IFLNK);
      archive_entry_set_symlink(entry, member.target.c_str());
      break;
    case 'h':
      archive_entry_set_filetype(entry, AE_IFREG);
      archive_entry_set_hardlink(entry, member.target.c_str());
      break;
    case 'c':
      archive_entry_set_filetype(entry, AE_IFCHR);
      break;
    case 'p':
      archive_entry_set_filetype(entry, AE_IFIFO);
      break;
    default:
      archive_entry_set_filetype(entry, AE_IFREG);
      archive_entry_set_size(entry, static_cast<la_int64_t>(k_body.size()));
  }
  return entry;
}

// An admitted name is relative, free of "." and "..", and has no empty part.
void check_admitted_name(const std::vector<std::string>& parts) {
  for (const std::string& part : parts) check(!part.empty() && part != "." && part != "..");
}

#ifdef TABBYNAP_FUZZ_DEEP
// The sandbox: the unpack folder alone, in $TMPDIR when set, else in /dev/shm (the fuzzer
// writes and removes a tree per admitted input). libFuzzer ends the process without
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

// Room for the largest archive a listing can make: k_max_members members, each a long name's
// extended header, its own header and a block of data.
std::vector<unsigned char>& archive_buffer() {
  static std::vector<unsigned char> buffer(1 << 20);
  return buffer;
}

// The members as a tar archive in archive_buffer(), or nothing when it cannot be written.
std::optional<std::span<const unsigned char>> write_archive(const std::vector<Member>& members) {
  std::vector<unsigned char>& buffer = archive_buffer();
  std::size_t used = 0;
  archive* writer = archive_write_new();
  archive_write_set_format_pax_restricted(writer);
  archive_write_add_filter_none(writer);
  bool ok = archive_write_open_memory(writer, buffer.data(), buffer.size(), &used) == ARCHIVE_OK;
  for (const Member& member : members) {
    if (!ok) break;
    archive_entry* entry = make_entry(member);
    ok = archive_write_header(writer, entry) >= ARCHIVE_WARN;
    if (ok && archive_entry_size(entry) > 0) {
      ok = archive_write_data(writer, k_body.data(), k_body.size()) >= 0;
    }
    archive_entry_free(entry);
  }
  ok = archive_write_close(writer) == ARCHIVE_OK && ok;
  archive_write_free(writer);
  if (!ok) return std::nullopt;
  return std::span<const unsigned char>(buffer.data(), used);
}

int check_and_remove(const char* path, const struct stat* st, int type, struct FTW* /*where*/) {
  check(type == FTW_F || type == FTW_SL || type == FTW_DP);
  check(S_ISREG(st->st_mode) || S_ISDIR(st->st_mode) || S_ISLNK(st->st_mode));
  check((st->st_mode & (S_ISUID | S_ISGID)) == 0);
  check((type == FTW_DP ? ::rmdir(path) : ::unlink(path)) == 0);
  return 0;
}

// Writes the members as an archive and, when the member checks admit it all, unpacks it for
// real, where libarchive's own guards still apply, and looks at what was written.
void unpack_in_sandbox(const std::vector<Member>& members, std::string_view top) {
  auto archive = write_archive(members);
  if (!archive || !tabbynap::update::check_archive(*archive, top)) return;

  const fs::path into = sandbox() / "into";
  std::error_code ec;
  fs::create_directory(into, ec);
  check(!ec);

  (void)tabbynap::update::unpack_archive(*archive, into, top);

  // Only the unpack folder may stand in the sandbox afterwards.
  std::size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(sandbox())) {
    check(entry.path() == into);
    ++entries;
  }
  check(entries == 1);
  // Nothing unpacked may be a device or fifo, or set-id; one walk checks and removes the tree
  // (children before their folder, links never followed), instead of a walk for each.
  check(::nftw(into.c_str(), check_and_remove, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT) == 0);
  check(::access(into.c_str(), F_OK) != 0);
}
#endif  // TABBYNAP_FUZZ_DEEP

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<Member> members =
      read_listing(std::string_view(reinterpret_cast<const char*>(data), size));
  for (const char* top : {"", "t"}) {
    tabbynap::update::MemberChecks checks{top};
    for (const Member& member : members) {
      archive_entry* entry = make_entry(member);
      auto parts = checks.admit(entry);
      archive_entry_free(entry);
      if (!parts) break;
      check_admitted_name(*parts);
    }
#ifdef TABBYNAP_FUZZ_DEEP
    unpack_in_sandbox(members, top);
#endif
  }
  return 0;
}
