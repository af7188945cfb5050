// The content policy every page runs under, and how the script hash list joins it.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace tabbynap::host {

inline constexpr std::string_view k_content_policy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:";

// The policy an HTML page is served with: k_content_policy followed by a script-src of
// 'self', the global hashes and the page's own hashes, in that order, each once. The
// bridge needs no entry: it is a user script of the web view, which page policies do not
// govern.
std::string page_content_policy(std::span<const std::string_view> global_hashes,
                                std::span<const std::string_view> page_hashes);

}  // namespace tabbynap::host
