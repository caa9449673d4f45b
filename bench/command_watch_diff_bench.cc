// What one watch poll costs on the native side besides its query: hashing every returned
// item (canonical text + SHA-256) and comparing the result with the baseline. Both should
// grow linearly with the page.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "src/commands/watch/diff.h"

namespace {

using quorvane::commands::watch::build_hash_map;
using quorvane::commands::watch::diff_hash_maps;
using quorvane::commands::watch::HashMap;
using Value = quorvane::commands::watch::Value;

// Items of about 300 bytes: keys, a few scalars, a nested map and a list.
std::vector<Value> page(int n, int changed_every = 0) {
  std::vector<Value> items;
  items.reserve(n);
  for (int i = 0; i < n; ++i) {
    Value item = {{"pk", "user#42"},
                  {"sk", 1700000000000 + i},
                  {"status", i % 3 == 0 ? "shipped" : "open"},
                  {"total", 19.99 + i},
                  {"note", "a line of free text that the user wrote about order " + std::to_string(i)},
                  {"address", {{"city", "Lisbon"}, {"zip", "1100-001"}, {"lines", {"Rua A", "2 esq"}}}},
                  {"tags", {"a", "b", "c"}}};
    if (changed_every > 0 && i % changed_every == 0) item["status"] = "changed";
    items.push_back(std::move(item));
  }
  return items;
}

void BM_BuildHashMap(benchmark::State& state) {
  const auto items = page(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(build_hash_map(items, "pk", std::string("sk")));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BuildHashMap)->Arg(100)->Arg(1000)->Arg(10000);

// One poll against the baseline, a tenth of the items changed.
void BM_PollCompare(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const HashMap previous = build_hash_map(page(n), "pk", std::string("sk"));
  const auto items = page(n, 10);
  for (auto _ : state) {
    HashMap current = build_hash_map(items, "pk", std::string("sk"));
    benchmark::DoNotOptimize(diff_hash_maps(previous, current, items, "pk", std::string("sk")));
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_PollCompare)->Arg(100)->Arg(1000)->Arg(10000);

}  // namespace
