// The batch operations through the database facade on an in-memory database: a
// BatchWriteItem of 25 small puts (one write transaction for the whole batch) and a
// BatchGetItem of 100 keys.
#include <benchmark/benchmark.h>

#include <string>

#include "engine/actions/batch_get_item/records.h"
#include "engine/actions/batch_write_item/records.h"
#include "engine/database.h"

namespace {

using tessaloy::AttributeValue;
using tessaloy::Database;
using tessaloy::Item;
namespace bwi = tessaloy::actions::batch_write_item;
namespace bgi = tessaloy::actions::batch_get_item;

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

Item item(int i) {
  return Item{{"pk", AttributeValue::s("k" + std::to_string(i))},
              {"n", AttributeValue::n(std::to_string(i))},
              {"s", AttributeValue::s(std::string(100, 'x'))}};
}

tessaloy::BatchWriteItemRequest puts(int first, int count) {
  tessaloy::BatchWriteItemRequest r;
  auto& list = r.request_items["T"];
  for (int i = first; i < first + count; ++i) list.push_back(bwi::WriteRequest{bwi::PutRequest{item(i)}, std::nullopt});
  return r;
}

void BM_BatchWriteItem25(benchmark::State& state) {
  Database db = with_table();
  int batch = 0;
  for (auto _ : state) benchmark::DoNotOptimize(db.batch_write_item(puts((batch++ % 400) * 25, 25)));
  state.SetItemsProcessed(state.iterations() * 25);
}
BENCHMARK(BM_BatchWriteItem25);

void BM_BatchGetItem100(benchmark::State& state) {
  Database db = with_table();
  for (int b = 0; b < 40; ++b) (void)db.batch_write_item(puts(b * 25, 25));
  tessaloy::BatchGetItemRequest r;
  auto& keys = r.request_items["T"].keys;
  for (int i = 0; i < 100; ++i) keys.push_back(Item{{"pk", AttributeValue::s("k" + std::to_string(i * 7))}});
  for (auto _ : state) benchmark::DoNotOptimize(db.batch_get_item(r));
  state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_BatchGetItem100);

}  // namespace
