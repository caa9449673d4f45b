// UpdateTable adding a global secondary index to an in-memory table of N items: the backfill
// reads the table in pages of 1000 rows and writes each page's index rows in one insert.
// Each iteration creates the index and deletes it again (two UpdateTable calls).
#include <benchmark/benchmark.h>

#include <string>

#include "engine/actions/put_item/records.h"
#include "engine/actions/update_table/records.h"
#include "engine/database.h"
#include "engine/database_testing.h"

namespace {

using tessaloy::AttributeValue;
using tessaloy::Database;
using tessaloy::Item;

constexpr const char* kTable = "Things";

// Storage is set up directly, without an UpdateTable or CreateTable call, while the items go in
// through put_item.
Database with_items(int count) {
  Database db = Database::memory().value();
  (void)db.with_storage_for_testing([](tessaloy::storage::Storage& s) -> tessaloy::errors::Status {
    tessaloy::storage::TableMetadata m;
    m.table_name = kTable;
    m.key_schema = R"([{"AttributeName":"pk","KeyType":"HASH"}])";
    m.attribute_definitions = R"([{"AttributeName":"pk","AttributeType":"S"}])";
    QV_TRY(s.insert_table_metadata(m));
    QV_TRY(s.create_data_table(kTable));
    return {};
  });
  for (int i = 0; i < count; ++i) {
    tessaloy::PutItemRequest r;
    r.table_name = kTable;
    // Keys k0, k1 and so on are distinct, so each put adds a row. The index key g repeats every 97
    // items: 2500 items give 75 values with 26 rows and 22 values with 25.
    r.item = Item{{"pk", AttributeValue::s("k" + std::to_string(i))},
                  {"g", AttributeValue::s("g" + std::to_string(i % 97))},
                  {"s", AttributeValue::s(std::string(100, 'x'))}};
    (void)db.put_item(std::move(r));
  }
  return db;
}

// Runs inside the timed loop, so parsing the JSON body counts towards the measured time.
tessaloy::UpdateTableRequest request(const std::string& body) {
  return tessaloy::UpdateTableRequest::deserialize(body).value();
}

// The table is filled once, before timing starts. Deleting ByG at the end of an iteration lets the
// next one create an index of the same name.
void BM_UpdateTableCreateIndex(benchmark::State& state) {
  Database db = with_items(static_cast<int>(state.range(0)));
  const std::string create =
      R"({"TableName":"Things","AttributeDefinitions":[{"AttributeName":"g","AttributeType":"S"}],)"
      R"("GlobalSecondaryIndexUpdates":[{"Create":{"IndexName":"ByG","KeySchema":[{"AttributeName":"g",)"
      R"("KeyType":"HASH"}],"Projection":{"ProjectionType":"ALL"}}}]})";
  const std::string drop = R"({"TableName":"Things","GlobalSecondaryIndexUpdates":[{"Delete":{"IndexName":"ByG"}}]})";
  for (auto _ : state) {
    auto made = db.update_table(request(create));
    if (!made) state.SkipWithError(made.error().fmt().c_str());
    auto gone = db.update_table(request(drop));
    if (!gone) state.SkipWithError(gone.error().fmt().c_str());
  }
  // Counts the table's rows once per iteration, so 3 iterations over 2500 rows report 7500 items,
  // although the time also covers the delete.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_UpdateTableCreateIndex)->Arg(2500)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace
