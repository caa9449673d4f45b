/*
 * Runs the field-type checks on request bodies and holds each way of reading a body to the same
 * answer. Table tests parse a body in full, read it again as the reduced tree, and expect both to
 * give the listed message. Generated bodies, which have no listed answer, compare the readers with
 * each other instead: the full parse is the reference, and the quick byte scan counts only when it
 * says true. Two further tests pin the tables derived at compile time to lists written by hand.
 * The tests share helpers and constants but no mutable state, so they run in any order.
 */
#include "engine/server/prevalidate.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/record.h"
#include "engine/actions/batch_execute_statement/records.h"
#include "engine/actions/batch_get_item/records.h"
#include "engine/actions/batch_write_item/records.h"
#include "engine/actions/create_table/request.h"
#include "engine/actions/delete_table/records.h"
#include "engine/actions/describe_table/records.h"
#include "engine/actions/execute_statement/records.h"
#include "engine/actions/execute_transaction/records.h"
#include "engine/actions/list_tables/records.h"
#include "engine/actions/tags/records.h"
#include "engine/actions/transact_get_items/records.h"
#include "engine/actions/transact_write_items/records.h"
#include "engine/actions/ttl/records.h"
#include "engine/actions/update_table/records.h"
#include "engine/server/prevalidate_plan.h"

