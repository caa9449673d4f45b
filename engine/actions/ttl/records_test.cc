/*
 * Feeds JSON texts to the readers of the time-to-live records and compares the values read or the
 * exact failure text, then writes responses and compares the exact output. Failures of the reader
 * itself carry a line and column, while those of the table name's own check start with VALIDATION:
 * and carry no position. The failure cases sit in tables walked by one loop, which prints the body
 * on a mismatch.
 */
#include "engine/actions/ttl/records.h"

#include <gtest/gtest.h>

#include <string>

namespace tessaloy::actions {
namespace {

// Turns a read into text so that a table column can hold the expected failure. A read that
// succeeds against expectation shows up as <read>, and error() is called only when there is an
// error.
template <class T>
std::string read_outcome(std::string_view body) {
  auto r = common::json::from_str<T>(body);
  return r ? "<read>" : r.error().to_string();
}

TEST(TimeToLiveRecords, UpdateRequestReadsObjectsAndArrays) {
  // Other is skipped together with the array and object nested in it, and the inner record's
  // members come in the reverse of their declared order.
  auto r = common::json::from_str<UpdateTimeToLiveRequest>(
      R"({"TableName":"T1x","Other":[1,{"a":2}],"TimeToLiveSpecification":{"Enabled":true,"AttributeName":"exp"}})");
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->table_name, "T1x");
  EXPECT_EQ(r->time_to_live_specification,
            (update_time_to_live::TimeToLiveSpecification{"exp", true}));
  // In array form position decides: the table name comes first, then the nested record, itself an
  // array of name and flag.
  auto a = common::json::from_str<UpdateTimeToLiveRequest>(R"(["T1x",["exp",false]])");
  ASSERT_TRUE(a) << a.error().to_string();
  EXPECT_EQ(a->time_to_live_specification.attribute_name, "exp");
  EXPECT_FALSE(a->time_to_live_specification.enabled);
}

// Columns count from 1. A missing field is reported at the closing brace of the record that lacks
// it: {"TableName":"T1x"} is 19 characters long, hence column 19. A duplicate is reported at the
// end of the second name, before its value is read. A surplus array element counts as trailing
// characters at the element itself.
TEST(TimeToLiveRecords, UpdateRequestReaderFailures) {
  struct Case {
    const char* body;
    const char* error;
  } cases[] = {
      {R"({"TableName":"T1x","TimeToLiveSpecification":{"AttributeName":"e"}})",
       "missing field `Enabled` at line 1 column 66"},
      {R"({"TableName":"T1x","TimeToLiveSpecification":{"AttributeName":"e","Enabled":null}})",
       "invalid type: null, expected a boolean at line 1 column 80"},
      {R"({"TableName":"T1x"})", "missing field `TimeToLiveSpecification` at line 1 column 19"},
      {R"({"TimeToLiveSpecification":{"AttributeName":"e","Enabled":true}})",
       "missing field `TableName` at line 1 column 64"},
      {R"({"TableName":null,"TimeToLiveSpecification":{"AttributeName":"e","Enabled":true}})",
       "invalid type: null, expected a string at line 1 column 17"},
      {R"({"TableName":"a","TableName":"b"})", "duplicate field `TableName` at line 1 column 28"},
      {R"(["T1x"])", "invalid length 1, expected struct UpdateTimeToLiveRequest with 2 elements at line 1 column 7"},
      {R"(["T1x",["e"]])", "invalid length 1, expected struct TimeToLiveSpecification with 2 elements at line 1 column 12"},
      {R"(["T1x",["e",true],3])", "trailing characters at line 1 column 19"},
      {R"("T1x")", "invalid type: string \"T1x\", expected struct UpdateTimeToLiveRequest at line 1 column 5"},
      {R"({"TableName":"T1x","TimeToLiveSpecification":7})",
       "invalid type: integer `7`, expected struct TimeToLiveSpecification at line 1 column 46"},
      {R"({"TableName":"T1x","TimeToLiveSpecification":{"AttributeName":"e","Enabled":true}} x)",
       "trailing characters at line 1 column 84"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_outcome<UpdateTimeToLiveRequest>(c.body), c.error) << c.body;
  }
}

// A null name counts as absent here, unlike in the update request, where it is a type error. A
// name of the wrong type still fails in the reader, with a position, and never reaches the length
// check.
TEST(TimeToLiveRecords, DescribeRequestChecksTheNameLengthWithoutPosition) {
  struct Case {
    const char* body;
    const char* result;  // the name read, or the failure text
  } cases[] = {
      {R"({})",
       "VALIDATION:The parameter 'TableName' is required but was not present in the request"},
      {R"({"TableName":null})",
       "VALIDATION:The parameter 'TableName' is required but was not present in the request"},
      {R"([])",
       "VALIDATION:The parameter 'TableName' is required but was not present in the request"},
      {R"({"TableName":""})",
       "VALIDATION:TableName must be at least 3 characters long and at most 255 characters long"},
      {R"({"TableName":"ab"})",
       "VALIDATION:TableName must be at least 3 characters long and at most 255 characters long"},
      {R"({"TableName":"has space"})", "has space"},  // characters are the operation's check
      {R"(["abc"])", "abc"},
      {R"({"TableName":5})", "invalid type: integer `5`, expected a string at line 1 column 14"},
      {R"(7)", "invalid type: integer `7`, expected struct DescribeTimeToLiveRequestRaw at line 1 column 1"},
  };
  for (const auto& c : cases) {
    auto r = common::json::from_str<DescribeTimeToLiveRequest>(c.body);
    EXPECT_EQ(r ? std::string(r->table_name) : r.error().to_string(), c.result) << c.body;
  }
  // Both sides of the upper bound: 255 bytes are read, 256 are refused.
  std::string longest = "{\"TableName\":\"" + std::string(255, 'a') + "\"}";
  EXPECT_TRUE(common::json::from_str<DescribeTimeToLiveRequest>(longest));
  std::string too_long = "{\"TableName\":\"" + std::string(256, 'a') + "\"}";
  EXPECT_EQ(read_outcome<DescribeTimeToLiveRequest>(too_long),
            "VALIDATION:TableName must be at least 3 characters long and at most 255 characters long");
  // The same rules from an already parsed value.
  auto v = common::json::from_value<DescribeTimeToLiveRequest>(nlohmann::json::object());
  // Stops the test if the read succeeded, since the next check needs an error to look at.
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().to_string(),
            "VALIDATION:The parameter 'TableName' is required but was not present in the request");
}

// Comparing text rather than parsed values fixes the member order and the absence of spaces as
// well as the content.
TEST(TimeToLiveRecords, ResponsesAreCompactInMemberOrder) {
  UpdateTimeToLiveResponse u{{"exp", true}};
  EXPECT_EQ(common::json::to_string(u),
            R"({"TimeToLiveSpecification":{"AttributeName":"exp","Enabled":true}})");
  DescribeTimeToLiveResponse d{{"ENABLED", "exp"}};
  EXPECT_EQ(common::json::to_string(d),
            R"({"TimeToLiveDescription":{"TimeToLiveStatus":"ENABLED","AttributeName":"exp"}})");
  // An empty optional is left out of the output, not written as null.
  DescribeTimeToLiveResponse off{{"DISABLED", std::nullopt}};
  EXPECT_EQ(common::json::to_string(off), R"({"TimeToLiveDescription":{"TimeToLiveStatus":"DISABLED"}})");
}

}  // namespace
}  // namespace tessaloy::actions
