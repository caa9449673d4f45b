/*
 * Pins down what a client can observe of an error: wire type, status, display text and the exact
 * bytes of the JSON body. Errors are built through the public factories and the results compared
 * with literal strings, so a change in member order or spelling fails here. Each body form has a
 * test of its own, and one more checks that an item does not leak into the ErrorResponse of other
 * kinds.
 */
#include "engine/errors/error.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

namespace tessaloy::errors {
namespace {

using types::AttributeValue;

TEST(TessaloyError, WireTypesAndStatuses) {
  struct Case {
    TessaloyError error;
    std::string type;
    int status;
  };
  const std::string ddb = "com.amazonaws.dynamodb.v20120810#";
  // One row for each of the fifteen kinds, in enum order, so a wire type table out of step with
  // the enum shows up here. The temporary vector lives until the loop ends.
  for (const Case& c : std::vector<Case>{
           {TessaloyError::resource_not_found("m"), ddb + "ResourceNotFoundException", 400},
           {TessaloyError::resource_in_use("m"), ddb + "ResourceInUseException", 400},
           {TessaloyError::validation("m"), "com.amazon.coral.validate#ValidationException", 400},
           {TessaloyError::conditional_check_failed("m"), ddb + "ConditionalCheckFailedException", 400},
           {TessaloyError::transaction_canceled("m", {}), ddb + "TransactionCanceledException", 400},
           {TessaloyError::item_collection_size_limit_exceeded("m"), ddb + "ItemCollectionSizeLimitExceededException", 400},
           {TessaloyError::duplicate_item("m"), ddb + "DuplicateItemException", 400},
           {TessaloyError::provisioned_throughput_exceeded("m"), ddb + "ProvisionedThroughputExceededException", 400},
           {TessaloyError::serialization("m"), "com.amazon.coral.service#SerializationException", 400},
           {TessaloyError::limit_exceeded("m"), ddb + "LimitExceededException", 400},
           {TessaloyError::access_denied("m"), ddb + "AccessDeniedException", 400},
           {TessaloyError::idempotent_parameter_mismatch("m"), ddb + "IdempotentParameterMismatchException", 400},
           {TessaloyError::internal_server_error("m"), ddb + "InternalServerError", 500},
           {TessaloyError::conversion({"a", "b"}), "com.amazon.coral.validate#ValidationException", 400},
           {TessaloyError::sqlite(SqliteFailure::from_code(SQLITE_CORRUPT, "boom")), ddb + "InternalServerError", 500},
       }) {
    EXPECT_EQ(c.error.wire_type(), c.type);
    // Streaming the type names the failing row, since all rows share this line.
    EXPECT_EQ(c.error.http_status(), c.status) << c.type;
  }
}

TEST(TessaloyError, DisplayTexts) {
  EXPECT_EQ(TessaloyError::validation("bad value").fmt(), "bad value");
  // Conversion and Sqlite errors have no message of their own; these lines check the text put
  // together from prefix and payload.
  EXPECT_EQ(TessaloyError::conversion({"N", "S"}).fmt(), "Conversion error: expected N, got S");
  EXPECT_EQ(TessaloyError::sqlite(SqliteFailure::from_code(SQLITE_ERROR, "no such table: x")).fmt(),
            "Internal error: no such table: x");
  // A store failure has no result code, so its description has to come through unchanged.
  EXPECT_EQ(TessaloyError::sqlite(SqliteFailure::store("unexpected value type in column 2")).fmt(),
            "Internal error: unexpected value type in column 2");
}

TEST(TessaloyError, ConditionalCheckFailedBodies) {
  EXPECT_EQ(TessaloyError::conditional_check_failed("The conditional request failed").to_json(),
            R"({"__type":"com.amazonaws.dynamodb.v20120810#ConditionalCheckFailedException",)"
            R"("message":"The conditional request failed"})");
  // The item is given as pk, n but expected as n, pk: the body writes attributes in name order,
  // not in the order they were listed.
  types::Item item = {{"pk", AttributeValue::s("a")}, {"n", AttributeValue::n("1")}};
  auto e = TessaloyError::conditional_check_failed("The conditional request failed", item);
  EXPECT_EQ(e.to_json(),
            R"({"__type":"com.amazonaws.dynamodb.v20120810#ConditionalCheckFailedException",)"
            R"("message":"The conditional request failed","Item":{"n":{"N":"1"},"pk":{"S":"a"}}})");
  EXPECT_EQ(e.to_response().item, item);
}

TEST(TessaloyError, OnlyConditionalCheckFailedWritesItem) {
  for (const TessaloyError& e : {TessaloyError::validation("v"), TessaloyError::internal_server_error("i"),
                                 TessaloyError::conversion({"a", "b"})}) {
    EXPECT_FALSE(e.to_response().item.has_value());
    // A plain search for "Item" works because no type or message of these three kinds contains
    // that word.
    EXPECT_EQ(e.to_json().find("Item"), std::string::npos) << e.to_json();
  }
  EXPECT_EQ(TessaloyError::validation("One or more parameter values were invalid").to_json(),
            R"({"__type":"com.amazon.coral.validate#ValidationException",)"
            R"("message":"One or more parameter values were invalid"})");
}

TEST(TessaloyError, SerializationBody) {
  // The whole string is compared because this form differs from ErrorResponse just in the capital
  // "Message" and in the order of its members.
  EXPECT_EQ(TessaloyError::serialization("Start of structure or map found where not expected").to_json(),
            R"({"Message":"Start of structure or map found where not expected",)"
            R"("__type":"com.amazon.coral.service#SerializationException"})");
}

TEST(TessaloyError, TransactionCanceledBody) {
  // The first reason has neither message nor item, so its entry must shrink to "Code" alone; the
  // second has both and shows the order Code, Item, Message.
  std::vector<CancellationReason> reasons = {
      {"None", std::nullopt, std::nullopt},
      {"ConditionalCheckFailed", "The conditional request failed",
       types::Item{{"z", AttributeValue::n("2")}, {"a", AttributeValue::s("k")}}},
  };
  auto e = TessaloyError::transaction_canceled(
      "Transaction cancelled, please refer cancellation reasons for specific reasons [None, ConditionalCheckFailed]",
      reasons);
  EXPECT_EQ(e.to_json(),
            R"({"CancellationReasons":[{"Code":"None"},{"Code":"ConditionalCheckFailed",)"
            R"("Item":{"a":{"S":"k"},"z":{"N":"2"}},"Message":"The conditional request failed"}],)"
            R"("Message":"Transaction cancelled, please refer cancellation reasons for specific reasons )"
            R"([None, ConditionalCheckFailed]","__type":"com.amazonaws.dynamodb.v20120810#TransactionCanceledException"})");
  EXPECT_EQ(e.cancellation_reasons(), reasons);
  // Well-formed JSON whose member order is byte order.
  auto parsed = nlohmann::json::parse(e.to_json());
  // nlohmann::json keeps object members sorted by name and dumps without spaces, so equal text
  // proves that the body is both compact and in byte order at every depth.
  EXPECT_EQ(parsed.dump(), e.to_json());
}

}  // namespace
}  // namespace tessaloy::errors