namespace tessaloy::server {
namespace {

constexpr const char* kPass = "";
// Expected where an entry or element has a JSON kind that its generic list or map type cannot
// take: an object for a table's write list in BatchWriteItem, or a string inside "Keys" in
// BatchGetItem. Messages are compared in full, so the spaces at the ends of the joined pieces
// count.
constexpr const char* kClassCast =
    "class sun.reflect.generics.reflectiveObjects.ParameterizedTypeImpl cannot be cast to class java.lang.Class "
    "(sun.reflect.generics.reflectiveObjects.ParameterizedTypeImpl and java.lang.Class are in module java.base "
    "of loader 'bootstrap')";

// One row of a table: the operation picks which own checks follow or precede the common ones, so
// the same body can have different answers in two rows.
struct PrevalidateCase {
  const char* operation;
  // Must be valid JSON, because check_cases asserts that it parses before any check runs.
  // Malformed bodies belong in KeptTreeFailsExactlyWhereParsingFails.
  const char* body;
  const char* message;  // kPass when every check passes
};

// Each case on the whole tree and on the tree read_checked_tree keeps: the same answer.
void check_cases(const std::vector<PrevalidateCase>& cases) {
  // The ASSERT macros return from this helper at the first fatal failure, so the rows after it are
  // not run. EXPECT failures let the loop go on.
  for (const auto& c : cases) {
    auto whole = common::json::parse(c.body);
    ASSERT_TRUE(whole) << c.body;
    auto kept = read_checked_tree(c.body);
    ASSERT_TRUE(kept) << c.body;
    // Pointers avoid copying the two trees; both results live until the end of the row, so they
    // stay valid here. The kept tree may lack members that the whole tree has, which is harmless
    // only because an absent member passes.
    for (const auto* tree : {&*whole, &*kept}) {
      // Without the trace a failure would not say which of the two trees gave the wrong answer,
      // since operation and body are the same for both.
      SCOPED_TRACE(tree == &*whole ? "whole tree" : "kept tree");
      auto st = prevalidate(c.operation, *tree);
      // Building a std::string makes this a test of the text and not of the pointer, so a row may
      // also write its own empty literal.
      if (std::string(c.message).empty()) {
        EXPECT_TRUE(st) << c.operation << " " << c.body << ": " << (st ? "" : st.error().message());
        continue;
      }
      // Fatal, because the next lines read error(), which exists only when the status is a
      // failure.
      ASSERT_FALSE(st) << c.operation << " " << c.body;
      EXPECT_EQ(st.error().kind(), errors::ErrorKind::Serialization);
      EXPECT_EQ(st.error().message(), c.message) << c.operation << " " << c.body;
    }
  }
}

// Several rows carry two misfits or depend on the operation, to pin the order of checks. In
// GetItem with "Key":"x" and "TableName":5, the map check on Key comes before any text check, so
// the answer is "Unexpected field type" and not the NUMBER_VALUE text. "ExclusiveStartKey":[]
// passes for GetItem but fails for Scan, whose own plan checks that member's kind.
TEST(Prevalidate, FirstFailingCheckDecides) {
  // Number rows fix distinctions that are easy to lose. As a TableName, 5 is a NUMBER_VALUE while
  // 5.0 and 1e3 are DECIMAL_VALUE, so the spelling matters and not the numeric value. Inside
  // NonKeyAttributes, 1.5 is reported as NUMBER_VALUE instead. As a Limit, 2.5 passes, since the
  // integer check accepts decimals.
  const std::vector<PrevalidateCase> cases = {
      {"PutItem", R"({})", kPass},
      {"CreateTable",
       R"({"Key":null,"Item":null,"TableName":null,"Limit":null,"ConsistentRead":null,"KeySchema":null,
           "ProvisionedThroughput":null,"Expected":null})",
       kPass},
      {"PutItem", R"({"Item":[]})",
       "Unrecognized collection type java.util.Map<java.lang.String, com.amazonaws.dynamodb.v20120810.AttributeValue>"},
      {"PutItem", R"({"Item":5})", "Unexpected field type"},
      {"PutItem", R"({"Item":{"a":"x"}})", "Unexpected value type in payload"},
      {"PutItem", R"({"Item":{"a":[]}})",
       "Unrecognized collection type class com.amazonaws.dynamodb.v20120810.AttributeValue"},
      {"GetItem", R"({"Key":"x","TableName":5})", "Unexpected field type"},
      {"GetItem", R"({"ConsistentRead":"true"})", "Unexpected token received from parser"},
      {"GetItem", R"({"ConsistentRead":1})", "NUMBER_VALUE cannot be converted to Boolean"},
      {"GetItem", R"({"ConsistentRead":1.5})", "DECIMAL_VALUE cannot be converted to Boolean"},
      {"GetItem", R"({"ConsistentRead":[]})", "Unrecognized collection type class java.lang.Boolean"},
      {"GetItem", R"({"ConsistentRead":{}})", "Start of structure or map found where not expected"},
      {"GetItem", R"({"TableName":5})", "NUMBER_VALUE cannot be converted to String"},
      {"GetItem", R"({"TableName":5.0})", "DECIMAL_VALUE cannot be converted to String"},
      {"GetItem", R"({"TableName":1e3})", "DECIMAL_VALUE cannot be converted to String"},
      {"GetItem", R"({"TableName":false})", "FALSE_VALUE cannot be converted to String"},
      {"GetItem", R"({"TableName":true})", "TRUE_VALUE cannot be converted to String"},
      {"GetItem", R"({"TableName":["t"]})", "Unrecognized collection type class java.lang.String"},
      {"GetItem", R"({"UpdateExpression":{}})", "Start of structure or map found where not expected"},
      {"Scan", R"({"Limit":"10"})", "STRING_VALUE cannot be converted to Integer"},
      {"Scan", R"({"Limit":2.5})", kPass},
      {"Scan", R"({"Segment":true})", "TRUE_VALUE cannot be converted to Integer"},
      {"Scan", R"({"TotalSegments":[1]})", "Unrecognized collection type class java.lang.Integer"},
      {"Query", R"({"ScanIndexForward":"no"})", "Unexpected token received from parser"},
      // The common checks apply whatever the operation.
      {"ListTables", R"({"Key":"x"})", "Unexpected field type"},
      {"GetItem", R"({"ExclusiveStartKey":[]})", kPass},
      {"Scan", R"({"ExclusiveStartKey":[]})",
       "Unrecognized collection type java.util.Map<java.lang.String, com.amazonaws.dynamodb.v20120810.AttributeValue>"},
      {"GetItem", R"({"ExpressionAttributeNames":{"#a":1}})", kPass},
      {"GetItem", R"({"ExpressionAttributeNames":[]})",
       "Unrecognized collection type java.util.Map<java.lang.String, java.lang.String>"},
      {"PutItem", R"({"Expected":{"a":{"Exists":"yes"}}})", "Unexpected token received from parser"},
      {"PutItem", R"({"Expected":{"a":1}})", "Unexpected value type in payload"},
      {"UpdateItem", R"({"AttributeUpdates":[]})",
       "Unrecognized collection type java.util.Map<java.lang.String, "
       "com.amazonaws.dynamodb.v20120810.AttributeValueUpdate>"},
      {"DeleteItem", R"({"AttributeUpdates":{"a":[]}})",
       "Unrecognized collection type class com.amazonaws.dynamodb.v20120810.AttributeValueUpdate"},
      // Entries are visited in byte order of their names: "a" before "b".
      {"Scan",
       R"({"ScanFilter":{"b":{"ComparisonOperator":5},"a":{"AttributeValueList":{}}}})",
       "Start of structure or map found where not expected"},
      {"Scan", R"({"ScanFilter":{"a":{"ComparisonOperator":"EQ","AttributeValueList":[1]}}})",
       "Unexpected value type in payload"},
      {"Scan", R"({"ScanFilter":{"a":{"AttributeValueList":[[]]}}})",
       "Unrecognized collection type class com.amazonaws.dynamodb.v20120810.AttributeValue"},
      {"Query", R"({"KeyConditions":{"k":[]}})",
       "Unrecognized collection type class com.amazonaws.dynamodb.v20120810.Condition"},
      {"Query", R"({"QueryFilter":{"k":{"AttributeValueList":5}}})", "Unexpected field type"},
      {"CreateTable", R"({"KeySchema":{}})", "Start of structure or map found where not expected"},
      {"CreateTable", R"({"AttributeDefinitions":[[]]})",
       "Unrecognized collection type class com.amazonaws.dynamodb.v20120810.AttributeDefinition"},
      {"CreateTable", R"({"ProvisionedThroughput":[]})",
       "Unrecognized collection type class com.amazonaws.dynamodb.v20120810.ProvisionedThroughput"},
      {"CreateTable", R"({"ProvisionedThroughput":{"ReadCapacityUnits":true}})",
       "TRUE_VALUE cannot be converted to Long"},
      {"CreateTable", R"({"ProvisionedThroughput":{"ReadCapacityUnits":"1","WriteCapacityUnits":false}})",
       "FALSE_VALUE cannot be converted to Long"},
      {"CreateTable", R"({"KeySchema":[{"AttributeName":"a","KeyType":1}]})",
       "NUMBER_VALUE cannot be converted to String"},
      {"CreateTable", R"({"LocalSecondaryIndexes":[{"Projection":{"NonKeyAttributes":["a",1.5]}}]})",
       "NUMBER_VALUE cannot be converted to String"},
      {"CreateTable", R"({"LocalSecondaryIndexes":[{"Projection":{"NonKeyAttributes":[false]}}]})",
       "FALSE_VALUE cannot be converted to String"},
      {"CreateTable", R"({"LocalSecondaryIndexes":[{"Projection":{"NonKeyAttributes":[[],{},null,"a"]}}]})", kPass},
      {"CreateTable", R"({"GlobalSecondaryIndexes":[{"IndexName":"i","ProvisionedThroughput":{"ReadCapacityUnits":"x"}}]})",
       "STRING_VALUE cannot be converted to Long"},
      {"CreateTable", R"({"GlobalSecondaryIndexes":[{"Projection":{"ProjectionType":[]}}]})",
       "Unrecognized collection type class java.lang.String"},
      {"UpdateTable", R"({"GlobalSecondaryIndexUpdates":[{"Create":[]}]})",
       "Unrecognized collection type class com.amazonaws.dynamodb.v20120810.CreateGlobalSecondaryIndexAction"},
      {"UpdateTable", R"({"GlobalSecondaryIndexUpdates":[{"Delete":5}]})", "Unexpected field type"},
      {"UpdateTable", R"({"GlobalSecondaryIndexUpdates":[{"Update":{"ProvisionedThroughput":{"WriteCapacityUnits":[]}}}]})",
       "Unrecognized collection type class java.lang.Long"},
      {"TagResource", R"({"Tags":[5]})", "Unexpected value type in payload"},
      {"TagResource", R"({"Tags":[[]]})", "Unrecognized collection type class com.amazonaws.dynamodb.v20120810.Tag"},
      {"BatchWriteItem", R"({"RequestItems":{"t":{}}})", kClassCast},
      {"BatchWriteItem", R"({"RequestItems":{"t":[[]]}})",
       "Unrecognized collection type class com.amazonaws.dynamodb.v20120810.WriteRequest"},
      {"BatchWriteItem", R"({"RequestItems":[]})",
       "Unrecognized collection type java.util.Map<java.lang.String, "
       "java.util.List<com.amazonaws.dynamodb.v20120810.WriteRequest>>"},
      {"BatchWriteItem", R"({"RequestItems":{"t":[{"PutRequest":{"Item":{"a":"x"}}}]}})",
       "Unexpected value type in payload"},
      {"BatchWriteItem", R"({"RequestItems":{"t":[{"DeleteRequest":[]}]}})",
       "Unrecognized collection type class com.amazonaws.dynamodb.v20120810.DeleteRequest"},
      // Every element of an entry is looked at before their members.
      {"BatchWriteItem", R"({"RequestItems":{"t":[{"PutRequest":5},7]}})", "Unexpected value type in payload"},
      {"BatchWriteItem", R"({"RequestItems":{"t":null}})", kPass},
      {"BatchGetItem", R"({"RequestItems":{"t":{"Keys":["k"]}}})", kClassCast},
      {"BatchGetItem", R"({"RequestItems":{"t":{"Keys":[{"k":[]}]}}})", "Unexpected value type in payload"},
      {"BatchGetItem", R"({"RequestItems":{"t":{"ExpressionAttributeNames":[]}}})",
       "Unrecognized collection type java.util.Map<java.lang.String, java.lang.String>"},
      {"BatchGetItem", R"({"RequestItems":{"t":[]}})",
       "Unrecognized collection type class com.amazonaws.dynamodb.v20120810.KeysAndAttributes"},
  };
  check_cases(cases);
}

// The repeated-name rows show that the last value wins: "TableName":"t" then 5 fails, while 5 then
// "t" passes. A reader that drops passing members must therefore also forget an earlier misfit
// once a later duplicate passes, and must not stop at the first good value. The same holds for
// names repeated inside Item.
TEST(Prevalidate, KeptTreeDecidesAsTheWholeTree) {
  // Cases for what read_checked_tree leaves out or stands in for; check_cases runs every
  // case on both trees.
  const std::vector<PrevalidateCase> cases = {
      {"PutItem", R"({"Item":{"b":1,"a":[]}})",
       "Unrecognized collection type class com.amazonaws.dynamodb.v20120810.AttributeValue"},
      {"PutItem", R"({"Item":{"b":[],"a":"x"}})", "Unexpected value type in payload"},
      {"PutItem", R"({"Item":{"a":[],"a":{"S":"x"},"b":null,"c":{}}})", kPass},
      {"PutItem", R"({"Item":{"a":{"S":"x"},"a":7}})", "Unexpected value type in payload"},
      {"PutItem", R"({"Item":[],"Item":{"a":{"S":"x"}}})", kPass},
      {"PutItem", R"({"Item":{"a":{"S":"x"}},"Item":"x"})", "Unexpected field type"},
      {"PutItem", R"({"Item":123456789012345678901234567890})", "Unexpected field type"},
      {"PutItem", R"({"Item":{"a":1.00000000000000000000001}})", "Unexpected value type in payload"},
      {"GetItem", R"({"Key":{"k":{"S":"x"}},"ExpressionAttributeNames":"x"})", "Unexpected field type"},
      {"GetItem", R"({"ExpressionAttributeNames":{"#a":[]},"Unknown":[1,{"TableName":5}]})", kPass},
      {"GetItem", R"({"TableName":1.00000000000000000000001})", "Start of structure or map found where not expected"},
      {"Query", R"({"ExclusiveStartKey":{"k":true},"ExpressionAttributeValues":{":v":[]}})",
       "Unrecognized collection type class com.amazonaws.dynamodb.v20120810.AttributeValue"},
      {"UpdateItem", R"({"AttributeUpdates":{"b":{},"a":3}})", "Unexpected value type in payload"},
      {"GetItem", R"({"TableName":"t","TableName":5})", "NUMBER_VALUE cannot be converted to String"},
      {"GetItem", R"({"TableName":5,"TableName":"t"})", kPass},
      {"GetItem", R"({"ConsistentRead":true,"ConsistentRead":"x"})", "Unexpected token received from parser"},
      {"GetItem", R"({"ConsistentRead":"x","ConsistentRead":false})", kPass},
      {"Scan", R"({"Limit":3,"Limit":null,"Select":"COUNT"})", kPass},
  };
  check_cases(cases);
  // Members that pass the checks they meet are left out: the tree of a usual request is empty.
  auto usual = read_checked_tree(
      R"({"TableName":"t","Key":{"k":{"S":"x"}},"ConsistentRead":true,"ProjectionExpression":"a",
          "ExpressionAttributeNames":{"#a":"b"},"Other":[1]})");
  // Fatal, because the next line dereferences the result.
  ASSERT_TRUE(usual);
  EXPECT_EQ(usual->dump(), "{}");
}

// Skipped parts are where the two readers could drift apart: a bad escape or number under
// "Unknown", or deep inside an Item entry, is never looked at by a check but must still be judged
// as JSON. The list mixes well-formed and malformed bodies, and only agreement is asserted, not
// which verdict is right.
TEST(Prevalidate, KeptTreeFailsExactlyWhereParsingFails) {
  // Builds 130 nested arrays inside the object, 131 levels in all, to compare how the readers
  // treat deep nesting under a member that is not kept.
  std::string deep = R"({"Unknown":)";
  for (int i = 0; i < 130; ++i) deep += "[";
  for (int i = 0; i < 130; ++i) deep += "]";
  deep += "}";
  // Each element is wrapped in std::string because a braced list in a range-for needs one element
  // type, and the last one is a std::string. Bodies with stray bytes use ordinary literals, since
  // a raw literal would hold \xff as four characters and not as one byte.
  for (const std::string& body : {
           std::string(R"({"Item":{"a":{"S":"x"}}})"),
           std::string(R"({"Item":{"a":{"S":"\ud800"}}})"),
           std::string(R"({"Item":{"a":{"S":"\ud83d\ude00"}}})"),
           std::string(R"({"Unknown":"\q"})"),
           std::string(R"({"Unknown":"tab	here"})"),
           std::string("{\"Unknown\":\"\xff\"}"),
           std::string("{\"Key\":{\"k\":\"\xc3\"}}"),
           std::string(R"({"Key":{"k":01}})"),
           std::string(R"({"Unknown":-})"),
           std::string(R"({"Unknown":1.})"),
           std::string(R"({"Unknown":tru})"),
           std::string(R"({"Unknown":nul})"),
           std::string(R"({"Unknown":[1,]})"),
           std::string(R"({"Unknown":{"a":1,}})"),
           std::string(R"({"Item":{"a" {}}})"),
           std::string(R"({"Item":{"a":{}}} x)"),
           std::string(R"({"Item":{"a":{}})"),
           std::string(R"({"TableName":"t",})"),
           std::string(R"({"Unknown":})"),
           std::string("  {\"TableName\" : \"t\" }  "),
           std::string("[1,2]"),
           std::string("\"text\""),
           deep,
       }) {
    auto whole = common::json::parse(body);
    auto kept = read_checked_tree(body);
    EXPECT_EQ(kept.ok(), whole.ok()) << body;
    // The texts are compared only when both failed, because error() may not be read on a success.
    // A one-sided failure is already reported by the ok() comparison above.
    if (!kept && !whole) {
      EXPECT_EQ(kept.error().to_string(), whole.error().to_string()) << body;
    }
  }
}

// What plainly_passes promises, on the whole tree: the body parses and every operation's
// checks pass.
void expect_glance_kept(const std::string& body) {
  // A false answer promises nothing, so there is nothing to test. Callers that need a particular
  // body to be accepted must compare plainly_passes themselves, or this helper could pass without
  // checking anything.
  if (!plainly_passes(body)) return;
  auto whole = common::json::parse(body);
  ASSERT_TRUE(whole) << body;
  // The scan is not told the operation, so a true answer has to hold for each one. This list is
  // written by hand: an operation that gains checks of its own is covered only once it is named
  // here.
  for (const char* op : {"GetItem", "PutItem", "UpdateItem", "DeleteItem", "Query", "Scan", "CreateTable",
                         "UpdateTable", "TagResource", "BatchGetItem", "BatchWriteItem", "TransactWriteItems"}) {
    auto st = prevalidate(op, *whole);
    EXPECT_TRUE(st) << op << " " << body << ": " << (st ? "" : st.error().message());
  }
}

// Fixes where the scan's shortcut begins and ends, in both directions. A valid body may still be
// marked false: "Limit":5 passes the checks, but Limit is kept whole and its number is left to the
// full read, while "Limit":null is accepted.
TEST(Prevalidate, PlainBodiesPassAtAGlance) {
  // 40 arrays inside the object make 41 levels. The body is valid and its member is unchecked, so
  // it is expected to be refused for its depth alone.
  std::string deep = R"({"Unknown":)";
  for (int i = 0; i < 40; ++i) deep += "[";
  for (int i = 0; i < 40; ++i) deep += "]";
  deep += "}";
  struct Case {
    std::string body;
    // The exact answer expected of plainly_passes, so widening what the scan accepts means
    // changing rows here.
    bool plain;
  };
  // Rows come in near pairs around a limit: an integer of 18 digits is plain and one of 19 is not,
  // and -0 is plain while 01 is not. A null is plain for Limit but not for TableName or
  // ExpressionAttributeNames.
  for (const Case& c : std::vector<Case>{
           {R"({"TableName":"bench","Key":{"pk":{"S":"p1"},"sk":{"N":"12"}}})", true},
           {R"({"TableName":"t","Item":{"a":{"S":"é"},"b":{"L":[{"N":"1"},{"NULL":true}]}},"ReturnValues":"NONE"})",
            true},
           {" {\n\t\"TableName\" : \"t\" ,\r\"ConsistentRead\" : false } ", true},
           {R"({"TableName":"t","KeyConditionExpression":"#k = :v","ExpressionAttributeNames":{"#k":"pk"},
               "ExpressionAttributeValues":{":v":{"S":"x"}},"ScanIndexForward":true,"Limit":null})",
            true},
           {R"({"Unknown":[1,-2,0,-0,true,false,null,{"x":[]}],"Other":123456789012345678})", true},
           {R"({})", true},
           // Left to the full read: shapes the scan does not take, or members that some check keeps.
           {R"({"TableName":"t\"q"})", false},
           {R"({"TableName":"\u0074"})", false},
           {R"({"Unknown":1.5})", false},
           {R"({"Unknown":1e3})", false},
           {R"({"Unknown":1234567890123456789})", false},
           {R"({"Unknown":01})", false},
           {R"({"Unknown":-})", false},
           {R"({"Key":{"k":null}})", false},
           {R"({"Key":{"k":"x"}})", false},
           {R"({"Key":[]})", false},
           {R"({"Limit":5})", false},
           {R"({"Expected":{"a":{"Exists":false}}})", false},
           {R"({"TableName":5})", false},
           {R"({"TableName":null})", false},
           {R"({"ConsistentRead":"true"})", false},
           {R"({"ExpressionAttributeNames":null})", false},
           {R"({"TableName":"t"} x)", false},
           {R"({"TableName":"t",})", false},
           {R"({"TableName":"t")", false},
           {"{\"Unknown\":\"\xff\"}", false},
           {"[1]", false},
           {"", false},
           {deep, false},
       }) {
    // The first line pins the answer itself; the second tests what a true answer promises, against
    // the full parse.
    EXPECT_EQ(plainly_passes(c.body), c.plain) << c.body;
    expect_glance_kept(c.body);
    // read_checked_tree answers as before, whichever way it took.
    auto whole = common::json::parse(c.body);
    auto kept = read_checked_tree(c.body);
    // Tested for the false rows too, where the full read has to decide: some of those bodies are
    // malformed and others are valid JSON that the scan merely declines.
    ASSERT_EQ(kept.ok(), whole.ok()) << c.body;
    if (c.plain) {
      // Holds the scan and the reader to the same rule: a body accepted at a glance must leave
      // nothing to keep.
      EXPECT_EQ(kept->dump(), "{}") << c.body;
    }
  }
}

