/*
 * Pins the JSON contract of ReplayParams from both sides. Writing is compared as exact text, so
 * member order and the nulls count; reading goes through replay_params_from_text, whose errors are
 * compared as whole strings with their columns. One round trip ties the two together.
 */
#include "src/commands/history/replay_params.h"

#include <gtest/gtest.h>

namespace quorvane::commands::history {
namespace {

using common::json::Value;

TEST(ReplayParamsTest, WritesAllEightMembersInOrderWithNulls) {
  EXPECT_EQ(ReplayParams{}.to_json(),
            R"({"indexName":null,"keyConditionExpression":null,"filterExpression":null,)"
            R"("projectionExpression":null,"expressionAttributeValues":null,)"
            R"("expressionAttributeNames":null,"limit":null,"scanIndexForward":null})");

  ReplayParams p;
  p.key_condition_expression = "#pk = :pk";
  p.expression_attribute_values = Value{{":pk", "user#1"}};
  p.expression_attribute_names = Value{{"#pk", "pk"}};
  p.limit = 25;
  // An optional that holds false is present, so it must come out as false and not as null.
  p.scan_index_forward = false;
  EXPECT_EQ(p.to_json(),
            R"({"indexName":null,"keyConditionExpression":"#pk = :pk","filterExpression":null,)"
            R"("projectionExpression":null,"expressionAttributeValues":{":pk":"user#1"},)"
            R"("expressionAttributeNames":{"#pk":"pk"},"limit":25,"scanIndexForward":false})");
  // The value form keeps the same order.
  EXPECT_EQ(common::json::to_string(p.to_value()), p.to_json());
}

TEST(ReplayParamsTest, WrittenAndReadBackGivesTheSameRecord) {
  ReplayParams p;
  p.index_name = "gsi1";
  p.key_condition_expression = "gsi1pk = :v";
  p.filter_expression = "attribute_exists(#n)";
  p.projection_expression = "a, b";
  // A fraction and a nested array show that attribute values survive as arbitrary JSON, not just
  // as strings.
  p.expression_attribute_values = Value{{":v", 1.5}, {":w", {1, 2}}};
  p.expression_attribute_names = Value{{"#n", "name"}};
  // The limit is carried as it stands: a negative number is neither refused nor changed.
  p.limit = -7;
  p.scan_index_forward = true;
  auto back = replay_params_from_text(p.to_json());
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, p);

  // Eight nulls must read back as eight absent members, equal to a fresh record.
  auto empty = replay_params_from_text(ReplayParams{}.to_json());
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, ReplayParams{});
}

TEST(ReplayParamsTest, ReadsObjectsLeniently) {
  struct Case {
    const char* text;
    ReplayParams want;
  };
  ReplayParams only_limit;
  only_limit.limit = 5;
  ReplayParams names_only;
  // Members of type Value are not checked for shape, so a string passes here, while a string
  // member refuses a number or an object.
  names_only.expression_attribute_names = Value("not an object is still any value");
  const Case cases[] = {
      {R"({"limit":5})", only_limit},
      {R"({"limit":5,"other":{"x":[1,2]},"indexName":null})", only_limit},
      // Names are matched exactly: another spelling is just an unknown member.
      {R"({"Limit":9,"limit":5,"INDEXNAME":"x"})", only_limit},
      {R"({"expressionAttributeNames":"not an object is still any value"})", names_only},
      {R"({})", ReplayParams{}},
  };
  for (const auto& c : cases) {
    auto r = replay_params_from_text(c.text);
    ASSERT_TRUE(r) << c.text << ": " << r.error().to_string();
    EXPECT_EQ(*r, c.want) << c.text;
  }
}

TEST(ReplayParamsTest, ReadsAnArrayOfExactlyEightValues) {
  // Slots follow declaration order: the fourth, projection_expression, is null and the fifth holds
  // the attribute values, so a changed order in json_fields() would show here.
  auto r = replay_params_from_text(R"(["i",null,"f",null,{":a":1},null,3,true])");
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->index_name, "i");
  EXPECT_EQ(r->filter_expression, "f");
  EXPECT_EQ(r->expression_attribute_values, Value({{":a", 1}}));
  EXPECT_EQ(r->limit, 3);
  EXPECT_EQ(r->scan_index_forward, true);
  EXPECT_FALSE(r->key_condition_expression);
}

TEST(ReplayParamsTest, RefusesWrongTypesDuplicatesAndOtherLengths) {
  struct Case {
    const char* text;
    const char* error;
  };
  // The column is where the reader stops. In {"limit":1,"limit":2} that is 18, the closing quote
  // of the second name, so a duplicate is refused before its value is read; a first null counts as
  // given too. With nine nulls the eighth ends at column 40 and the ninth begins at 42, hence
  // trailing characters instead of a length error.
  const Case cases[] = {
      {R"({"limit":"5"})", R"(invalid type: string "5", expected i32 at line 1 column 12)"},
      {R"({"limit":3000000000})",
       "invalid value: integer `3000000000`, expected i32 at line 1 column 19"},
      {R"({"limit":1.5})", "invalid type: floating point `1.5`, expected i32 at line 1 column 12"},
      {R"({"scanIndexForward":"true"})",
       R"(invalid type: string "true", expected a boolean at line 1 column 26)"},
      {R"({"indexName":7})", "invalid type: integer `7`, expected a string at line 1 column 14"},
      {R"({"filterExpression":{}})",
       "invalid type: map, expected a string at line 1 column 20"},
      {R"({"limit":1,"limit":2})", "duplicate field `limit` at line 1 column 18"},
      {R"({"limit":null,"limit":2})", "duplicate field `limit` at line 1 column 21"},
      {R"([null,null,null,null,null,null,null])",
       "invalid length 7, expected struct ReplayParams with 8 elements at line 1 column 36"},
      {R"([null,null,null,null,null,null,null,null,null])",
       "trailing characters at line 1 column 42"},
      {R"("scan")", R"(invalid type: string "scan", expected struct ReplayParams at line 1 column 6)"},
  };
  for (const auto& c : cases) {
    auto r = replay_params_from_text(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().to_string(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace quorvane::commands::history
