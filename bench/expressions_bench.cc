// Expression foundations: tokenizing typical expression texts, reserved-word lookups, and
// document-path writes (including an index far past the end of a list, which must cost
// the same as an append).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <limits>
#include <string>

#include "engine/expressions/paths.h"
#include "engine/expressions/reserved.h"
#include "engine/expressions/tokenizer.h"

namespace {

using namespace tessaloy::expressions;
using tessaloy::AttributeValue;
using tessaloy::Item;

void BM_TokenizeCondition(benchmark::State& state) {
  std::string text = "attribute_exists(#pk) AND (price BETWEEN :lo AND :hi OR contains(tags, :t))";
  std::string repeated = text;
  for (int i = 1; i < state.range(0); ++i) repeated += " AND " + text;
  for (auto _ : state) {
    auto r = tokenizer::tokenize(repeated);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * repeated.size()));
}
BENCHMARK(BM_TokenizeCondition)->Arg(1)->Arg(48);  // 48 copies: about 4 KB, the longest expression the service takes

void BM_IsReservedKeyword(benchmark::State& state) {
  const char* words[] = {"status", "price", "Size", "customerIdentifier", "ZONE", "x"};
  for (auto _ : state) {
    for (const char* w : words) benchmark::DoNotOptimize(reserved::is_reserved_keyword(w));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * std::size(words)));
}
BENCHMARK(BM_IsReservedKeyword);

void BM_SetPathListIndex(benchmark::State& state) {
  const std::uint64_t index = state.range(0) == 0 ? 0 : std::numeric_limits<std::uint64_t>::max();
  const Path path{PathElement::attribute("l"), PathElement::index(index)};
  for (auto _ : state) {
    state.PauseTiming();
    Item item{{"l", AttributeValue::l({AttributeValue::n("1")})}};
    state.ResumeTiming();
    auto r = set_path(item, path, AttributeValue::n("2"));
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_SetPathListIndex)->Arg(0)->Arg(1);

}  // namespace
