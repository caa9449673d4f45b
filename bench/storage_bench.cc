// Store throughput: item writes inside one write transaction, point reads, query pages and
// segmented scan pages on an in-memory store.
#include <benchmark/benchmark.h>

#include <string>

#include "engine/storage/hash_prefix.h"
#include "engine/storage/storage.h"

namespace {

using tessaloy::AttributeValue;
using tessaloy::storage::ScanParams;
using tessaloy::storage::Storage;

// Builds a memory store whose rows are spread over 100 partitions by i % 100. With 10,000 rows
// each partition holds 100: p7 has sort keys 7, 107 and so on up to 9907. With 0 rows the table
// exists but is empty.
Storage filled(int rows) {
  Storage s = Storage::memory().value();
  tessaloy::storage::TableMetadata m;
  m.table_name = "T";
  m.key_schema = "[]";
  m.attribute_definitions = "[]";
  (void)s.insert_table_metadata(m);
  (void)s.create_data_table("T");
  (void)s.begin_transaction();
  for (int i = 0; i < rows; ++i) {
    std::string p = "p" + std::to_string(i % 100);
    (void)s.put_item_with_hash("T", "S:" + p, "S:" + std::to_string(i),
                               R"({"p":{"S":"x"},"v":{"N":"1"}})", 20,
                               tessaloy::storage::compute_hash_prefix(AttributeValue::s(p)));
  }
  (void)s.commit_transaction();
  return s;
}

// The counter n runs on across iterations, so every put writes a new key and the table grows
// during the run. Begin and commit are inside the timed loop, so their cost is shared by 100 puts.
void BM_PutItemsInOneTransaction(benchmark::State& state) {
  Storage s = filled(0);
  std::int64_t n = 0;
  for (auto _ : state) {
    (void)s.begin_transaction();
    for (int i = 0; i < 100; ++i, ++n) {
      (void)s.put_item_with_hash("T", "S:k" + std::to_string(n), "", R"({"v":{"N":"1"}})", 10,
                                 "abcdef");
    }
    (void)s.commit_transaction();
  }
  state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_PutItemsInOneTransaction);

void BM_StorageGetItem(benchmark::State& state) {
  Storage s = filled(10000);
  int i = 0;
  for (auto _ : state) {
    // Both key parts come from the same i and always name a stored row, because 100 divides
    // 10,000: i = 10123 asks for p23 and 123, and row 123 was stored under p23.
    benchmark::DoNotOptimize(s.get_item("T", "S:p" + std::to_string(i % 100), "S:" + std::to_string(i % 10000)));
    ++i;
  }
}
BENCHMARK(BM_StorageGetItem);

void BM_QueryPage100(benchmark::State& state) {
  Storage s = filled(10000);
  tessaloy::storage::QueryParams q;
  // Equal to the number of rows in p7, so one page takes the whole partition.
  q.limit = 100;
  for (auto _ : state) benchmark::DoNotOptimize(s.query_items("T", "S:p7", q));
}
BENCHMARK(BM_QueryPage100);

void BM_SegmentedScanPage100(benchmark::State& state) {
  Storage s = filled(10000);
  ScanParams p;
  // The parameters do not change between iterations, so each one reads the same first page of this
  // segment.
  p.segment = 1;
  p.total_segments = 4;
  p.limit = 100;
  for (auto _ : state) benchmark::DoNotOptimize(s.scan_items("T", p));
}
BENCHMARK(BM_SegmentedScanPage100);

}  // namespace
