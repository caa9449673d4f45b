/*
 * Pins down the request reader, the canonical form of the entries, the fingerprint hash and the
 * response writer. The reader tests send a body through deserialize and, when it reads, through
 * serialize_list, so one string comparison covers both directions. The fingerprint tests compare
 * canonical texts for equality and check the hash function against fixed numbers. Error positions
 * and JSON texts are matched exactly, so a change of wording, member order or column count shows
 * up here.
 */
#include "engine/actions/transact_write_items/records.h"

#include <gtest/gtest.h>

#include "common/json/writer.h"
#include "engine/actions/transact_write_items/request_hash.h"

namespace tessaloy::actions::transact_write_items {
namespace {

// Folds both outcomes into one string, with the prefix ERR or OK, so that a table of cases can
// hold failures and successes side by side.
std::string read_outcome(std::string_view body) {
  auto r = TransactWriteItemsRequest::deserialize(body);
  if (!r) return "ERR " + r.error().to_string();
  return "OK " + common::json::to_string(TransactWriteItem::serialize_list(r->transact_items));
}

// Columns count from 1. A missing member is reported at the closing brace of its object:
// {"ClientRequestToken":"t"} is 26 characters long, hence column 26. A repeated member is reported
// at the end of its second name, even when the first value was null.
TEST(TransactWriteItemsReader, ShapeFailuresAndTheirTexts) {
  struct Case {
    std::string body;
    std::string expected;
  };
  // The array forms follow the declared field order. A Put has 6 fields: the table, Item,
  // ConditionExpression and the three shared optional ones. ["T"] therefore stops at length 1 for
  // want of Item, ["T",{}] reads because the last four may be left out, and a seventh element in a
  // Delete, which also has 6 fields, counts as trailing characters.
  const std::vector<Case> cases = {
      {R"({"ClientRequestToken":"t"})", "ERR missing field `TransactItems` at line 1 column 26"},
      {R"({"TransactItems":null})", "ERR invalid type: null, expected a sequence at line 1 column 21"},
      {R"({"TransactItems":[],"ClientRequestToken":12})",
       "ERR invalid type: integer `12`, expected a string at line 1 column 43"},
      {R"({"TransactItems":[{"Put":{}}]})", "ERR missing field `TableName` at line 1 column 27"},
      {R"({"TransactItems":[{"Put":{"TableName":"T"}}]})", "ERR missing field `Item` at line 1 column 42"},
      {R"({"TransactItems":[{"Put":{"tableName":"T","Item":{}}}]})",
       "ERR missing field `TableName` at line 1 column 52"},
      {R"({"TransactItems":[{"Put":"T"}]})", "ERR invalid type: string \"T\", expected struct TransactPut at line 1 column 28"},
      {R"({"TransactItems":[{"Put":["T"]}]})",
       "ERR invalid length 1, expected struct TransactPut with 6 elements at line 1 column 30"},
      {R"({"TransactItems":[{"Put":null,"Put":{}}]})", "ERR duplicate field `Put` at line 1 column 35"},
      {R"({"TransactItems":[{"ConditionCheck":{"TableName":"T"}}]})",
       "ERR missing field `Key` at line 1 column 53"},
      {R"({"TransactItems":[{"Update":{"TableName":"T","Key":{}}}]})",
       "ERR missing field `UpdateExpression` at line 1 column 54"},
      {R"({"TransactItems":[{"Delete":["T",{},null,null,null,null,"extra"]}]})",
       "ERR trailing characters at line 1 column 57"},
      {R"({"TransactItems":[{"Put":{"TableName":"T","Item":{},"ExpressionAttributeNames":{"#a":1}}}]})",
       "ERR invalid type: integer `1`, expected a string at line 1 column 86"},
      {R"({"TransactItems":[{"Put":{"TableName":"T","Item":[]}}]})",
       "ERR invalid type: sequence, expected a map at line 1 column 49"},
      {R"({"TransactItems":[]} x)", "ERR trailing characters at line 1 column 22"},
      // Shape only: no entries, an empty entry and an entry with two kinds all read.
      {R"({"TransactItems":[]})", "OK []"},
      {R"({"TransactItems":[{},[]]})",
       R"(OK [{"ConditionCheck":null,"Delete":null,"Put":null,"Update":null},{"ConditionCheck":null,"Delete":null,"Put":null,"Update":null}])"},
      {R"( ["TransactItems"] )", "ERR invalid type: string \"TransactItems\", expected a sequence at line 1 column 17"},
      {R"([[{"Delete":{"TableName":"T","Key":{}},"Put":["T",{}]}]])",
       R"(OK [{"ConditionCheck":null,"Delete":{"ConditionExpression":null,"ExpressionAttributeNames":null,"ExpressionAttributeValues":null,"Key":{},"ReturnValuesOnConditionCheckFailure":null,"TableName":"T"},"Put":{"ConditionExpression":null,"ExpressionAttributeNames":null,"ExpressionAttributeValues":null,"Item":{},"ReturnValuesOnConditionCheckFailure":null,"TableName":"T"},"Update":null}])"},
  };
  // The body is printed on a mismatch, as the cases carry no names.
  for (const auto& c : cases) EXPECT_EQ(read_outcome(c.body), c.expected) << c.body;
}

// Uses an Update and a ConditionCheck with nearly every member filled in, and an unknown member
// with nested content that must be skipped without failing the read.
TEST(TransactWriteItemsReader, KeepsEveryMemberOfEveryKind) {
  auto r = TransactWriteItemsRequest::deserialize(R"js({
    "TransactItems": [
      {"Update": {"TableName": "T", "Key": {"pk": {"S": "a"}}, "UpdateExpression": "SET #n = :v",
                  "ConditionExpression": "attribute_exists(pk)", "ExpressionAttributeNames": {"#n": "n"},
                  "ExpressionAttributeValues": {":v": {"N": "1"}},
                  "ReturnValuesOnConditionCheckFailure": "ALL_OLD"}},
      {"ConditionCheck": {"TableName": "U", "Key": {"pk": {"S": "b"}}, "ConditionExpression": "x = :x",
                          "ExpressionAttributeValues": {":x": {"BOOL": true}}}}
    ],
    "ClientRequestToken": "tok", "ReturnConsumedCapacity": "TOTAL", "ReturnItemCollectionMetrics": "SIZE",
    "Unknown": [[[{"deep": 1}]]]
  })js");
  // Stops the test here on a failed read, since the lines below dereference the result.
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->client_request_token, "tok");
  EXPECT_EQ(r->return_consumed_capacity, "TOTAL");
  EXPECT_EQ(r->return_item_collection_metrics, "SIZE");
  // The expected text has its members sorted by name although the body lists them in another
  // order. The ConditionCheck gave no names and no return choice, so both come out as null.
  EXPECT_EQ(common::json::to_string(TransactWriteItem::serialize_list(r->transact_items)),
            R"js([{"ConditionCheck":null,"Delete":null,"Put":null,"Update":{"ConditionExpression":"attribute_exists(pk)",)js"
            R"("ExpressionAttributeNames":{"#n":"n"},"ExpressionAttributeValues":{":v":{"N":"1"}},"Key":{"pk":{"S":"a"}},)"
            R"("ReturnValuesOnConditionCheckFailure":"ALL_OLD","TableName":"T","UpdateExpression":"SET #n = :v"}},)"
            R"({"ConditionCheck":{"ConditionExpression":"x = :x","ExpressionAttributeNames":null,)"
            R"("ExpressionAttributeValues":{":x":{"BOOL":true}},"Key":{"pk":{"S":"b"}},)"
            R"("ReturnValuesOnConditionCheckFailure":null,"TableName":"U"},"Delete":null,"Put":null,"Update":null}])");
}