TEST(Prevalidate, GlanceHoldsForMutatedBodies) {
  // Every body with one byte dropped, doubled or changed at every position: whatever the
  // scan takes must parse and pass every operation's checks.
  const char* const kBytes = "{}[]\":,0-1.e \\tnufalsSNKI\xc3\xa9";
  // Runs on across the three bodies and is not reset, so the same position in another body usually
  // meets a different replacement byte. The sequence is fixed, so a failure can be repeated.
  std::size_t pick = 0;
  for (const std::string body : {
           R"({"TableName":"bench","Key":{"pk":{"S":"p1"},"sk":{"N":"12"}},"ConsistentRead":true})",
           R"({"TableName":"t","Item":{"a":{"S":"x"},"b":{"M":{"c":{"BOOL":false}}}},"Limit":null})",
           R"({"ExpressionAttributeNames":{"#a":"b"},"Other":[1,{"x":null}],"Select":"COUNT"})",
       }) {
    // The unchanged body goes first, so that a failure here is not mistaken for the effect of a
    // mutation.
    expect_glance_kept(body);
    for (std::size_t at = 0; at < body.size(); ++at) {
      // char_traits length leaves out the terminating zero, so the modulo keeps the index on real
      // bytes. The chosen byte may equal the one it replaces: at position 0 of the first body both
      // are "{", and the changed copy is then the body itself. At position 1 a "}" replaces the
      // quote.
      const char other = kBytes[pick++ % std::char_traits<char>::length(kBytes)];
      // At position 0 of the first body, dropping gives a text that starts with a quote, and
      // doubling gives one that starts with "{{". Most of these are expected to be declined or
      // broken; the helper looks only at those the scan accepts.
      for (const std::string& mutated : {body.substr(0, at) + body.substr(at + 1),
                                         body.substr(0, at) + body[at] + body.substr(at),
                                         body.substr(0, at) + other + body.substr(at + 1)})
        expect_glance_kept(mutated);
    }
  }
}

