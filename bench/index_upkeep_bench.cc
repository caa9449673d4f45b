// Secondary-index upkeep per item write and delete on an in-memory store: a table with two
// global indexes (ALL and KEYS_ONLY) and one local index, all inside one write transaction
// per batch of 100 items, as the item operations run it.
#include <benchmark/benchmark.h>

#include <string>

#include "engine/actions/gsi.h"
#include "engine/actions/lsi.h"
#include "engine/storage/storage.h"

namespace {

using tessaloy::types::AttributeValue;
using tessaloy::types::Item;
namespace storage = tessaloy::storage;
namespace actions = tessaloy::actions;

// A store with the metadata and the three index tables that the upkeep calls work on. The index
// names appear twice, in the JSON definitions and in the create calls, and the two must agree. The
// benchmarks call the index upkeep directly and put no items into the base table themselves, so
// that cost stays out of the figures.
struct Fixture {
  storage::Storage s = storage::Storage::memory().value();
  storage::TableMetadata meta;

  Fixture() {
    meta.table_name = "T";
    meta.key_schema = R"([{"AttributeName":"A","KeyType":"HASH"},{"AttributeName":"B","KeyType":"RANGE"}])";
    meta.attribute_definitions = "[]";
    // Both global indexes hash on C, and G1 adds D as its range key. item_of sets C and D on every
    // item, so each write has work to do in both.
    meta.gsi_definitions =
        R"([{"IndexName":"G1","KeySchema":[{"AttributeName":"C","KeyType":"HASH"},{"AttributeName":"D","KeyType":"RANGE"}],"Projection":{"ProjectionType":"ALL"}},)"
        R"({"IndexName":"G2","KeySchema":[{"AttributeName":"C","KeyType":"HASH"}],"Projection":{"ProjectionType":"KEYS_ONLY"}}])";
    // A local index shares the table's hash key, here A, and differs in the range key, here D.
    meta.lsi_definitions =
        R"([{"IndexName":"L1","KeySchema":[{"AttributeName":"A","KeyType":"HASH"},{"AttributeName":"D","KeyType":"RANGE"}],"Projection":{"ProjectionType":"ALL"}}])";
    (void)s.insert_table_metadata(meta);
    (void)s.create_index_table("T", storage::IndexKind::Gsi, "G1");
    (void)s.create_index_table("T", storage::IndexKind::Gsi, "G2");
    (void)s.create_index_table("T", storage::IndexKind::Lsi, "L1");
  }
};

// Everything follows from i: 1234 gives A "p34", B "1234", C "c4" and D 1234. Over 10,000 items
// that makes 100 table partitions of 100 items, but ten values of C with 1,000 items apiece. E is
// a 200-byte filler, which the ALL indexes copy and KEYS_ONLY leaves out.
Item item_of(std::int64_t i) {
  return Item{{"A", AttributeValue::s("p" + std::to_string(i % 100))},
              {"B", AttributeValue::s(std::to_string(i))},
              {"C", AttributeValue::s("c" + std::to_string(i % 10))},
              {"D", AttributeValue::n(std::to_string(i))},
              {"E", AttributeValue::s(std::string(200, 'e'))}};
}

void BM_UpkeepAfterWrite(benchmark::State& state) {
  Fixture f;
  tessaloy::storage::Storage& sb = f.s;
  std::int64_t n = 0;
  for (auto _ : state) {
    (void)f.s.begin_transaction();
    // i counts the batch while n runs on across batches. Item numbers wrap at 10,000, so from the
    // 101st batch on the upkeep meets items it has already indexed and has to replace their rows.
    for (int i = 0; i < 100; ++i, ++n) {
      Item it = item_of(n % 10000);
      // The result is dereferenced unchecked, which holds because item_of gives A and B as
      // strings. A type that cannot be a key would break this.
      std::string pk = *it.at("A").to_key_string();
      std::string sk = *it.at("B").to_key_string();
      auto units = actions::gsi::maintain_gsis_after_write(sb, "T", f.meta, pk, sk, it, "A", std::string("B"));
      auto done = actions::lsi::maintain_lsis_after_write(sb, "T", f.meta, pk, sk, it, "A", std::string("B"));
      benchmark::DoNotOptimize(units);
      benchmark::DoNotOptimize(done);
    }
    (void)f.s.commit_transaction();
  }
  // n already counts the items of all batches, so it is not multiplied by the iterations.
  state.SetItemsProcessed(n);
}
BENCHMARK(BM_UpkeepAfterWrite);

void BM_UpkeepAfterDelete(benchmark::State& state) {
  Fixture f;
  tessaloy::storage::Storage& sb = f.s;
  std::int64_t n = 0;
  for (auto _ : state) {
    (void)f.s.begin_transaction();
    for (int i = 0; i < 100; ++i, ++n) {
      // The key texts are put together directly, with no Item built, so item building is not in
      // this figure as it is in the write benchmark. The numbers pair up as in item_of: n = 12345
      // gives p45 with 2345, which works because 100 divides 10,000.
      std::string pk = "S:p" + std::to_string(n % 100);
      std::string sk = "S:" + std::to_string(n % 10000);
      auto units = actions::gsi::maintain_gsis_after_delete(sb, "T", f.meta, pk, sk);
      auto done = actions::lsi::maintain_lsis_after_delete(sb, "T", f.meta, pk, sk);
      benchmark::DoNotOptimize(units);
      benchmark::DoNotOptimize(done);
    }
    (void)f.s.commit_transaction();
  }
  state.SetItemsProcessed(n);
}
BENCHMARK(BM_UpkeepAfterDelete);

}  // namespace
