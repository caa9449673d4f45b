// Bulk import throughput: an export of 1,000,000 items (gzip, two files) into a table with
// two global secondary indexes, through import::run_into into a database file; once with
// distinct keys and once with 1% of the lines repeating an earlier key (the replace path).
// Reports items/s and the process's peak resident set size. IMPORT_BENCH_ITEMS changes the
// item count.
#include <sys/resource.h>
#include <zlib.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/database.h"
#include "engine/import/import.h"

namespace {

namespace fs = std::filesystem;

std::uint64_t item_count() {
  const char* v = std::getenv("IMPORT_BENCH_ITEMS");
  return v ? std::strtoull(v, nullptr, 10) : 1000000;
}

constexpr const char* kSchema = R"({"Table":{"TableName":"Bench",
  "KeySchema":[{"AttributeName":"pk","KeyType":"HASH"},{"AttributeName":"sk","KeyType":"RANGE"}],
  "AttributeDefinitions":[{"AttributeName":"pk","AttributeType":"S"},{"AttributeName":"sk","AttributeType":"N"},
    {"AttributeName":"email","AttributeType":"S"},{"AttributeName":"city","AttributeType":"S"}],
  "GlobalSecondaryIndexes":[
    {"IndexName":"byEmail","KeySchema":[{"AttributeName":"email","KeyType":"HASH"}],"Projection":{"ProjectionType":"ALL"}},
    {"IndexName":"byCity","KeySchema":[{"AttributeName":"city","KeyType":"HASH"},{"AttributeName":"sk","KeyType":"RANGE"}],
     "Projection":{"ProjectionType":"KEYS_ONLY"}}],
  "BillingModeSummary":{"BillingMode":"PAY_PER_REQUEST"}}})";

// Writes the export (two gzip files) under dir/Bench/data; every 100th line repeats the key
// of the line 50 before it when `duplicates` is set.
void write_export(const fs::path& dir, std::uint64_t items, bool duplicates) {
  fs::create_directories(dir / "Bench" / "data");
  std::ofstream(dir / "schema.json") << kSchema;
  for (int part = 0; part < 2; ++part) {
    gzFile f = gzopen((dir / "Bench" / "data" / ("part-" + std::to_string(part) + ".json.gz")).c_str(), "wb1");
    std::string line;
    for (std::uint64_t i = part * items / 2; i < (part + 1) * items / 2; ++i) {
      std::uint64_t key = duplicates && i % 100 == 99 ? i - 50 : i;
      line = R"({"Item":{"pk":{"S":"user#)" + std::to_string(key) + R"("},"sk":{"N":")" + std::to_string(key % 7) +
             R"("},"email":{"S":"u)" + std::to_string(i) + R"(@example.com"},"city":{"S":"city)" +
             std::to_string(i % 500) + R"("},"score":{"N":")" + std::to_string(i * 13 % 1000) +
             R"("},"tags":{"SS":["a","b"]},"profile":{"M":{"age":{"N":"42"},"bio":{"S":"lorem ipsum dolor sit amet"}}}}})"
             "\n";
      gzwrite(f, line.data(), static_cast<unsigned>(line.size()));
    }
    gzclose(f);
  }
}

void BM_Import(benchmark::State& state) {
  const bool duplicates = state.range(0) != 0;
  const std::uint64_t items = item_count();
  fs::path dir = fs::temp_directory_path() / ("import-bench-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  write_export(dir, items, duplicates);
  std::uint64_t imported = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(dir / "db.sqlite");
    auto db = tessaloy::Database::open((dir / "db.sqlite").string()).value();
    tessaloy::import::ImportCommand command;
    command.source_dir = dir;
    command.schema_path = dir / "schema.json";
    state.ResumeTiming();
    auto summary = tessaloy::import::run_into(std::move(command), db);
    if (!summary) {
      state.SkipWithError(summary.error().message.c_str());
      break;
    }
    imported += items;
    benchmark::DoNotOptimize(summary->total_items);
  }
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  state.SetItemsProcessed(static_cast<std::int64_t>(imported));
  state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
  fs::remove_all(dir);
}
BENCHMARK(BM_Import)->Arg(0)->Arg(1)->ArgName("duplicates")->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
