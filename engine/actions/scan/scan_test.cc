/*
 * Runs scans through an in-memory Database against one table, T, and compares whole outcomes as
 * text or as sets of rows. The fixture creates the table with its indexes, and its helpers build a
 * request, render a result and follow a scan through all its pages. The tests cover request
 * errors, parallel segments, paging, size limits, capacity and the legacy filter form.
 */
#include "engine/actions/scan/scan.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "engine/actions/put_item/records.h"
#include "engine/actions/test_tables.h"
#include "engine/database_testing.h"

namespace tessaloy::actions::scan {
namespace {

using common::json::Value;
using types::AttributeValue;
namespace t = actions::testing;
using t::S;

// A new fixture object, and so a new database, is built for each test, so rows put by one are not
// seen by another.
class ScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    t::TableShape shape = t::with_sort_key();
    shape.attribute_definitions =
        R"([{"AttributeName":"pk","AttributeType":"S"},{"AttributeName":"sk","AttributeType":"S"},)"
        R"({"AttributeName":"gpk","AttributeType":"S"},{"AttributeName":"lsk","AttributeType":"S"}])";
    // The two global indexes share a key and differ only in projection: "g" holds all attributes,
    // "gk" only keys, which is what the ALL_ATTRIBUTES refusal needs.
    shape.gsi_definitions =
        R"([{"IndexName":"g","KeySchema":[{"AttributeName":"gpk","KeyType":"HASH"}],"Projection":{"ProjectionType":"ALL"}},)"
        R"({"IndexName":"gk","KeySchema":[{"AttributeName":"gpk","KeyType":"HASH"}],"Projection":{"ProjectionType":"KEYS_ONLY"}}])";
    shape.gsi_tables = {"g", "gk"};
    shape.lsi_definitions =
        R"([{"IndexName":"l","KeySchema":[{"AttributeName":"pk","KeyType":"HASH"},{"AttributeName":"lsk","KeyType":"RANGE"}],"Projection":{"ProjectionType":"ALL"}}])";
    shape.lsi_tables = {"l"};
    t::create_table(db_, shape);
  }
  void put(Item item) {
    t::put(db_, "T", std::move(item));
  }
  static ScanRequest scan(std::optional<std::string> index = std::nullopt) {
    ScanRequest r;
    r.table_name = "T";
    r.index_name = std::move(index);
    return r;
  }
  // Gives "OK " and the response JSON on success, or the error type and message, so one string
  // comparison covers both.
  std::string run(ScanRequest r) { return t::outcome(db_.scan(std::move(r))); }

  // Every page of one scan, following LastEvaluatedKey (as the wire form when `wire`).
  std::vector<Item> all_pages(ScanRequest r, bool wire = false) {
    std::vector<Item> out;
    // The bound turns a start key that never advances into a failed comparison instead of an
    // endless loop.
    for (int page = 0; page < 10000; ++page) {
      auto resp = db_.scan(r);
      EXPECT_TRUE(resp) << resp.error().fmt();
      if (!resp) break;
      // Items is dereferenced unchecked, so this helper is not for COUNT requests, whose responses
      // carry no Items.
      for (auto& item : *resp->items) out.push_back(item);
      if (!resp->last_evaluated_key) break;
      if (wire) {
        // Only one of the two start key members is ever set in a run, as `wire` stays the same for
        // all its pages.
        r.exclusive_start_key = Value::parse(types::item_to_json(*resp->last_evaluated_key));
      } else {
        r.exclusive_start_key_item = *resp->last_evaluated_key;
      }
    }
    return out;
  }

  Database db_ = Database::memory().value();
};

// The rest of the request checks are wire cases (server/testdata/wire_cases/scan_checks.json).
// These stay on the call: a table made through the wire cannot have an index named as
// short as "gk", and the others are refused on the wire before the operation sees them
// (with a bare SerializationException, or in the count of the member checks).
TEST_F(ScanTest, RequestChecks) {
  auto with = [](auto edit) {
    ScanRequest r = scan();
    edit(r);
    return r;
  };
  const std::string v = "ValidationException: ";
  struct Case {
    ScanRequest request;
    std::string expected;
  };
  // The first case reaches the segment check inside the operation, because a request built here
  // never passes the wire reader that would refuse -1 earlier.
  const std::vector<Case> cases = {
      {with([](ScanRequest& r) { r.segment = -1; r.total_segments = 2; }),
       v + "Value '-1' at 'segment' failed to satisfy constraint: Member must have value greater than or equal to 0"},
      {with([](ScanRequest& r) { r.index_name = "gk"; r.select = "ALL_ATTRIBUTES"; }),
       v + "One or more parameter values were invalid: Select type ALL_ATTRIBUTES is not supported for global "
           "secondary index gk because its projection type is not ALL"},
      {with([](ScanRequest& r) { r.scan_filter = Value::parse(R"({"a":{"ComparisonOperator":"EQ","AttributeValueList":[1]}})"); }),
       "ValidationException: Supplied AttributeValue is empty, must contain exactly one of the supported datatypes"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.request), c.expected) << c.expected;
}

