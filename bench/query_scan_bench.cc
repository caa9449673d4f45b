// Query and Scan on a file database: a Query page of 100 items out of one partition, and a
// full Scan paged through with LastEvaluatedKey, at 100,000 and 1,000,000 items. Both read
// rows one at a time, so the peak resident size (reported as peak_rss_mb) stays flat as the
// table grows; run one size per process to compare it:
//   query_scan_bench --benchmark_filter='/100000(/iterations:1)?$'
//   query_scan_bench --benchmark_filter='/1000000(/iterations:1)?$'
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "engine/actions/query/records.h"
#include "engine/actions/scan/records.h"
#include "engine/database.h"
#include "engine/database_testing.h"
#include "engine/storage/hash_prefix.h"

namespace {

using tessaloy::AttributeValue;
using tessaloy::Database;
using tessaloy::Item;

// Used both to load and to check: the loader puts this many rows in a partition, and the query
// benchmark expects exactly this many back. Row counts should be multiples of it, or the last
// partition is short.
constexpr int kPartitionSize = 100;

// The peak covers the whole life of the process and never falls, so it includes loading and any
// benchmark that ran earlier.
double peak_rss_mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

// Zero padding makes text order agree with number order: 99 becomes 0000099 and sorts before
// 0000100, while a bare "99" would sort after "100". Seven digits cover row numbers up to
// 9,999,999.
std::string sort_text(int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%07d", i);
  return buf;
}

// A file database in a temp directory holding `rows` items of about 150 bytes, 100 per
// partition, loaded through the store inside one transaction.
struct Loaded {
  std::filesystem::path dir;
  std::unique_ptr<Database> db;
  // The database is closed before its directory is removed; left to the member's own destruction,
  // it would close only after the removal. The error_code overload reports a failed removal
  // without throwing from the destructor.
  ~Loaded() {
    db.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

// Returns the database for this row count, loading it on first use. The library may call a
// benchmark function several times while it settles the iteration count, and both benchmarks ask
// for the same sizes, so the cache avoids repeated loads. Entries live until the program exits,
// when their destructors delete the files.
Loaded& loaded(int rows) {
  static std::map<int, std::unique_ptr<Loaded>> cache;
  auto& slot = cache[rows];
  if (slot) return *slot;
  slot = std::make_unique<Loaded>();
  // The process id and row count keep runs in parallel, and the two sizes within one run, in
  // separate directories.
  slot->dir = std::filesystem::temp_directory_path() /
              ("query_scan_bench_" + std::to_string(getpid()) + "_" + std::to_string(rows));
  std::filesystem::create_directories(slot->dir);
  slot->db = std::make_unique<Database>(Database::open((slot->dir / "bench.db").string()).value());
  const std::string payload(100, 'v');
  auto st = slot->db->with_storage_for_testing([&](tessaloy::storage::Storage& s) -> tessaloy::errors::Status {
    tessaloy::storage::TableMetadata m;
    m.table_name = "T";
    m.key_schema = R"([{"AttributeName":"pk","KeyType":"HASH"},{"AttributeName":"sk","KeyType":"RANGE"}])";
    m.attribute_definitions =
        R"([{"AttributeName":"pk","AttributeType":"S"},{"AttributeName":"sk","AttributeType":"S"}])";
    QV_TRY(s.insert_table_metadata(m));
    QV_TRY(s.create_data_table("T"));
    QV_TRY(s.begin_transaction());
    std::vector<tessaloy::storage::BaseItemRow> batch;
    for (int i = 0; i < rows; ++i) {
      // Integer division groups neighbours: rows 0 to 99 go to p0 and row 250 goes to p2.
      const std::string pk = "p" + std::to_string(i / kPartitionSize);
      const std::string sk = sort_text(i);
      Item item{{"pk", AttributeValue::s(pk)}, {"sk", AttributeValue::s(sk)}, {"v", AttributeValue::s(payload)}};
      tessaloy::storage::BaseItemRow row;
      // The stored key columns carry the type prefix "S:", while the item JSON and the hash prefix
      // are made from the plain attribute value. All of them must come from the same pk and sk, or
      // a lookup by key would not match the row.
      row.pk = "S:" + pk;
      row.sk = "S:" + sk;
      row.item_json = tessaloy::types::item_to_json(item);
      row.item_size = static_cast<std::int64_t>(tessaloy::types::item_size(item));
      row.hash_prefix = tessaloy::storage::compute_hash_prefix(AttributeValue::s(pk));
      batch.push_back(std::move(row));
      // Writing in batches limits how many rows are held in memory at once; they still share the
      // one transaction.
      if (batch.size() == 10000) {
        QV_TRY(s.put_base_items("T", batch));
        batch.clear();
      }
    }
    // Writes what is left after the last full batch. For 100,000 and 1,000,000 rows that is
    // nothing, as both divide evenly by 10,000.
    QV_TRY(s.put_base_items("T", batch));
    return s.commit_transaction();
  });
  if (!st) std::fprintf(stderr, "loading failed: %s\n", st.error().fmt().c_str());
  return *slot;
}

void BM_Query100Items(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  Database& db = *loaded(rows).db;
  int partition = 0;
  for (auto _ : state) {
    tessaloy::QueryRequest q;
    q.table_name = "T";
    q.key_condition_expression = "pk = :p";
    // Walks through the partitions in turn and wraps round: 100,000 rows give p0 to p999, then p0
    // again.
    q.expression_attribute_values =
        Item{{":p", AttributeValue::s("p" + std::to_string(partition++ % (rows / kPartitionSize)))}};
    auto r = db.query(std::move(q));
    // A page must hold the whole partition; a short or failed answer would otherwise pass as a
    // fast one.
    if (!r || r->count != kPartitionSize) state.SkipWithError("query gave the wrong page");
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations() * kPartitionSize);
  state.counters["peak_rss_mb"] = peak_rss_mb();
}
BENCHMARK(BM_Query100Items)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

void BM_FullScanPaged(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  Database& db = *loaded(rows).db;
  std::uint64_t pages = 0;
  for (auto _ : state) {
    std::uint64_t seen = 0;
    std::optional<Item> start;
    // The first request has no start key. Each page's last evaluated key starts the next request,
    // and a page without one ends the scan.
    do {
      tessaloy::ScanRequest r;
      r.table_name = "T";
      r.exclusive_start_key_item = start;
      auto page = db.scan(std::move(r));
      if (!page) {
        state.SkipWithError("scan failed");
        break;
      }
      seen += page->count;
      ++pages;
      start = page->last_evaluated_key;
    } while (start);
    if (seen != static_cast<std::uint64_t>(rows)) state.SkipWithError("scan missed rows");
  }
  state.SetItemsProcessed(state.iterations() * rows);
  // The page count adds up over all iterations, so it is divided to give pages per full scan.
  state.counters["pages"] = static_cast<double>(pages) / static_cast<double>(state.iterations());
  state.counters["peak_rss_mb"] = peak_rss_mb();
}
// Fixing the iteration count adds "/iterations:1" to the benchmark's name, which is why the
// filters at the top allow that ending.
BENCHMARK(BM_FullScanPaged)->Arg(100000)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