TEST(TransactWriteItemsReader, NestingIsLimitedTo127Levels) {
  // The unclosed start of a body, ending where the value of attribute "a" belongs; tail later
  // closes the five levels opened here.
  std::string deep = R"({"TransactItems":[{"Put":{"TableName":"T","Item":{"a":)";
  std::string tail = "}}}]}";
  // 5 levels so far (request, list, entry, put, item); each {"L":[ adds two.
  int levels = 5;
  std::string open, close;
  // Goes from 5 to 125 in 60 rounds of two levels. The closing text grows at the front, so the
  // brackets close in reverse order of opening.
  while (levels + 2 <= 126) {
    open += R"({"L":[)";
    close = "]}" + close;
    levels += 2;
  }
  // levels == 125: one more map level is the 126th and its value's object the 127th.
  auto ok = TransactWriteItemsRequest::deserialize(deep + open + R"({"M":{}})" + close + tail);
  EXPECT_TRUE(ok) << ok.error();
  // The same 125 levels with four more objects inside, which would reach level 129; the reader has
  // to give up at the 128th.
  auto too_deep = TransactWriteItemsRequest::deserialize(deep + open + R"({"M":{"b":{"M":{}}}})" + close + tail);
  ASSERT_FALSE(too_deep);
  // The message alone is 24 characters long; cutting there leaves the position out of the
  // comparison.
  EXPECT_EQ(too_deep.error().to_string().substr(0, 24), "recursion limit exceeded");
}

