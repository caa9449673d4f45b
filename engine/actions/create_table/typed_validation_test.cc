/*
 * Runs create-table requests through the typed validator and pins down the exact message of each
 * refusal, which also fixes the fault that is reported when a request has several. A table-driven
 * runner starts every case from the same valid request, applies the case's change and compares the
 * outcome, so a row shows just the difference that matters. Small builders supply keys,
 * definitions and indexes with defaults that pass. The last test calls the single checks directly,
 * with arguments such as a table key schema that has no hash element.
 */
#include "engine/actions/create_table/typed_validation.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace tessaloy::actions::create_table {
namespace {

using types::AttributeDefinition;
using types::GlobalSecondaryIndex;
using types::KeySchemaElement;
using types::KeyType;
using types::LocalSecondaryIndex;
using types::Projection;
using types::ProjectionType;
using types::ScalarAttributeType;

// The braces here and in the builders below fill members by position, so reordering the members of
// these types needs a matching change here.
KeySchemaElement hash(std::string name) { return {std::move(name), KeyType::HASH}; }
KeySchemaElement range(std::string name) { return {std::move(name), KeyType::RANGE}; }
AttributeDefinition def(std::string name) { return {std::move(name), ScalarAttributeType::S}; }
// The list of non-key attributes is left absent rather than empty, since presence alone can make a
// projection invalid: KEYS_ONLY with an empty list is refused below.
Projection all() { return {ProjectionType::ALL, std::nullopt}; }

// Capacity starts absent, so a case that tests it must set provisioned_throughput on the returned
// index itself.
GlobalSecondaryIndex gsi(std::string name, std::vector<KeySchemaElement> ks) {
  return {std::move(name), std::move(ks), all(), std::nullopt};
}
LocalSecondaryIndex lsi(std::string name, std::vector<KeySchemaElement> ks) {
  return {std::move(name), std::move(ks), all()};
}

// "orders" keyed by pk (HASH) and sk (RANGE), both defined.
CreateTableRequest base() {
  CreateTableRequest r;
  r.table_name = "orders";
  r.key_schema = {hash("pk"), range("sk")};
  // Two key attributes and two definitions match exactly. A case that keys an index on a new
  // attribute has to add its definition too, and a definition that no key uses makes the request
  // invalid.
  r.attribute_definitions = {def("pk"), def("sk")};
  return r;
}

// One row of a table test: change edits a fresh valid request in place, and expected holds the
// whole message, compared for equality rather than searched for.
struct Case {
  // Streamed into the failure text to tell which row of the table failed.
  const char* what;
  std::function<void(CreateTableRequest&)> change;
  std::string expected;  // empty: accepted
};

// A refusal must also be of kind Validation, so the right text under another error kind still
// fails.
void run_cases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    // Built anew inside the loop, so a change made by one row cannot leak into the next.
    CreateTableRequest r = base();
    c.change(r);
    auto s = validate_typed_request(r);
    if (c.expected.empty()) {
      EXPECT_TRUE(s) << c.what << ": " << (s ? "" : s.error().message());
    } else {
      // ASSERT rather than EXPECT, because the lines after it read s.error(), which needs a failed
      // result. It returns from run_cases, so the remaining rows of that table are skipped.
      ASSERT_FALSE(s) << c.what;
      EXPECT_EQ(s.error().kind(), errors::ErrorKind::Validation) << c.what;
      EXPECT_EQ(s.error().message(), c.expected) << c.what;
    }
  }
}

// Ends in a space so that the rest of a message can be appended directly.
const std::string kInvalid = "One or more parameter values were invalid: ";
// A complete message that does not take the prefix above.
const std::string kNoDefinition = "Invalid KeySchema: Some index key attribute have no definition";

