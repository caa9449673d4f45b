// PartiQL statements through the facade on a table of 20,000 items: a SELECT with a small
// limit reads lazily and should cost about the same whatever the table's size, while a
// COUNT(*) or an unlimited scan reads every row; plus one INSERT/DELETE pair per
// iteration, each in its own write transaction.
#include <benchmark/benchmark.h>

#include <optional>
#include <string>

#include "engine/actions/execute_statement/records.h"
#include "engine/database.h"
#include "engine/database_testing.h"

namespace {

using tessaloy::AttributeValue;
using tessaloy::Database;
using tessaloy::ExecuteStatementRequest;

constexpr int kItems = 20000;

// Built on the first call and then shared by the benchmarks in this file, so the 20,000 inserts
// are paid for once and stay outside the timed loops, which start after the call. A benchmark that
// writes must put the table back as it found it, or the later ones measure a different size.
Database& filled_database() {
  static Database db = [] {
    Database d = Database::memory().value();
    auto made = d.with_storage_for_testing([](tessaloy::storage::Storage& s) -> tessaloy::errors::Status {
      tessaloy::storage::TableMetadata m;
      m.table_name = "T";
      m.key_schema = R"([{"AttributeName":"pk","KeyType":"HASH"}])";
      m.attribute_definitions = R"([{"AttributeName":"pk","AttributeType":"S"}])";
      QV_TRY(s.insert_table_metadata(m));
      return s.create_data_table("T");
    });
    // A missing table or a failed insert ends the process, since timings on a partly filled table
    // would mislead.
    if (!made) std::abort();
    for (int i = 0; i < kItems; ++i) {
      ExecuteStatementRequest r;
      r.statement = "INSERT INTO T VALUE {'pk': ?, 'n': ?, 'text': 'some text of a few dozen bytes in every item'}";
      // Parameters fill the question marks in order: i = 123 stores pk 'k123' with n 123, the item
      // BM_SelectOneKey looks up.
      r.parameters = {AttributeValue::s("k" + std::to_string(i)), AttributeValue::n(std::to_string(i))};
      if (!d.execute_statement(r)) std::abort();
    }
    return d;
  }();
  return db;
}

// Times one statement per iteration; building the request is part of the measured time. An empty
// limit leaves the statement unlimited.
void run(benchmark::State& state, const std::string& statement, std::optional<std::uint64_t> limit) {
  Database& db = filled_database();
  for (auto _ : state) {
    ExecuteStatementRequest r;
    r.statement = statement;
    r.limit = limit;
    auto answer = db.execute_statement(r);
    if (!answer) state.SkipWithError("statement failed");
    benchmark::DoNotOptimize(answer);
  }
}

// The filter holds for every loaded item, as n runs from 0 to 19999. It rejects nothing, so ten
// rows are enough to fill the limit, and BM_SelectAll differs only in having no limit.
void BM_SelectLimit10(benchmark::State& state) { run(state, "SELECT * FROM T WHERE n >= 0", 10); }
void BM_SelectAll(benchmark::State& state) { run(state, "SELECT * FROM T WHERE n >= 0", std::nullopt); }
void BM_Count(benchmark::State& state) { run(state, "SELECT COUNT(*) FROM T", std::nullopt); }
void BM_SelectOneKey(benchmark::State& state) { run(state, "SELECT * FROM T WHERE pk = 'k123'", std::nullopt); }

// The key 'bench' cannot meet a loaded one, as those are k0 to k19999. The delete comes second so
// that the next insert finds the key free and the shared table returns to its former size.
void BM_InsertDelete(benchmark::State& state) {
  Database& db = filled_database();
  for (auto _ : state) {
    ExecuteStatementRequest insert;
    insert.statement = "INSERT INTO T VALUE {'pk': 'bench', 'n': 1}";
    ExecuteStatementRequest remove;
    remove.statement = "DELETE FROM T WHERE pk = 'bench'";
    if (!db.execute_statement(insert) || !db.execute_statement(remove)) state.SkipWithError("write failed");
  }
}

BENCHMARK(BM_SelectLimit10);
BENCHMARK(BM_SelectAll);
BENCHMARK(BM_Count);
BENCHMARK(BM_SelectOneKey);
BENCHMARK(BM_InsertDelete);

}  // namespace
