// Cost of one mapping call: a fresh sandbox child per call (spawn, engine start, context),
// and 10,000 rows through a one-line MapRows.
#include <benchmark/benchmark.h>

#include <vector>

#include "common/json/value.h"
#include "src/commands/mapping/mapping.h"

namespace {

using quorvane::commands::mapping::run_mapping;
using common::json::Value;

// Returns two of the three fields of a row and changes one: the row with id 3 comes back with the
// name "row 3!", and its score is dropped.
constexpr const char* kOneLine = "function MapRows(row) { return { id: row.id, name: row.name + '!' }; }";

std::vector<Value> make_rows(int n) {
  std::vector<Value> rows;
  for (int i = 0; i < n; ++i) {
    // For i = 3 this is id 3, name "row 3" and score 4.5. The score is still passed in with the
    // row, although kOneLine does not read it.
    rows.push_back(Value{{"id", i}, {"name", "row " + std::to_string(i)}, {"score", i * 1.5}});
  }
  return rows;
}

// With no rows to map, what remains is the fixed cost of a call. Taking it from the time of
// BM_TenThousandRows leaves the cost of the rows.
void BM_CallWithoutRows(benchmark::State& state) {
  std::vector<Value> none;
  for (auto _ : state) {
    auto r = run_mapping(kOneLine, none);
    if (!r) state.SkipWithError(r.error().c_str());
  }
}
BENCHMARK(BM_CallWithoutRows)->Unit(benchmark::kMillisecond);

void BM_TenThousandRows(benchmark::State& state) {
  // Built once outside the loop, so making the rows is not timed.
  auto rows = make_rows(10000);
  for (auto _ : state) {
    auto r = run_mapping(kOneLine, rows);
    if (!r) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_TenThousandRows)->Unit(benchmark::kMillisecond);

}  // namespace