TEST(CreateTableTypedValidation, TableNameAndCapacity) {
  // Expected where the read and write figures are both too large: the read figure, 1000000000001,
  // is reported, and the write figure, 1000000000002, goes unmentioned.
  const std::string out_of_bounds = "Given value 1000000000001 for ReadCapacityUnits is out of bounds";
  // Limits are tested from both sides: names of 2 and 256 bytes are refused, and a capacity of
  // 1000000000000 passes where one more fails. A read figure of -5 with no write figure is
  // accepted by this validation.
  run_cases({
      {"valid", [](auto&) {}, ""},
      {"empty name", [](auto& r) { r.table_name = ""; },
       "The parameter 'TableName' is required but was not present in the request"},
      {"two bytes", [](auto& r) { r.table_name = "ab"; },
       "TableName must be at least 3 characters long and at most 255 characters long"},
      {"256 bytes", [](auto& r) { r.table_name = std::string(256, 'a'); },
       "TableName must be at least 3 characters long and at most 255 characters long"},
      {"blank", [](auto& r) { r.table_name = "my table"; },
       "1 validation error detected: Value 'my table' at 'tableName' failed to satisfy constraint: Member must "
       "satisfy regular expression pattern: [a-zA-Z0-9_.-]+"},
      {"on demand with capacity",
       [](auto& r) {
         r.billing_mode = "PAY_PER_REQUEST";
         // Both figures are within bounds, so the refusal comes from the billing mode alone.
         r.provisioned_throughput = types::ProvisionedThroughput{1, 1};
       },
       kInvalid + "Neither ReadCapacityUnits nor WriteCapacityUnits can be specified when BillingMode is "
                  "PAY_PER_REQUEST"},
      {"provisioned without capacity", [](auto& r) { r.billing_mode = "PROVISIONED"; },
       kInvalid + "ReadCapacityUnits and WriteCapacityUnits must both be specified when BillingMode is PROVISIONED"},
      {"at the bound", [](auto& r) { r.provisioned_throughput = types::ProvisionedThroughput{1000000000000, 1000000000000}; },
       ""},
      {"both out of bounds, no billing mode",
       [](auto& r) { r.provisioned_throughput = types::ProvisionedThroughput{1000000000001, 1000000000002}; },
       out_of_bounds},
      {"write out of bounds",
       [](auto& r) { r.provisioned_throughput = types::ProvisionedThroughput{std::nullopt, 1000000000002}; },
       "Given value 1000000000002 for WriteCapacityUnits is out of bounds"},
      {"negative and absent figures", [](auto& r) { r.provisioned_throughput = types::ProvisionedThroughput{-5, std::nullopt}; },
       ""},
  });
}

// A key attribute without a definition gets one of two messages. With one key and two definitions
// the message lists both sides; with two keys, or with no definitions, it is the short
// kNoDefinition. Hash and range elements that share the name pk also get the short one, although
// pk is defined.
TEST(CreateTableTypedValidation, TableKeySchema) {
  run_cases({
      {"hash and range of one defined name", [](auto& r) { r.key_schema = {hash("pk"), range("pk")}; },
       kNoDefinition},
      {"one undefined key, two definitions",
       [](auto& r) {
         r.key_schema = {hash("id")};
         // Given as b, then a, to show that the message keeps request order instead of sorting.
         r.attribute_definitions = {def("b"), def("a")};
       },
       kInvalid + "Some index key attributes are not defined in AttributeDefinitions. Keys: [id], "
                  "AttributeDefinitions: [b, a]"},
      {"one undefined key, no definitions",
       [](auto& r) {
         r.key_schema = {hash("id")};
         r.attribute_definitions = {};
       },
       kNoDefinition},
      {"two keys, one undefined", [](auto& r) { r.key_schema = {hash("pk"), range("other")}; }, kNoDefinition},
      {"empty key schema",
       [](auto& r) {
         r.key_schema = {};
         r.attribute_definitions = {};
       },
       "1 validation error detected: Value null at 'keySchema' failed to satisfy constraint: Member must have "
       "length less than or equal to 2"},
      {"range first", [](auto& r) { r.key_schema = {range("sk"), hash("pk")}; },
       "Invalid KeySchema: The first KeySchemaElement is not a HASH key type"},
      {"two hash elements", [](auto& r) { r.key_schema = {hash("pk"), hash("sk")}; },
       "Invalid KeySchema: The second KeySchemaElement is not a RANGE key type"},
      {"three elements, hash first",
       [](auto& r) {
         // A second HASH in third place is accepted, as the key types are judged in the first two
         // positions. x is defined too, so that three definitions still match three key
         // attributes.
         r.key_schema = {hash("pk"), range("sk"), hash("x")};
         r.attribute_definitions = {def("pk"), def("sk"), def("x")};
       },
       ""},
      {"unused definition", [](auto& r) { r.attribute_definitions.push_back(def("unused")); },
       kInvalid + "Number of attributes in KeySchema does not exactly match number of attributes defined in "
                  "AttributeDefinitions"},
  });
}

