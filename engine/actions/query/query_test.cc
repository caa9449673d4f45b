/*
 * Runs queries on an in-memory database and compares most outcomes, answers and errors alike, as
 * complete text. The fixture builds table T with its indexes and the hash-only table H anew for
 * each test, so a test sees only the items it puts itself. The expected strings pin down item
 * order, where a page ends, the key it hands back and the capacity booked.
 */
#include "engine/actions/query/query.h"

#include <gtest/gtest.h>

#include "engine/actions/put_item/records.h"
#include "engine/actions/test_tables.h"

namespace tessaloy::actions::query {
namespace {

using common::json::Value;
using types::AttributeValue;
namespace t = actions::testing;
using t::S;

// A table keyed (pk, sk) with a global index keyed (gpk, gsk), a KEYS_ONLY global index
// "gk" keyed gpk, a hash-only global index "gh" keyed gpk, and a KEYS_ONLY local index
// keyed (pk, lsk).
t::TableShape indexed_table() {
  t::TableShape shape = t::with_sort_key();
  // Lists the attributes that serve as a key of the table or of an index. Others, such as extra or
  // x, are put without being declared.
  shape.attribute_definitions =
      R"([{"AttributeName":"pk","AttributeType":"S"},{"AttributeName":"sk","AttributeType":"S"},)"
      R"({"AttributeName":"gpk","AttributeType":"S"},{"AttributeName":"gsk","AttributeType":"S"},)"
      R"({"AttributeName":"lsk","AttributeType":"S"}])";
  shape.gsi_definitions =
      R"([{"IndexName":"g","KeySchema":[{"AttributeName":"gpk","KeyType":"HASH"},{"AttributeName":"gsk","KeyType":"RANGE"}],"Projection":{"ProjectionType":"ALL"}},)"
      R"({"IndexName":"gk","KeySchema":[{"AttributeName":"gpk","KeyType":"HASH"},{"AttributeName":"gsk","KeyType":"RANGE"}],"Projection":{"ProjectionType":"KEYS_ONLY"}},)"
      R"({"IndexName":"gh","KeySchema":[{"AttributeName":"gpk","KeyType":"HASH"}],"Projection":{"ProjectionType":"ALL"}}])";
  // Repeats the IndexName of each definition above, so an index added there has to be added here
  // too.
  shape.gsi_tables = {"g", "gk", "gh"};
  shape.lsi_definitions =
      R"([{"IndexName":"l","KeySchema":[{"AttributeName":"pk","KeyType":"HASH"},{"AttributeName":"lsk","KeyType":"RANGE"}],"Projection":{"ProjectionType":"KEYS_ONLY"}}])";
  shape.lsi_tables = {"l"};
  return shape;
}

class QueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    t::create_table(db_, indexed_table());
    t::TableShape hash_only;
    hash_only.name = "H";
    t::create_table(db_, hash_only);
  }
  void put(const std::string& table, Item item) {
    t::put(db_, table, std::move(item));
  }
  // A query of partition `pk` of table T with the given key condition.
  static QueryRequest on(const std::string& pk, std::string kce = "pk = :p") {
    // The partition value is bound as :p, so a custom key condition has to use :p; a value left
    // unused is refused by the query.
    QueryRequest q;
    q.table_name = "T";
    q.key_condition_expression = std::move(kce);
    q.expression_attribute_values = Item{{":p", S(pk)}};
    return q;
  }
  // Takes the request by value, so a test can change its own copy and run it again.
  std::string run(QueryRequest q) { return t::outcome(db_.query(std::move(q))); }

  Database db_ = Database::memory().value();
};

// The rest of the request checks are wire cases (server/testdata/wire_cases/query_checks.json).
// These stay on the call: a table made through the wire cannot have an index named as
// short as "gk", and the others are refused on the wire before the operation sees them
// (with a bare SerializationException, or in the count of the member checks).
TEST_F(QueryTest, RequestChecks) {
  // Each case starts from a valid query of partition a, so the edit shows all that matters for the
  // error.
  auto with = [](auto edit) {
    QueryRequest q = on("a");
    edit(q);
    return q;
  };
  const std::string v = "ValidationException: ";
  struct Case {
    QueryRequest request;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {with([](QueryRequest& q) {
         // The index is global and KEYS_ONLY, so the Select is refused. The local index l, equally
         // narrow, answers it from the table in a later test.
         q.index_name = "gk";
         q.key_condition_expression = "gpk = :p";
         q.select = "ALL_ATTRIBUTES";
       }),
       v + "One or more parameter values were invalid: Select type ALL_ATTRIBUTES is not supported for global "
           "secondary index gk because its projection type is not ALL"},
      {with([](QueryRequest& q) {
         q.key_condition_expression.reset();
         q.expression_attribute_values.reset();
         q.key_conditions = Value::parse(R"({"pk":{"ComparisonOperator":"EQ","AttributeValueList":[{"S":"a"}]}})");
         // The condition is written as an array with one element too many. KeyConditions is well
         // formed, so the error can only come from the filter.
         q.query_filter = Value::parse(R"({"x":["EQ",[{"S":"a"}],"extra"]})");
       }),
       "SerializationException: invalid length 3, expected fewer elements in array"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.request), c.expected) << c.expected;
}