// The common checks and the kept members are derived from the request declarations; these
// are the lists the service's answers were first matched against, by hand.
TEST(PrevalidatePlan, CommonChecksAreTheDeclaredMembersInTheServiceOrder) {
  using prevalidate_plan::Check;
  using prevalidate_plan::Step;
  constexpr std::string_view kAttributeValue = "com.amazonaws.dynamodb.v20120810.AttributeValue";
  // Rows go phase by phase, and within a phase by kCommonOrder. ExclusiveStartKey appears only
  // under MapEntries, because its own kind is left to the operations that declare it.
  // ExpressionAttributeNames appears only under MapKind, because its entries are strings. Rows
  // with two values leave entry_class at its default, and the derived step must have none either.
  const std::vector<Step> expected = {
      {Check::MapKind, "Key", kAttributeValue},
      {Check::MapKind, "Item", kAttributeValue},
      {Check::MapKind, "ExpressionAttributeNames", "java.lang.String"},
      {Check::MapKind, "ExpressionAttributeValues", kAttributeValue},
      {Check::MapKind, "Expected", "com.amazonaws.dynamodb.v20120810.ExpectedAttributeValue"},
      {Check::MapEntries, "Key", kAttributeValue},
      {Check::MapEntries, "Item", kAttributeValue},
      {Check::MapEntries, "ExpressionAttributeValues", kAttributeValue},
      {Check::MapEntries, "ExclusiveStartKey", kAttributeValue},
      {Check::MapEntries, "Expected", "com.amazonaws.dynamodb.v20120810.ExpectedAttributeValue"},
      {Check::EntriesExists, "Expected", "com.amazonaws.dynamodb.v20120810.ExpectedAttributeValue"},
      {Check::String, "TableName"},
      {Check::String, "IndexName"},
      {Check::String, "ReturnConsumedCapacity"},
      {Check::String, "ReturnValues"},
      {Check::String, "ReturnItemCollectionMetrics"},
      {Check::String, "ConditionalOperator"},
      {Check::String, "Select"},
      {Check::String, "ConditionExpression"},
      {Check::String, "FilterExpression"},
      {Check::String, "KeyConditionExpression"},
      {Check::String, "ProjectionExpression"},
      {Check::String, "UpdateExpression"},
      {Check::Integer, "Limit"},
      {Check::Integer, "Segment"},
      {Check::Integer, "TotalSegments"},
      {Check::Bool, "ScanIndexForward"},
      {Check::Bool, "ConsistentRead"},
  };
  const std::vector<Step> derived(prevalidate_plan::kCommonSteps.begin(), prevalidate_plan::kCommonSteps.end());
  // Fatal, because the loop below indexes both vectors with the same counter.
  ASSERT_EQ(derived.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // Fields are compared one by one, so that a failure names the field and position that differ;
    // the casts make the enum print as a number.
    EXPECT_EQ(int(derived[i].check), int(expected[i].check)) << i;
    EXPECT_EQ(derived[i].member, expected[i].member) << i;
    EXPECT_EQ(derived[i].entry_class, expected[i].entry_class) << i << " " << expected[i].member;
  }
}

