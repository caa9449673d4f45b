#include "engine/actions/update_table/validate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessaloy::actions::update_table {
namespace {

constexpr const char* kNothing =
    "At least one of ProvisionedThroughput, BillingMode, UpdateStreamEnabled, GlobalSecondaryIndexUpdates or "
    "SSESpecification or ReplicaUpdates is required";
constexpr const char* kWriteNull =
    "Value null at 'provisionedThroughput.writeCapacityUnits' failed to satisfy constraint: Member must not be null";
constexpr const char* kReadNull =
    "Value null at 'provisionedThroughput.readCapacityUnits' failed to satisfy constraint: Member must not be null";
constexpr const char* kNeither =
    "One or more parameter values were invalid: Neither ReadCapacityUnits nor WriteCapacityUnits can be specified "
    "when BillingMode is PAY_PER_REQUEST";
constexpr const char* kBillingEnum =
    "1 validation error detected: Value 'FREE' at 'billingMode' failed to satisfy constraint: Member must satisfy "
    "enum value set: [PROVISIONED, PAY_PER_REQUEST]";
constexpr const char* kNoAction =
    "One or more parameter values were invalid: One of GlobalSecondaryIndexUpdate.Update, "
    "GlobalSecondaryIndexUpdate.Create, GlobalSecondaryIndexUpdate.Delete must not be null";
constexpr const char* kDuplicate =
    "One or more parameter values were invalid: Only one global secondary index update per index is allowed "
    "simultaneously. Index: ";
constexpr const char* kFullThroughput = R"({"ReadCapacityUnits":1,"WriteCapacityUnits":1})";

std::string update_length(const std::string& name, int n) {
  return "Value '" + name + "' at 'globalSecondaryIndexUpdates." + std::to_string(n) +
         ".member.update.indexName' failed to satisfy constraint: Member must have length greater than or equal to 3";
}
std::string update_pattern(const std::string& name, int n) {
  return "Value '" + name + "' at 'globalSecondaryIndexUpdates." + std::to_string(n) +
         ".member.update.indexName' failed to satisfy constraint: Member must satisfy regular expression pattern: "
         "[a-zA-Z0-9_.-]+";
}
std::string update_pt_null(int n) {
  return "Value null at 'globalSecondaryIndexUpdates." + std::to_string(n) +
         ".member.update.provisionedThroughput' failed to satisfy constraint: Member must not be null";
}

// The check's outcome for a request body ("" when it passes).
std::string check(const std::string& members) {
  auto r = UpdateTableRequest::deserialize(R"({"TableName":"Orders")" + members + "}");
  if (!r) return "unreadable: " + r.error().to_string();
  auto st = validate_update_request(*r);
  if (st) return "";
  EXPECT_EQ(st.error().kind(), errors::ErrorKind::Validation);
  return st.error().message();
}

// `count` elements with the given action text, numbered names "idx0", "idx1", ...
std::string updates(int count, const std::string& action_tail) {
  std::string out = R"(,"GlobalSecondaryIndexUpdates":[)";
  for (int i = 0; i < count; ++i) {
    if (i) out += ',';
    out += R"({"Update":{"IndexName":"idx)" + std::to_string(i) + '"' + action_tail + "}}";
  }
  return out + "]";
}

std::string joined(const std::vector<std::string>& messages) {
  std::string out;
  for (const auto& m : messages) out += (out.empty() ? "" : "; ") + m;
  return out;
}

