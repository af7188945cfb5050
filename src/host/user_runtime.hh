// A folder for the sockets and locks by which copies of the program find each other.
#pragma once

#include <filesystem>
#include <optional>

namespace tabbynap {

// Found from the user id alone, so copies started with different environments still meet:
// logind's /run/user/<uid> when it is there, a folder owned by the user and private to them;
// else /tmp, where the names put carry the user id.
std::filesystem::path user_runtime_folder();

// A folder only this user can enter, found from the user id alone: `logind`/<uid> when it is
// a folder of ours that nobody else may enter; else `shared`/app.tabbynap.desktop-<uid>, made
// with mode 0700 when missing. Whatever else sits at that name (another user's folder, a
// symbolic link, a file, a folder others may enter) gives nothing: in a shared /tmp anyone can
// put something there first, and a link would send what we put in it to them.
std::optional<std::filesystem::path> private_runtime_folder(
    const std::filesystem::path& logind = "/run/user", const std::filesystem::path& shared = "/tmp");

}  // namespace tabbynap
