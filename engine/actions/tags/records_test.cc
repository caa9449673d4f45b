/*
 * Pins how the tag records are read from and written to JSON. Accepted bodies are checked member
 * by member, covering absent members, nulls and the array form. Refused bodies are compared with
 * the full error text, so a change in wording or in the reported column fails here. No database is
 * involved.
 */
#include "engine/actions/tags/records.h"

#include <gtest/gtest.h>

#include <string>

namespace tessaloy::actions {
namespace {

// Gives the reader's error text for a body. A body that is read after all gives "<read>", which
// matches no expected message and so fails the comparison.
template <class T>
std::string read_error(std::string_view body) {
  auto r = common::json::from_str<T>(body);
  return r ? "<read>" : r.error().to_string();
}

TEST(TagRecords, AbsentListsReadEmptyAndShortArraysCountAsAbsent) {
  auto t = common::json::from_str<TagResourceRequest>(R"({"ResourceArn":"arn"})");
  ASSERT_TRUE(t) << t.error().to_string();
  EXPECT_EQ(t->resource_arn, "arn");
  EXPECT_TRUE(t->tags.empty());
  auto u = common::json::from_str<UntagResourceRequest>(R"({})");
  ASSERT_TRUE(u) << u.error().to_string();
  EXPECT_FALSE(u->resource_arn);
  EXPECT_TRUE(u->tag_keys.empty());
  // The array form fills members by position, "ResourceArn" first, so a single element leaves the
  // tags absent.
  auto a = common::json::from_str<TagResourceRequest>(R"(["arn"])");
  ASSERT_TRUE(a) << a.error().to_string();
  EXPECT_TRUE(a->tags.empty());
  auto empty = common::json::from_str<ListTagsOfResourceRequest>(R"([])");
  ASSERT_TRUE(empty) << empty.error().to_string();
  EXPECT_FALSE(empty->resource_arn);
  // A null in the first position reads as an absent ARN and still takes up its place, so the list
  // lands in the tag keys.
  auto full = common::json::from_str<UntagResourceRequest>(R"([null,["a","b"]])");
  ASSERT_TRUE(full) << full.error().to_string();
  EXPECT_EQ(full->tag_keys, (std::vector<std::string>{"a", "b"}));
}

TEST(TagRecords, TagsAndPagingMembers) {
  // The second tag is itself an array, so the positional form also works for nested records, and
  // an empty value is kept.
  auto t = common::json::from_str<TagResourceRequest>(
      R"({"Tags":[{"Key":"a","Value":""},["b","2"]],"ResourceArn":null})");
  ASSERT_TRUE(t) << t.error().to_string();
  EXPECT_FALSE(t->resource_arn);
  EXPECT_EQ(t->tags, (std::vector<types::Tag>{{"a", ""}, {"b", "2"}}));
  // A client's paging token is skipped like any other unknown member.
  auto l = common::json::from_str<ListTagsOfResourceRequest>(R"({"ResourceArn":"x","NextToken":"t"})");
  ASSERT_TRUE(l) << l.error().to_string();
  EXPECT_EQ(l->resource_arn, "x");
}

TEST(TagRecords, ReaderFailures) {
  // Null is not the same as absent for a list: the default applies only when the member is
  // missing. Column 12 is the last letter of null.
  EXPECT_EQ(read_error<TagResourceRequest>(R"({"Tags":null})"),
            "invalid type: null, expected a sequence at line 1 column 12");
  EXPECT_EQ(read_error<UntagResourceRequest>(R"({"TagKeys":null})"),
            "invalid type: null, expected a sequence at line 1 column 15");
  // A tag needs both members. The lack of "Value" shows only when the tag's object closes, at
  // column 20.
  EXPECT_EQ(read_error<TagResourceRequest>(R"({"Tags":[{"Key":"a"}]})"),
            "missing field `Value` at line 1 column 20");
  EXPECT_EQ(read_error<UntagResourceRequest>(R"({"TagKeys":[1]})"),
            "invalid type: integer `1`, expected a string at line 1 column 13");
  // The repeated name is refused at its closing quote, column 32, before the second value is read.
  EXPECT_EQ(read_error<ListTagsOfResourceRequest>(R"({"ResourceArn":"a","ResourceArn":"b"})"),
            "duplicate field `ResourceArn` at line 1 column 32");
  // This record has one member, so the second array element, at column 6, is already too much.
  EXPECT_EQ(read_error<ListTagsOfResourceRequest>(R"(["a",1])"), "trailing characters at line 1 column 6");
  EXPECT_EQ(read_error<TagResourceRequest>(R"(true)"),
            "invalid type: boolean `true`, expected struct TagResourceRequest at line 1 column 4");
  EXPECT_EQ(read_error<UntagResourceRequest>(R"("x")"),
            "invalid type: string \"x\", expected struct UntagResourceRequest at line 1 column 3");
  EXPECT_EQ(read_error<ListTagsOfResourceRequest>(R"(1)"),
            "invalid type: integer `1`, expected struct ListTagsOfResourceRequest at line 1 column 1");
  // After a complete record only the end of the text may follow; column 4 is where the second
  // object opens.
  EXPECT_EQ(read_error<ListTagsOfResourceRequest>(R"({} {})"), "trailing characters at line 1 column 4");
}

TEST(TagRecords, Responses) {
  EXPECT_EQ(common::json::to_string(TagResourceResponse{}), "{}");
  // An empty tag list is still written, so a client finds "Tags" in the answer for an untagged
  // table too.
  EXPECT_EQ(common::json::to_string(ListTagsOfResourceResponse{}), R"({"Tags":[]})");
  EXPECT_EQ(common::json::to_string(ListTagsOfResourceResponse{{{"a", "1"}, {"b", ""}}}),
            R"({"Tags":[{"Key":"a","Value":"1"},{"Key":"b","Value":""}]})");
}

}  // namespace
}  // namespace tessaloy::actions
