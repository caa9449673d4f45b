// TransactWriteItems and TransactGetItems on an in-memory database: a 10-put transaction,
// the answer of a repeated client token from the cache, the fingerprint of a request, and a
// 10-item transactional read.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/memory_table.h"
#include "engine/actions/transact_get_items/records.h"
#include "engine/actions/transact_write_items/records.h"
#include "engine/actions/transact_write_items/request_hash.h"
#include "engine/database.h"

namespace {

using tessaloy::Database;

// Ten puts of about 120 bytes each, keys from `first`.
std::string ten_puts(long first, const std::string& more = "") {
  // The text in `more` goes between the array's closing bracket and the final brace, so it has to
  // start with a comma to add a member.
  std::string body = R"({"TransactItems":[)";
  for (long i = first; i < first + 10; ++i) {
    if (i != first) body += ",";
    // Each raw string ends inside an open JSON string, and the next one begins by closing it. For
    // i = 7 the item reads pk "k7", n "7" and s of 100 x's.
    body += R"({"Put":{"TableName":"T","Item":{"pk":{"S":"k)" + std::to_string(i) + R"("},"n":{"N":")" +
            std::to_string(i) + R"("},"s":{"S":")" + std::string(100, 'x') + R"("}}}})";
  }
  return body + "]" + more + "}";
}

tessaloy::TransactWriteItemsRequest read_request(const std::string& body) {
  return tessaloy::TransactWriteItemsRequest::deserialize(body).value();
}

void BM_TransactWriteTenPuts(benchmark::State& state) {
  Database db = tessaloy::bench::memory_table();
  long n = 0;
  for (auto _ : state) {
    // Building and decoding the request are kept out of the timing. Moving n on by 10 gives each
    // transaction fresh keys, k0 to k9 and then k10 to k19, so the puts insert new items and do
    // not overwrite old ones.
    state.PauseTiming();
    auto request = read_request(ten_puts(n));
    n += 10;
    state.ResumeTiming();
    auto r = db.transact_write_items(std::move(request));
    if (!r) state.SkipWithError("transaction failed");
  }
  state.SetItemsProcessed(state.iterations() * 10);
}
BENCHMARK(BM_TransactWriteTenPuts);

// The call before the loop does the real write and leaves its answer under the token. The timed
// calls send the same request with the same token, so they measure the repeat and not ten puts.
void BM_TransactWriteRepeatedToken(benchmark::State& state) {
  Database db = tessaloy::bench::memory_table();
  const auto request = read_request(ten_puts(0, R"(,"ClientRequestToken":"repeat")"));
  (void)db.transact_write_items(request);
  for (auto _ : state) {
    auto r = db.transact_write_items(request);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_TransactWriteRepeatedToken);

// Only the decoded items are hashed; no database is involved and decoding is done beforehand.
void BM_RequestFingerprint(benchmark::State& state) {
  const auto request = read_request(ten_puts(0));
  for (auto _ : state) {
    benchmark::DoNotOptimize(tessaloy::actions::transact_write_items::request_hash(request.transact_items));
  }
}
BENCHMARK(BM_RequestFingerprint);

// The ten puts before the loop store k0 to k9, the same keys the read asks for, so each get has an
// item to find.
void BM_TransactGetTenItems(benchmark::State& state) {
  Database db = tessaloy::bench::memory_table();
  (void)db.transact_write_items(read_request(ten_puts(0)));
  std::string body = R"({"TransactItems":[)";
  // The comma goes before every entry but the first, which keeps the array valid JSON.
  for (int i = 0; i < 10; ++i) body += std::string(i ? "," : "") + R"({"Get":{"TableName":"T","Key":{"pk":{"S":"k)" + std::to_string(i) + R"("}}}})";
  const auto request = tessaloy::TransactGetItemsRequest::deserialize(body + "]}").value();
  for (auto _ : state) {
    auto r = db.transact_get_items(request);
    if (!r) state.SkipWithError("read failed");
  }
  state.SetItemsProcessed(state.iterations() * 10);
}
BENCHMARK(BM_TransactGetTenItems);

}  // namespace
