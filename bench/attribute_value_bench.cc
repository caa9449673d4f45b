// The per-row work of the engine's value layer: writing and reading the stored item JSON,
// key texts of numbers, and the validate-then-normalise pass before a write.
#include <benchmark/benchmark.h>

#include <string>

#include "engine/types/attribute_value.h"
#include "engine/types/number.h"
#include "engine/validation/validation.h"

namespace {

using tessaloy::types::AttributeValue;
using tessaloy::types::Item;

// About 1 KB of item JSON with strings, numbers, a set, a list and a nested map.
Item make_item() {
  // Both benchmarks that need stored text and the validation one start from this item, so a change
  // here shifts all three figures together.
  Item item;
  item["pk"] = AttributeValue::s("user#000123");
  item["sk"] = AttributeValue::s("profile#2026-12-15");
  // Adds attr0 to attr7, each a map holding a number, a text and a mixed list. For i = 2 the
  // number is "62.25" and the text ends in 2.
  for (int i = 0; i < 8; ++i) {
    AttributeValue::Map m;
    m["n"] = AttributeValue::n(std::to_string(i * 31) + ".25");
    m["s"] = AttributeValue::s("some text value " + std::to_string(i));
    m["l"] = AttributeValue::l({AttributeValue::boolean(true), AttributeValue::null(), AttributeValue::n("1e3")});
    item["attr" + std::to_string(i)] = AttributeValue::m(std::move(m));
  }
  item["tags"] = AttributeValue::ss({"a", "b", "c", "d"});
  item["scores"] = AttributeValue::ns({"1", "2.5", "-3", "400"});
  return item;
}

void BM_WriteItemJson(benchmark::State& state) {
  Item item = make_item();
  std::string out;
  for (auto _ : state) {
    // Emptied on each pass, so that when the loop ends out holds the text of a single item and its
    // size can stand for the bytes of one pass.
    out.clear();
    tessaloy::types::write_item_json(out, item);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.size()));
}
BENCHMARK(BM_WriteItemJson);

void BM_ReadItemJson(benchmark::State& state) {
  std::string text = tessaloy::types::item_to_json(make_item());
  for (auto _ : state) {
    auto r = tessaloy::types::item_from_json_text(text);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadItemJson);

void BM_NumberKeyText(benchmark::State& state) {
  const std::string texts[] = {"0", "1.5", "-1234567.890123", "9.9999999999999999999999999999999999999E+125"};
  size_t i = 0;
  for (auto _ : state) {
    // The mask with 3 walks the four texts in turn: i = 5 gives index 1, "1.5". It fits an array
    // of exactly four; a fifth text would not be reached without changing the mask.
    auto s = tessaloy::types::normalize_number_for_sort(texts[i++ & 3]);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_NumberKeyText);

void BM_ValidateAndNormaliseItem(benchmark::State& state) {
  Item base = make_item();
  for (auto _ : state) {
    // normalize_item_sets works on the item it is given, so a new copy lets every pass start from
    // the same unnormalised sets. The copy is made inside the timed loop and is part of the
    // figure.
    Item item = base;
    auto ok = tessaloy::validation::validate_item_attribute_values(item);
    benchmark::DoNotOptimize(ok);
    tessaloy::validation::normalize_item_sets(item);
    benchmark::DoNotOptimize(item);
  }
}
BENCHMARK(BM_ValidateAndNormaliseItem);

}  // namespace

