// create_local_db with a clone of a 100,000-item table that tessaloy-serve serves on
// 127.0.0.1, through the dispatcher as the user interface sends it: the whole copy (describe,
// paged scans, typed writes into the new file). Reports items per second.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/actions/batch_write_item/records.h"
#include "engine/actions/create_table/request.h"
#include "engine/database.h"
#include "src/app/register_all.h"
#include "src/commands/streaming/test_peers.h"
#include "src/dynamo/db_manager.h"
#include "src/dynamo/http_expose.h"
#include "src/lib/app_handle.h"
#include "src/lib/dispatcher.h"
#include "src/lib/runtime.h"
#include "src/lib/testing/fake_shell_host.h"
#include "src/lib/testing/test_driver.h"

namespace {

using namespace quorvane;
using nlohmann::json;

// Has to stay a multiple of 25, because fill_source writes whole batches and would otherwise store
// more items than the rate at the end counts.
constexpr int kItems = 100000;

// The source table in a database file: a string partition key, a number sort key and a few
// attributes of the usual kinds, about 150 bytes an item.
void fill_source(const std::filesystem::path& file) {
  // Setup failures abort, since a clone of a partly filled table would give a figure for the wrong
  // amount of work. The handle is local, so it is gone before the server is started on the same
  // file.
  auto db = tessaloy::Database::open(file.string());
  if (!db) std::abort();
  auto create = tessaloy::CreateTableRequest::deserialize(json::parse(R"({"TableName":"Items",
    "BillingMode":"PAY_PER_REQUEST",
    "AttributeDefinitions":[{"AttributeName":"pk","AttributeType":"S"},{"AttributeName":"sk","AttributeType":"N"}],
    "KeySchema":[{"AttributeName":"pk","KeyType":"HASH"},{"AttributeName":"sk","KeyType":"RANGE"}]})"));
  if (!create || !db->create_table(std::move(*create))) std::abort();
  for (int first = 0; first < kItems; first += 25) {
    json puts = json::array();
    for (int i = first; i < first + 25; ++i) {
      puts.push_back({{"PutRequest",
                       {{"Item",
                         {{"pk", {{"S", "customer-" + std::to_string(i % 1000)}}},
                          {"sk", {{"N", std::to_string(i)}}},
                          {"name", {{"S", "Item number " + std::to_string(i)}}},
                          {"price", {{"N", std::to_string(i % 997) + ".25"}}},
                          {"tags", {{"SS", {"a", "b", "c"}}}},
                          {"meta", {{"M", {{"active", {{"BOOL", i % 2 == 0}}}, {"rank", {{"N", "3"}}}}}}}}}}}});
    }
    // The batch is dumped to text and read back through the engine's own request reader, so the
    // typed attributes are built in the same way as for a real request.
    auto req = tessaloy::BatchWriteItemRequest::deserialize(json{{"RequestItems", {{"Items", puts}}}}.dump());
    if (!req || !db->batch_write_item(std::move(*req))) std::abort();
  }
}

void BM_CloneFromTessaloyServe100k(benchmark::State& state) {
  // mkdtemp overwrites the six X characters in place, so this must be a writable array and not a
  // pointer to a literal.
  char tmpl[] = "/tmp/qv-clone-bench-XXXXXX";
  const std::filesystem::path dir = mkdtemp(tmpl);
  fill_source(dir / "source.sqlite");
  // Port 0 leaves the choice of a free port to the system, which is why the address is taken from
  // source.url() afterwards and not written out here.
  commands::testing::PeerServer source({commands::testing::tessaloy_serve_binary().string(), "--port", "0", "--db",
                                        (dir / "source.sqlite").string()});
  if (source.url().empty()) {
    state.SkipWithError("tessaloy-serve did not start");
    return;
  }

  lib::Runtime rt{lib::Runtime::Options{2, 4}};
  lib::testing::FakeShellHost shell;
  lib::Services services;
  // The callback names the temporary directory as the application's directory, so the copies are
  // removed along with it at the end. It captures dir by value and does not depend on the local
  // variable.
  services.put(std::make_shared<lib::AppHandle>(shell, rt, services,
                                                [dir]() -> common::Result<std::filesystem::path> { return dir; }));
  auto dbs = std::make_shared<dynamo::DbManager>();
  services.put(dbs);
  services.put(std::make_shared<dynamo::http_expose::LocalHttpServers>(rt.executor(), rt.blocking_executor()));
  lib::CommandTable table;
  // The table must be filled before it is moved into the dispatcher on the next line; after that
  // the local table is no longer usable.
  quorvane::app::register_all(table);
  lib::Dispatcher dispatcher(std::move(table), services, rt);
  lib::testing::TestDriver driver(dispatcher);

  const std::string args =
      json{{"name", "copy"},
           {"init", {{"kind", "clone"}, {"sourceProfile", "local:" + source.url()}, {"sourceTable", "Items"}}}}
          .dump();
  for (auto _ : state) {
    auto r = driver.call("create_local_db", args, "main", std::chrono::minutes(10));
    if (!r.ok) {
      state.SkipWithError(r.payload.c_str());
      // SkipWithError records the failure but does not leave the loop, so the break is needed. It
      // also keeps the code below from reading an id out of an error payload.
      break;
    }
    // The copy is deleted with the clock stopped. Each pass then creates "copy" afresh, and the
    // disk does not fill with 100,000 items per pass.
    state.PauseTiming();
    auto id = json::parse(r.payload)["id"].get<std::string>();
    driver.call("delete_local_db", json{{"id", id}}.dump(), "main", std::chrono::minutes(1));
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kItems);
  std::error_code ec;
  // The overload with an error code does not throw, so a failed cleanup cannot spoil a finished
  // measurement.
  std::filesystem::remove_all(dir, ec);
}
// Wall time is used because the work happens on the runtime's threads and in the server process,
// which the CPU time of the benchmark thread would miss. Three fixed passes keep the run short.
BENCHMARK(BM_CloneFromTessaloyServe100k)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
