/*
 * Checks the table of embedded files: it must not be empty, its entries must ascend by path, and
 * four named HTML pages must be among them.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "host/bundle_data.hh"

namespace tabbynap {
namespace {

TEST(BundleData, HoldsTheFourPagesSortedByPath) {
  auto files = bundle_data::files_in_bundle();
  ASSERT_FALSE(files.empty());
  // Two neighbours with equal paths would still pass, since neither is less than the other.
  EXPECT_TRUE(std::is_sorted(files.begin(), files.end(),
                             [](const auto& a, const auto& b) { return a.path < b.path; }));
  for (std::string_view page : {"/index.html", "/settings.html", "/mobile.html", "/float.html"}) {
    EXPECT_TRUE(std::any_of(files.begin(), files.end(), [&](const auto& f) { return f.path == page; }))
        << page;
  }
}

}  // namespace
}  // namespace tabbynap