TEST(PrevalidatePlan, KeptMembersAreTheOnesTheChecksLookAt) {
  using prevalidate_plan::Keep;
  // Each value follows from the checks that meet the member. Key has its kind and its entries
  // checked, which together count as one map look and give MapOfStructs. ExclusiveStartKey reaches
  // the same result from a common entries check and an own kind check. Expected is Whole because
  // of the look at "Exists", and Limit is Whole because an integer check counts as a deeper look.
  const std::map<std::string_view, Keep> expected = {
      {"Key", Keep::MapOfStructs},
      {"Item", Keep::MapOfStructs},
      {"ExpressionAttributeValues", Keep::MapOfStructs},
      {"ExclusiveStartKey", Keep::MapOfStructs},
      {"AttributeUpdates", Keep::MapOfStructs},
      {"ExpressionAttributeNames", Keep::Kind},
      {"TableName", Keep::String},
      {"IndexName", Keep::String},
      {"ReturnConsumedCapacity", Keep::String},
      {"ReturnValues", Keep::String},
      {"ReturnItemCollectionMetrics", Keep::String},
      {"ConditionalOperator", Keep::String},
      {"Select", Keep::String},
      {"ConditionExpression", Keep::String},
      {"FilterExpression", Keep::String},
      {"KeyConditionExpression", Keep::String},
      {"ProjectionExpression", Keep::String},
      {"UpdateExpression", Keep::String},
      {"Limit", Keep::Whole},
      {"Segment", Keep::Whole},
      {"TotalSegments", Keep::Whole},
      {"ScanIndexForward", Keep::Bool},
      {"ConsistentRead", Keep::Bool},
      {"Expected", Keep::Whole},
      {"ScanFilter", Keep::Whole},
      {"KeyConditions", Keep::Whole},
      {"QueryFilter", Keep::Whole},
      {"AttributeDefinitions", Keep::Whole},
      {"KeySchema", Keep::Whole},
      {"LocalSecondaryIndexes", Keep::Whole},
      {"GlobalSecondaryIndexes", Keep::Whole},
      {"ProvisionedThroughput", Keep::Whole},
      {"GlobalSecondaryIndexUpdates", Keep::Whole},
      {"Tags", Keep::Whole},
      {"RequestItems", Keep::Whole},
  };
  std::map<std::string_view, Keep> derived;
  for (const auto& kept : prevalidate_plan::kKept) {
    // keep_of returns the first match, so a second entry for a name would be ignored silently;
    // emplace reports it here, where plain assignment would hide it.
    EXPECT_TRUE(derived.emplace(kept.member, kept.keep).second) << "named twice: " << kept.member;
  }
  // Maps compare by name, so the order of kKept is free to change.
  EXPECT_EQ(derived, expected);
}

