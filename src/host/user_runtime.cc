#include "host/user_runtime.hh"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "host/identity.hh"

namespace tabbynap {

namespace {

// Checked without following a link: a folder, ours, that nobody else may enter.
bool private_folder_of_ours(const std::filesystem::path& folder) {
  struct stat seen {};
  return ::lstat(folder.c_str(), &seen) == 0 && S_ISDIR(seen.st_mode) && seen.st_uid == ::geteuid() &&
         (seen.st_mode & 077) == 0;
}

}  // namespace

std::optional<std::filesystem::path> private_runtime_folder(const std::filesystem::path& logind,
                                                            const std::filesystem::path& shared) {
  const std::string uid = std::to_string(::geteuid());
  if (private_folder_of_ours(logind / uid)) return logind / uid;
  // In a sticky /tmp nobody else can remove or rename a folder of ours once it passed the check.
  const std::filesystem::path ours = shared / (std::string(identity::k_identifier) + "-" + uid);
  if (::mkdir(ours.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  if (!private_folder_of_ours(ours)) return std::nullopt;
  return ours;
}

std::filesystem::path user_runtime_folder() {
  const uid_t uid = ::geteuid();
  const std::filesystem::path runtime = "/run/user/" + std::to_string(uid);
  struct stat folder {};
  if (::lstat(runtime.c_str(), &folder) == 0 && S_ISDIR(folder.st_mode) && folder.st_uid == uid &&
      (folder.st_mode & 077) == 0) {
    return runtime;
  }
  return "/tmp";
}

}  // namespace tabbynap