TEST(CreateTableTypedValidation, LocalIndexes) {
  // A list that is present but empty is refused, while an absent one is fine. With both index
  // lists empty, the local one is reported.
  run_cases({
      {"valid", [](auto& r) { r.local_secondary_indexes = {{lsi("bySk2", {hash("pk"), range("sk2")})}};
                              // sk2 is a key of the index alone, yet its definition counts as
                              // used: pk, sk and sk2 make three attributes and three definitions.
                              r.attribute_definitions.push_back(def("sk2")); },
       ""},
      {"empty list", [](auto& r) { r.local_secondary_indexes.emplace(); r.global_secondary_indexes.emplace(); },
       kInvalid + "List of LocalSecondaryIndexes is empty"},
      {"table without range key, index faulty too",
       [](auto& r) {
         r.key_schema = {hash("pk")};
         r.attribute_definitions = {def("pk")};
         // The index has faults of its own, no range key and an undefined hash key that differs
         // from the table's, yet the table's missing range key is what gets reported.
         r.local_secondary_indexes = {{lsi("idx", {hash("nope")})}};
       },
       kInvalid + "Table KeySchema does not have a range key, which is required when specifying a "
                  "LocalSecondaryIndex"},
      {"index without range key", [](auto& r) { r.local_secondary_indexes = {{lsi("idx", {hash("pk")})}}; },
       kInvalid + "Index KeySchema does not have a range key for index: idx"},
      {"other leading hash key",
       [](auto& r) { r.local_secondary_indexes = {{lsi("idx", {hash("sk"), range("pk")})}}; },
       kInvalid + "Index KeySchema does not have the same leading hash key as table KeySchema for index: idx. "
                  "index hash key: sk, table hash key: pk"},
      {"undefined index key lists all keys",
       [](auto& r) {
         // Just x lacks a definition, but the message lists the key names of both indexes without
         // repeats, in order of first use: pk and x from byX, then sk from bySk, whose pk is
         // already there.
         r.local_secondary_indexes = {{lsi("byX", {hash("pk"), range("x")}), lsi("bySk", {hash("pk"), range("sk")})}};
       },
       kInvalid + "Some index key attributes are not defined in AttributeDefinitions. Keys: [pk, x, sk], "
                  "AttributeDefinitions: [pk, sk]"},
      {"same names in an index key schema",
       [](auto& r) { r.local_secondary_indexes = {{lsi("idx", {hash("pk"), range("pk")})}}; },
       "Both the Hash Key and the Range Key element in the KeySchema have the same name"},
      {"duplicate name",
       [](auto& r) { r.local_secondary_indexes = {{lsi("idx", {hash("pk"), range("sk")}), lsi("idx", {hash("pk"), range("sk")})}}; },
       kInvalid + "Duplicate index name: idx"},
      {"six indexes",
       [](auto& r) {
         // The optional list must exist before push_back can reach it. The names idx0 to idx5
         // differ, so the limit of five is the rule broken, not the one on duplicates.
         r.local_secondary_indexes.emplace();
         for (int i = 0; i < 6; ++i) r.local_secondary_indexes->push_back(lsi("idx" + std::to_string(i), {hash("pk"), range("sk")}));
       },
       kInvalid + "Number of LocalSecondaryIndexes exceeds per-table limit of 5"},
      {"KEYS_ONLY with empty non-key list",
       [](auto& r) {
         auto l = lsi("idx", {hash("pk"), range("sk")});
         // The vector is empty but present, and that counts as specified.
         l.projection = {ProjectionType::KEYS_ONLY, std::vector<std::string>{}};
         r.local_secondary_indexes = {{l}};
       },
       kInvalid + "ProjectionType is KEYS_ONLY, but NonKeyAttributes is specified"},
      {"projection without type",
       [](auto& r) {
         auto l = lsi("idx", {hash("pk"), range("sk")});
         // Drops the ALL that lsi() had set; the missing type is printed as null.
         l.projection = {};
         r.local_secondary_indexes = {{l}};
       },
       kInvalid + "Unknown ProjectionType: null"},
  });
}

