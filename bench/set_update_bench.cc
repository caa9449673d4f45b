// UpdateItem ADD and DELETE of string sets through the database facade on an in-memory
// database: a stored set of n short strings and an operand of m strings, some of them
// already members. The time per call must grow in proportion to n + m, not to n x m. The
// largest merges pass the item size limit and are refused after the merge, as a client's
// would be: the time is that of the whole request either way ("refused" counts them).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench/memory_table.h"
#include "engine/actions/put_item/records.h"
#include "engine/actions/update_item/records.h"
#include "engine/database.h"

namespace {

using tessaloy::AttributeValue;
using tessaloy::Database;
using tessaloy::Item;

// Distinct short strings: i written in base 36.
std::vector<std::string> strings(std::int64_t from, std::int64_t count) {
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(count));
  for (std::int64_t i = from; i < from + count; ++i) {
    std::string s;
    for (std::int64_t v = i; s.empty() || v > 0; v /= 36) s.push_back("0123456789abcdefghijklmnopqrstuvwxyz"[v % 36]);
    out.push_back(std::move(s));
  }
  return out;
}

// Stores the item {pk: "set", s: n strings} afresh, outside the timing.
void store_set(Database& db, std::int64_t n) {
  tessaloy::PutItemRequest put;
  put.table_name = "T";
  put.item = Item{{"pk", AttributeValue::s("set")}, {"s", AttributeValue::ss(strings(0, n))}};
  (void)db.put_item(std::move(put));
}

void run(benchmark::State& state, const char* action) {
  const std::int64_t n = state.range(0), m = state.range(1);
  Database db = tessaloy::bench::memory_table();
  // The operand's first half (at most n) is already in the set; the rest is new.
  std::vector<std::string> operand = strings(n - std::min(n, m / 2), m);
  double refused = 0;
  for (auto _ : state) {
    state.PauseTiming();
    store_set(db, n);
    tessaloy::UpdateItemRequest update;
    update.table_name = "T";
    update.key = Item{{"pk", AttributeValue::s("set")}};
    update.update_expression = std::string(action) + " s :v";
    update.expression_attribute_values = Item{{":v", AttributeValue::ss(operand)}};
    state.ResumeTiming();
    auto r = db.update_item(std::move(update));
    if (!r) refused += 1;
  }
  state.counters["refused"] = refused;
  state.SetComplexityN(n + m);
}

void BM_UpdateAddStringSet(benchmark::State& state) { run(state, "ADD"); }
void BM_UpdateDeleteStringSet(benchmark::State& state) { run(state, "DELETE"); }

// 40,000 onto 40,000 and 40,000 + 160,000, with smaller steps to show the growth.
void sizes(benchmark::internal::Benchmark* b) {
  b->Args({10000, 10000})->Args({20000, 20000})->Args({40000, 40000})->Args({40000, 160000});
  b->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN)->Iterations(3);
}
BENCHMARK(BM_UpdateAddStringSet)->Apply(sizes);
BENCHMARK(BM_UpdateDeleteStringSet)->Apply(sizes);

}  // namespace
