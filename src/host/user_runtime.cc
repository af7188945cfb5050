#include "host/user_runtime.hh"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace tabbynap {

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