TEST(ValidateUpdateRequest, SomethingMustChange) {
  struct Case {
    std::string members;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"", kNothing},
      {R"(,"AttributeDefinitions":[{"AttributeName":"a","AttributeType":"S"}])", kNothing},
      {R"(,"GlobalSecondaryIndexUpdates":[])", kNothing},
      {R"(,"ProvisionedThroughput":null)", kNothing},
      {R"(,"SSESpecification":{"Enabled":true})", kNothing},
      {R"(,"DeletionProtectionEnabled":false)", ""},
      {R"(,"OnDemandThroughput":{})", ""},
      {R"(,"StreamSpecification":{"StreamEnabled":false})", ""},
      {R"(,"TableClass":"STANDARD_INFREQUENT_ACCESS")", ""},
      {R"(,"BillingMode":"PAY_PER_REQUEST")", ""},
      {R"(,"GlobalSecondaryIndexUpdates":[{"Delete":{"IndexName":"G"}}])", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(check(c.members), c.expected) << c.members;
}

TEST(ValidateUpdateRequest, TableCapacity) {
  struct Case {
    std::string members;
    std::string expected;
  };
  const std::string zero_write =
      "Value '0' at 'provisionedThroughput.writeCapacityUnits' failed to satisfy constraint: Member must have value "
      "greater than or equal to 1";
  const std::string zero_read =
      "Value '0' at 'provisionedThroughput.readCapacityUnits' failed to satisfy constraint: Member must have value "
      "greater than or equal to 1";
  const std::vector<Case> cases = {
      {R"(,"ProvisionedThroughput":{})", "2 validation errors detected: " + joined({kWriteNull, kReadNull})},
      {R"(,"ProvisionedThroughput":{"ReadCapacityUnits":0,"WriteCapacityUnits":0})",
       "2 validation errors detected: " + joined({zero_write, zero_read})},
      {R"(,"ProvisionedThroughput":{"ReadCapacityUnits":5,"WriteCapacityUnits":null})",
       std::string("1 validation error detected: ") + kWriteNull},
      {R"(,"ProvisionedThroughput":{"ReadCapacityUnits":1000000000001,"WriteCapacityUnits":1})",
       "Given value 1000000000001 for ReadCapacityUnits is out of bounds"},
      {R"(,"ProvisionedThroughput":{"ReadCapacityUnits":1000000000002,"WriteCapacityUnits":1000000000003})",
       "Given value 1000000000002 for ReadCapacityUnits is out of bounds"},
      {R"(,"ProvisionedThroughput":{"ReadCapacityUnits":1,"WriteCapacityUnits":1000000000001})",
       "Given value 1000000000001 for WriteCapacityUnits is out of bounds"},
      {R"(,"ProvisionedThroughput":{"ReadCapacityUnits":1000000000000,"WriteCapacityUnits":1000000000000})", ""},
      // Values of another kind raise nothing here; they count as 0 later.
      {R"(,"ProvisionedThroughput":{"ReadCapacityUnits":5.5,"WriteCapacityUnits":"7"})", ""},
      {R"(,"ProvisionedThroughput":{"ReadCapacityUnits":99999999999999999999,"WriteCapacityUnits":-1e3})", ""},
      {R"(,"ProvisionedThroughput":[1,2])", ""},
      {R"(,"BillingMode":"PAY_PER_REQUEST","ProvisionedThroughput":{})",
       "2 validation errors detected: " + joined({kWriteNull, kReadNull})},
      {R"(,"BillingMode":"PAY_PER_REQUEST","ProvisionedThroughput":)" + std::string(kFullThroughput), kNeither},
      {R"(,"BillingMode":"PAY_PER_REQUEST","ProvisionedThroughput":"x")", kNeither},
      {R"(,"BillingMode":"FREE","TableClass":"CHEAP")", kBillingEnum},
      {R"(,"TableClass":"CHEAP")",
       "1 validation error detected: Value 'CHEAP' at 'tableClass' failed to satisfy constraint: Member must "
       "satisfy enum value set: [STANDARD, STANDARD_INFREQUENT_ACCESS]"},
      {R"(,"BillingMode":"provisioned")",
       "1 validation error detected: Value 'provisioned' at 'billingMode' failed to satisfy constraint: Member must "
       "satisfy enum value set: [PROVISIONED, PAY_PER_REQUEST]"},
  };
  for (const auto& c : cases) EXPECT_EQ(check(c.members), c.expected) << c.members;
}

TEST(ValidateUpdateRequest, IndexUpdateActionsAreCollectedTenAtMost) {
  const std::string full = R"(,"ProvisionedThroughput":)" + std::string(kFullThroughput);
  // Eleven two-byte names with full throughput: ten length messages, elements 1 to 10.
  {
    std::string members = R"(,"GlobalSecondaryIndexUpdates":[)";
    std::vector<std::string> expected;
    for (int i = 1; i <= 11; ++i) {
      if (i > 1) members += ',';
      members += R"({"Update":{"IndexName":"x)" + std::to_string(i % 10) + '"' + full + "}}";
      if (i <= 10) expected.push_back(update_length("x" + std::to_string(i % 10), i));
    }
    members += "]";
    EXPECT_EQ(check(members), "10 validation errors detected: " + joined(expected));
  }
  // Without throughput each element adds two messages: the kept ten are those of 1 to 5.
  {
    std::string members = R"(,"GlobalSecondaryIndexUpdates":[)";
    std::vector<std::string> expected;
    for (int i = 1; i <= 11; ++i) {
      if (i > 1) members += ',';
      members += R"({"Update":{"IndexName":"y)" + std::to_string(i % 10) + R"("}})";
      if (i <= 5) {
        expected.push_back(update_length("y" + std::to_string(i % 10), i));
        expected.push_back(update_pt_null(i));
      }
    }
    members += "]";
    EXPECT_EQ(check(members), "10 validation errors detected: " + joined(expected));
  }
  struct Case {
    std::string members;
    std::string expected;
  };
  const std::string zero_gsi_read =
      "Value '0' at 'globalSecondaryIndexUpdates.2.member.update.provisionedThroughput.readCapacityUnits' failed to "
      "satisfy constraint: Member must have value greater than or equal to 1";
  const std::string null_gsi_write =
      "Value null at 'globalSecondaryIndexUpdates.2.member.update.provisionedThroughput.writeCapacityUnits' failed "
      "to satisfy constraint: Member must not be null";
  const std::vector<Case> cases = {
      // A two-byte name with a byte outside the alphabet: length, then pattern, same number.
      {R"(,"GlobalSecondaryIndexUpdates":[{"Update":{"IndexName":"a ")" + full + "}}]",
       "2 validation errors detected: " + joined({update_length("a ", 1), update_pattern("a ", 1)})},
      {R"(,"GlobalSecondaryIndexUpdates":[{"Update":{"IndexName":"")" + full + "}}]",
       "1 validation error detected: " + update_length("", 1)},
      {R"(,"GlobalSecondaryIndexUpdates":[{"Update":{"IndexName":")" + std::string(300, 'n') + '"' + full + "}}]",
       ""},
      // Elements without an Update keep their number; Create and Delete are not looked at.
      {R"(,"GlobalSecondaryIndexUpdates":[{"Create":{"IndexName":"c","KeySchema":[],"Projection":{}}},)"
       R"({"Update":{"IndexName":"good","ProvisionedThroughput":{"ReadCapacityUnits":0}}}])",
       "2 validation errors detected: " + joined({null_gsi_write, zero_gsi_read})},
      // Table capacity messages come first.
      {R"(,"ProvisionedThroughput":{"WriteCapacityUnits":1})" + updates(1, ""),
       "2 validation errors detected: " + joined({kReadNull, update_pt_null(1)})},
  };
  for (const auto& c : cases) EXPECT_EQ(check(c.members), c.expected) << c.members;
}

