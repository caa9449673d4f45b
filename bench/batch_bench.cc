// The batch operations through the database facade on an in-memory database: a
// BatchWriteItem of 25 small puts (one write transaction for the whole batch) and a
// BatchGetItem of 100 keys.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/memory_table.h"
#include "engine/actions/batch_get_item/records.h"
#include "engine/actions/batch_write_item/records.h"
#include "engine/database.h"

namespace {

using tessaloy::AttributeValue;
using tessaloy::Database;
using tessaloy::Item;
namespace bwi = tessaloy::actions::batch_write_item;
namespace bgi = tessaloy::actions::batch_get_item;

// The key depends on i alone, so the same i names the same item again. That lets the read
// benchmark work out which keys exist. The 100-character text makes up most of the item.
Item item(int i) {
  return Item{{"pk", AttributeValue::s("k" + std::to_string(i))},
              {"n", AttributeValue::n(std::to_string(i))},
              {"s", AttributeValue::s(std::string(100, 'x'))}};
}

tessaloy::BatchWriteItemRequest puts(int first, int count) {
  tessaloy::BatchWriteItemRequest r;
  auto& list = r.request_items["T"];
  // Covers first up to but not including first + count, so calls whose starts are count apart
  // neither overlap nor leave gaps.
  for (int i = first; i < first + count; ++i) list.push_back(bwi::WriteRequest{bwi::PutRequest{item(i)}, std::nullopt});
  return r;
}

void BM_BatchWriteItem25(benchmark::State& state) {
  Database db = tessaloy::bench::memory_table();
  int batch = 0;
  // The start wraps after 400 batches: batch 0 writes k0 to k24, batch 399 writes k9975 to k9999,
  // and batch 400 begins at k0 again. The table therefore stops growing at 10,000 items and later
  // passes replace existing ones. Building the request is timed too.
  for (auto _ : state) benchmark::DoNotOptimize(db.batch_write_item(puts((batch++ % 400) * 25, 25)));
  state.SetItemsProcessed(state.iterations() * 25);
}
BENCHMARK(BM_BatchWriteItem25);

void BM_BatchGetItem100(benchmark::State& state) {
  Database db = tessaloy::bench::memory_table();
  // Fills k0 to k999 before timing starts.
  for (int b = 0; b < 40; ++b) (void)db.batch_write_item(puts(b * 25, 25));
  tessaloy::BatchGetItemRequest r;
  auto& keys = r.request_items["T"].keys;
  // Takes every seventh key, k0 to k693. They are distinct and lie inside the range filled above;
  // a larger step could ask for keys that were not written.
  for (int i = 0; i < 100; ++i) keys.push_back(Item{{"pk", AttributeValue::s("k" + std::to_string(i * 7))}});
  for (auto _ : state) benchmark::DoNotOptimize(db.batch_get_item(r));
  state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_BatchGetItem100);

}  // namespace
