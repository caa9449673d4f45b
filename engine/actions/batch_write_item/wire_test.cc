// Both batch operations end to end through the wire dispatch: the request body read by the
// operation's reader, the facade call and the answer written by its writer.
#include <gtest/gtest.h>

#include "engine/actions/test_tables.h"
#include "engine/server/dispatch.h"

namespace tessaloy::actions {
namespace {

namespace t = actions::testing;

// Gives the answer's body, or the error's wire type and message, so success and failure compare as
// one string. The wire type carries the long prefix seen in the expected texts below.
std::string wire(Database& db, std::string_view op, std::string_view body) {
  auto r = server::dispatch(db, op, body);
  if (!r) return std::string(r.error().wire_type()) + ": " + r.error().message();
  return *r;
}

TEST(BatchOperationsOverTheWire, WriteThenRead) {
  Database db = Database::memory().value();
  t::create_table(db, {});
  // Three small writes cost one unit each, the delete of "c" included although it holds no item.
  EXPECT_EQ(wire(db, "BatchWriteItem",
                 R"({"RequestItems":{"T":[{"PutRequest":{"Item":{"pk":{"S":"a"},"n":{"N":"1.50"}}}},)"
                 R"({"PutRequest":{"Item":{"pk":{"S":"b"}}}},{"DeleteRequest":{"Key":{"pk":{"S":"c"}}}}]},)"
                 R"("ReturnConsumedCapacity":"TOTAL"})"),
            R"({"UnprocessedItems":{},"ConsumedCapacity":[{"TableName":"T","CapacityUnits":3.0}]})");
  // Reads back what the first call stored: items come in the order of the requested keys, b before
  // a, "c" is simply left out, and 1.50 returns as 1.5.
  EXPECT_EQ(wire(db, "BatchGetItem",
                 R"({"RequestItems":{"T":{"Keys":[{"pk":{"S":"b"}},{"pk":{"S":"a"}},{"pk":{"S":"c"}}],)"
                 R"("ConsistentRead":true}}})"),
            R"({"Responses":{"T":[{"pk":{"S":"b"}},{"n":{"N":"1.5"},"pk":{"S":"a"}}]},"UnprocessedKeys":{}})");
  EXPECT_EQ(wire(db, "BatchWriteItem", R"({"RequestItems":{}})"),
            "com.amazon.coral.validate#ValidationException: The requestItems parameter is required for "
            "BatchWriteItem");
  // Repeated keys are refused for reads too, with the same text as for writes.
  EXPECT_EQ(wire(db, "BatchGetItem", R"({"RequestItems":{"T":{"Keys":[{"pk":{"S":"a"}},{"pk":{"S":"a"}}]}}})"),
            "com.amazon.coral.validate#ValidationException: Provided list of item keys contains duplicates");
}

}  // namespace
}  // namespace tessaloy::actions
