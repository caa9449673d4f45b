/*
 * Checks how a stored table record becomes the description a client gets, and how that description
 * is written as JSON. Each test starts from the small record made by orders(), sets the members it
 * is about, passes the record to build_table_description with an optional item count and size,
 * then looks at members of the result or at its whole JSON text. No database is involved: the
 * record is filled by hand, its JSON-valued members as raw text, so malformed stored text can be
 * tried too.
 */
#include "engine/actions/describe/table_description.h"

#include <gtest/gtest.h>

#include <string>

namespace tessaloy::actions {
namespace {

// Sets only the name, key schema, attribute definitions and creation time, so a test that leaves
// another member alone sees how its absence is described. The time is in whole seconds and is
// written to JSON as 1700000000.0.
storage::TableMetadata orders() {
  storage::TableMetadata m;
  m.table_name = "orders";
  m.key_schema = R"([{"AttributeName":"pk","KeyType":"HASH"}])";
  m.attribute_definitions = R"([{"AttributeName":"pk","AttributeType":"S"}])";
  m.created_at = 1700000000;
  return m;
}

// A record without a stored id gets one computed from its name and creation time whenever it is
// described, so the literal is pinned: a changed derivation would give such tables a new id.
TEST(TableDescription, DerivedTableIdIsStable) {
  EXPECT_EQ(derived_table_id("orders", 1700000000), "e8765606-5664-581d-b574-60a6a18cebab");
  auto m = orders();
  EXPECT_EQ(build_table_description(m, std::nullopt, std::nullopt).table_id, "e8765606-5664-581d-b574-60a6a18cebab");
  // One second later is enough to give another id, so a table deleted and created again under the
  // same name can be told from the old one.
  m.created_at = 1700000001;
  EXPECT_NE(build_table_description(m, std::nullopt, std::nullopt).table_id, "e8765606-5664-581d-b574-60a6a18cebab");
  // A stored id wins over the derived one.
  m.table_id = "stored-id";
  EXPECT_EQ(build_table_description(m, std::nullopt, std::nullopt).table_id, "stored-id");
}

TEST(TableDescription, OnDemandTableWrittenInOrder) {
  auto m = orders();
  // No throughput is stored here, yet the on-demand mode alone brings out a ProvisionedThroughput
  // of zeros and both mode summaries.
  m.billing_mode = "PAY_PER_REQUEST";
  // The whole text is compared, so a change in member order fails as surely as a changed value.
  // The size of 0 is given, not missing, and is therefore written.
  EXPECT_EQ(build_table_description(m, 3, 0).to_json(),
            R"({"TableName":"orders","TableId":"e8765606-5664-581d-b574-60a6a18cebab",)"
            R"("TableArn":"arn:aws:dynamodb:tessaloy:000000000000:table/orders","TableStatus":"ACTIVE",)"
            R"("KeySchema":[{"AttributeName":"pk","KeyType":"HASH"}],)"
            R"("AttributeDefinitions":[{"AttributeName":"pk","AttributeType":"S"}],)"
            R"("CreationDateTime":1700000000.0,"ItemCount":3,"TableSizeBytes":0,)"
            R"("ProvisionedThroughput":{"ReadCapacityUnits":0,"WriteCapacityUnits":0,"NumberOfDecreasesToday":0},)"
            R"("BillingModeSummary":{"BillingMode":"PAY_PER_REQUEST"},)"
            R"("TableThroughputModeSummary":{"TableThroughputMode":"PAY_PER_REQUEST"},)"
            R"("DeletionProtectionEnabled":false})");
}

TEST(TableDescription, EveryMemberWrittenInOrder) {
  auto m = orders();
  m.table_id = "id";
  m.table_status = "UPDATING";
  m.billing_mode = "PAY_PER_REQUEST";
  // The two times differ in form on purpose: the integer 1700000100 must come out as 1700000100.0,
  // while 1.5 stays 1.5.
  m.provisioned_throughput = R"({"ReadCapacityUnits":4,"WriteCapacityUnits":5,"NumberOfDecreasesToday":2,)"
                             R"("LastIncreaseDateTime":1700000100,"LastDecreaseDateTime":1.5})";
  // This index stores no throughput of its own, and the expected text shows it with zeros, an
  // ACTIVE status and a derived IndexArn. The local index below gets the ARN but neither status
  // nor throughput.
  m.gsi_definitions = R"([{"IndexName":"g","KeySchema":[{"AttributeName":"pk","KeyType":"HASH"}],)"
                      R"("Projection":{"ProjectionType":"ALL"}}])";
  m.lsi_definitions = R"([{"IndexName":"l","KeySchema":[{"AttributeName":"pk","KeyType":"HASH"}],)"
                      R"("Projection":{"ProjectionType":"INCLUDE","NonKeyAttributes":["a"]}}])";
  m.stream_enabled = true;
  m.stream_view_type = "NEW_IMAGE";
  m.stream_label = "1700000000.000000001";
  m.sse_specification = R"({"Enabled":true,"KMSMasterKeyId":"arn:aws:kms:x:1:key/k"})";
  m.table_class = "STANDARD";
  m.deletion_protection_enabled = true;
  m.on_demand_throughput = R"({"MaxReadRequestUnits":7})";
  // With no count and no size passed, ItemCount and TableSizeBytes are missing for the table, but
  // each index still shows 0 for both of its figures.
  EXPECT_EQ(build_table_description(m, std::nullopt, std::nullopt).to_json(),
            R"({"TableName":"orders","TableId":"id","TableArn":"arn:aws:dynamodb:tessaloy:000000000000:table/orders",)"
            R"("TableStatus":"UPDATING","KeySchema":[{"AttributeName":"pk","KeyType":"HASH"}],)"
            R"("AttributeDefinitions":[{"AttributeName":"pk","AttributeType":"S"}],"CreationDateTime":1700000000.0,)"
            R"("ProvisionedThroughput":{"ReadCapacityUnits":4,"WriteCapacityUnits":5,"NumberOfDecreasesToday":2,)"
            R"("LastIncreaseDateTime":1700000100.0,"LastDecreaseDateTime":1.5},)"
            R"("BillingModeSummary":{"BillingMode":"PAY_PER_REQUEST"},)"
            R"("TableThroughputModeSummary":{"TableThroughputMode":"PAY_PER_REQUEST"},)"
            R"("GlobalSecondaryIndexes":[{"IndexName":"g",)"
            R"("IndexArn":"arn:aws:dynamodb:tessaloy:000000000000:table/orders/index/g",)"
            R"("KeySchema":[{"AttributeName":"pk","KeyType":"HASH"}],"Projection":{"ProjectionType":"ALL"},)"
            R"("IndexStatus":"ACTIVE","ProvisionedThroughput":{"ReadCapacityUnits":0,"WriteCapacityUnits":0,)"
            R"("NumberOfDecreasesToday":0},"ItemCount":0,"IndexSizeBytes":0}],)"
            R"("LocalSecondaryIndexes":[{"IndexName":"l",)"
            R"("IndexArn":"arn:aws:dynamodb:tessaloy:000000000000:table/orders/index/l",)"
            R"("KeySchema":[{"AttributeName":"pk","KeyType":"HASH"}],)"
            R"("Projection":{"ProjectionType":"INCLUDE","NonKeyAttributes":["a"]},"ItemCount":0,"IndexSizeBytes":0}],)"
            R"("StreamSpecification":{"StreamEnabled":true,"StreamViewType":"NEW_IMAGE"},)"
            R"("LatestStreamArn":"arn:aws:dynamodb:tessaloy:000000000000:table/orders/stream/1700000000.000000001",)"
            R"("LatestStreamLabel":"1700000000.000000001",)"
            R"("SSEDescription":{"Status":"ENABLED","SSEType":"KMS","KMSMasterKeyArn":"arn:aws:kms:x:1:key/k"},)"
            R"("TableClassSummary":{"TableClass":"STANDARD"},"DeletionProtectionEnabled":true,)"
            R"("OnDemandThroughput":{"MaxReadRequestUnits":7}})");
}

TEST(TableDescription, BillingAndThroughput) {
  auto m = orders();
  // The mode is compared with case. In lower case it brings out no summaries, and as no throughput
  // is stored either, that is left out too instead of being filled with zeros.
  m.billing_mode = "pay_per_request";  // not on demand
  auto d = build_table_description(m, std::nullopt, std::nullopt);
  EXPECT_FALSE(d.provisioned_throughput);
  EXPECT_FALSE(d.billing_mode_summary);
  EXPECT_FALSE(d.table_throughput_mode_summary);

  m.billing_mode = "PROVISIONED";
  // None of the three figures is usable: 5.0 is not written as an integer, 9223372036854775808 is
  // one more than the largest signed 64-bit value, and -1 is negative. Each falls back to its
  // default without spoiling the object as a whole.
  m.provisioned_throughput = R"({"ReadCapacityUnits":5.0,"WriteCapacityUnits":9223372036854775808,)"
                             R"("NumberOfDecreasesToday":-1})";
  d = build_table_description(m, std::nullopt, std::nullopt);
  EXPECT_FALSE(d.billing_mode_summary);
  ASSERT_TRUE(d.provisioned_throughput);
  EXPECT_EQ(*d.provisioned_throughput, TableProvisionedThroughputDescription{});

  // A negative stored figure shows as 0, not as a wrapped-round unsigned number.
  m.provisioned_throughput = R"({"ReadCapacityUnits":-2,"WriteCapacityUnits":3})";
  d = build_table_description(m, std::nullopt, std::nullopt);
  EXPECT_EQ(d.provisioned_throughput->read_capacity_units, 0u);
  EXPECT_EQ(d.provisioned_throughput->write_capacity_units, 3u);

  // Text that does not parse leaves the member out, whereas valid JSON of the wrong shape, such as
  // the array below, still gives a description with default figures.
  m.provisioned_throughput = "not json";
  EXPECT_FALSE(build_table_description(m, std::nullopt, std::nullopt).provisioned_throughput);
  m.provisioned_throughput = "[1,2]";
  EXPECT_EQ(*build_table_description(m, std::nullopt, std::nullopt).provisioned_throughput,
            TableProvisionedThroughputDescription{});
}

TEST(TableDescription, StoredIndexes) {
  auto m = orders();
  // A null figure counts as 0 and leaves its neighbour's 3 alone.
  m.gsi_definitions = R"([{"IndexName":"g","KeySchema":[],"Projection":{},)"
                      R"("ProvisionedThroughput":{"ReadCapacityUnits":3,"WriteCapacityUnits":null}}])";
  auto d = build_table_description(m, 10, 0);
  ASSERT_TRUE(d.global_secondary_indexes);
  // g refers into d, so it must not be used once d is assigned again below.
  const auto& g = d.global_secondary_indexes->at(0);
  EXPECT_EQ(g.provisioned_throughput->read_capacity_units, 3u);
  EXPECT_EQ(g.provisioned_throughput->write_capacity_units, 0u);
  // The 10 passed in belongs to the table only and is not copied to its indexes.
  EXPECT_EQ(g.item_count, 0);
  EXPECT_EQ(d.item_count, 10);

  // An empty stored list stays a present, empty list, which is different from no list at all.
  m.gsi_definitions = "[]";
  m.lsi_definitions = "[]";
  d = build_table_description(m, std::nullopt, std::nullopt);
  ASSERT_TRUE(d.global_secondary_indexes);
  EXPECT_TRUE(d.global_secondary_indexes->empty());
  ASSERT_TRUE(d.local_secondary_indexes);
  EXPECT_TRUE(d.local_secondary_indexes->empty());

  // An object in place of the array, or an array element that is not an object, drops that index
  // list. The broken key schema becomes empty, and the attribute definitions are still read, so
  // one bad member does not affect the others.
  m.gsi_definitions = R"({"IndexName":"g"})";
  m.lsi_definitions = "[1]";
  m.key_schema = "[";
  d = build_table_description(m, std::nullopt, std::nullopt);
  EXPECT_FALSE(d.global_secondary_indexes);
  EXPECT_FALSE(d.local_secondary_indexes);
  EXPECT_TRUE(d.key_schema.empty());
  EXPECT_EQ(d.attribute_definitions.size(), 1u);
}

TEST(TableDescription, StreamAndEncryption) {
  auto m = orders();
  // A label left on a record whose stream is not enabled must not show.
  m.stream_label = "1.000000000";
  auto d = build_table_description(m, std::nullopt, std::nullopt);
  EXPECT_FALSE(d.stream_specification);
  EXPECT_FALSE(d.latest_stream_arn);
  EXPECT_FALSE(d.latest_stream_label);

  // The reverse case: the stream is on without a label, so the specification appears but there is
  // nothing to build the stream ARN from.
  m.stream_enabled = true;
  m.stream_label.reset();
  d = build_table_description(m, std::nullopt, std::nullopt);
  EXPECT_EQ(d.stream_specification, (StreamSpecificationDescription{true, std::nullopt}));
  EXPECT_FALSE(d.latest_stream_arn);

  // With encryption on and no type or key stored, the type becomes KMS and the key ARN is made up
  // from the table name.
  m.sse_specification = R"({"Enabled":true})";
  EXPECT_EQ(build_table_description(m, std::nullopt, std::nullopt).sse_description,
            (SseDescription{"ENABLED", "KMS", "arn:aws:kms:tessaloy:000000000000:key/orders"}));
  // When encryption is off the stored type is kept but the key is dropped.
  m.sse_specification = R"({"Enabled":false,"SSEType":"AES256","KMSMasterKeyId":"k"})";
  EXPECT_EQ(build_table_description(m, std::nullopt, std::nullopt).sse_description,
            (SseDescription{"DISABLED", "AES256", std::nullopt}));
  // A missing Enabled counts as false, but one that is not a boolean, as in the last case, removes
  // the description altogether.
  m.sse_specification = R"({})";
  EXPECT_EQ(build_table_description(m, std::nullopt, std::nullopt).sse_description,
            (SseDescription{"DISABLED", std::nullopt, std::nullopt}));
  m.sse_specification = R"({"Enabled":"yes"})";
  EXPECT_FALSE(build_table_description(m, std::nullopt, std::nullopt).sse_description);
}

}  // namespace
}  // namespace tessaloy::actions
