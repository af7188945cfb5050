// The page bundle as the build embeds it (tools/embed-bundle.mjs writes the definitions).
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace tabbynap::bundle_data {

struct File {
  std::string_view path;                         // URL path with a leading "/"
  std::span<const unsigned char> brotli;         // the file's bytes, brotli-compressed
  std::size_t raw_size;                          // length once decompressed
  std::span<const std::string_view> page_hashes; // inline scripts of an HTML page
};

// Every file of the bundle, sorted by path.
std::span<const File> files_in_bundle();

// One 'sha256-…' source per script file under /assets/ and for /sw.js.
std::span<const std::string_view> global_script_hashes();

}  // namespace tabbynap::bundle_data