TEST_F(QueryTest, LimitEqualToTheRangeGivesAKeyThenAnEmptyLastPage) {
  for (const char* sk : {"1", "2", "3"}) put("T", {{"pk", S("a")}, {"sk", S(sk)}});
  // Lies in another partition and must not appear in the results for a.
  put("T", {{"pk", S("b")}, {"sk", S("1")}});
  QueryRequest q = on("a");
  // Equals the number of items in the partition. The page ends on reaching Limit without looking
  // further, so it returns a key although nothing follows a/3.
  q.limit = 3;
  q.return_consumed_capacity = "TOTAL";
  EXPECT_EQ(run(q),
            R"(OK {"Items":[{"pk":{"S":"a"},"sk":{"S":"1"}},{"pk":{"S":"a"},"sk":{"S":"2"}},{"pk":{"S":"a"},"sk":{"S":"3"}}],)"
            R"("Count":3,"ScannedCount":3,"LastEvaluatedKey":{"pk":{"S":"a"},"sk":{"S":"3"}},)"
            R"("ConsumedCapacity":{"TableName":"T","CapacityUnits":0.5}})");
  q.exclusive_start_key = Value::parse(R"({"pk":{"S":"a"},"sk":{"S":"3"}})");
  // Even an empty page is booked: 1.0 for a consistent read, against 0.5 for the eventually
  // consistent page before it.
  q.consistent_read = true;
  EXPECT_EQ(run(q), R"(OK {"Items":[],"Count":0,"ScannedCount":0,"ConsumedCapacity":{"TableName":"T","CapacityUnits":1.0}})");

  // Descending, continued from the typed start key of in-process callers.
  QueryRequest back = on("a");
  back.scan_index_forward = false;
  // Going down from 3, which is itself excluded, leaves 2 and 1, hence the count of 2.
  back.exclusive_start_key_item = Item{{"pk", S("a")}, {"sk", S("3")}};
  // Lower case is accepted too, and in count mode the answer has no Items member.
  back.select = "count";
  EXPECT_EQ(run(back), R"(OK {"Count":2,"ScannedCount":2})");
}

TEST_F(QueryTest, HashOnlyTablePagingEnds) {
  put("H", {{"pk", S("a")}, {"x", S("1")}});
  QueryRequest q = on("a");
  q.table_name = "H";
  q.limit = 1;
  auto first = db_.query(q).value();
  // One item with a Limit of 1 fills the page, so a key comes back that has no sort part to move
  // past.
  ASSERT_TRUE(first.last_evaluated_key);
  q.exclusive_start_key_item = *first.last_evaluated_key;
  EXPECT_EQ(run(q), R"(OK {"Items":[],"Count":0,"ScannedCount":0})");
  // The start position is excluded in both directions, so neither returns the single item again.
  q.scan_index_forward = false;
  EXPECT_EQ(run(q), R"(OK {"Items":[],"Count":0,"ScannedCount":0})");
}

TEST_F(QueryTest, PageStopsAtOneMebibyte) {
  // Two items of this size stay below 1,048,576 bytes, while three come to more than 1,170,000.
  const std::string big(390000, 'x');
  for (const char* sk : {"1", "2", "3"}) put("T", {{"pk", S("a")}, {"sk", S(sk)}, {"v", S(big)}});
  QueryRequest q = on("a");
  // The returned items are tiny, so the cut has to come from the size of the items as read, before
  // projection.
  q.projection_expression = "sk";
  q.return_consumed_capacity = "TOTAL";
  // The third row was read, so it counts as scanned, but it overflowed the page and is neither
  // returned nor booked. Two items fill 191 blocks of 4 KiB, and at 0.5 each that makes 95.5.
  EXPECT_EQ(run(q), R"(OK {"Items":[{"sk":{"S":"1"}},{"sk":{"S":"2"}}],"Count":2,"ScannedCount":3,)"
                    R"("LastEvaluatedKey":{"pk":{"S":"a"},"sk":{"S":"2"}},)"
                    R"("ConsumedCapacity":{"TableName":"T","CapacityUnits":95.5}})");
  q.exclusive_start_key_item = Item{{"pk", S("a")}, {"sk", S("2")}};
  // The row left over comes back first on the next page. Alone it takes 96 blocks, so 48.0 units.
  EXPECT_EQ(run(q), R"(OK {"Items":[{"sk":{"S":"3"}}],"Count":1,"ScannedCount":1,)"
                    R"("ConsumedCapacity":{"TableName":"T","CapacityUnits":48.0}})");
}