TEST(CreateTableTypedValidation, GlobalIndexes) {
  // Index keys named g need this definition. The lambdas below capture with_g by reference, which
  // works because run_cases calls them before this test body returns.
  auto with_g = [](CreateTableRequest& r) { r.attribute_definitions.push_back(def("g")); };
  run_cases({
      {"valid, INCLUDE without names",
       [&](auto& r) {
         with_g(r);
         auto g = gsi("byG", {hash("g")});
         // INCLUDE passes with the list of names absent; SingleChecks shows that a present but
         // empty list is refused.
         g.projection = {ProjectionType::INCLUDE, std::nullopt};
         r.global_secondary_indexes = {{g}};
       },
       ""},
      {"empty list", [](auto& r) { r.global_secondary_indexes.emplace(); },
       kInvalid + "List of GlobalSecondaryIndexes is empty"},
      {"undefined key lists defined ones too",
       [&](auto& r) {
         with_g(r);
         // The listed keys come from the indexes, not from the table: sk is not in [g, pk, h]
         // though it stands among the definitions. g comes last there because with_g appends it.
         r.global_secondary_indexes = {{gsi("byG", {hash("g"), range("pk")}), gsi("byH", {hash("h")})}};
       },
       kInvalid + "Some index key attributes are not defined in AttributeDefinitions. Keys: [g, pk, h], "
                  "AttributeDefinitions: [pk, sk, g]"},
      {"duplicate before count and billing",
       [&](auto& r) {
         with_g(r);
         r.billing_mode = "PAY_PER_REQUEST";
         r.global_secondary_indexes.emplace();
         // Breaks three rules at once: the last index repeats idx0, 21 indexes exceed the limit of
         // 20, and they carry capacity under PAY_PER_REQUEST. The duplicate name is the one
         // reported.
         for (int i = 0; i < 21; ++i) {
           auto g = gsi(i == 20 ? "idx0" : "idx" + std::to_string(i), {hash("g")});
           g.provisioned_throughput = types::ProvisionedThroughput{1, 1};
           r.global_secondary_indexes->push_back(g);
         }
       },
       kInvalid + "Duplicate index name: idx0"},
      {"21 indexes",
       [&](auto& r) {
         with_g(r);
         r.global_secondary_indexes.emplace();
         // The names idx0 to idx20 are distinct, which leaves the count as the fault.
         for (int i = 0; i < 21; ++i) r.global_secondary_indexes->push_back(gsi("idx" + std::to_string(i), {hash("g")}));
       },
       kInvalid + "GlobalSecondaryIndex count exceeds the per-table limit of 20"},
      {"capacity under on-demand",
       [&](auto& r) {
         with_g(r);
         r.billing_mode = "PAY_PER_REQUEST";
         auto second = gsi("second", {hash("g")});
         second.provisioned_throughput = types::ProvisionedThroughput{1, 1};
         // Two faulty indexes follow a good one. The message names second, the earlier of the two
         // in list order, and leaves third out.
         auto third = second;
         third.index_name = "third";
         r.global_secondary_indexes = {{gsi("first", {hash("g")}), second, third}};
       },
       kInvalid + "ProvisionedThroughput should not be specified for index: second when BillingMode is "
                  "PAY_PER_REQUEST"},
      {"capacity without billing mode",
       [&](auto& r) {
         with_g(r);
         auto g = gsi("byG", {hash("g")});
         // The same figures that are refused under PAY_PER_REQUEST pass when no billing mode is
         // given.
         g.provisioned_throughput = types::ProvisionedThroughput{1, 1};
         r.global_secondary_indexes = {{g}};
       },
       ""},
      {"same name as a local index",
       [&](auto& r) {
         with_g(r);
         r.local_secondary_indexes = {{lsi("shared", {hash("pk"), range("g")})}};
         // Local and global indexes share one set of names. The clash sits in the second global
         // index, so comparing the first entries of the two lists would miss it.
         r.global_secondary_indexes = {{gsi("other", {hash("g")}), gsi("shared", {hash("g")})}};
       },
       kInvalid + "Duplicate index name: shared"},
      {"index key attributes count towards definitions",
       [&](auto& r) {
         with_g(r);
         // The definitions are now pk, sk, g and spare, while table and index keys use pk, sk and
         // g: four against three, so the request is refused.
         r.attribute_definitions.push_back(def("spare"));
         r.global_secondary_indexes = {{gsi("byG", {hash("g")})}};
       },
       kInvalid + "Number of attributes in KeySchema does not exactly match number of attributes defined in "
                  "AttributeDefinitions"},
  });
}

