// The two transaction operations through the wire server's dispatch: request bodies in,
// response bodies or error bodies out.
#include <gtest/gtest.h>

#include "engine/actions/test_tables.h"
#include "engine/server/dispatch.h"

namespace tessaloy::actions::transact_write_items {
namespace {

namespace t = actions::testing;

// The response body, or the error's wire type and body.
std::string answer(Database& db, std::string_view operation, std::string_view body) {
  auto r = server::dispatch(db, operation, body);
  if (r) return *r;
  // The wire type stands before the body so that one comparison covers both; the body repeats the
  // type in its __type member.
  return std::string(r.error().wire_type()) + " " + r.error().to_json();
}

// The steps build on each other in one database: the first stores "a", the second is cancelled
// because "a" exists, and the third reads both keys back.
TEST(TransactionsOverTheWire, CancellationReasonsAndReadsInTheirWireForm) {
  Database db = Database::memory().value();
  t::create_table(db, {});
  // The small item rounds up to one write unit, doubled to 2.0 because the write is transactional.
  EXPECT_EQ(answer(db, "TransactWriteItems",
                   R"({"TransactItems":[{"Put":{"TableName":"T","Item":{"pk":{"S":"a"},"n":{"N":"1"}}}}],)"
                   R"("ReturnConsumedCapacity":"TOTAL"})"),
            R"({"ConsumedCapacity":[{"TableName":"T","CapacityUnits":2.0}]})");

  // The put of "b" is valid and comes first, so only the failed check on "a" cancels it. ALL_OLD
  // makes the reason carry the stored item.
  const std::string cancelled = answer(
      db, "TransactWriteItems",
      R"js({"TransactItems":[{"Put":{"TableName":"T","Item":{"pk":{"S":"b"}}}},)js"
      R"js({"ConditionCheck":{"TableName":"T","Key":{"pk":{"S":"a"}},"ConditionExpression":"attribute_not_exists(pk)",)js"
      R"js("ReturnValuesOnConditionCheckFailure":"ALL_OLD"}}]})js");
  EXPECT_EQ(cancelled,
            "com.amazonaws.dynamodb.v20120810#TransactionCanceledException "
            R"({"CancellationReasons":[{"Code":"None"},{"Code":"ConditionalCheckFailed","Item":{"n":{"N":"1"},)"
            R"("pk":{"S":"a"}},"Message":"The conditional request failed"}],)"
            R"("Message":"Transaction cancelled, please refer cancellation reasons for specific reasons [None, ConditionalCheckFailed]",)"
            R"("__type":"com.amazonaws.dynamodb.v20120810#TransactionCanceledException"})");

  // Responses keep the order of the request. The empty object for "b" keeps its place and shows
  // that the cancelled put left nothing behind.
  EXPECT_EQ(answer(db, "TransactGetItems",
                   R"({"TransactItems":[{"Get":{"TableName":"T","Key":{"pk":{"S":"a"}}}},)"
                   R"({"Get":{"TableName":"T","Key":{"pk":{"S":"b"}}}}]})"),
            R"({"Responses":[{"Item":{"n":{"N":"1"},"pk":{"S":"a"}}},{}]})");
}

}  // namespace
}  // namespace tessaloy::actions::transact_write_items