TEST_F(QueryTest, FilterRejectingEveryRowStillPages) {
  for (const char* sk : {"1", "2", "3"}) put("T", {{"pk", S("a")}, {"sk", S(sk)}, {"x", S("no")}});
  QueryRequest q = on("a");
  // Counts rows before the filter. Both are rejected, yet the key must come back, or a caller
  // would stop with the third row unread.
  q.limit = 2;
  q.filter_expression = "x = :y";
  q.expression_attribute_values->emplace(":y", S("yes"));
  EXPECT_EQ(run(q), R"(OK {"Items":[],"Count":0,"ScannedCount":2,"LastEvaluatedKey":{"pk":{"S":"a"},"sk":{"S":"2"}}})");
}

TEST_F(QueryTest, BeginsWithIsByteExact) {
  // The keys hold the LIKE wildcards % and _, the escape character, and spellings that differ only
  // in case. If _ acted as a wildcard, the prefix ab_ would also match abc and ab%.
  for (const char* sk : {"ab%", "abc", "aB", "ab_x", "Abc", "a\\b", "ab"}) put("T", {{"pk", S("a")}, {"sk", S(sk)}});
  struct Case {
    std::string prefix;
    std::string sort_keys;
  };
  // Expected keys are in byte order: upper case sorts before the backslash, and that before lower
  // case, giving Abc, aB, a\b, ab. The empty prefix matches the whole partition.
  const std::vector<Case> cases = {
      {"ab", "ab ab% ab_x abc "}, {"ab%", "ab% "}, {"ab_", "ab_x "}, {"a\\", "a\\b "}, {"A", "Abc "}, {"", "Abc aB a\\b ab ab% ab_x abc "},
  };
  for (const auto& c : cases) {
    QueryRequest q = on("a", "pk = :p AND begins_with(sk, :b)");
    q.expression_attribute_values->emplace(":b", S(c.prefix));
    auto r = db_.query(q);
    ASSERT_TRUE(r) << r.error().fmt();
    std::string got;
    for (const auto& item : *r->items) got += item.at("sk").text() + " ";
    EXPECT_EQ(got, c.sort_keys) << c.prefix;
  }
}