// Two requests count as equal when their entries have the same canonical text. The order of the
// entries matters, while the order of members inside an object does not.
TEST(TransactWriteItemsFingerprint, EqualExactlyWhenTheEntriesAreEqual) {
  auto text = [](std::string_view body) {
    auto r = TransactWriteItemsRequest::deserialize(body);
    EXPECT_TRUE(r) << r.error();
    return canonical_request_text(r->transact_items);
  };
  // The text that each case below is compared with: a Put followed by a Delete, with no optional
  // members.
  const std::string base = text(
      R"({"TransactItems":[{"Put":{"TableName":"T","Item":{"pk":{"S":"a"},"n":{"N":"1"}}}},)"
      R"({"Delete":{"TableName":"T","Key":{"pk":{"S":"b"}}}}]})");
  struct Case {
    std::string name;
    std::string body;
    bool same;
  };
  // In the second case the explicit nulls for Update and ConditionExpression must equal the
  // left-out members of the base. In the last case an empty condition must differ from a missing
  // one, because the writer tests for presence and not for content.
  const std::vector<Case> cases = {
      {"attribute order inside Item",
       R"({"TransactItems":[{"Put":{"Item":{"n":{"N":"1"},"pk":{"S":"a"}},"TableName":"T"}},)"
       R"({"Delete":{"TableName":"T","Key":{"pk":{"S":"b"}}}}]})",
       true},
      {"token, capacity choice and unknown members",
       R"({"ReturnConsumedCapacity":"TOTAL","ClientRequestToken":"x","Other":1,"TransactItems":[)"
       R"({"Put":{"TableName":"T","Item":{"pk":{"S":"a"},"n":{"N":"1"}}},"Update":null},)"
       R"({"Delete":{"TableName":"T","Key":{"pk":{"S":"b"}},"ConditionExpression":null}}]})",
       true},
      {"entries swapped",
       R"({"TransactItems":[{"Delete":{"TableName":"T","Key":{"pk":{"S":"b"}}}},)"
       R"({"Put":{"TableName":"T","Item":{"pk":{"S":"a"},"n":{"N":"1"}}}}]})",
       false},
      {"one value changed",
       R"({"TransactItems":[{"Put":{"TableName":"T","Item":{"pk":{"S":"a"},"n":{"N":"2"}}}},)"
       R"({"Delete":{"TableName":"T","Key":{"pk":{"S":"b"}}}}]})",
       false},
      {"an empty condition added",
       R"({"TransactItems":[{"Put":{"TableName":"T","Item":{"pk":{"S":"a"},"n":{"N":"1"}},"ConditionExpression":""}},)"
       R"({"Delete":{"TableName":"T","Key":{"pk":{"S":"b"}}}}]})",
       false},
  };
  // Compares the equality itself with the expected flag, so a wrong match fails as well as a wrong
  // difference.
  for (const auto& c : cases) EXPECT_EQ(text(c.body) == base, c.same) << c.name;
}

// Expected values from CPython's SipHash-1-3 (keys zero under PYTHONHASHSEED=0):
//   hash(struct.pack("<Q", len(t)) + t) & (2**64 - 1)
TEST(TransactWriteItemsFingerprint, HashIsSipHash13OfTheLengthPrefixedText) {
  // The last text holds two non-ASCII bytes and 14 ASCII characters; the prefixed length counts
  // bytes, so it is 16.
  const std::vector<std::pair<std::string, std::uint64_t>> cases = {
      {"", 13646096770106105413ull},
      {"[]", 7534621152610863596ull},
      {"hello", 9754003402134539932ull},
      {"\xc3\xa9[{\"Put\":null}]", 12037241370345740259ull},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(hash_canonical_text(text), expected) << text;
}

// Unlike request entries, which write absent members as null, a response drops them altogether.
TEST(TransactWriteItemsResponseWriter, LeavesAbsentMembersOut) {
  TransactWriteItemsResponse empty;
  EXPECT_EQ(TransactWriteItemsResponse::serialize(empty), "{}");
  TransactWriteItemsResponse with;
  with.consumed_capacity = std::vector<types::ConsumedCapacity>{{"T", 4.0}};
  // The units must print as 4.0, keeping the decimal part even for a whole number.
  EXPECT_EQ(TransactWriteItemsResponse::serialize(with), R"({"ConsumedCapacity":[{"TableName":"T","CapacityUnits":4.0}]})");
}

}  // namespace
}  // namespace tessaloy::actions::transact_write_items
