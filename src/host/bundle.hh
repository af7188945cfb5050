// The page bundle: lookup by URL path, decompressed per request (no cache), with the content
// type of the extension; HTML answers carry the content policy.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "host/bundle_data.hh"
#include "shell/shell.hh"

namespace tabbynap::host::bundle {

// The content type for a path's extension; "application/octet-stream" for anything unknown.
std::string_view content_type(std::string_view path);

// Brotli-decodes `packed`, which must yield exactly `raw_size` bytes.
shell::Result<std::string> decompress(std::span<const unsigned char> packed, std::size_t raw_size);

// The entry for `path` (exact match, leading "/"), or null.
const bundle_data::File* find(std::span<const bundle_data::File> files, std::string_view path);

// Serves `path` from `files`: nullopt when absent, an error when the entry does not decode.
// HTML gets a Content-Security-Policy header from the global and the page's hashes.
shell::Result<std::optional<shell::Asset>> serve(std::span<const bundle_data::File> files,
                                                 std::span<const std::string_view> global_hashes,
                                                 std::string_view path);

// serve() over the embedded bundle.
shell::Result<std::optional<shell::Asset>> serve(std::string_view path);

}  // namespace tabbynap::host::bundle
