/*
 * Answers a request for a page path out of a table of compressed files. A binary search finds the
 * entry, its bytes are decoded into a fresh string, and the result leaves as an asset with its
 * content type and, for HTML, a policy header. The search relies on the table being sorted by
 * path.
 */
#include "host/bundle.hh"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

#include "host/policy.hh"

namespace tabbynap::host::bundle {

namespace {
// Keys keep their dot and match by exact case, so ".PNG" finds no row. The array size must grow
// with the rows.
constexpr std::array<std::pair<std::string_view, std::string_view>, 14> k_types{{
    {".html", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".json", "application/json"},
    {".webmanifest", "application/manifest+json"},
    {".png", "image/png"},
    {".webp", "image/webp"},
    {".svg", "image/svg+xml"},
    {".ico", "image/x-icon"},
    {".jpg", "image/jpeg"},
    {".woff2", "font/woff2"},
    {".txt", "text/plain; charset=utf-8"},
    {".wasm", "application/wasm"},
}};
}  // namespace

std::string_view content_type(std::string_view path) {
  auto slash = path.rfind('/');
  auto dot = path.rfind('.');
  // A dot before the last slash belongs to a directory: in "/v1.2/readme" the dot is at 3 and the
  // slash at 5, so no extension is read.
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    std::string_view ext = path.substr(dot);
    for (auto [known, type] : k_types) {
      if (known == ext) return type;
    }
  }
  return "application/octet-stream";
}

shell::Result<std::string> decompress(std::span<const unsigned char> packed, std::size_t raw_size) {
  std::string out(raw_size, '\0');
  // Goes in as the buffer's capacity and comes back as the number of bytes written.
  std::size_t out_size = raw_size;
  // BrotliDecoderDecompress refuses output that would overrun the buffer, so a corrupt or
  // mislabelled entry cannot write past `out`.
  auto result = BrotliDecoderDecompress(packed.size(), packed.data(), &out_size,
                                        reinterpret_cast<std::uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return shell::fail("bundle entry does not decode");
  // A shorter output also decodes successfully, and would leave the rest of `out` as zero bytes.
  if (out_size != raw_size) return shell::fail("bundle entry has the wrong length");
  return out;
}

const bundle_data::File* find(std::span<const bundle_data::File> files, std::string_view path) {
  auto at = std::lower_bound(files.begin(), files.end(), path,
                             [](const bundle_data::File& f, std::string_view p) { return f.path < p; });
  // The search stops at the first path not below the wanted one: with "/a.js" and "/c.js", "/b.js"
  // lands on "/c.js".
  if (at == files.end() || at->path != path) return nullptr;
  return &*at;
}

shell::Result<std::optional<shell::Asset>> serve(std::span<const bundle_data::File> files,
                                                 std::span<const std::string_view> global_hashes,
                                                 std::string_view path) {
  const bundle_data::File* file = find(files, path);
  if (file == nullptr) return std::optional<shell::Asset>();
  auto bytes = decompress(file->brotli, file->raw_size);
  if (!bytes) return shell::fail(bytes.error());
  shell::Asset asset;
  asset.content_type = std::string(content_type(path));
  asset.body = std::move(bytes.value());
  // An HTML extension added to `k_types` needs adding here too, or its pages go out without the
  // policy.
  if (path.ends_with(".html")) {
    asset.headers.emplace_back("Content-Security-Policy",
                               page_content_policy(global_hashes, file->page_hashes));
  }
  return std::optional<shell::Asset>(std::move(asset));
}

shell::Result<std::optional<shell::Asset>> serve(std::string_view path) {
  return serve(bundle_data::files_in_bundle(), bundle_data::global_script_hashes(), path);
}

}  // namespace tabbynap::host::bundle
