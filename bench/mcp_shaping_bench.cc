// Shaping one item-list result of the assistant tools: capping a page of plain JSON items
// by count and compact size, writing the result record as a JSON value and as the compact
// text the tool result also carries. A page of the default byte cap (256 KiB) of items.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "common/json/writer.h"
#include "src/mcp/data.h"

namespace {

using common::json::Value;
using namespace quorvane::mcp;

// `count` items of about `bytes` bytes each, shaped like user records.
std::vector<Value> items_of(size_t count, size_t bytes) {
  std::vector<Value> items;
  for (size_t i = 0; i < count; ++i) {
    Value item = {{"pk", "user#" + std::to_string(i)}, {"sk", "profile"}, {"n", i * 1.5},
                  {"tags", Value::array({"a", "b", "c"})}, {"nested", {{"ok", true}, {"none", nullptr}}}};
    item["text"] = std::string(bytes > 120 ? bytes - 120 : 1, 'x');
    items.push_back(std::move(item));
  }
  return items;
}

void BM_CapItemsSized(benchmark::State& state) {
  const auto items = items_of(static_cast<size_t>(state.range(0)), 256);
  for (auto _ : state) {
    auto copy = items;
    auto capped = data::cap_items_sized(std::move(copy), 100000, 262144);
    benchmark::DoNotOptimize(capped);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CapItemsSized)->Arg(100)->Arg(1000);

// The whole shaping of one page: cap, record, JSON value, compact text.
void BM_ItemsPageToText(benchmark::State& state) {
  const auto items = items_of(static_cast<size_t>(state.range(0)), 256);
  const sources::SourceTag tag{"localdb:bench", "local", "readOnly", "Users"};
  for (auto _ : state) {
    auto copy = items;
    auto out = data::items_page(tag, std::move(copy), Value({{"pk", "user#999"}}), data::Caps{100000, 262144});
    std::string text = common::json::to_string(data::to_json(std::move(out)));
    benchmark::DoNotOptimize(text);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ItemsPageToText)->Arg(100)->Arg(1000);

}  // namespace
