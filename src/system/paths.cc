#include "system/paths.hh"

#include <cstdlib>

#include "host/identity.hh"

namespace tabbynap::system {

namespace {
// The XDG rules ignore relative values, as if the variable were unset.
std::filesystem::path absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return {};
  return value;
}
}  // namespace

std::variant<std::filesystem::path, std::string> config_folder() {
  std::filesystem::path base = absolute_env("XDG_CONFIG_HOME");
  if (base.empty()) {
    std::filesystem::path home = absolute_env("HOME");
    if (home.empty()) return std::string("no home folder: HOME is not set to an absolute path");
    base = home / ".config";
  }
  return base / std::string(identity::k_identifier);
}

}  // namespace tabbynap::system
