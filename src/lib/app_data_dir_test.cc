/*
 * Runs the directory choice against a table of made-up environments, so the results do not depend
 * on the variables of the machine that runs the test.
 */
#include "src/lib/app_data_dir.h"

#include <gtest/gtest.h>

#include <map>

namespace quorvane::lib {
namespace {

TEST(AppDataDirTest, XdgDataHomeWhenAbsoluteElseHome) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string expected;  // empty: an error
  };
  const std::vector<Case> cases = {
      {{{"XDG_DATA_HOME", "/x/data"}, {"HOME", "/home/u"}}, "/x/data/com.quorvane.desktop"},
      {{{"HOME", "/home/u"}}, "/home/u/.local/share/com.quorvane.desktop"},
      {{{"XDG_DATA_HOME", ""}, {"HOME", "/home/u"}}, "/home/u/.local/share/com.quorvane.desktop"},
      {{{"XDG_DATA_HOME", "relative/data"}, {"HOME", "/home/u"}},
       "/home/u/.local/share/com.quorvane.desktop"},
      {{{"XDG_DATA_HOME", "relative/data"}}, ""},
      {{}, ""},
  };
  for (const auto& c : cases) {
    // A name missing from the map gives nullopt and one mapped to "" gives an empty string, so the
    // unset and the empty case are told apart.
    auto r = app_data_dir_from([&](const char* name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    });
    if (c.expected.empty()) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), "unknown path");
    } else {
      // The expected path is printed on failure to show which row broke.
      ASSERT_TRUE(r.ok()) << c.expected;
      EXPECT_EQ(r->string(), c.expected);
    }
  }
}

}  // namespace
}  // namespace quorvane::lib
