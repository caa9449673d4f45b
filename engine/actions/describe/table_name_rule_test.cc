/*
 * Runs a table of request bodies through the DescribeTable and DeleteTable readers and compares
 * the outcome as one string. Accepted bodies give "OK " and the name; refused ones give the
 * error's text, which starts with "VALIDATION:" for the name rule and carries a line and column
 * for malformed or mistyped JSON. Both readers must agree on every case except for the record name
 * inside one message.
 */
#include "engine/actions/describe/table_name_rule.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/actions/delete_table/records.h"
#include "engine/actions/describe_table/records.h"

namespace tessaloy::actions {
namespace {

// The DescribeTable and DeleteTable readers apply one rule; each case runs through both.
std::vector<std::pair<std::string, std::function<std::string(std::string_view)>>> readers() {
  auto describe = [](std::string_view body) -> std::string {
    auto r = describe_table::DescribeTableRequest::deserialize(body);
    return r ? "OK " + r->table_name : r.error().to_string();
  };
  auto del = [](std::string_view body) -> std::string {
    auto r = delete_table::DeleteTableRequest::deserialize(body);
    return r ? "OK " + r->table_name : r.error().to_string();
  };
  // The first of each pair is the record name that the reader puts in its type errors, not a label
  // chosen for the test.
  return {{"DescribeTableRequestRaw", describe}, {"DeleteTableRequestRaw", del}};
}

TEST(TableNameRule, ReadingDescribeAndDeleteBodies) {
  const std::string two_byte_letters = "\xc3\xa9\xc3\xa9\xc3\xa9";  // three letters, six bytes
  struct Case {
    std::string body;
    std::string expected;  // "{raw}" stands for the reader's record name
  };
  // Order matters in these cases. The 300 exclamation marks break both length and character set,
  // yet only the length is reported. The six-byte name passes the length check and fails on its
  // characters. Columns count from 1: in the duplicate case the second key's closing quote is
  // character 33, and in the last case the body ends at 22, so the stray x is at 24.
  const std::vector<Case> cases = {
      {R"({"TableName":"Orders"})", "OK Orders"},
      {R"( {"Other":1,"TableName":"a.b-c_D9"} )", "OK a.b-c_D9"},
      {R"(["Orders"])", "OK Orders"},
      {"{}", "VALIDATION:The parameter 'TableName' is required but was not present in the request"},
      {R"({"TableName":null})", "VALIDATION:The parameter 'TableName' is required but was not present in the request"},
      {"[]", "VALIDATION:The parameter 'TableName' is required but was not present in the request"},
      {R"({"TableName":"ab"})", "VALIDATION:TableName must be at least 3 characters long and at most 255 characters long"},
      {R"({"TableName":")" + std::string(300, '!') + R"("})",
       "VALIDATION:TableName must be at least 3 characters long and at most 255 characters long"},
      {R"({"TableName":"my table"})",
       "VALIDATION:1 validation error detected: Value 'my table' at 'tableName' failed to satisfy constraint: Member "
       "must satisfy regular expression pattern: [a-zA-Z0-9_.-]+"},
      {R"({"TableName":")" + two_byte_letters + R"("})",
       "VALIDATION:1 validation error detected: Value '" + two_byte_letters +
           "' at 'tableName' failed to satisfy constraint: Member must satisfy regular expression pattern: "
           "[a-zA-Z0-9_.-]+"},
      {R"({"TableName":"Orders","TableName":"Again"})", "duplicate field `TableName` at line 1 column 33"},
      {R"({"TableName":5})", "invalid type: integer `5`, expected a string at line 1 column 14"},
      {R"("Orders")", "invalid type: string \"Orders\", expected struct {raw} at line 1 column 8"},
      {R"({"TableName":"Orders"} x)", "trailing characters at line 1 column 24"},
  };
  for (const auto& [raw_name, read] : readers()) {
    for (const auto& c : cases) {
      std::string expected = c.expected;
      // The 5 is the length of "{raw}". The copy is needed because the same case is used again for
      // the other reader.
      if (auto at = expected.find("{raw}"); at != std::string::npos) expected.replace(at, 5, raw_name);
      EXPECT_EQ(read(c.body), expected) << raw_name << " " << c.body;
    }
  }
}

}  // namespace
}  // namespace tessaloy::actions
