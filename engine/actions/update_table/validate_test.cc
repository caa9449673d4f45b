#include "engine/actions/update_table/validate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessaloy::actions::update_table {
namespace {

constexpr const char* kNeither =
    "One or more parameter values were invalid: Neither ReadCapacityUnits nor WriteCapacityUnits can be specified "
    "when BillingMode is PAY_PER_REQUEST";
constexpr const char* kFullThroughput = R"({"ReadCapacityUnits":1,"WriteCapacityUnits":1})";

// The check's outcome for a request body ("" when it passes).
std::string check(const std::string& members) {
  auto r = UpdateTableRequest::deserialize(R"({"TableName":"Orders")" + members + "}");
  if (!r) return "unreadable: " + r.error().to_string();
  auto st = validate_update_request(*r);
  if (st) return "";
  EXPECT_EQ(st.error().kind(), errors::ErrorKind::Validation);
  return st.error().message();
}

// The refusals a client sees in the same words are wire cases
// (server/testdata/wire_cases/update_table_checks.json). These are what the check lets
// through, which the wire would go on to answer for a table, and a refusal the wire makes
// before the check runs.
TEST(ValidateUpdateRequest, WhatPassesTheCheck) {
  const std::string del = R"({"Delete":{"IndexName":"G"}})";
  const std::vector<std::string> passing = {
      R"(,"DeletionProtectionEnabled":false)",
      R"(,"OnDemandThroughput":{})",
      R"(,"StreamSpecification":{"StreamEnabled":false})",
      R"(,"TableClass":"STANDARD_INFREQUENT_ACCESS")",
      R"(,"BillingMode":"PAY_PER_REQUEST")",
      R"(,"GlobalSecondaryIndexUpdates":[{"Delete":{"IndexName":"G"}}])",
      R"(,"ProvisionedThroughput":{"ReadCapacityUnits":1000000000000,"WriteCapacityUnits":1000000000000})",
      // Values of another kind raise nothing here; they count as 0 later.
      R"(,"ProvisionedThroughput":{"ReadCapacityUnits":5.5,"WriteCapacityUnits":"7"})",
      R"(,"ProvisionedThroughput":{"ReadCapacityUnits":99999999999999999999,"WriteCapacityUnits":-1e3})",
      R"(,"ProvisionedThroughput":[1,2])",
      R"(,"GlobalSecondaryIndexUpdates":[{"Update":{"IndexName":")" + std::string(300, 'n') + R"(","ProvisionedThroughput":)" +
          kFullThroughput + "}}]",
      R"(,"GlobalSecondaryIndexUpdates":[{"Delete":{"IndexName":"G"}},{"Delete":{"IndexName":"g"}}])",
      // An element with an Update and a Create counts only the Update's name.
      R"(,"GlobalSecondaryIndexUpdates":[{"Update":{"IndexName":"Upd","ProvisionedThroughput":)" +
          std::string(kFullThroughput) + R"(},"Create":{"IndexName":"G","KeySchema":[],"Projection":{}}},)" + del + "]",
  };
  for (const auto& members : passing) EXPECT_EQ(check(members), "") << members;
  EXPECT_EQ(check(R"(,"BillingMode":"PAY_PER_REQUEST","ProvisionedThroughput":"x")"), kNeither);
}

TEST(RequestedUnits, IntegersOnlyElseZero) {
  struct Case {
    std::string json;
    std::pair<std::int64_t, std::int64_t> expected;
  };
  const std::vector<Case> cases = {
      {R"({"ReadCapacityUnits":4,"WriteCapacityUnits":9})", {4, 9}},
      {R"({"ReadCapacityUnits":-2})", {-2, 0}},
      {R"({"ReadCapacityUnits":4.0,"WriteCapacityUnits":"9"})", {0, 0}},
      {R"({"ReadCapacityUnits":9223372036854775808,"WriteCapacityUnits":9223372036854775807})",
       {0, 9223372036854775807}},
      {R"([4,9])", {0, 0}},
      {R"(null)", {0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(requested_units(common::json::parse(c.json).value()), c.expected) << c.json;
}

}  // namespace
}  // namespace tessaloy::actions::update_table
