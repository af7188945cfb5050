// Bundle lookup and the content policy: content types, not found, decompression, and how
// the script hashes join the policy.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>

#include "host/bundle.hh"
#include "host/policy.hh"

namespace tabbynap {
namespace {

// The page list repeats AAA, which the global list already holds, so it appears once in the
// result. The order is fixed: 'self', then the global hashes, then those of the page that are new.
// With both lists empty the directive ends at 'self'.
TEST(ContentPolicy, AddsSelfAndEveryHashToScriptSourcesOnce) {
  const std::array<std::string_view, 2> global{"'sha256-AAA='", "'sha256-BBB='"};
  const std::array<std::string_view, 2> page{"'sha256-CCC='", "'sha256-AAA='"};
  EXPECT_EQ(host::page_content_policy(global, page),
            "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
            "script-src 'self' 'sha256-AAA=' 'sha256-BBB=' 'sha256-CCC='");
  EXPECT_EQ(host::page_content_policy({}, {}),
            "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; script-src 'self'");
}

// The match is case-sensitive, so .HTML falls back to the octet-stream type. Only the last path
// segment counts: in /dir.js/file the dot belongs to a folder, and the file itself has no
// extension.
TEST(ContentTypes, FollowTheExtension) {
  struct Case {
    const char* path;
    const char* type;
  };
  for (auto [path, type] : std::array<Case, 11>{{
           {"/index.html", "text/html; charset=utf-8"},
           {"/assets/core-x.js", "text/javascript; charset=utf-8"},
           {"/sw.js", "text/javascript; charset=utf-8"},
           {"/assets/index.css", "text/css; charset=utf-8"},
           {"/manifest.webmanifest", "application/manifest+json"},
           {"/pets/cat.webp", "image/webp"},
           {"/icons/icon-192.png", "image/png"},
           {"/x.svg", "image/svg+xml"},
           {"/noext", "application/octet-stream"},
           {"/dir.js/file", "application/octet-stream"},
           {"/x.HTML", "application/octet-stream"},
       }}) {
    EXPECT_EQ(host::bundle::content_type(path), type) << path;
  }
}

// A small bundle built by hand: node's zlib.brotliCompressSync at quality 0 of "<p>hi</p>"
// and "ok", a stream that is not brotli, and an entry whose recorded size is wrong.
const unsigned char k_html[] = {0x0b, 0x04, 0x80, 0x3c, 0x70, 0x3e, 0x68, 0x69, 0x3c, 0x2f, 0x70, 0x3e, 0x03};
// Decodes to the two bytes of "ok". The table below uses it twice, once with the right size of 2
// and once with 5.
const unsigned char k_js[] = {0x8b, 0x00, 0x80, 0x6f, 0x6b, 0x03};
const unsigned char k_broken[] = {0xff, 0xff, 0xff};
const std::string_view k_page_hash[] = {"'sha256-PAGE='"};
const std::string_view k_global[] = {"'sha256-G='"};
// Each entry gives the path, the compressed bytes, the size after decompression and the script
// hashes of the page. The 9 for /index.html is the length of "<p>hi</p>". The paths ascend, as
// they do in the embedded table.
const bundle_data::File k_files[] = {
    {"/a.js", {k_js, sizeof k_js}, 2, {}},
    {"/broken.js", {k_broken, sizeof k_broken}, 2, {}},
    {"/index.html", {k_html, sizeof k_html}, 9, k_page_hash},
    {"/short.js", {k_js, sizeof k_js}, 5, {}},
};

// The reply has two layers: the outer one fails when an entry cannot be decoded, the inner one is
// empty when no entry has the path. Both are asserted before the body is read.
TEST(BundleLookup, ServesDecompressedBytesWithTypeAndPolicy) {
  auto html = host::bundle::serve(k_files, k_global, "/index.html");
  ASSERT_TRUE(html) << html.error();
  ASSERT_TRUE(html.value());
  EXPECT_EQ(html.value()->body, "<p>hi</p>");
  EXPECT_EQ(html.value()->content_type, "text/html; charset=utf-8");
  ASSERT_EQ(html.value()->headers.size(), 1u);
  EXPECT_EQ(html.value()->headers[0].first, "Content-Security-Policy");
  EXPECT_EQ(html.value()->headers[0].second, host::page_content_policy(k_global, k_page_hash));

  auto js = host::bundle::serve(k_files, k_global, "/a.js");
  ASSERT_TRUE(js && js.value());
  EXPECT_EQ(js.value()->body, "ok");
  EXPECT_TRUE(js.value()->headers.empty());
}

TEST(BundleLookup, AnswersNotFoundForAnyOtherPath) {
  // Paths are compared as they stand: a query, a trailing slash, another case or a missing leading
  // slash is enough to miss, and nothing maps / to the index page.
  for (const char* path : {"/", "", "/A.js", "/a.js/", "a.js", "/index.html?x", "/../a.js", "/missing.html"}) {
    auto r = host::bundle::serve(k_files, k_global, path);
    ASSERT_TRUE(r) << path;
    EXPECT_FALSE(r.value()) << path;
  }
}

TEST(BundleLookup, AnEntryThatDoesNotDecodeFailsThatRequestOnly) {
  EXPECT_FALSE(host::bundle::serve(k_files, k_global, "/broken.js"));
  // A recorded length that disagrees with the stream is a failure too, never a short read.
  EXPECT_FALSE(host::bundle::serve(k_files, k_global, "/short.js"));
  // A good entry is still served after two failures from the same table.
  EXPECT_TRUE(host::bundle::serve(k_files, k_global, "/a.js"));
}

// Runs over the real embedded table, so an entry packed with a wrong size or damaged bytes fails
// here and is named by its path.
TEST(BundleLookup, EveryEmbeddedEntryDecodesToItsRecordedSize) {
  auto files = bundle_data::files_in_bundle();
  ASSERT_FALSE(files.empty());
  for (const auto& f : files) {
    auto bytes = host::bundle::decompress(f.brotli, f.raw_size);
    ASSERT_TRUE(bytes) << f.path;
    EXPECT_EQ(bytes.value().size(), f.raw_size) << f.path;
  }
  // This overload takes only the path and needs no table from the caller.
  auto index = host::bundle::serve("/index.html");
  ASSERT_TRUE(index && index.value());
  EXPECT_NE(index.value()->body.find("<html"), std::string::npos);
  EXPECT_NE(index.value()->headers[0].second.find("script-src 'self'"), std::string::npos);
}

}  // namespace
}  // namespace tabbynap