TEST(ValidateUpdateRequest, IndexUpdateListRules) {
  struct Case {
    std::string members;
    std::string expected;
  };
  const std::string del = R"({"Delete":{"IndexName":"G"}})";
  const std::vector<Case> cases = {
      {R"(,"GlobalSecondaryIndexUpdates":[{}])", kNoAction},
      // The empty element is found even after a repeated name.
      {R"(,"GlobalSecondaryIndexUpdates":[)" + del + "," + del + ",{}]", kNoAction},
      {R"(,"GlobalSecondaryIndexUpdates":[{"Create":{"IndexName":"G","KeySchema":[],"Projection":{}}},)" + del + "]",
       std::string(kDuplicate) + "G"},
      {R"(,"GlobalSecondaryIndexUpdates":[{"Delete":{"IndexName":"G"}},{"Delete":{"IndexName":"g"}}])", ""},
      // An element with an Update and a Create counts only the Update's name.
      {R"(,"GlobalSecondaryIndexUpdates":[{"Update":{"IndexName":"Upd","ProvisionedThroughput":)" +
           std::string(kFullThroughput) +
           R"(},"Create":{"IndexName":"G","KeySchema":[],"Projection":{}}},)" + del + "]",
       ""},
      {R"(,"GlobalSecondaryIndexUpdates":[{"Update":{"IndexName":"Upd","ProvisionedThroughput":)" +
           std::string(kFullThroughput) + R"(},"Create":{"IndexName":"G","KeySchema":[],"Projection":{}}},)" +
           R"({"Delete":{"IndexName":"Upd"}}])",
       std::string(kDuplicate) + "Upd"},
  };
  for (const auto& c : cases) EXPECT_EQ(check(c.members), c.expected) << c.members;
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
