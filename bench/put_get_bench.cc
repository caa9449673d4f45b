// Item operations through the database facade on an in-memory database: PutItem of a
// small item (one write transaction each), conditional PutItem, and GetItem by key.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/memory_table.h"
#include "engine/actions/create_table/request.h"
#include "engine/actions/get_item/records.h"
#include "engine/actions/put_item/records.h"
#include "engine/actions/query/records.h"
#include "engine/database.h"
#include "engine/server/codec.h"

namespace {

using tessaloy::AttributeValue;
using tessaloy::Database;
using tessaloy::Item;

tessaloy::PutItemRequest put(int i) {
  tessaloy::PutItemRequest r;
  r.table_name = "T";
  r.item = Item{{"pk", AttributeValue::s("k" + std::to_string(i))},
                {"n", AttributeValue::n(std::to_string(i))},
                {"s", AttributeValue::s(std::string(100, 'x'))}};
  return r;
}

void BM_PutItem(benchmark::State& state) {
  Database db = tessaloy::bench::memory_table();
  int i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(db.put_item(put(i++ % 10000)));
}
BENCHMARK(BM_PutItem);

void BM_PutItemConditional(benchmark::State& state) {
  Database db = tessaloy::bench::memory_table();
  int i = 0;
  for (auto _ : state) {
    auto r = put(i++ % 10000);
    r.condition_expression = "attribute_not_exists(pk) OR n >= :zero";
    r.expression_attribute_values = Item{{":zero", AttributeValue::n("0")}};
    benchmark::DoNotOptimize(db.put_item(std::move(r)));
  }
}
BENCHMARK(BM_PutItemConditional);

void BM_GetItem(benchmark::State& state) {
  Database db = tessaloy::bench::memory_table();
  for (int i = 0; i < 10000; ++i) (void)db.put_item(put(i));
  int i = 0;
  for (auto _ : state) {
    tessaloy::GetItemRequest g;
    g.table_name = "T";
    g.key = Item{{"pk", AttributeValue::s("k" + std::to_string(i++ % 10000))}};
    benchmark::DoNotOptimize(db.get_item(std::move(g)));
  }
}
BENCHMARK(BM_GetItem);


// The shape of tessaloy-serve's load benchmark (bench/wire_vs_dynalite.py, bench/wire_load.lua),
// so that its single-connection figures can be set against the engine's own time: a table
// (pk S, sk N) of 5,000 items of about 250 bytes in partitions of 10; writes overwrite
// preloaded keys. Requests are decoded from the same JSON bodies before timing.
namespace wire_shape {

constexpr int kItems = 5000;
constexpr int kPartitions = kItems / 10;
constexpr int kBodies = 997;  // distinct requests cycled through (prime, so keys spread)

template <class R>
R decoded(const std::string& body) {
  return tessaloy::server::deserialize<R>(body).value();
}

std::string key(int i) {
  return "\"pk\":{\"S\":\"p" + std::to_string(i % kPartitions) + "\"},\"sk\":{\"N\":\"" + std::to_string(i) + "\"}";
}

std::string item(int i) {
  return "{" + key(i) + ",\"payload\":{\"S\":\"" + std::string(200, 'x') + "\"},\"n\":{\"N\":\"" +
         std::to_string(i * 7) + "\"}}";
}

std::string put_body(int i) { return "{\"TableName\":\"bench\",\"Item\":" + item(i) + "}"; }

Database loaded() {
  Database db = Database::memory().value();
  (void)db.create_table(decoded<tessaloy::CreateTableRequest>(
      R"({"TableName":"bench","BillingMode":"PAY_PER_REQUEST",)"
      R"("AttributeDefinitions":[{"AttributeName":"pk","AttributeType":"S"},{"AttributeName":"sk","AttributeType":"N"}],)"
      R"("KeySchema":[{"AttributeName":"pk","KeyType":"HASH"},{"AttributeName":"sk","KeyType":"RANGE"}]})"));
  for (int i = 0; i < kItems; ++i) (void)db.put_item(decoded<tessaloy::PutItemRequest>(put_body(i)));
  return db;
}

template <class R>
std::vector<R> requests(std::string (*body)(int)) {
  std::vector<R> out;
  for (int i = 0; i < kBodies; ++i) out.push_back(decoded<R>(body(i * 7919 % kItems)));
  return out;
}

template <class R, auto Method>
void run(benchmark::State& state, std::string (*body)(int)) {
  Database db = loaded();
  const auto all = requests<R>(body);
  size_t i = 0;
  for (auto _ : state) {
    R r = all[i++ % all.size()];
    benchmark::DoNotOptimize((db.*Method)(std::move(r)));
  }
}

void BM_WireShapePutItem(benchmark::State& state) {
  run<tessaloy::PutItemRequest, &Database::put_item>(state, put_body);
}
BENCHMARK(BM_WireShapePutItem);

void BM_WireShapeGetItem(benchmark::State& state) {
  run<tessaloy::GetItemRequest, &Database::get_item>(
      state, [](int i) { return "{\"TableName\":\"bench\",\"Key\":{" + key(i) + "}}"; });
}
BENCHMARK(BM_WireShapeGetItem);

void BM_WireShapeQuery(benchmark::State& state) {
  run<tessaloy::QueryRequest, &Database::query>(state, [](int i) {
    return "{\"TableName\":\"bench\",\"KeyConditionExpression\":\"pk = :p\",\"ExpressionAttributeValues\":{\":p\":{\"S\":\"p" +
           std::to_string(i % kPartitions) + "\"}}}";
  });
}
BENCHMARK(BM_WireShapeQuery);

}  // namespace wire_shape

}  // namespace