// Every member any request declares, of every kind, alone in a body: the kept tree and the
// glance decide as the whole tree does, on every operation that has checks of its own. A
// check that looks at a member the kept-member table leaves out fails here.
TEST(PrevalidatePlan, KeptTreeDecidesAsTheWholeTreeForEveryDeclaredMember) {
  // Names only: requests may declare one name with different kinds (RequestItems).
  std::set<std::string_view> names;
  // The template arguments cannot be deduced from a call without parameters, which is why the
  // lambda is invoked through operator() below. The fold visits the request types one after
  // another, and the set merges names that several of them share.
  auto add = [&]<class... R>() {
    auto one = [&](const auto& members) {
      for (const auto& m : members) names.insert(m.name);
    };
    (one(request_kinds::members_of<R>()), ...);
  };
  using namespace actions;
  // Written by hand: a new request type has its members tested only after it is added here.
  add.operator()<batch_execute_statement::BatchExecuteStatementRequest, batch_get_item::BatchGetItemRequest,
                 batch_write_item::BatchWriteItemRequest, create_table::RawRequest, delete_item::DeleteItemRequest,
                 delete_table::DeleteTableRequest, describe_table::DescribeTableRequest,
                 execute_statement::ExecuteStatementRequest, execute_transaction::ExecuteTransactionRequest,
                 get_item::GetItemRequest, list_tables::ListTablesRequest, put_item::PutItemRequest,
                 query::QueryRequest, scan::ScanRequest, tag_resource::TagResourceRequest,
                 untag_resource::UntagResourceRequest, list_tags_of_resource::ListTagsOfResourceRequest,
                 transact_get_items::TransactGetItemsRequest, transact_write_items::TransactWriteItemsRequest,
                 update_time_to_live::UpdateTimeToLiveRequest, describe_time_to_live::DescribeTimeToLiveRequest,
                 update_item::UpdateItemRequest, update_table::UpdateTableRequest>();
  // Guards the loops below, which would pass without testing anything if the declarations yielded
  // no names.
  ASSERT_GT(names.size(), 50u);
  // Covers each JSON kind, then lists and maps with fitting and misfitting contents. The "Exists"
  // value reaches the check that looks inside the entries of Expected. The last one has a good
  // entry before a bad one, so a reader that judges only the first entry is caught.
  const char* const kValues[] = {
      "null", "true", "false", "0", "7", "1.5", "1e3", "\"s\"", "[]", "[1]", "[\"s\"]", "[{}]", "[[]]", "[null]",
      "{}", "{\"a\":1}", "{\"a\":\"x\"}", "{\"a\":[]}", "{\"a\":{}}", "{\"a\":null}", "{\"a\":{\"Exists\":\"x\"}}",
      "{\"a\":{\"S\":\"x\"},\"b\":true}",
  };
  for (std::string_view name : names) {
    for (const char* value : kValues) {
      // Gives bodies such as {"Limit":7}. The name is inserted without escaping, which works as
      // long as declared names hold no quotes or backslashes.
      const std::string body = "{\"" + std::string(name) + "\":" + value + "}";
      auto whole = common::json::parse(body);
      ASSERT_TRUE(whole) << body;
      auto kept = read_checked_tree(body);
      ASSERT_TRUE(kept) << body;
      // Computed once outside the operation loop, since the scan sees only the bytes.
      const bool glance = plainly_passes(body);
      // ListTables stands for an operation with only the common checks, which still have to agree
      // on both trees.
      for (const char* op : {"GetItem", "PutItem", "UpdateItem", "DeleteItem", "Query", "Scan", "CreateTable",
                             "UpdateTable", "TagResource", "BatchGetItem", "BatchWriteItem", "ListTables"}) {
        auto on_whole = prevalidate(op, *whole);
        auto on_kept = prevalidate(op, *kept);
        // Fatal, so that a failure on the whole tree guarantees an error to read on the kept tree
        // below.
        ASSERT_EQ(on_whole.ok(), on_kept.ok()) << op << " " << body;
        if (!on_whole) {
          EXPECT_EQ(on_kept.error().message(), on_whole.error().message()) << op << " " << body;
        }
        // Tested in one direction only: a declined body may pass the checks, but an accepted one
        // may not fail them.
        if (glance) {
          EXPECT_TRUE(on_whole) << "passed at a glance but fails: " << op << " " << body;
        }
      }
    }
  }
}

// A bare 5 passes here although {"Item":5} fails: the checks look at members, and a value that is
// not an object has none. An error for such a body has to come from the decoder, so a passing
// status does not mean that the body is an object.
TEST(Prevalidate, NonObjectBodiesAreLeftToTheDecoder) {
  for (const char* body : {"[]", "null", "5", "\"x\""}) {
    auto v = common::json::parse(body);
    ASSERT_TRUE(v);
    EXPECT_TRUE(prevalidate("PutItem", *v)) << body;
  }
}

}  // namespace
}  // namespace tessaloy::server
