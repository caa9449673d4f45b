// Reading request records from text: our record reader against nlohmann::json's parse of
// the same text into a tree (which a caller would then still have to walk).
#include <benchmark/benchmark.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/json/record.h"

namespace {

using common::json::Value;
using common::json::field;

// The request shape that the record reader fills. Every field is optional, so a body may leave
// some out: make_body sends no ExpressionAttributeValues. item and values are kept as JSON trees,
// so the reader still builds a tree for the largest part of the body.
struct PutRequest {
  std::optional<std::string> table_name;
  std::optional<Value> item;
  std::optional<std::string> condition_expression;
  std::optional<std::map<std::string, std::string>> names;
  std::optional<Value> values;
  std::optional<std::string> return_values;

  static constexpr std::string_view json_name = "PutRequest";
  // Ties each JSON name to a member at compile time. A new member is not read until it is listed
  // here.
  static constexpr auto json_fields() {
    return common::json::fields(field("TableName", &PutRequest::table_name), field("Item", &PutRequest::item),
                           field("ConditionExpression", &PutRequest::condition_expression),
                           field("ExpressionAttributeNames", &PutRequest::names),
                           field("ExpressionAttributeValues", &PutRequest::values),
                           field("ReturnValues", &PutRequest::return_values));
  }
};

// Builds a request of roughly the wanted size by adding attributes to its item; the result is near
// the target, not equal to it.
std::string make_body(size_t target_bytes) {
  std::string item = R"({"pk":{"S":"user#1"},"sk":{"S":"profile"})";
  int i = 0;
  // The 200 leaves room for one more attribute and the closing text: for a target of 1024 the loop
  // ends once the item has 824 bytes. The sum stands on the left because target_bytes - 200 would
  // wrap round for a small unsigned target; a target of 100 simply adds no attributes.
  while (item.size() + 200 < target_bytes) {
    item += ",\"attr" + std::to_string(i) + "\":{\"M\":{\"n\":{\"N\":\"" + std::to_string(i * 31) +
            ".5\"},\"s\":{\"S\":\"some text value " + std::to_string(i) + "\"},\"l\":{\"L\":[{\"BOOL\":true},{\"NULL\":true}]}}}";
    ++i;
  }
  item += "}";
  // The second literal needs the delimiter J because its text has a bracket followed by a quote
  // after #p, which would end a plain raw string early.
  return R"({"TableName":"orders","Item":)" + item +
         R"J(,"ConditionExpression":"attribute_not_exists(#p)","ExpressionAttributeNames":{"#p":"pk"},"ReturnValues":"NONE"})J";
}

void BM_RecordFromText(benchmark::State& state) {
  std::string body = make_body(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    auto r = common::json::from_str<PutRequest>(body);
    // A body that the reader rejects ends the run, so the time of a failed read is not reported as
    // a result.
    if (!r) {
      state.SkipWithError(r.error().to_string().c_str());
      break;
    }
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

void BM_NlohmannParse(benchmark::State& state) {
  std::string body = make_body(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    // Called with the text alone, parse throws on bad input, so there is no result to check here.
    auto v = Value::parse(body);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

void BM_CompactWrite(benchmark::State& state) {
  // Parsed once before the loop, so the figure covers writing alone.
  Value v = Value::parse(make_body(static_cast<size_t>(state.range(0))));
  for (auto _ : state) {
    auto s = common::json::to_string(v);
    benchmark::DoNotOptimize(s);
  }
}

}  // namespace

// The argument reaches make_body through state.range(0): 1,024 and 409,600 bytes. The three
// benchmarks share both sizes so that their figures can be compared.
BENCHMARK(BM_RecordFromText)->Arg(1024)->Arg(400 * 1024);
BENCHMARK(BM_NlohmannParse)->Arg(1024)->Arg(400 * 1024);
BENCHMARK(BM_CompactWrite)->Arg(1024)->Arg(400 * 1024);
