/*
 * Pins the exact results of the raw validation stage: which requests pass, which failures are
 * collected, in what order and in which words. Most tests write only the members that matter; the
 * helpers wrap them into a request named "orders", read it into a RawRequest and hand that to
 * validate_raw_and_build. Because whole messages are compared, a change to the order of the rules
 * or to one word of a text shows up here. The tests of described tables and of the error form go
 * through CreateTableRequest::deserialize instead, since only that layer reads a billing mode
 * summary and wraps the message as a validation error.
 */
#include "engine/actions/create_table/raw_validation.h"

#include <gtest/gtest.h>

#include <string>

namespace tessaloy::actions::create_table {
namespace {

using common::json::Value;

// Bare members without enclosing braces, so that join can chain them and raw_request_text can
// place them in its object. Together with kDefs this is the smallest set of members that passes
// the stage.
constexpr const char* kKey = R"("KeySchema":[{"AttributeName":"pk","KeyType":"HASH"}])";
constexpr const char* kDefs = R"("AttributeDefinitions":[{"AttributeName":"pk","AttributeType":"S"}])";

// EXPECT is used because gtest's ASSERT macros need a function returning void. After a failed read
// the test therefore goes on with an empty RawRequest, which has no table name.
RawRequest raw_from(std::string_view json) {
  auto raw = read_raw_request(Value::parse(json));
  EXPECT_TRUE(raw) << json;
  return raw ? std::move(*raw) : RawRequest{};
}

// A request named "orders" with the given members after the name.
std::string raw_request_text(std::string_view members) {
  // The object stays open here, so the members can follow after a comma; the closing brace is
  // added last. With no members the comma is left out too, as a trailing one would not be valid
  // JSON.
  std::string out = R"({"TableName":"orders")";
  if (!members.empty()) {
    out += ',';
    out += members;
  }
  out += '}';
  return out;
}

// Gives the message of a request that must be refused. If the request passes, the expectation
// fails and an empty string is returned, so error() is not called on a success.
std::string failure(std::string_view members) {
  auto r = validate_raw_and_build(raw_from(raw_request_text(members)));
  EXPECT_FALSE(r) << members;
  return r ? std::string() : r.error();
}

// The counterpart of failure for requests expected to pass: it hands back the whole result, so the
// test can look into the typed request.
common::Result<CreateTableRequest, std::string> build(std::string_view members) {
  return validate_raw_and_build(raw_from(raw_request_text(members)));
}

// The separator is written only once the output holds text, so {"a","b"} gives "a,b". An empty
// part at the front leaves no separator behind, but one further along would leave two in a row.
std::string join(std::initializer_list<std::string_view> parts, std::string_view sep = ",") {
  std::string out;
  for (auto p : parts) {
    if (!out.empty()) out += sep;
    out += p;
  }
  return out;
}

// The failures a client sees in the same words are wire cases
// (server/testdata/wire_cases/create_table_checks.json). These are the stage's own results
// that the wire cannot show: what passes it, and failures of requests the wire refuses
// before this stage, with texts of its own.
TEST(CreateTableRawValidation, TableNameIsJudgedAlone) {
  // BillingMode and KeySchema are both faulty here, yet neither is mentioned: without a name the
  // stage returns before it collects anything.
  EXPECT_EQ(validate_raw_and_build(raw_from(R"({"BillingMode":"bad","KeySchema":5})")).error(),
            "The parameter 'TableName' is required but was not present in the request");
  // An empty name breaks two rules at once, since the pattern's "+" asks for at least one
  // character and the length must be 3 or more. The pattern failure comes first.
  EXPECT_EQ(validate_raw_and_build(raw_from(R"({"TableName":"","BillingMode":"bad"})")).error(),
            "2 validation errors detected: Value '' at 'tableName' failed to satisfy constraint: Member must satisfy "
            "regular expression pattern: [a-zA-Z0-9_.-]+; Value '' at 'tableName' failed to satisfy constraint: "
            "Member must have length greater than or equal to 3");
  // "ab" matches the pattern and is only too short (2 < 3), so there is a single failure and the
  // heading turns to the singular "1 validation error detected".
  EXPECT_EQ(validate_raw_and_build(raw_from(R"({"TableName":"ab","BillingMode":"bad"})")).error(),
            "1 validation error detected: Value 'ab' at 'tableName' failed to satisfy constraint: Member must have "
            "length greater than or equal to 3");
}

// Positions in the paths count from 1. The number 7 is shown as an element with empty fields and
// counts toward the length of 3 that exceeds the limit of 2, but it gets no failure of its own;
// the next failures are therefore at members 2 and 3.
TEST(CreateTableRawValidation, KeySchemaRows) {
  // A non-object element takes a position; a wrong enum text is shown.
  EXPECT_EQ(failure(join({R"("KeySchema":[7,{"AttributeName":"pk"},{"AttributeName":"x","KeyType":"hash"}])", kDefs})),
            "3 validation errors detected: Value '[KeySchemaElement(attributeName=, keyType=), "
            "KeySchemaElement(attributeName=pk, keyType=), KeySchemaElement(attributeName=x, keyType=hash)]' at "
            "'keySchema' failed to satisfy constraint: Member must have length less than or equal to 2; "
            "Value null at 'keySchema.2.member.keyType' failed to satisfy constraint: Member must not be null; "
            "Value 'hash' at 'keySchema.3.member.keyType' failed to satisfy constraint: Member must satisfy enum "
            "value set: [HASH, RANGE]");
  // Another JSON kind adds nothing; the conversion refuses it.
  EXPECT_EQ(failure(join({R"("KeySchema":{"AttributeName":"pk"})", kDefs})),
            "invalid type: map, expected a sequence");
}

// Only presence is judged here. The list may be empty even though the key schema names "pk",
// whereas a missing list is a failure, as ValidationFailureOfTheEntries shows.
TEST(CreateTableRawValidation, AttributeDefinitionRows) {
  // An empty list passes this stage.
  EXPECT_TRUE(build(join({kKey, R"("AttributeDefinitions":[])"})));
}

TEST(CreateTableRawValidation, CapacityRules) {
  const std::string base = join({kKey, kDefs});
  // With neither BillingMode nor ProvisionedThroughput the request still passes this stage.
  EXPECT_TRUE(build(base));
  // The mere presence of ProvisionedThroughput contradicts PAY_PER_REQUEST. Its value is a string,
  // which the conversion would refuse, but the capacity rules run before the conversion, so their
  // text is the one reported.
  EXPECT_EQ(failure(join({base, R"("BillingMode":"PAY_PER_REQUEST","ProvisionedThroughput":"x")"})),
            "One or more parameter values were invalid: Neither ReadCapacityUnits nor WriteCapacityUnits can be "
            "specified when BillingMode is PAY_PER_REQUEST");
  // 1000000000000 for both units is still accepted, and the value must reach the typed request
  // unchanged, which needs a 64-bit integer all the way.
  auto at_bound = build(join({base, R"("ProvisionedThroughput":{"ReadCapacityUnits":1000000000000,)"
                                    R"("WriteCapacityUnits":1000000000000})"}));
  ASSERT_TRUE(at_bound);
  EXPECT_EQ(at_bound->provisioned_throughput->read_capacity_units, 1000000000000);
}

// One index object as JSON text. The name is inserted without escaping, so it must not contain
// quotes or backslashes.
std::string gsi(std::string_view name) {
  return std::string(R"({"IndexName":")") + std::string(name) +
         R"(","KeySchema":[{"AttributeName":"pk","KeyType":"HASH"}],"Projection":{"ProjectionType":"ALL"}})";
}

