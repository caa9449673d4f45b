/*
 * Pins what the Query and Scan readers answer for a wire body and how their shared page is
 * written. One table of bodies runs through both readers, with outcomes flattened to strings so
 * that messages, their order and their positions are compared exactly. The other tests go through
 * the server codec, look at the members a successful read fills, probe the nesting limit and write
 * pages out.
 */
#include "engine/actions/query/records.h"

#include <gtest/gtest.h>

#include "engine/actions/scan/records.h"
#include "engine/server/codec.h"

namespace tessaloy::actions {
namespace {

// A successful read becomes "OK" and a failure its full text, so one string comparison covers
// both.
std::string query_outcome(std::string_view body) {
  auto r = query::QueryRequest::deserialize(body);
  return r ? "OK" : r.error().to_string();
}
std::string scan_outcome(std::string_view body) {
  auto r = scan::ScanRequest::deserialize(body);
  return r ? "OK" : r.error().to_string();
}

// The reader's answer for one and for two constraint messages.
std::string one(const std::string& message) { return "VALIDATION:1 validation error detected: " + message; }
// The arguments go in the order the reader reports them: a table name failure before one about the
// limit, the pattern before the length.
std::string two(const std::string& first, const std::string& second) {
  return "VALIDATION:2 validation errors detected: " + first + "; " + second;
}
// The message of a table name outside the name pattern.
std::string pattern(const std::string& name) {
  return "Value '" + name +
         "' at 'tableName' failed to satisfy constraint: Member must satisfy regular expression pattern: "
         "[a-zA-Z0-9_.-]+";
}

const std::string kNullName = "Value null at 'tableName' failed to satisfy constraint: Member must not be null";
const std::string kQueryLimit =
    "Value at 'Limit' failed to satisfy constraint: Member must have value greater than or equal to 1";
// Scan quotes the value and writes limit in lower case where Query does neither, so the two can't
// share a constant.
const std::string kScanLimit =
    "Value '0' at 'limit' failed to satisfy constraint: Member must have value greater than or equal to 1";

TEST(QueryScanReaders, RequestChecks) {
  // For scan, "same" stands for the query text and "skip" leaves the Scan answer unasserted.
  struct Case {
    std::string body;
    std::string query;
    std::string scan;
  };
  // 200 characters of two bytes each make 400 bytes. The expected length failure shows that the
  // limit of 255 counts bytes, as 200 characters would pass it.
  std::string two_byte_name;
  for (int i = 0; i < 200; ++i) two_byte_name += "\xc3\xa9";
  // Columns count from 1: with ScanIndexForward null, the comma is column 17, the key ends at 35,
  // the colon is 36 and null ends at 40. A failed constraint wins over trailing text, so Limit 0
  // followed by x reports the limit. Query skips Segment and TotalSegments as unknown; Scan takes
  // 4294967296 for the first but refuses it for the second, a u32. In the long array 17 elements
  // are read, and column 86 is where the eighteenth starts.
  const std::vector<Case> cases = {
      {R"({"TableName":"T"})", "OK", "OK"},
      {"{}", one(kNullName), one(kNullName)},
      {R"({"TableName":null})", one(kNullName), one(kNullName)},
      {R"({"TableName":""})",
       one("Value '' at 'tableName' failed to satisfy constraint: Member must have length greater than or equal to 1"),
       one("Value '' at 'tableName' failed to satisfy constraint: Member must have length greater than or equal to 1")},
      {R"({"TableName":"ab"})", "OK", "OK"},
      {R"({"TableName":")" + std::string(256, 'a') + R"("})",
       one("Value '" + std::string(256, 'a') +
           "' at 'tableName' failed to satisfy constraint: Member must have length less than or equal to 255"),
       "skip"},
      {R"({"TableName":")" + two_byte_name + R"("})",
       two(pattern(two_byte_name),
           "Value '" + two_byte_name +
               "' at 'tableName' failed to satisfy constraint: Member must have length less than or equal to 255"),
       "skip"},
      {R"({"TableName":"a!b","Limit":0})", two(pattern("a!b"), kQueryLimit), two(pattern("a!b"), kScanLimit)},
      {R"({"TableName":"T","Limit":0,"Segment":-3})", one(kQueryLimit),
       two(kScanLimit,
           "Value '-3' at 'segment' failed to satisfy constraint: Member must have value greater than or equal to 0")},
      {R"({"TableName":"T","Select":"Count","ReturnConsumedCapacity":"total"})",
       two("Value 'total' at 'returnConsumedCapacity' failed to satisfy constraint: Member must satisfy enum value "
           "set: [INDEXES, TOTAL, NONE]",
           "Value 'Count' at 'select' failed to satisfy constraint: Member must satisfy enum value set: "
           "[SPECIFIC_ATTRIBUTES, COUNT, ALL_ATTRIBUTES, ALL_PROJECTED_ATTRIBUTES]"),
       "same"},
      {R"({"TableName":"T","Select":"COUNT","ReturnConsumedCapacity":"INDEXES"})", "OK", "OK"},
      // JSON reading failures carry their position and are never mixed with checks.
      {R"({"TableName":"T","ScanIndexForward":null})", "invalid type: null, expected a boolean at line 1 column 40",
       "OK"},
      {R"({"TableName":"T","ConsistentRead":null})", "OK", "OK"},
      {R"({"TableName":"T","TableName":"U"})", "duplicate field `TableName` at line 1 column 28", "same"},
      {R"({"TableName":null,"TableName":"U"})", "duplicate field `TableName` at line 1 column 29", "same"},
      {R"({"tableName":"T"})", one(kNullName), one(kNullName)},
      {R"({"TableName":"T","Limit":-1})", "invalid value: integer `-1`, expected usize at line 1 column 27", "same"},
      {R"({"TableName":"T","Limit":1.5})", "invalid type: floating point `1.5`, expected usize at line 1 column 28",
       "same"},
      {R"({"TableName":"T","Segment":4294967296,"TotalSegments":0})", "OK", "OK"},
      {R"({"TableName":"T","TotalSegments":4294967296})", "OK",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 43"},
      {R"({"TableName":"T"} x)", "trailing characters at line 1 column 19", "same"},
      {"  {\"TableName\":\"T\"}\n\t ", "OK", "OK"},
      {R"({"TableName":"T","Limit":0} x)", one(kQueryLimit), one(kScanLimit)},
      {"", "EOF while parsing a value at line 1 column 0", "same"},
      {"7", "invalid type: integer `7`, expected struct QueryRequestRaw at line 1 column 1",
       "invalid type: integer `7`, expected struct ScanRequestRaw at line 1 column 1"},
      {R"(["T"])", "OK", "OK"},
      {R"(["T",null,null,null,null,null,true,null,null,null,null,null,null,null,null,null,null,null])",
       "trailing characters at line 1 column 86", "skip"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(query_outcome(c.body), c.query) << c.body;
    if (c.scan == "skip") continue;
    EXPECT_EQ(scan_outcome(c.body), c.scan == "same" ? c.query : c.scan) << c.body;
  }
}

// The codec turns the reader's failure into an error of kind Validation, whose message no longer
// has the VALIDATION: prefix.
TEST(QueryScanReaders, TheWireServerAnswersCheckFailuresAsValidationExceptions) {
  auto q = server::deserialize<query::QueryRequest>(R"({"TableName":"T","Limit":0})");
  ASSERT_FALSE(q);
  EXPECT_EQ(q.error().kind(), errors::ErrorKind::Validation);
  EXPECT_EQ(q.error().message(), "1 validation error detected: " + kQueryLimit);
  auto s = server::deserialize<scan::ScanRequest>(R"({"TableName":"T","Segment":-1})");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(),
            "1 validation error detected: Value '-1' at 'segment' failed to satisfy constraint: Member must have value "
            "greater than or equal to 0");
  auto page = server::serialize(PageResponse{});
  EXPECT_EQ(*page, R"({"Count":0,"ScannedCount":0})");
}

TEST(QueryScanReaders, MembersAsRead) {
  auto q = query::QueryRequest::deserialize(
               R"({"TableName":"T","ExpressionAttributeNames":{"#a":"x","#a":"y"},"Limit":5,
                   "ExclusiveStartKey":{"pk":{"S":"a"}},"KeyConditions":[1,2],"ScanIndexForward":false})")
               .value();
  EXPECT_EQ(q.expression_attribute_names->at("#a"), "y");  // the later entry wins
  EXPECT_EQ(q.limit, common::json::usize{5});
  EXPECT_FALSE(q.scan_index_forward);
  EXPECT_EQ(q.exclusive_start_key->dump(), R"({"pk":{"S":"a"}})");
  // The conditions are kept as raw JSON, so even a list of numbers is accepted at this stage.
  EXPECT_EQ(q.key_conditions->dump(), "[1,2]");
  // Reading leaves the typed start key empty; the wire form stays in its JSON member.
  EXPECT_FALSE(q.exclusive_start_key_item);
  EXPECT_TRUE(query::QueryRequest::deserialize(R"({"TableName":"T"})")->scan_index_forward);
  // In the array form position alone picks the member: counting from 0, 1 is the filter, 5 the
  // limit, 9 the index name, and 10 and 11 the segment pair. Nulls hold the places between.
  auto s = scan::ScanRequest::deserialize(R"(["T","a = :v",null,null,{":v":{"N":"1"}},3,null,null,null,"i",2,4])")
               .value();
  EXPECT_EQ(s.filter_expression, "a = :v");
  EXPECT_EQ(s.limit, common::json::usize{3});
  EXPECT_EQ(s.index_name, "i");
  EXPECT_EQ(s.segment, 2);
  EXPECT_EQ(s.total_segments, 4u);
}

TEST(QueryScanReaders, NestingLimit) {
  auto nested = [](int levels) {  // the body counts as the first level
    std::string open, close;
    for (int i = 1; i < levels; ++i) {
      open += R"({"a":)";
      close += "}";
    }
    return R"({"TableName":"T","ExclusiveStartKey":)" + open + "1" + close + "}";
  };
  // The 1 sits in 126 inner objects, which with the body makes 127 levels, the deepest that reads.
  EXPECT_EQ(query_outcome(nested(127)), "OK");
  EXPECT_TRUE(query_outcome(nested(128)).starts_with("recursion limit exceeded")) << query_outcome(nested(128));
  // 200 brackets under a name Scan doesn't know still pass, so the limit isn't applied to a
  // skipped value.
  std::string deep_unknown = R"({"TableName":"T","Other":)" + std::string(200, '[') + std::string(200, ']') + "}";
  EXPECT_EQ(scan_outcome(deep_unknown), "OK");
}

TEST(PageResponseWriter, MembersInOrderAbsentOnesLeftOut) {
  PageResponse counted;
  counted.count = 3;
  counted.scanned_count = 4;
  EXPECT_EQ(PageResponse::serialize(counted), R"({"Count":3,"ScannedCount":4})");

  PageResponse full;
  // An empty list is not an absent one: it is written as "Items":[], while the page above has no
  // Items at all.
  full.items = std::vector<types::Item>{};
  full.last_evaluated_key = types::Item{{"pk", types::AttributeValue::s("a")}};
  full.consumed_capacity = types::consumed_capacity("T", 0.5, "TOTAL");
  EXPECT_EQ(PageResponse::serialize(full),
            R"({"Items":[],"Count":0,"ScannedCount":0,"LastEvaluatedKey":{"pk":{"S":"a"}},)"
            R"("ConsumedCapacity":{"TableName":"T","CapacityUnits":0.5}})");
  // One layout: a Query page and a Scan page with the same content read the same.
  static_assert(std::is_same_v<query::QueryResponse, scan::ScanResponse>);
}

}  // namespace
}  // namespace tessaloy::actions