TEST(CreateTableTypedValidation, IndexNamesOfProgramBuiltRequests) {
  // A clone of a source index without a name, or a request built in code with a bad name,
  // meets the same name rules as a request read from the wire.
  auto with_g = [](CreateTableRequest& r) { r.attribute_definitions.push_back(def("g")); };
  // Positions in the reported paths count from 1. An empty name yields the length error alone,
  // while é breaks both the pattern and the length rule and yields two errors, pattern first.
  run_cases({
      {"empty global index name",
       [&](auto& r) {
         with_g(r);
         r.global_secondary_indexes = {{gsi("", {hash("g")})}};
       },
       "1 validation error detected: Value '' at 'globalSecondaryIndexes.1.member.indexName' failed to satisfy "
       "constraint: Member must have length greater than or equal to 3"},
      {"local and global names",
       [&](auto& r) {
         with_g(r);
         // ok_name passes but takes position 1, so 'a b' is reported as member 2. It is three
         // characters long and fails the pattern alone; with the two errors for é that makes
         // three, local names before global ones.
         r.local_secondary_indexes = {{lsi("ok_name", {hash("pk"), range("g")}), lsi("a b", {hash("pk"), range("g")})}};
         r.global_secondary_indexes = {{gsi("é", {hash("g")})}};
       },
       "3 validation errors detected: Value 'a b' at 'localSecondaryIndexes.2.member.indexName' failed to satisfy "
       "constraint: Member must satisfy regular expression pattern: [a-zA-Z0-9_.-]+; Value 'é' at "
       "'globalSecondaryIndexes.1.member.indexName' failed to satisfy constraint: Member must satisfy regular "
       "expression pattern: [a-zA-Z0-9_.-]+; Value 'é' at 'globalSecondaryIndexes.1.member.indexName' failed to "
       "satisfy constraint: Member must have length greater than or equal to 3"},
  });
}

TEST(CreateTableTypedValidation, SingleChecks) {
  // A RANGE in third place is not judged. In the next check the leading RANGE is the fault.
  EXPECT_TRUE(validate_key_schema_structure({hash("a"), range("b"), range("c")}));
  EXPECT_EQ(validate_key_schema_structure({range("a"), range("b"), range("c")}).error(),
            "Invalid KeySchema: The first KeySchemaElement is not a HASH key type");
  // With a list present, INCLUDE needs a name in it, and ALL refuses one.
  EXPECT_TRUE(validate_proj_structure({ProjectionType::INCLUDE, std::vector<std::string>{"x"}}));
  EXPECT_EQ(validate_proj_structure({ProjectionType::INCLUDE, std::vector<std::string>{}}).error(),
            kInvalid + "NonKeyAttributes must not be empty");
  EXPECT_EQ(validate_proj_structure({ProjectionType::ALL, std::vector<std::string>{"x"}}).error(),
            kInvalid + "ProjectionType is ALL, but NonKeyAttributes is specified");
  // A side without a hash element shows "null".
  EXPECT_EQ(validate_lsi_list({lsi("idx", {hash("pk"), range("sk")})}, {range("sk")}, {def("pk"), def("sk")}).error(),
            kInvalid + "Index KeySchema does not have the same leading hash key as table KeySchema for index: idx. "
                       "index hash key: pk, table hash key: null");
  // The index has a range element but no hash, so it also differs from the table's pk. The key
  // schema structure is reported, ahead of the comparison of leading hash keys.
  EXPECT_EQ(validate_lsi_list({lsi("idx", {range("r")})}, {hash("pk"), range("sk")}, {def("pk"), def("r")}).error(),
            "Invalid KeySchema: The first KeySchemaElement is not a HASH key type");
  // The empty key schemas show that this check goes by index names, not by keys.
  EXPECT_TRUE(check_cross_index_duplicates({lsi("a", {})}, {gsi("b", {})}));
}

}  // namespace
}  // namespace tessaloy::actions::create_table