// The seven failures are four from the first index, none from the second and three from the third.
// "a!" breaks both the pattern and the length, and its index lacks KeySchema and Projection. The
// number 5 takes position 2 without a failure, so the third index is reported at member 3; its
// name "lsi" is just long enough, while the empty KeySchema, the unknown ProjectionType and the
// empty NonKeyAttributes each count.
TEST(CreateTableRawValidation, IndexRows) {
  const std::string base = join({kKey, kDefs});
  EXPECT_EQ(failure(join({base, R"("LocalSecondaryIndexes":[{"IndexName":"a!"},5,{"IndexName":"lsi","KeySchema":[],)"
                                R"("Projection":{"ProjectionType":"SOME","NonKeyAttributes":[]}}])"})),
            "7 validation errors detected: "
            "Value 'a!' at 'localSecondaryIndexes.1.member.indexName' failed to satisfy constraint: Member must "
            "satisfy regular expression pattern: [a-zA-Z0-9_.-]+; "
            "Value 'a!' at 'localSecondaryIndexes.1.member.indexName' failed to satisfy constraint: Member must have "
            "length greater than or equal to 3; "
            "Value null at 'localSecondaryIndexes.1.member.keySchema' failed to satisfy constraint: Member must not "
            "be null; "
            "Value null at 'localSecondaryIndexes.1.member.projection' failed to satisfy constraint: Member must not "
            "be null; "
            "Value '[]' at 'localSecondaryIndexes.3.member.keySchema' failed to satisfy constraint: Member must have "
            "length greater than or equal to 1; "
            "Value 'SOME' at 'localSecondaryIndexes.3.member.projection.projectionType' failed to satisfy "
            "constraint: Member must satisfy enum value set: [ALL, INCLUDE, KEYS_ONLY]; "
            "Value '[]' at 'localSecondaryIndexes.3.member.projection.nonKeyAttributes' failed to satisfy "
            "constraint: Member must have length greater than or equal to 1");
}

