// A folder for the sockets and locks by which copies of the program find each other.
#pragma once

#include <filesystem>

namespace tabbynap {

// Found from the user id alone, so copies started with different environments still meet:
// logind's /run/user/<uid> when it is there, a folder owned by the user and private to them;
// else /tmp, where the names put carry the user id.
std::filesystem::path user_runtime_folder();

}  // namespace tabbynap
