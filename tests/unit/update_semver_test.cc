/*
 * Checks how version texts are parsed and ordered under semantic versioning. The order helper
 * parses two texts and reduces their comparison to -1, 0 or 1, which the precedence table checks
 * in both directions. The other tests call parse_version directly, for texts it must refuse and
 * for the parts it keeps.
 */
#include <gtest/gtest.h>

#include "host/update/semver.hh"

namespace tabbynap::update {
namespace {

int order(std::string_view a, std::string_view b) {
  auto va = parse_version(a);
  auto vb = parse_version(b);
  EXPECT_TRUE(va && vb) << a << " / " << b;
  // 99 is outside the range of real answers, so a text that fails to parse can't match an expected
  // value by accident.
  if (!va || !vb) return 99;
  auto c = compare_versions(*va, *vb);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

TEST(UpdateSemver, PrecedenceTable) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  };
  // The last row uses 18446744073709551615, the largest unsigned 64-bit number, so an order worked
  // out through signed or floating-point values would fail.
  const Case cases[] = {
      {"0.2.0", "0.2.0", 0},
      {"0.2.1", "0.2.0", 1},
      {"0.3.0", "0.2.9", 1},
      {"1.0.0", "0.99.99", 1},
      {"0.1.9", "0.2.0", -1},
      {"0.10.0", "0.9.0", 1},       // numbers, not text
      {"0.2.0-rc.1", "0.2.0", -1},  // a pre-release sorts below its release
      {"0.3.0-alpha", "0.2.0", 1},  // ... but above the release before
      {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},  // numeric below alphanumeric
      {"1.0.0-alpha.beta", "1.0.0-beta", -1},
      {"1.0.0-beta", "1.0.0-beta.2", -1},
      {"1.0.0-beta.2", "1.0.0-beta.11", -1},  // numeric identifiers by value
      {"1.0.0-beta.11", "1.0.0-rc.1", -1},
      {"1.0.0-rc.1", "1.0.0", -1},
      {"1.0.0-Beta", "1.0.0-alpha", -1},  // ASCII order: upper case first
      {"1.0.0-a-b", "1.0.0-a", 1},
      {"0.2.0+build.7", "0.2.0", 0},  // build metadata is ignored
      {"0.2.0+a", "0.2.0+b", 0},
      {"0.2.1+001", "0.2.0", 1},
      {"18446744073709551615.0.0", "18446744073709551614.9.9", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(order(c.a, c.b), c.expected) << c.a << " vs " << c.b;
    // Swapping the operands must flip the sign; 0 stays 0.
    EXPECT_EQ(order(c.b, c.a), -c.expected) << c.b << " vs " << c.a;
  }
}

TEST(UpdateSemver, RejectsWhatIsNotAVersion) {
  // Leading zeros are refused in the core numbers and in numeric pre-release identifiers, though
  // build metadata may have them, as 0.2.1+001 shows above. 18446744073709551616 is one past the
  // 64-bit range and must be refused, not wrapped to 0.
  const char* invalid[] = {
      "",
      "0.2",
      "0.2.0.1",
      "v0.3.0",
      "0.03.0",
      "01.0.0",
      "0.2.x",
      " 0.3.0",
      "0.3.0 ",
      "0.3.0-",
      "0.3.0+",
      "0.3.0-rc..1",
      "0.3.0-01",
      "0.3.0-rc.01",
      "0.3.0-r_c",
      "0.3.0+b..1",
      "-1.0.0",
      "1.-1.0",
      "18446744073709551616.0.0",
      "1.0.0-é",
  };
  for (const char* text : invalid) EXPECT_FALSE(parse_version(text)) << '"' << text << '"';
}

TEST(UpdateSemver, KeepsPreReleaseDropsBuild) {
  auto v = parse_version("1.2.3-rc.1+linux.007");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 1u);
  EXPECT_EQ(v->minor, 2u);
  EXPECT_EQ(v->patch, 3u);
  EXPECT_EQ(v->pre_release, (std::vector<std::string>{"rc", "1"}));
  // A hyphen after the plus belongs to the build metadata and must not start a pre-release.
  auto with_hyphen_build = parse_version("1.2.3+build-x");
  ASSERT_TRUE(with_hyphen_build);
  EXPECT_TRUE(with_hyphen_build->pre_release.empty());
}

}  // namespace
}  // namespace tabbynap::update
