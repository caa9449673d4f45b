// Item operations through the database facade on an in-memory database: PutItem of a
// small item (one write transaction each), conditional PutItem, and GetItem by key.
#include <benchmark/benchmark.h>

#include <string>

#include "engine/database.h"
#include "engine/database_records.h"

namespace {

using tessaloy::AttributeValue;
using tessaloy::Database;
using tessaloy::Item;

Database with_table() {
  Database db = Database::memory().value();
  (void)db.with_storage([](tessaloy::storage::Storage& s) -> tessaloy::errors::Status {
    tessaloy::storage::TableMetadata m;
    m.table_name = "T";
    m.key_schema = R"([{"AttributeName":"pk","KeyType":"HASH"}])";
    m.attribute_definitions = R"([{"AttributeName":"pk","AttributeType":"S"}])";
    QV_TRY(s.insert_table_metadata(m));
    QV_TRY(s.create_data_table("T"));
    return {};
  });
  return db;
}

tessaloy::PutItemRequest put(int i) {
  tessaloy::PutItemRequest r;
  r.table_name = "T";
  r.item = Item{{"pk", AttributeValue::s("k" + std::to_string(i))},
                {"n", AttributeValue::n(std::to_string(i))},
                {"s", AttributeValue::s(std::string(100, 'x'))}};
  return r;
}

void BM_PutItem(benchmark::State& state) {
  Database db = with_table();
  int i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(db.put_item(put(i++ % 10000)));
}
BENCHMARK(BM_PutItem);

void BM_PutItemConditional(benchmark::State& state) {
  Database db = with_table();
  int i = 0;
  for (auto _ : state) {
    auto r = put(i++ % 10000);
    r.condition_expression = "attribute_not_exists(pk) OR n >= :zero";
    r.expression_attribute_values = Item{{":zero", AttributeValue::n("0")}};
    benchmark::DoNotOptimize(db.put_item(std::move(r)));
  }
}
BENCHMARK(BM_PutItemConditional);

void BM_GetItem(benchmark::State& state) {
  Database db = with_table();
  for (int i = 0; i < 10000; ++i) (void)db.put_item(put(i));
  int i = 0;
  for (auto _ : state) {
    tessaloy::GetItemRequest g;
    g.table_name = "T";
    g.key = Item{{"pk", AttributeValue::s("k" + std::to_string(i++ % 10000))}};
    benchmark::DoNotOptimize(db.get_item(std::move(g)));
  }
}
BENCHMARK(BM_GetItem);

}  // namespace