TEST(CreateTableRawValidation, OnlyTheFirstTenIndexesAreCollected) {
  const std::string base = join({kKey, kDefs});
  std::string ten;
  // Each entry ends with a comma, so the eleventh index can be appended directly. The names index0
  // to index9 satisfy the name rules, which leaves "x" as the only name that would be refused if
  // it were looked at.
  for (int i = 0; i < 10; ++i) ten += gsi("index" + std::to_string(i)) + ",";
  // The eleventh with a one-character name passes this stage.
  auto r = build(join({base, "\"GlobalSecondaryIndexes\":[" + ten + gsi("x") + "]"}));
  // gtest evaluates the streamed message only when the assertion fails, so error() is not called
  // on a successful result.
  ASSERT_TRUE(r) << r.error();
  // The limit of ten applies to collecting failures, not to the conversion: all 11 indexes arrive
  // in the typed request.
  EXPECT_EQ(r->global_secondary_indexes->size(), 11u);
}

TEST(CreateTableRawValidation, WhatPassesThisStage) {
  const std::string base = join({kKey, kDefs});
  // An empty list stays a present, empty list, and a member that was not given stays absent. The
  // typed request keeps the two apart so that later code can treat them differently.
  auto empty_lsis = build(join({base, R"("LocalSecondaryIndexes":[])"}));
  ASSERT_TRUE(empty_lsis);
  ASSERT_TRUE(empty_lsis->local_secondary_indexes);
  EXPECT_TRUE(empty_lsis->local_secondary_indexes->empty());
  EXPECT_FALSE(empty_lsis->global_secondary_indexes);
  // INCLUDE without NonKeyAttributes passes, since only an empty list is refused here. Capacity on
  // an index passes too under PAY_PER_REQUEST: the contradiction rule of this stage is about the
  // table's own ProvisionedThroughput.
  auto include = build(join({base, R"("GlobalSecondaryIndexes":[{"IndexName":"idx","KeySchema":[{"AttributeName":"pk",)"
                                   R"("KeyType":"HASH"}],"Projection":{"ProjectionType":"INCLUDE"},)"
                                   R"("ProvisionedThroughput":{"ReadCapacityUnits":1,"WriteCapacityUnits":1}}],)"
                                   R"("BillingMode":"PAY_PER_REQUEST")"}));
  ASSERT_TRUE(include) << include.error();
  EXPECT_EQ(include->global_secondary_indexes->at(0).projection.projection_type, types::ProjectionType::INCLUDE);
  EXPECT_EQ(include->billing_mode, "PAY_PER_REQUEST");
}

// A DescribeTable answer for an on-demand table, as an export's schema file holds it.
constexpr const char* kDescribedOnDemand =
    R"({"TableName":"orders","TableStatus":"ACTIVE",)"
    R"("KeySchema":[{"AttributeName":"pk","KeyType":"HASH"}],)"
    R"("AttributeDefinitions":[{"AttributeName":"pk","AttributeType":"S"},{"AttributeName":"g","AttributeType":"S"}],)"
    R"("ProvisionedThroughput":{"ReadCapacityUnits":0,"WriteCapacityUnits":0,"NumberOfDecreasesToday":0},)"
    R"("BillingModeSummary":{"BillingMode":"PAY_PER_REQUEST"},)"
    R"("GlobalSecondaryIndexes":[{"IndexName":"byG","IndexArn":"arn","IndexStatus":"ACTIVE",)"
    R"("KeySchema":[{"AttributeName":"g","KeyType":"HASH"}],"Projection":{"ProjectionType":"ALL"},)"
    R"("ProvisionedThroughput":{"ReadCapacityUnits":0,"WriteCapacityUnits":0,"NumberOfDecreasesToday":0}}]})";

TEST(CreateTableRawValidation, DescribedOnDemandTableIsRecreated) {
  // Passing a parsed Value picks the overload that looks for BillingModeSummary. From it comes the
  // billing mode, and the 0/0 capacities of the table and of the index are dropped before they
  // could be judged.
  auto r = CreateTableRequest::deserialize(Value::parse(kDescribedOnDemand));
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->billing_mode, "PAY_PER_REQUEST");
  EXPECT_FALSE(r->provisioned_throughput);
  ASSERT_TRUE(r->global_secondary_indexes);
  EXPECT_FALSE(r->global_secondary_indexes->at(0).provisioned_throughput);
  // Over the wire the same body is judged as the service judges it.
  auto wire = CreateTableRequest::deserialize(std::string_view(kDescribedOnDemand));
  ASSERT_FALSE(wire);
  // The four failures are the read and write units of the table and of its index, all 0 where at
  // least 1 is needed. The 42 characters compared end with the first letter of "Value", enough to
  // pin the kind and the count.
  EXPECT_EQ(wire.error().to_string().substr(0, 42), "VALIDATION:4 validation errors detected: V");
}

TEST(CreateTableRawValidation, DescribedBillingModeLeavesOtherRequestsAlone) {
  // Without a summary, the 0/0 capacity of a description is judged as given.
  RawRequest plain = raw_from(raw_request_text(join({kKey, kDefs, R"("ProvisionedThroughput":{"ReadCapacityUnits":0,)"
                                                         R"("WriteCapacityUnits":0})"})));
  // The write units are reported before the read units, although the request gives them the other
  // way round.
  EXPECT_EQ(validate_raw_and_build(plain).error(),
            "2 validation errors detected: Value '0' at 'provisionedThroughput.writeCapacityUnits' failed to satisfy "
            "constraint: Member must have value greater than or equal to 1; Value '0' at "
            "'provisionedThroughput.readCapacityUnits' failed to satisfy constraint: Member must have value greater "
            "than or equal to 1");
  // Real capacity beside an on-demand summary is a contradiction, and refused.
  RawRequest real = raw_from(raw_request_text(join({kKey, kDefs, R"("ProvisionedThroughput":{"ReadCapacityUnits":5,)"
                                                        R"("WriteCapacityUnits":5})"})));
  // Set by hand because read_raw_request does not fill this field; CreateTableRequest's value form
  // does so after reading.
  real.described_billing_mode = "PAY_PER_REQUEST";
  // Only a 0/0 capacity is dropped under an on-demand summary. The 5/5 stays, so the adopted
  // PAY_PER_REQUEST meets a real capacity and the ordinary rule refuses it.
  EXPECT_EQ(validate_raw_and_build(real).error(),
            "One or more parameter values were invalid: Neither ReadCapacityUnits nor WriteCapacityUnits can be "
            "specified when BillingMode is PAY_PER_REQUEST");
  // A provisioned description keeps its capacity and gets its billing mode.
  RawRequest provisioned = raw_from(raw_request_text(join({kKey, kDefs, R"("ProvisionedThroughput":{"ReadCapacityUnits":5,)"
                                                               R"("WriteCapacityUnits":6})"})));
  provisioned.described_billing_mode = "PROVISIONED";
  auto built = validate_raw_and_build(provisioned);
  ASSERT_TRUE(built);
  EXPECT_EQ(built->billing_mode, "PROVISIONED");
  EXPECT_EQ(built->provisioned_throughput, (types::ProvisionedThroughput{5, 6}));
  // An explicit BillingMode wins over the summary.
  RawRequest explicit_mode = raw_from(raw_request_text(join({kKey, kDefs, R"("BillingMode":"PROVISIONED")"})));
  explicit_mode.described_billing_mode = "PAY_PER_REQUEST";
  // The message shows which mode was used: PROVISIONED without capacity is refused, while the
  // summary's PAY_PER_REQUEST would have let the same request pass.
  EXPECT_EQ(validate_raw_and_build(explicit_mode).error(),
            "One or more parameter values were invalid: ReadCapacityUnits and WriteCapacityUnits must both be "
            "specified when BillingMode is PROVISIONED");
}

TEST(CreateTableRawValidation, ValidationFailureOfTheEntries) {
  // The unknown BillingMode "X" gets through the reading stage and is reported with the missing
  // AttributeDefinitions in one message. The temporary string lives until the end of the full
  // expression, so the view stays valid during the call.
  auto r = CreateTableRequest::deserialize(std::string_view(raw_request_text(join({kKey, R"("BillingMode":"X")"}))));
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().positioned());
  EXPECT_EQ(r.error().to_string(),
            "VALIDATION:2 validation errors detected: Value 'X' at 'billingMode' failed to satisfy constraint: Member "
            "must satisfy enum value set: [PROVISIONED, PAY_PER_REQUEST]; Value null at 'attributeDefinitions' failed "
            "to satisfy constraint: Member must not be null");
}

}  // namespace
}  // namespace tessaloy::actions::create_table
