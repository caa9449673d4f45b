// The member-kind checks a wire request meets before its record is read: the glance at the
// bytes that most bodies pass, the kept tree of one that does not, and every check on a
// whole tree with all the commonly checked members set.
#include <benchmark/benchmark.h>

#include <string>

#include "common/json/value.h"
#include "engine/server/prevalidate.h"

namespace {

namespace prevalidate_bench {

const std::string kPutBody =
    R"({"TableName":"bench","Item":{"pk":{"S":"p1"},"sk":{"N":"12"},"payload":{"S":")" + std::string(200, 'x') +
    R"x("}},"ConditionExpression":"attribute_not_exists(pk)","ReturnValues":"NONE"})x";

// A number in a kept member: the glance leaves it to the reader of the kept tree.
const std::string kQueryBody =
    R"({"TableName":"bench","KeyConditionExpression":"pk = :p","ExpressionAttributeValues":{":p":{"S":"p1"}},)"
    R"("Limit":25,"ScanIndexForward":false,"ExpressionAttributeNames":{"#a":"b"},"Select":"ALL_ATTRIBUTES"})";

const std::string kEveryMemberBody =
    R"({"TableName":"t","IndexName":"i","Key":{"k":{"S":"x"}},"Item":{"a":{"N":"1"}},)"
    R"("ExpressionAttributeNames":{"#a":"a"},"ExpressionAttributeValues":{":v":{"S":"v"}},)"
    R"("ExclusiveStartKey":{"k":{"S":"y"}},"Expected":{"a":{"Exists":false}},"ReturnConsumedCapacity":"TOTAL",)"
    R"("ReturnValues":"ALL_OLD","ReturnItemCollectionMetrics":"SIZE","ConditionalOperator":"AND","Select":"COUNT",)"
    R"("ConditionExpression":"a = :v","FilterExpression":"a = :v","KeyConditionExpression":"k = :v",)"
    R"("ProjectionExpression":"#a","UpdateExpression":"SET a = :v","Limit":5,"Segment":0,"TotalSegments":2,)"
    R"("ScanIndexForward":true,"ConsistentRead":true})";

void BM_PrevalidateGlance(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(tessaloy::server::plainly_passes(kPutBody));
}
BENCHMARK(BM_PrevalidateGlance);

void BM_PrevalidateKeptTree(benchmark::State& state) {
  for (auto _ : state) {
    auto tree = tessaloy::server::read_checked_tree(kQueryBody);
    benchmark::DoNotOptimize(tessaloy::server::prevalidate("Query", *tree).ok());
  }
}
BENCHMARK(BM_PrevalidateKeptTree);

void BM_PrevalidateWholeTree(benchmark::State& state) {
  const common::json::Value tree = common::json::parse(kEveryMemberBody).value();
  for (auto _ : state) benchmark::DoNotOptimize(tessaloy::server::prevalidate("Scan", tree).ok());
}
BENCHMARK(BM_PrevalidateWholeTree);

}  // namespace prevalidate_bench

}  // namespace
