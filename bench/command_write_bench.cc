// batch_write_item through the dispatcher into a local database: 10,000 puts per call, as
// the user interface sends them (cut into engine batches of 25, one history entry per call).
// Reports items per second.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/actions/create_table/request.h"
#include "engine/database.h"
#include "src/app/register_all.h"
#include "src/commands/history/history_db.h"
#include "src/commands/history/session_metrics.h"
#include "src/dynamo/db_manager.h"
#include "src/lib/app_handle.h"
#include "src/lib/dispatcher.h"
#include "src/lib/runtime.h"
#include "src/lib/testing/fake_shell_host.h"
#include "src/lib/testing/test_driver.h"

namespace {

using namespace quorvane;
using nlohmann::json;

// A database manager that knows one id. The profile "localdb:bench" in the benchmark leads the
// command here, so the id in get and the one in the profile must change together. Other ids give a
// null pointer.
class OneDb : public dynamo::DbManager {
 public:
  explicit OneDb(std::shared_ptr<tessaloy::Database> db) : db_(std::move(db)) {}
  std::shared_ptr<tessaloy::Database> get(const std::string& id) const override {
    return id == "bench" ? db_ : nullptr;
  }

 private:
  std::shared_ptr<tessaloy::Database> db_;
};

std::shared_ptr<tessaloy::Database> database_with_table() {
  // Held by shared pointer because OneDb::get hands out shared ownership, and a command may keep
  // the database while it runs.
  auto db = std::make_shared<tessaloy::Database>(tessaloy::Database::memory().value());
  auto req = tessaloy::CreateTableRequest::deserialize(json::parse(R"({"TableName":"Items",
    "BillingMode":"PAY_PER_REQUEST","AttributeDefinitions":[{"AttributeName":"pk","AttributeType":"S"}],
    "KeySchema":[{"AttributeName":"pk","KeyType":"HASH"}]})"));
  if (!req || !db->create_table(std::move(*req))) std::abort();
  return db;
}

void BM_BatchWriteCommand10kPuts(benchmark::State& state) {
  char tmpl[] = "/tmp/qv-write-bench-XXXXXX";
  const std::filesystem::path dir = mkdtemp(tmpl);
  lib::Runtime rt{lib::Runtime::Options{2, 4}};
  lib::testing::FakeShellHost shell;
  lib::Services services;
  // The history goes to a real file, not to memory, so the entry written per call carries its disk
  // cost into the figure.
  auto history = commands::history::HistoryDb::open(dir / "history.db");
  if (!history) std::abort();
  services.put(*history);
  services.put(std::make_shared<commands::history::SessionMetrics>());
  services.put(std::make_shared<lib::AppHandle>(shell, rt, services,
                                                [dir]() -> common::Result<std::filesystem::path> { return dir; }));
  // The explicit type registers the object as a DbManager. Left to deduction it would be put in as
  // OneDb, and code asking for the base type would not find it.
  services.put<dynamo::DbManager>(std::make_shared<OneDb>(database_with_table()));
  lib::CommandTable table;
  quorvane::app::register_all(table);
  lib::Dispatcher dispatcher(std::move(table), services, rt);
  lib::testing::TestDriver driver(dispatcher);

  constexpr int kItems = 10000;
  int round = 0;
  for (auto _ : state) {
    // Building 10,000 operations and dumping them to text is kept off the clock; the timed part
    // begins with the dispatcher call.
    state.PauseTiming();
    json ops = json::array();
    for (int i = 0; i < kItems; ++i) {
      // The round number is part of the key, so item 7 of the second call is "1-7" and does not
      // collide with "0-7". Every call thus inserts new items instead of replacing old ones, and
      // the table grows by 10,000 per pass.
      ops.push_back({{"operation", "put"},
                     {"item", {{"pk", std::to_string(round) + "-" + std::to_string(i)}, {"n", i}, {"text", "some text"}}}});
    }
    const std::string args = json{{"tableName", "Items"}, {"operations", ops}, {"profile", "localdb:bench"}}.dump();
    ++round;
    state.ResumeTiming();
    auto r = driver.call("batch_write_item", args, "main", std::chrono::minutes(5));
    if (!r.ok) {
      state.SkipWithError(r.payload.c_str());
      // Needed because SkipWithError does not end the loop by itself.
      break;
    }
  }
  // kIsRate divides the total by the elapsed time, which is wall time here because of UseRealTime
  // on the registration.
  state.counters["items/s"] = benchmark::Counter(static_cast<double>(kItems) * state.iterations(), benchmark::Counter::kIsRate);
  // The runtime is stopped before the directory goes, so that its threads are not still working on
  // the history file while it is deleted.
  rt.stop();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}
BENCHMARK(BM_BatchWriteCommand10kPuts)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
