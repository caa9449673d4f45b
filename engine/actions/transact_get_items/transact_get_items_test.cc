/*
 * Sends TransactGetItems requests, written as JSON text, through a fresh database and compares the
 * whole answer as one string. get() builds an entry, body() joins entries into a request, run()
 * reads and executes it, and outcome() renders the response or the error. The fixture seeds one
 * row in each of two tables, which the expected texts rely on. The last test needs no database,
 * since it checks only how request JSON is read.
 */
#include "engine/actions/transact_get_items/transact_get_items.h"

#include <gtest/gtest.h>

#include "engine/actions/test_tables.h"
#include "engine/database_testing.h"

namespace tessaloy::actions::transact_get_items {
namespace {

namespace t = actions::testing;

using actions::testing::short_type;

// Cancellation reasons are appended as JSON after the message, so one comparison covers the code
// list in the text as well as the structured reasons.
std::string outcome(const errors::Result<TransactGetItemsResponse>& r) {
  if (r) return "OK " + TransactGetItemsResponse::serialize(*r);
  std::string out = short_type(r.error()) + ": " + r.error().message();
  if (!r.error().cancellation_reasons().empty()) out += " " + common::json::to_string(r.error().cancellation_reasons());
  return out;
}

// `more` lands inside the Get object right after Key, so it must bring its own leading comma, as
// in ,"ProjectionExpression":"x".
std::string get(const std::string& pk, const std::string& more = "", const std::string& table = "T") {
  return R"({"Get":{"TableName":")" + table + R"(","Key":{"pk":{"S":")" + pk + R"("}})" + more + "}}";
}

// Here `more` follows the closing bracket of TransactItems and again starts with its own comma.
std::string body(const std::vector<std::string>& entries, const std::string& more = "") {
  std::string out = R"({"TransactItems":[)";
  for (size_t i = 0; i < entries.size(); ++i) out += (i ? "," : "") + entries[i];
  return out + "]" + more + "}";
}

std::string read_outcome(std::string_view b) {
  auto r = TransactGetItemsRequest::deserialize(b);
  return r ? "OK" : "ERR " + r.error().to_string();
}

class TransactGet : public ::testing::Test {
 protected:
  // Table T has the default shape and S also has a sort key, so an entry that gives only pk is
  // valid for T and a schema mismatch for S.
  void SetUp() override {
    t::create_table(db_, {});
    t::TableShape sorted = t::with_sort_key();
    sorted.name = "S";
    t::create_table(db_, sorted);
    store("T", "S:a", R"({"pk":{"S":"a"},"name":{"S":"Ann"},"tags":{"M":{"x":{"N":"1"},"y":{"N":"2"}}}})");
    store("S", "S:a", R"({"pk":{"S":"a"},"sk":{"S":"1"},"v":{"S":"in S"}})", "S:1");
  }
  // Writes straight to storage, which lets a test plant a row that is not valid JSON. The row key
  // carries a type prefix ("S:a") while the JSON holds the typed attribute, so callers must keep
  // the two in step.
  void store(const std::string& table, const std::string& pk, const std::string& json, const std::string& sk = "") {
    ASSERT_TRUE(db_.with_storage_for_testing([&](storage::Storage& s) {
      return s.put_item_with_hash(table, pk, sk, json, static_cast<std::int64_t>(json.size()), "");
    }));
  }
  errors::Result<TransactGetItemsResponse> run(const std::string& b) {
    auto r = TransactGetItemsRequest::deserialize(b);
    EXPECT_TRUE(r) << r.error();
    // A body that could not be read has already failed the test above; the default request only
    // gives the function something to return.
    return db_.transact_get_items(r ? std::move(r).value() : TransactGetItemsRequest{});
  }
  Database db_ = Database::memory().value();
};

TEST_F(TransactGet, EntryCountLimits) {
  EXPECT_EQ(outcome(run(body({}))),
            "ValidationException: 1 validation error detected: Value '[]' at 'transactItems' failed to satisfy "
            "constraint: Member must have length greater than or equal to 1");
  std::vector<std::string> entries;
  // The keys must differ, because two entries on one item are refused. None of them is stored, yet
  // each still gets its own response.
  for (int i = 0; i < 100; ++i) entries.push_back(get("k" + std::to_string(i)));
  auto hundred = run(body(entries));
  ASSERT_TRUE(hundred) << hundred.error();
  EXPECT_EQ(hundred->responses.size(), 100u);
  entries.push_back(get("k100"));
  auto refused = run(body(entries));
  ASSERT_FALSE(refused);
  const std::string& m = refused.error().message();
  // The refusal lists every entry, separated by ", ": the start is checked with k0 and the end
  // with k100, the 101st entry.
  EXPECT_TRUE(m.starts_with(R"(1 validation error detected: Value '[{"Get":{"TableName":"T","Key":{"pk":{"S":"k0"}}}}, )")) << m;
  const std::string tail =
      R"({"Get":{"TableName":"T","Key":{"pk":{"S":"k100"}}}}]' at 'transactItems' failed to satisfy constraint: )"
      "Member must have length less than or equal to 100";
  EXPECT_TRUE(m.ends_with(tail)) << m;
}

TEST_F(TransactGet, EntryValidationIsGatheredIntoOneCancellation) {
  struct Case {
    std::string name;
    std::vector<std::string> entries;
    std::string expected;
  };
  const std::string cancelled =
      "TransactionCanceledException: Transaction cancelled, please refer cancellation reasons for specific reasons ";
  // The first two cases show one reason per entry, with None holding the place of an entry that
  // passed, so a reason's position names its entry. The other cases end in a plain error without
  // reasons.
  const std::vector<Case> cases = {
      {"bad table name second",
       {get("a"), get("a", "", "x!")},
       cancelled + R"([None, ValidationError] [{"Code":"None"},{"Code":"ValidationError","Message":"1 validation )"
                   R"(error detected: Value 'x!' at 'tableName' failed to satisfy constraint: Member must satisfy )"
                   R"(regular expression pattern: [a-zA-Z0-9_.-]+"}])"},
      {"key without its sort key",
       {get("a", "", "S"), get("a")},
       cancelled + R"([ValidationError, None] [{"Code":"ValidationError","Message":"The provided key element does )"
                   R"(not match the schema"},{"Code":"None"}])"},
      // A missing table is not gathered: it ends the call even after a gathered failure.
      {"missing table after a failure", {get("a", "", "S"), get("a", "", "Nope")},
       "ResourceNotFoundException: Requested resource not found"},
      {"one item twice", {get("a"), get("b"), get("a")},
       "ValidationException: Transaction request cannot include multiple operations on one item"},
      {"unused names",
       {get("a", R"(,"ExpressionAttributeNames":{"#n":"name"})")},
       "ValidationException: Value provided in ExpressionAttributeNames unused in expressions: keys: {#n}"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(run(body(c.entries))), c.expected) << c.name;
}

TEST_F(TransactGet, ReadsInRequestOrderWithProjections) {
  const std::string s_entry = R"({"Get":{"TableName":"S","Key":{"pk":{"S":"a"},"sk":{"S":"1"}}}})";
  // The projection names only name and tags.y, but the key attribute pk comes back too, and tags
  // keeps just y. The missing item holds its place as {}, so the third response still belongs to
  // the third entry.
  EXPECT_EQ(outcome(run(body({
                get("a", R"(,"ProjectionExpression":"#n, tags.y","ExpressionAttributeNames":{"#n":"name"})"),
                get("missing", R"(,"ProjectionExpression":"anything")"),
                s_entry,
            }))),
            R"(OK {"Responses":[{"Item":{"name":{"S":"Ann"},"pk":{"S":"a"},"tags":{"M":{"y":{"N":"2"}}}}},{},)"
            R"({"Item":{"pk":{"S":"a"},"sk":{"S":"1"},"v":{"S":"in S"}}}]})");
  // A projection that finds nothing gives no item, not the bare key.
  EXPECT_EQ(outcome(run(body({get("a", R"(,"ProjectionExpression":"nothing.here")")}))), R"(OK {"Responses":[{}]})");
}

TEST_F(TransactGet, UnreadableStoredItemIsAnError) {
  store("T", "S:bad", "{broken");
  // The readable first entry does not soften the outcome: one damaged row fails the whole call
  // instead of showing up as an absent item.
  auto r = run(body({get("a"), get("bad")}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), errors::ErrorKind::InternalServerError);
  EXPECT_TRUE(r.error().message().starts_with("The stored item could not be read: ")) << r.error();
}

TEST_F(TransactGet, ReadCapacityPerTable) {
  // Items of 4096 and 5000 bytes by the size rules: pk (2 + len) and one attribute "d" (1 + len).
  auto item_json = [](const std::string& pk, size_t size) {
    // Size 4096 with pk "four" gives 4096 - 3 - 4 = 4089 letters, and (2 + 4) + (1 + 4089) is 4096
    // again.
    return R"({"pk":{"S":")" + pk + R"("},"d":{"S":")" + std::string(size - 3 - pk.size(), 'x') + R"("}})";
  };
  store("T", "S:four", item_json("four", 4096));
  store("T", "S:five", item_json("five", 5000));
  struct Case {
    std::string request;
    std::string capacity;
  };
  // A transactional read costs 2 units per started 4096 bytes, and a missing item costs the
  // minimum of 2. So 4096 bytes plus a miss give 2 + 2 = 4, and 5000 bytes fill two blocks for 4.
  // Tables are listed by name, S before T, although T was requested first. An unknown choice such
  // as "Total" yields no capacity rather than an error.
  const std::vector<Case> cases = {
      {body({get("four"), get("missing")}, R"(,"ReturnConsumedCapacity":"TOTAL")"),
       R"([{"TableName":"T","CapacityUnits":4.0}])"},
      {body({get("five")}, R"(,"ReturnConsumedCapacity":"TOTAL")"), R"([{"TableName":"T","CapacityUnits":4.0}])"},
      {body({get("a")}), ""},
      {body({get("missing"), R"({"Get":{"TableName":"S","Key":{"pk":{"S":"a"},"sk":{"S":"1"}}}})"},
            R"(,"ReturnConsumedCapacity":"INDEXES")"),
       R"([{"TableName":"S","CapacityUnits":2.0,"Table":{"CapacityUnits":2.0,"ReadCapacityUnits":2.0}},)"
       R"({"TableName":"T","CapacityUnits":2.0,"Table":{"CapacityUnits":2.0,"ReadCapacityUnits":2.0}}])"},
      {body({get("missing")}, R"(,"ReturnConsumedCapacity":"NONE")"), ""},
      {body({get("missing")}, R"(,"ReturnConsumedCapacity":"Total")"), ""},
  };
  for (const auto& c : cases) {
    auto r = run(c.request);
    if (!r) {
      ADD_FAILURE() << c.request << ": " << r.error();
      continue;
    }
    // Absent capacity becomes the empty string, which is how the cases above spell it.
    std::string got = r->consumed_capacity ? common::json::to_string(*r->consumed_capacity) : "";
    EXPECT_EQ(got, c.capacity) << c.request;
  }
}

TEST(TransactGetItemsReader, ShapeFailuresAndTheirTexts) {
  struct Case {
    std::string body;
    std::string expected;
  };
  // Columns count from 1 and point at the last character read: in the second case the inner
  // closing bracket is character 20. Objects may also be written as arrays of their fields in
  // order, and the last case shows that a Get of just table and key is enough, as is a null
  // capacity choice.
  const std::vector<Case> cases = {
      {R"({})", "ERR missing field `TransactItems` at line 1 column 2"},
      {R"({"TransactItems":[[]]})", "ERR invalid length 0, expected struct TransactGetItem with 1 element at line 1 column 20"},
      {R"({"TransactItems":[{"Get":["T"]}]})",
       "ERR invalid length 1, expected struct TransactGet with 4 elements at line 1 column 30"},
      {R"([])", "ERR invalid length 0, expected struct TransactGetItemsRequest with 2 elements at line 1 column 2"},
      {R"({"TransactItems":[{"Get":1}]})", "ERR invalid type: integer `1`, expected struct TransactGet at line 1 column 26"},
      {R"({"TransactItems":[{"Get":{"TableName":"T","Key":{},"Key":{}}}]})",
       "ERR duplicate field `Key` at line 1 column 56"},
      {R"({"TransactItems":[{"Get":["T",{"pk":{"S":"a"}}]}],"ReturnConsumedCapacity":null} )", "OK"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_outcome(c.body), c.expected) << c.body;
}

}  // namespace
}  // namespace tessaloy::actions::transact_get_items
