/*
 * Runs a table of JSON manifest bodies through choose_release as one fixed installation, a
 * linux-x86_64 tarball running 0.2.0, and sorts each answer into one of three outcomes. A body
 * that can't be used gives an error, a usable one that isn't newer gives success with nothing
 * inside, and a newer one gives the chosen entry. The rows share no state, so a new rule needs
 * only a new row.
 */
#include <gtest/gtest.h>

#include "host/update/manifest.hh"

namespace tabbynap::update {
namespace {

// The arguments stay the same for each row, so the body alone decides the outcome. The
// kind-specific key is the platform key, a hyphen and the kind: linux-x86_64-tarball.
TEST(UpdateManifest, ChoiceTable) {
  struct Case {
    const char* what;
    const char* body;
    // The distinction between error and none matters: error means the result itself is false,
    // while none means the result is true but the optional it holds is empty.
    enum { error, none, release } expected;
    // Read for release rows alone; the others leave it at the default.
    const char* url = "";
  };
  // Versions are judged against 0.2.0: 0.3.0-beta.1 is offered because it sorts above it, while
  // 0.2.0-rc.1 sorts below and 0.2.0+linux compares equal, so both give none. The size must be a
  // whole number from 1 to 268435456 (256 MiB): the ceiling itself passes and one byte more is an
  // error. A kind-specific entry that is broken ends in an error even when a good plain entry
  // stands beside it.
  const Case cases[] = {
      {"kind-specific entry wins over the plain one",
       R"({"version":"0.3.0","platforms":{
            "linux-x86_64":{"url":"https://u/plain","signature":"s","size":1},
            "linux-x86_64-tarball":{"url":"https://u/kind","signature":"s","size":1}}})",
       Case::release, "https://u/kind"},
      {"plain entry when there is no kind-specific one",
       R"({"version":"0.3.0","notes":"n","pub_date":"2026-12-01T00:00:00Z","platforms":{
            "darwin-x86_64":{"url":"https://u/mac","signature":"s","size":1},
            "linux-x86_64":{"url":"https://u/plain","signature":"s","size":1}}})",
       Case::release, "https://u/plain"},
      {"single-platform form",
       R"({"version":"0.2.1","url":"https://u/one","signature":"s","size":1})", Case::release,
       "https://u/one"},
      {"pre-release of a newer version", R"({"version":"0.3.0-beta.1","url":"https://u/b",
       "signature":"s","size":1})",
       Case::release, "https://u/b"},
      {"same version", R"({"version":"0.2.0","url":"https://u/one","signature":"s","size":1})",
       Case::none},
      {"same version with build metadata",
       R"({"version":"0.2.0+linux","url":"https://u/one","signature":"s","size":1})", Case::none},
      {"older version", R"({"version":"0.1.9","url":"https://u/one","signature":"s","size":1})",
       Case::none},
      {"pre-release of the running version",
       R"({"version":"0.2.0-rc.1","url":"https://u/one","signature":"s","size":1})", Case::none},
      {"no entry for this platform",
       R"({"version":"0.3.0","platforms":{"darwin-aarch64":{"url":"https://u","signature":"s","size":1}}})",
       Case::error},
      {"empty platforms", R"({"version":"0.3.0","platforms":{}})", Case::error},
      {"platforms not an object", R"({"version":"0.3.0","platforms":[]})", Case::error},
      {"entry without a signature",
       R"({"version":"0.3.0","platforms":{"linux-x86_64":{"url":"https://u"}}})", Case::error},
      {"entry without a url",
       R"({"version":"0.3.0","platforms":{"linux-x86_64":{"signature":"s","size":1}}})",
       Case::error},
      {"broken kind-specific entry is not skipped",
       R"({"version":"0.3.0","platforms":{"linux-x86_64-tarball":{"url":"https://u"},
            "linux-x86_64":{"url":"https://u/plain","signature":"s","size":1}}})",
       Case::error},
      {"single platform without a signature", R"({"version":"0.3.0","url":"https://u"})",
       Case::error},
      {"single platform without a url", R"({"version":"0.3.0","signature":"s","size":1})",
       Case::error},
      {"url of the wrong type", R"({"version":"0.3.0","url":7,"signature":"s","size":1})",
       Case::error},
      {"no version", R"({"url":"https://u","signature":"s","size":1})", Case::error},
      {"version not semantic", R"({"version":"v0.3","url":"https://u","signature":"s","size":1})",
       Case::error},
      {"version as a number", R"({"version":3,"url":"https://u","signature":"s","size":1})",
       Case::error},
      {"size at the ceiling",
       R"({"version":"0.3.0","url":"https://u/big","signature":"s","size":268435456})",
       Case::release, "https://u/big"},
      {"no size", R"({"version":"0.3.0","url":"https://u","signature":"s"})", Case::error},
      {"size 0", R"({"version":"0.3.0","url":"https://u","signature":"s","size":0})", Case::error},
      {"size over the ceiling",
       R"({"version":"0.3.0","url":"https://u","signature":"s","size":268435457})", Case::error},
      {"negative size", R"({"version":"0.3.0","url":"https://u","signature":"s","size":-1})",
       Case::error},
      {"size with a fraction",
       R"({"version":"0.3.0","url":"https://u","signature":"s","size":1.5})", Case::error},
      {"size as a string", R"({"version":"0.3.0","url":"https://u","signature":"s","size":"1"})",
       Case::error},
      {"not JSON", "<html>", Case::error},
      {"JSON but not an object", "[]", Case::error},
      {"empty body", "", Case::error},
  };
  for (const auto& c : cases) {
    auto result = choose_release(c.body, "linux-x86_64", "tarball", "0.2.0");
    switch (c.expected) {
      case Case::error:
        // An error row checks that the call fails but not the wording, so messages may change
        // freely.
        EXPECT_FALSE(result) << c.what;
        break;
      case Case::none:
        // ASSERT and not EXPECT, because the next line reads value(), which needs a successful
        // result. A failure here ends the whole test, so later rows don't run.
        ASSERT_TRUE(result) << c.what << ": " << result.error();
        EXPECT_FALSE(result.value()) << c.what;
        break;
      case Case::release:
        ASSERT_TRUE(result) << c.what << ": " << result.error();
        // The optional is dereferenced below, so an empty one has to stop the test first.
        ASSERT_TRUE(result.value()) << c.what;
        EXPECT_EQ(result.value()->entry.url, c.url) << c.what;
        EXPECT_EQ(result.value()->entry.signature, "s") << c.what;
        break;
    }
  }
}

}  // namespace
}  // namespace tabbynap::update
