/*
 * Checks that plain JSON becomes typed attribute values and comes back with the digits, kinds and
 * member order spelled out here, and that error texts get the right user-facing advice. Most tests
 * parse a literal, pass it through a converter and compare the resulting JSON text, so number
 * spelling and member order count as much as value. The later tests put a stored typed value
 * beside a newly written plain one and check which kind wins. Each test builds its own data, so
 * they can run in any order.
 */
#include "src/aws/serialization.h"

#include <gtest/gtest.h>

#include "common/json/record.h"
#include "src/aws/guidance.h"
#include "src/dynamo/local/marshall.h"

namespace quorvane::aws {
namespace {

using common::json::Value;

// The parse result is dereferenced unchecked, so only valid JSON literals may be passed.
Value parse(std::string_view s) { return *common::json::parse(s); }

TEST(PlainJson, ToTypedAndBack) {
  // The value of big is 2^64-1, which a signed 64-bit integer cannot hold and a double would round
  // to 18446744073709551616, so it shows up any detour through either type.
  auto item = serialization::json_to_item(
      parse(R"({"s":"x","i":12,"neg":-3,"f":1.5,"big":18446744073709551615,"b":true,"n":null,"l":[1,"a"],"m":{"k":{"z":false}}})"));
  ASSERT_TRUE(item.ok());
  // The typed form is checked before the way back, so that two opposite mistakes cannot cancel out
  // in the round trip. Members come out sorted by name although the input starts with s.
  EXPECT_EQ(tessaloy::types::item_to_json(*item),
            R"({"b":{"BOOL":true},"big":{"N":"18446744073709551615"},"f":{"N":"1.5"},"i":{"N":"12"},)"
            R"("l":{"L":[{"N":"1"},{"S":"a"}]},"m":{"M":{"k":{"M":{"z":{"BOOL":false}}}}},"n":{"NULL":true},)"
            R"("neg":{"N":"-3"},"s":{"S":"x"}})");
  EXPECT_EQ(common::json::to_string(serialization::item_to_json(*item)),
            R"({"b":true,"big":18446744073709551615,"f":1.5,"i":12,"l":[1,"a"],"m":{"k":{"z":false}},"n":null,"neg":-3,"s":"x"})");
}

TEST(PlainJson, TypedKindsWithoutAPlainCounterpart) {
  // Sets and B have no notation in plain JSON, so this test has to start from typed text and goes
  // one way only.
  auto typed = tessaloy::types::item_from_json_text(
      R"({"ss":{"SS":["a","b"]},"ns":{"NS":["1","2.5"]},"bs":{"BS":["AQI="]},"bin":{"B":"AQI="},)"
      R"("huge":{"N":"123456789012345678901234567890"},"frac":{"N":"0.10"}})");
  ASSERT_TRUE(typed.ok()) << typed.error();
  // The text 0.10 comes back as 0.1: the value survives, the trailing zero does not. The 30-digit
  // number keeps its digits, and the B value turns into a string that looks like any S.
  EXPECT_EQ(common::json::to_string(serialization::item_to_json(*typed)),
            R"({"bin":"AQI=","bs":["AQI="],"frac":0.1,"huge":123456789012345678901234567890,"ns":[1,2.5],"ss":["a","b"]})");
}

// Both converters keep the digits of numbers that no i64, u64 or double holds, both ways.
TEST(PlainJson, NumbersKeepEveryDigitBothWays) {
  // big exceeds the u64 range, neg lies below the smallest i64, pi has more digits than a double
  // carries, and x is an ordinary number for contrast. The members are already in name order and
  // without spaces, so this literal can also serve as the expected output below.
  const char* plain = R"({"big":12345678901234567890123,"neg":-98765432109876543210,"pi":3.14159265358979323846,"x":2.5})";
  auto cloud = serialization::json_to_item(parse(plain));
  auto local = dynamo::local::marshall::json_object_to_tessaloy_item(parse(plain));
  ASSERT_TRUE(cloud.ok());
  ASSERT_TRUE(local.ok());
  EXPECT_EQ(tessaloy::types::item_to_json(*cloud),
            R"({"big":{"N":"12345678901234567890123"},"neg":{"N":"-98765432109876543210"},)"
            R"("pi":{"N":"3.14159265358979323846"},"x":{"N":"2.5"}})");
  EXPECT_EQ(common::json::to_string(serialization::item_to_json(*cloud)), plain);
  EXPECT_EQ(common::json::to_string(dynamo::local::marshall::tessaloy_item_to_json(*local)), plain);
}

TEST(PlainJson, NonObjectsAndNameMaps) {
  // The two converters refuse a non-object with different texts, so code that shows or matches the
  // message cannot swap one for the other.
  EXPECT_EQ(serialization::json_to_item(parse("[1]")).error(),
            "Item must be a JSON object. Please provide a valid JSON object with attribute names and values.");
  EXPECT_EQ(dynamo::local::marshall::json_object_to_tessaloy_item(parse("\"x\"")).error(),
            "Expected a JSON object of attributes");
  // A member whose value is not a string, here #n with 5, is left out without failing the rest;
  // only a non-object gives no map at all.
  auto names = dynamo::local::marshall::json_to_name_map(parse(R"({"#a":"a","#n":5,"#b":"b"})"));
  ASSERT_TRUE(names.has_value());
  EXPECT_EQ(*names, (std::map<std::string, std::string>{{"#a", "a"}, {"#b", "b"}}));
  EXPECT_FALSE(dynamo::local::marshall::json_to_name_map(parse("[]")).has_value());
}

TEST(Guidance, OrderedRules) {
  struct Case {
    std::string text;
    std::string starts_with;  // empty: unchanged
  };
  // Several texts contain "service error:", so the advice for a named exception has to win over
  // the general "AWS service error" answer, which InternalServerError falls through to. The last
  // two texts match no rule and must come back unchanged.
  const std::vector<Case> cases = {
      {"The SSO session associated with this profile has expired", "Your single sign-on session"},
      {"SSO token not found in cache", "No single sign-on session"},
      {"dispatch failure: connection refused", "The request could not be sent"},
      {"no credentials in the provider chain", "No AWS credentials were found"},
      {"service error: UnrecognizedClientException: The security token included in the request is invalid",
       "The AWS credentials were rejected"},
      {"Failed to scan table 'nope': service error: ResourceNotFoundException: Requested resource not found",
       "The table or resource was not found"},
      {"request has timed out", "A network problem"},
      {"service error: ValidationException: Invalid KeyConditionExpression", "DynamoDB refused the request"},
      {"service error: ProvisionedThroughputExceededException: slow down", "DynamoDB throttled"},
      {"service error: ConditionalCheckFailedException: The conditional request failed", "The condition was not met"},
      {"service error: InternalServerError: boom", "AWS service error: service error: InternalServerError: boom"},
      {"Local connection profile has no endpoint URL", ""},
      {"Key must be a JSON object. Please provide a valid JSON object with the table's primary key attributes.", ""},
  };
  for (const auto& c : cases) {
    std::string out = error::format_user_friendly_error(c.text);
    // An empty prefix needs its own branch, because the prefix test below would accept any output
    // for it.
    if (c.starts_with.empty()) {
      EXPECT_EQ(out, c.text);
    } else {
      // Searching backwards from position 0 can only match at the start, so this is a starts-with
      // test.
      EXPECT_EQ(out.rfind(c.starts_with, 0), 0u) << c.text << " -> " << out;
      // The general answer already repeats the whole text after its prefix; every other rewritten
      // answer must carry the original text in a Details paragraph.
      if (c.starts_with.rfind("AWS service error", 0) != 0) {
        EXPECT_NE(out.find("\n\nDetails: " + c.text), std::string::npos) << out;
      }
    }
  }
}

// A plain value written back over a stored one: (stored typed value, new plain value, the
// typed value written). Kept where the plain value still fits, the plain rule otherwise.
TEST(PlainJson, WrittenBackInTheStoredKindWhereItFits) {
  struct Case {
    const char* stored;
    const char* plain;
    const char* written;
  };
  // In the M case, tags gains y and stays SS, while n is 1, equal to the stored 1.0, so the stored
  // spelling is written. In the L case the third element has no stored partner, so AQ== becomes S
  // even though it is canonical Base64. Among the misfits, 1 and 1.0 are duplicates by value, so
  // the array cannot be an NS, and AQI lacks its padding, so it cannot be a B.
  const std::vector<Case> cases = {
      // Untouched: the stored value itself, bytes and all (numbers by value, sets in any order).
      {R"({"N":"1.50"})", "1.5", R"({"N":"1.50"})"},
      {R"({"NS":["1","2.50"]})", "[2.5,1]", R"({"NS":["1","2.50"]})"},
      {R"({"N":"12345678901234567890123"})", "12345678901234567890123", R"({"N":"12345678901234567890123"})"},
      // Changed but still fitting: the stored kind.
      {R"({"SS":["a","b"]})", R"(["a","b","c"])", R"({"SS":["a","b","c"]})"},
      {R"({"NS":["1"]})", "[1,2.5,12345678901234567890123]", R"({"NS":["1","2.5","12345678901234567890123"]})"},
      {R"({"BS":["aGk="]})", R"(["aGk=","eW8="])", R"({"BS":["aGk=","eW8="]})"},
      {R"({"B":"AQI="})", R"("AQID")", R"({"B":"AQID"})"},
      {R"({"M":{"tags":{"SS":["x"]},"s":{"S":"old"},"n":{"N":"1.0"}}})", R"({"tags":["x","y"],"s":"new","n":1})",
       R"({"M":{"n":{"N":"1.0"},"s":{"S":"new"},"tags":{"SS":["x","y"]}}})"},
      {R"({"L":[{"B":"AQ=="},{"SS":["a"]}]})", R"(["Ag==",["a","b"],"AQ=="])",
       R"({"L":[{"B":"Ag=="},{"SS":["a","b"]},{"S":"AQ=="}]})"},
      // No longer fitting: the plain rule.
      {R"({"SS":["a","b"]})", R"(["a","a"])", R"({"L":[{"S":"a"},{"S":"a"}]})"},
      {R"({"SS":["a"]})", R"(["a",1])", R"({"L":[{"S":"a"},{"N":"1"}]})"},
      {R"({"NS":["1"]})", "[1,1.0]", R"({"L":[{"N":"1"},{"N":"1.0"}]})"},
      {R"({"SS":["a"]})", "[]", R"({"L":[]})"},
      {R"({"BS":["aGk="]})", R"(["aGk=","not base64"])", R"({"L":[{"S":"aGk="},{"S":"not base64"}]})"},
      {R"({"B":"AQI="})", R"("AQI")", R"({"S":"AQI"})"},
      {R"({"M":{"a":{"SS":["x"]}}})", R"("flat")", R"({"S":"flat"})"},
      {R"({"SS":["a"]})", R"({"a":1})", R"({"M":{"a":{"N":"1"}}})"},
  };
  for (const auto& c : cases) {
    auto stored = tessaloy::types::attribute_value_from_json_text(c.stored);
    // Stops at a stored literal that does not parse, before it is dereferenced below.
    ASSERT_TRUE(stored) << c.stored;
    EXPECT_EQ(serialization::typed_like(parse(c.plain), &*stored).to_json(), c.written) << c.stored << " <- " << c.plain;
  }
  // Without a stored value, the plain rule.
  EXPECT_EQ(serialization::typed_like(parse(R"(["a"])"), nullptr).to_json(), R"({"L":[{"S":"a"}]})");
}

TEST(PlainJson, WhatCanHideAType) {
  // A true result means a kind may be hidden, not that one is: AQI= could just as well be a stored
  // S. Nested members count too, while AQI without padding does not.
  const std::vector<std::pair<const char*, bool>> cases = {
      {R"({"pk":"k1","n":1,"ok":true,"none":null})", false},
      {R"({"pk":"k1","bin":"AQI="})", true},   // canonical Base64: may be a B
      {R"({"pk":"k1","l":[]})", true},         // any array: may be a set
      {R"({"pk":"k1","m":{"deep":{"x":"aGk="}}})", true},
      {R"({"pk":"k1","m":{"deep":{"x":"AQI"}}})", false},
  };
  for (const auto& [plain, hides] : cases) EXPECT_EQ(serialization::may_hide_types(parse(plain)), hides) << plain;

  // The item a write was loaded from: members in any order, numbers by value.
  auto stored = tessaloy::types::item_from_json_text(R"({"pk":{"S":"a"},"n":{"N":"2.50"},"ss":{"SS":["x","y"]}})");
  ASSERT_TRUE(stored);
  // Reversed set elements and 2.5 against the stored 2.50 still count as the same item.
  EXPECT_TRUE(serialization::same_item_as_plain(*stored, parse(R"({"ss":["y","x"],"n":2.5,"pk":"a"})")));
  EXPECT_FALSE(serialization::same_item_as_plain(*stored, parse(R"({"ss":["y","x"],"n":2.51,"pk":"a"})")));
  // Every stored member matches here, so only a check for extra members in the plain object can
  // tell the two apart.
  EXPECT_FALSE(serialization::same_item_as_plain(*stored, parse(R"({"ss":["x","y"],"n":2.5,"pk":"a","new":1})")));
  // The array has as many elements as the stored set and each of them is in it, so comparing size
  // and membership alone would wrongly accept it.
  EXPECT_FALSE(serialization::same_item_as_plain(*stored, parse(R"({"ss":["x","x"],"n":2.5,"pk":"a"})")));
}

}  // namespace
}  // namespace quorvane::aws