TEST_F(ScanTest, SegmentsCoverEveryRowExactlyOnce) {
  std::map<std::string, int> expected;
  for (int i = 0; i < 60; ++i) {
    // Sixty rows over 23 partition keys leave two or three rows under each, and the five gpk
    // values get twelve rows each. The sort key is unique, so pk and sk together name one row.
    std::string pk = "p" + std::to_string(i % 23);
    std::string sk = std::to_string(i);
    put({{"pk", S(pk)}, {"sk", S(sk)}, {"gpk", S("g" + std::to_string(i % 5))}});
    expected[pk + "/" + sk] = 1;
  }
  for (std::optional<std::string> index : {std::optional<std::string>(), std::optional<std::string>("g")}) {
    // With 4096 segments and 60 rows, at least 4036 segments are empty and must still end cleanly;
    // a total of 1 must give the whole table in one segment.
    for (std::uint32_t total : {1u, 2u, 3u, 7u, 4096u}) {
      std::map<std::string, int> seen;
      for (std::uint32_t s = 0; s < total; ++s) {
        ScanRequest r = scan(index);
        r.segment = s;
        r.total_segments = total;
        // Smaller than the twelve rows of one gpk value, so pages also end between rows that share
        // an index key.
        r.limit = 4;
        // Even segments continue from the wire form of the key and odd ones from the item, so both
        // ways of passing it are exercised.
        for (const auto& item : all_pages(r, s % 2 == 0)) ++seen[item.at("pk").text() + "/" + item.at("sk").text()];
      }
      // Comparing counts catches both faults: a row returned twice shows 2, and a missed row has
      // no entry.
      EXPECT_EQ(seen, expected) << (index ? *index : "table") << " TotalSegments " << total;
    }
  }
}

TEST_F(ScanTest, SegmentedPagingContinuesAfterTheStartRowIsDeleted) {
  std::set<std::string> expected;
  for (int i = 0; i < 12; ++i) {
    put({{"pk", S("p" + std::to_string(i))}, {"sk", S("s")}});
    expected.insert("p" + std::to_string(i));
  }
  ScanRequest r = scan();
  // One segment of one covers the whole table but still takes the segmented path, where the start
  // row's hash prefix is computed from the start key and not looked up.
  r.segment = 0;
  r.total_segments = 1;
  r.limit = 3;
  std::set<std::string> seen;
  for (int page = 0; page < 20; ++page) {
    auto resp = db_.scan(r).value();
    // The insert reports false for a key already seen, so a row returned on two pages fails here.
    for (const auto& item : *resp.items) EXPECT_TRUE(seen.insert(item.at("pk").text()).second);
    if (!resp.last_evaluated_key) break;
    // The row the next page starts after is gone by the time the page is read.
    const std::string pk = resp.last_evaluated_key->at("pk").text();
    // Deletes straight from the store, whose key texts carry the type in front, such as "S:p3" for
    // the string p3. The row has already been recorded in `seen`, so the full set is still
    // expected at the end.
    ASSERT_TRUE(db_.with_storage_for_testing([&](storage::Storage& s) { return s.delete_item("T", "S:" + pk, "S:s"); }));
    r.exclusive_start_key_item = *resp.last_evaluated_key;
  }
  EXPECT_EQ(seen, expected);
}

