#include "common/text/ascii.h"

#include <gtest/gtest.h>

namespace common::text {
namespace {

TEST(Fill, PlaceholdersTakeTheArgumentsInOrder) {
  struct Case {
    std::string_view tmpl;
    std::initializer_list<std::string_view> args;
    std::string_view expected;
  };
  const Case cases[] = {
      {"Profile '{}' not found", {"dev"}, "Profile 'dev' not found"},
      {"'{}' ({}): {}", {"a", "b", "c"}, "'a' (b): c"},
      // An argument is never read for placeholders, so a name holding "{}" stays as it is.
      {"{} and {}", {"{}", "x"}, "{} and x"},
      // Placeholders beyond the arguments, and a lone brace, stay.
      {"{} {} {", {"one"}, "one {} {"},
      {"no placeholder", {"unused"}, "no placeholder"},
      {"{}{}", {"", ""}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(fill(c.tmpl, c.args), c.expected) << c.tmpl;
  // One argument given alone fills the first placeholder only, as the list form does.
  EXPECT_EQ(fill("{} {}", std::string_view("x")), fill("{} {}", {"x"}));
}

}  // namespace
}  // namespace common::text