TEST_F(QueryTest, IndexReadsAndTheirLastEvaluatedKeys) {
  for (const char* sk : {"1", "2", "3"}) {
    put("T", {{"pk", S("a")}, {"sk", S(sk)}, {"gpk", S("G")}, {"gsk", S(std::string("k") + sk)},
              {"lsk", S(std::string("l") + sk)}, {"extra", S("e")}});
  }
  // Shares the index key (G, k1) with a/1, so only the table key separates the two.
  put("T", {{"pk", S("b")}, {"sk", S("1")}, {"gpk", S("G")}, {"gsk", S("k1")}});
  // Has no gpk, gsk or lsk, so the index reads below must not return it.
  put("T", {{"pk", S("a")}, {"sk", S("9")}, {"extra", S("not in any index")}});

  QueryRequest g = on("G", "gpk = :p AND gsk <= :k");
  g.index_name = "g";
  g.limit = 1;
  g.expression_attribute_values->emplace(":k", S("k1"));
  // Narrows the items but not the LastEvaluatedKey, which still carries the index key and the
  // table key.
  g.projection_expression = "pk";
  g.return_consumed_capacity = "INDEXES";
  EXPECT_EQ(run(g),
            R"(OK {"Items":[{"pk":{"S":"a"}}],"Count":1,"ScannedCount":1,)"
            R"("LastEvaluatedKey":{"gpk":{"S":"G"},"gsk":{"S":"k1"},"pk":{"S":"a"},"sk":{"S":"1"}},)"
            R"("ConsumedCapacity":{"TableName":"T","CapacityUnits":0.5,"Table":{"CapacityUnits":0.0},)"
            R"("GlobalSecondaryIndexes":{"g":{"CapacityUnits":0.5}}}})");
  g.exclusive_start_key = Value::parse(R"({"gpk":{"S":"G"},"gsk":{"S":"k1"},"pk":{"S":"a"},"sk":{"S":"1"}})");
  // The page resumes inside the tie on k1 and finds b/1. A position held by the sort key alone
  // would have skipped it.
  EXPECT_TRUE(run(g).starts_with(R"(OK {"Items":[{"pk":{"S":"b"}}],"Count":1,"ScannedCount":1,"La)")) << run(g);

  // A hash-only global index pages in table-key order within one index partition.
  QueryRequest h = on("G", "gpk = :p");
  h.index_name = "gh";
  h.limit = 1;
  std::string order;
  // Four items at one per page, then an empty page, take five calls. The bound keeps a paging
  // fault from looping forever.
  for (int page = 0; page < 6; ++page) {
    auto r = db_.query(h).value();
    for (const auto& item : *r.items) order += item.at("pk").text() + item.at("sk").text() + " ";
    if (!r.last_evaluated_key) break;
    h.exclusive_start_key_item = *r.last_evaluated_key;
  }
  EXPECT_EQ(order, "a1 a2 a3 b1 ");

  QueryRequest l = on("a", "pk = :p AND lsk > :l");
  l.index_name = "l";
  l.limit = 1;
  // Leaves l2 and l3 in range, so a Limit of 1 returns l2 and a key.
  l.expression_attribute_values->emplace(":l", S("l1"));
  EXPECT_EQ(run(l), R"(OK {"Items":[{"lsk":{"S":"l2"},"pk":{"S":"a"},"sk":{"S":"2"}}],"Count":1,"ScannedCount":1,)"
                    R"("LastEvaluatedKey":{"lsk":{"S":"l2"},"pk":{"S":"a"},"sk":{"S":"2"}}})");
  // ALL_ATTRIBUTES on a KEYS_ONLY local index reads the table items, and books both reads.
  l.select = "ALL_ATTRIBUTES";
  // Allowed here because the index is local; a global one refuses consistent reads.
  l.consistent_read = true;
  l.return_consumed_capacity = "INDEXES";
  EXPECT_EQ(run(l),
            R"(OK {"Items":[{"extra":{"S":"e"},"gpk":{"S":"G"},"gsk":{"S":"k2"},"lsk":{"S":"l2"},"pk":{"S":"a"},"sk":{"S":"2"}}],)"
            R"("Count":1,"ScannedCount":1,"LastEvaluatedKey":{"lsk":{"S":"l2"},"pk":{"S":"a"},"sk":{"S":"2"}},)"
            R"("ConsumedCapacity":{"TableName":"T","CapacityUnits":2.0,"Table":{"CapacityUnits":1.0},)"
            R"("LocalSecondaryIndexes":{"l":{"CapacityUnits":1.0}}}})");
}

TEST_F(QueryTest, LegacyConditionsQueryLikeExpressions) {
  for (const char* sk : {"1", "2", "3", "4"})
    put("T", {{"pk", S("a")}, {"sk", S(sk)}, {"n", AttributeValue::n(sk)}, {"odd-one", AttributeValue::boolean(true)}});
  QueryRequest legacy;
  legacy.table_name = "T";
  // The sort key comes first on purpose of the case: the partition condition has to be found by
  // name, not by position.
  legacy.key_conditions = Value::parse(
      R"({"sk":{"ComparisonOperator":"BETWEEN","AttributeValueList":[{"S":"2"},{"S":"4"}]},)"
      R"("pk":{"ComparisonOperator":"EQ","AttributeValueList":[{"S":"a"}]}})");
  // Rows 2 to 4 are scanned. Only row 2 has n below 3, and odd-one exists on each row, so its NULL
  // test fails throughout. OR therefore keeps one item, where AND would keep none.
  legacy.query_filter = Value::parse(
      R"({"n":{"ComparisonOperator":"LT","AttributeValueList":[{"N":"3"}]},)"
      R"("odd-one":{"ComparisonOperator":"NULL"}})");
  legacy.conditional_operator = "OR";
  legacy.attributes_to_get = std::vector<std::string>{"sk"};
  EXPECT_EQ(run(legacy), R"(OK {"Items":[{"sk":{"S":"2"}}],"Count":1,"ScannedCount":3})");
}

}  // namespace
}  // namespace tessaloy::actions::query
