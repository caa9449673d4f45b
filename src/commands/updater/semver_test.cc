/*
 * Checks that parse_version and the comparisons of Version agree on precedence, and that malformed
 * texts are refused with an error that names the text.
 */
#include "src/commands/updater/semver.h"

#include <gtest/gtest.h>

namespace quorvane::commands::updater {
namespace {

TEST(Semver, OrdersByPrecedence) {
  // Each version is lower than the next.
  const std::vector<std::string> ordered = {
      "0.9.9",         "1.0.0-alpha",      "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
      "1.0.0-beta.2",  "1.0.0-beta.11",    "1.0.0-rc.1",    "1.0.0",            "1.4.0-rc.1",
      "1.4.0",         "1.9.0",            "1.10.0",        "2.0.0",
  };
  // Only neighbours are compared, so the list order carries the test: 1.0.0-beta.2 before
  // 1.0.0-beta.11 holds only when 2 and 11 compare as numbers.
  for (std::size_t i = 0; i + 1 < ordered.size(); ++i) {
    auto a = parse_version(ordered[i]);
    auto b = parse_version(ordered[i + 1]);
    ASSERT_TRUE(a && b) << ordered[i] << " " << ordered[i + 1];
    EXPECT_LT(*a, *b) << ordered[i] << " < " << ordered[i + 1];
    EXPECT_GT(*b, *a);
  }
  EXPECT_EQ(*parse_version("1.3.0+build.5"), *parse_version("1.3.0"));
}

TEST(Semver, RefusesWhatIsNoVersion) {
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-01", "1.2.3+", "v1.2.3", "1.2.3-a..b"}) {
    auto v = parse_version(bad);
    EXPECT_FALSE(v) << bad;
    if (!v) {
      // rfind at position 0 is a prefix test; the reason after the colon stays open.
      EXPECT_EQ(v.error().rfind(std::string("invalid version `") + bad + "`: ", 0), 0u) << v.error();
    }
  }
}

}  // namespace
}  // namespace quorvane::commands::updater
