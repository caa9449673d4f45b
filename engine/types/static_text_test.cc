#include "engine/types/static_text.h"

#include <gtest/gtest.h>

#include <string_view>

namespace tessaloy::types {
namespace {

inline constexpr StaticText kStem = "com.example.";

// The parts stand in order, nothing between them; the view ends before the terminating NUL,
// which is there for callers that hand the bytes on as a C string.
TEST(StaticText, JoinsPartsInOrder) {
  constexpr std::string_view tag = joined<kStem, "Tag">;
  static_assert(tag == "com.example.Tag");
  EXPECT_EQ(tag.data()[tag.size()], '\0');
  EXPECT_EQ((joined<"List<", kStem, "Tag>">), "List<com.example.Tag>");
  EXPECT_EQ((joined<"", kStem, "">), "com.example.");
  // The same parts give the same storage: one text, however many constants name it.
  EXPECT_EQ((joined<kStem, "Tag">).data(), tag.data());
}

}  // namespace
}  // namespace tessaloy::types