TEST_F(ScanTest, PagesStopAtLimitAndAtOneMebibyte) {
  // Two such rows come to about 780000 bytes and three to about 1170000, past the 1048576 of one
  // mebibyte, so the third row crosses the line.
  const std::string big(390000, 'x');
  for (const char* pk : {"a", "b", "c"}) put({{"pk", S(pk)}, {"sk", S("1")}, {"v", S(big)}});
  ScanRequest r = scan();
  r.select = "COUNT";
  auto first = db_.scan(r).value();
  // The row that crosses the line counts as scanned but is not returned: the page ends at "b", and
  // "c" comes with the next one.
  EXPECT_EQ(ScanResponse::serialize(first), R"({"Count":2,"ScannedCount":3,"LastEvaluatedKey":{"pk":{"S":"b"},"sk":{"S":"1"}}})");
  r.exclusive_start_key_item = first.last_evaluated_key;
  EXPECT_EQ(run(r), R"(OK {"Count":1,"ScannedCount":1})");

  ScanRequest limited = scan();
  // Three rows would fit this limit, so the size still ends the page at "b". Projecting only pk
  // does not help, as size is measured on the whole item.
  limited.limit = 3;
  limited.projection_expression = "pk";
  EXPECT_EQ(run(limited), R"(OK {"Items":[{"pk":{"S":"a"}},{"pk":{"S":"b"}}],"Count":2,"ScannedCount":3,)"
                          R"("LastEvaluatedKey":{"pk":{"S":"b"},"sk":{"S":"1"}}})");
}

TEST_F(ScanTest, IndexLastEvaluatedKeysAndCapacity) {
  // Both rows have the same gpk and lsk, so only the table's keys tell them apart. That is why the
  // expected LastEvaluatedKey carries pk and sk beside the index key.
  put({{"pk", S("a")}, {"sk", S("1")}, {"gpk", S("G")}, {"lsk", S("L")}});
  put({{"pk", S("a")}, {"sk", S("2")}, {"gpk", S("G")}, {"lsk", S("L")}});
  ScanRequest g = scan("g");
  g.limit = 1;
  g.return_consumed_capacity = "INDEXES";
  EXPECT_EQ(run(g), R"(OK {"Items":[{"gpk":{"S":"G"},"lsk":{"S":"L"},"pk":{"S":"a"},"sk":{"S":"1"}}],"Count":1,)"
                    R"("ScannedCount":1,"LastEvaluatedKey":{"gpk":{"S":"G"},"pk":{"S":"a"},"sk":{"S":"1"}},)"
                    R"("ConsumedCapacity":{"TableName":"T","CapacityUnits":0.5,"Table":{"CapacityUnits":0.0},)"
                    R"("GlobalSecondaryIndexes":{"g":{"CapacityUnits":0.5}}}})");
  ScanRequest l = scan("l");
  l.limit = 1;
  // Allowed on a local index. The consistent read costs 1.0 where the eventual one above costs
  // 0.5, and it is charged to the table.
  l.consistent_read = true;
  l.select = "COUNT";
  l.return_consumed_capacity = "TOTAL";
  EXPECT_EQ(run(l), R"(OK {"Count":1,"ScannedCount":1,"LastEvaluatedKey":{"lsk":{"S":"L"},"pk":{"S":"a"},"sk":{"S":"1"}},)"
                    R"("ConsumedCapacity":{"TableName":"T","CapacityUnits":1.0}})");
  EXPECT_EQ(all_pages(scan("l"), true).size(), 2u);
}

TEST_F(ScanTest, LegacyScanFilterWithOr) {
  for (int i = 0; i < 5; ++i) put({{"pk", S("p" + std::to_string(i))}, {"sk", S("s")}, {"n", AttributeValue::n(std::to_string(i))}});
  ScanRequest legacy = scan();
  // Row p0 passes through n and row p4 through pk. No row meets both conditions, so joining them
  // with AND would return nothing and the test would show it.
  legacy.scan_filter = Value::parse(R"({"n":{"ComparisonOperator":"LE","AttributeValueList":[{"N":"0"}]},)"
                                    R"("pk":{"ComparisonOperator":"EQ","AttributeValueList":[{"S":"p4"}]}})");
  legacy.conditional_operator = "OR";
  legacy.attributes_to_get = std::vector<std::string>{"pk"};
  ScanRequest expr = scan();
  expr.filter_expression = "n <= :zero OR pk = :four";
  expr.expression_attribute_values = Item{{":zero", AttributeValue::n("0")}, {":four", S("p4")}};
  expr.projection_expression = "pk";
  EXPECT_EQ(run(legacy), R"(OK {"Items":[{"pk":{"S":"p0"}},{"pk":{"S":"p4"}}],"Count":2,"ScannedCount":5})");
  // The legacy and expression forms must agree on the entire response, counts included, and not
  // only on the items.
  EXPECT_EQ(run(legacy), run(expr));
}

}  // namespace
}  // namespace tessaloy::actions::scan
