#include "common/text/literal.h"

#include <gtest/gtest.h>

#include <string_view>

namespace common::text {
namespace {

inline constexpr Literal kStem = "com.example.";

// The parts stand in order, nothing between them; the view ends before the terminating NUL,
// which is there for callers that hand the bytes on as a C string.
TEST(Literal, JoinsPartsInOrder) {
  constexpr std::string_view tag = joined<kStem, "Tag">;
  static_assert(tag == "com.example.Tag");
  EXPECT_EQ(tag.data()[tag.size()], '\0');
  EXPECT_EQ(std::string_view(joined<"List<", kStem, "Tag>">), "List<com.example.Tag>");
  EXPECT_EQ(std::string_view(joined<"", kStem, "">), "com.example.");
  // Nothing is added at the seams, an empty part included.
  static_assert(std::string_view(joined<"ab", "", "c">) == "abc");
  static_assert(joined<"ab", "", "c">.size() == 3);
  static_assert(std::string_view(joined<"">).empty());
  // A joined text is a part of a later join.
  constexpr auto tag_list = joined<"List<", joined<kStem, "Tag">, ">">;
  EXPECT_EQ(std::string_view(tag_list), "List<com.example.Tag>");
  // The same parts give the same storage: one text, however many constants name it.
  EXPECT_EQ(std::string_view(joined<kStem, "Tag">).data(), tag.data());
}

}  // namespace
}  // namespace common::text
