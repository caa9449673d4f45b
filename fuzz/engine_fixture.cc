/*
 * Builds the fixture databases by replaying a fixed list of operations through the wire
 * dispatcher, and checks the answers of operations run on them. A fresh database per input comes
 * from a template: the list runs once into a file, its bytes are kept in memory, and each later
 * call writes them over a work file and opens that. The shared fixture instead runs the list once
 * into an in-memory database that lives as long as the process. A failed step aborts through
 * require.
 */
#include "fuzz/engine_fixture.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "common/json/record.h"
#include "engine/server/dispatch.h"
#include "fuzz/fuzz_support.h"

namespace quorvane::fuzz {

namespace {

// Runs top to bottom, so the tables must stand before the items that go into them. Two items share
// the hash key "p" and one has "q". The second item has no "g" and the third no "a", so each of
// the two indexes lacks one item.
constexpr std::string_view kSetUp[][2] = {
    {"CreateTable",
     R"({"TableName":"tab","KeySchema":[{"AttributeName":"pk","KeyType":"HASH"},{"AttributeName":"sk","KeyType":"RANGE"}],)"
     R"("AttributeDefinitions":[{"AttributeName":"pk","AttributeType":"S"},{"AttributeName":"sk","AttributeType":"N"},)"
     R"({"AttributeName":"a","AttributeType":"S"},{"AttributeName":"g","AttributeType":"S"}],)"
     R"("LocalSecondaryIndexes":[{"IndexName":"lsi","KeySchema":[{"AttributeName":"pk","KeyType":"HASH"},)"
     R"({"AttributeName":"a","KeyType":"RANGE"}],"Projection":{"ProjectionType":"ALL"}}],)"
     R"("GlobalSecondaryIndexes":[{"IndexName":"gsi","KeySchema":[{"AttributeName":"g","KeyType":"HASH"}],)"
     R"("Projection":{"ProjectionType":"KEYS_ONLY"}}],"BillingMode":"PAY_PER_REQUEST",)"
     R"("StreamSpecification":{"StreamEnabled":true,"StreamViewType":"NEW_AND_OLD_IMAGES"}})"},
    {"CreateTable",
     R"({"TableName":"bin","KeySchema":[{"AttributeName":"id","KeyType":"HASH"}],)"
     R"("AttributeDefinitions":[{"AttributeName":"id","AttributeType":"B"}],"BillingMode":"PAY_PER_REQUEST"})"},
    {"PutItem", R"({"TableName":"tab","Item":{"pk":{"S":"p"},"sk":{"N":"1"},"a":{"S":"x"},"g":{"S":"g1"},)"
                R"("l":{"L":[{"N":"1"},{"M":{"q":{"BOOL":true}}}]},"s":{"SS":["a","b"]}}})"},
    {"PutItem", R"({"TableName":"tab","Item":{"pk":{"S":"p"},"sk":{"N":"2.5"},"a":{"S":"y"},"n":{"NS":["1","-3"]}}})"},
    {"PutItem", R"({"TableName":"tab","Item":{"pk":{"S":"q"},"sk":{"N":"-7"},"g":{"S":"g1"},"m":{"M":{"x":{"S":"v"}}}}})"},
};

}  // namespace

namespace {

void set_up(tessaloy::Database& db) {
  for (const auto& [operation, body] : kSetUp) {
    auto r = tessaloy::server::dispatch(db, operation, body);
    require(r.ok(), "the fixture does not set up", r ? std::string_view{} : std::string_view(r.error().fmt()));
  }
}

// The set-up costs far more than most inputs (five operations, three of them CreateTable),
// so it runs once into a database file whose bytes then start every input afresh.
const std::string& template_bytes() {
  // Initialised on the first call only; later calls return the same bytes.
  static const std::string bytes = [] {
    // Static because a ScratchFile removes its whole directory when destroyed, and that directory
    // is common to the process: ending here would also take away the one the work file lives in.
    static ScratchFile file("fixture-template.db");
    {
      auto db = tessaloy::Database::open(file.path().string());
      require(db.ok(), "the fixture file does not open");
      set_up(*db);
    }  // closed: the log is folded into the file
    std::ifstream in(file.path(), std::ios::binary);
    std::string out{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    require(!out.empty(), "the fixture file is empty");
    return out;
  }();
  return bytes;
}

}  // namespace

// All calls use one work file, so a returned database must be gone before the next call overwrites
// the file beneath it.
tessaloy::Database fixture_database() {
  static ScratchFile work("fixture.db");
  const std::string& bytes = template_bytes();
  std::error_code ec;
  // Side files left by the previous input must go before the new bytes are written, or an old log
  // could be applied to the fresh database. One that does not exist is no failure, so the error
  // code is ignored.
  for (const char* side : {"-wal", "-shm", "-journal"})
    std::filesystem::remove(work.path().string() + side, ec);
  work.write(bytes);
  auto db = tessaloy::Database::open(work.path().string());
  require(db.ok(), "the fixture file does not open");
  return std::move(db).value();
}

// Whatever a caller changes here stays for later inputs, and a finding would then depend on what
// ran before it.
tessaloy::Database& shared_fixture() {
  static tessaloy::Database db = [] {
    auto memory = tessaloy::Database::memory();
    require(memory.ok(), "the in-memory database does not open");
    set_up(*memory);
    return std::move(memory).value();
  }();
  return db;
}

// Either outcome yields a JSON text, and returning at all means the checks held, since require
// aborts otherwise.
std::string dispatch_checked(tessaloy::Database& db, std::string_view operation, std::string_view body) {
  auto r = tessaloy::server::dispatch(db, operation, body);
  if (r) {
    require(common::json::parse(*r).ok(), "an answer that is not JSON", *r);
    return std::move(r).value();
  }
  const auto& e = r.error();
  require(e.kind() != tessaloy::errors::ErrorKind::InternalServerError, "an internal error", e.fmt());
  std::string json = e.to_json();
  require(!e.wire_type().empty(), "an error without a type", json);
  require(common::json::parse(json).ok(), "an error body that is not JSON", json);
  return json;
}

}  // namespace quorvane::fuzz
