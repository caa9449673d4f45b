/*
 * Runs the table commands end to end against three kinds of source: an HTTP stub with scripted
 * DescribeTable replies, a dynalite server, and an in-memory local database. The stub tests use a
 * fixture that holds the cache and its clock, so they can age entries without waiting and look
 * into the cache directly. They count the requests that reached the stub to tell a cached answer
 * from a real read. The other two sources check paging, error texts and the JSON form with less
 * scripted replies.
 */
#include "src/commands/tables/tables.h"

#include <gtest/gtest.h>

#include "engine/actions/describe_table/records.h"
#include "engine/database.h"
#include "src/aws/guidance.h"
#include "src/commands/streaming/test_fixture.h"
#include "src/commands/streaming/test_peers.h"
#include "src/lib/testing/test_regex.h"

namespace quorvane::commands::tables {
namespace {

using aws::testing::RecordedRequest, aws::testing::StubReply, aws::testing::StubServer;
using commands::testing::CommandsFixture;
using nlohmann::json;

std::string op_of(const RecordedRequest& r) {
  std::string t = r.header("x-amz-target");
  // The header has the form "<version>.<operation>", and the part after the dot is kept. Without a
  // dot, npos + 1 wraps to 0 and the whole header comes back.
  return t.substr(t.find('.') + 1);
}

// Has no billing summary, size, throughput or indexes, so replies built from it also exercise the
// defaults of the parser.
json description(const std::string& name) {
  return {{"Table",
           {{"TableName", name},
            {"TableStatus", "ACTIVE"},
            {"ItemCount", 3},
            {"KeySchema", json::array({{{"AttributeName", "pk"}, {"KeyType", "HASH"}}})},
            {"AttributeDefinitions", json::array({{{"AttributeName", "pk"}, {"AttributeType", "S"}}})}}}};
}

// Answers DescribeTable for every table except "Missing" (no Table member) and "Broken"
// (a service error); optionally slowly, counting the requests in flight.
struct DescribeStub {
  int delay_ms = 0;
  // Atomic because requests may be handled on several threads at once.
  std::atomic<int> in_flight{0};
  std::atomic<int> most{0};
  StubReply operator()(const RecordedRequest& r) {
    int now = ++in_flight;
    // Raises most to now unless it is already as high. A failed exchange reloads m with the
    // current value, so the loop either tries again or stops once another thread has stored a
    // higher peak.
    for (int m = most; now > m && !most.compare_exchange_weak(m, now);) {
    }
    if (delay_ms) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    // Lowered before the reply is returned, so a worker that sends its next request on receiving
    // it is not counted twice.
    --in_flight;
    std::string name = json::parse(r.body).value("TableName", "");
    // A successful HTTP reply with no Table in it, which reaches the parser and fails there;
    // "Broken" fails earlier, in the service call.
    if (name == "Missing") return {200, "{}"};
    if (name == "Broken") {
      return {400, R"({"__type":"com.amazonaws.dynamodb.v20120810#ResourceNotFoundException","message":"Requested resource not found"})"};
    }
    return {200, description(name).dump()};
  }
};

// Members are initialized in declaration order and destroyed in reverse, and both matter here:
// describe must exist before stub copies it into its handler, and own_driver, which refers to the
// dispatcher, must go before own.
struct CacheFixture : CommandsFixture {
  CacheFixture() : stub([s = describe](const RecordedRequest& r) { return (*s)(r); }) {
    lib::CommandTable table;
    register_commands(table, *db_manager, cache);
    own = std::make_unique<lib::Dispatcher>(std::move(table), rt);
    own_driver = std::make_unique<lib::testing::TestDriver>(*own);
  }
  lib::testing::CallReply cmd(const std::string& name, json args) {
    return own_driver->call(name, args.dump(), "main", std::chrono::seconds(60));
  }
  // Counts the DescribeTable requests the stub received, failed ones included, and leaves out
  // other operations.
  std::size_t describes() {
    std::size_t n = 0;
    for (const auto& r : stub.requests()) n += op_of(r) == "DescribeTable" ? 1 : 0;
    return n;
  }
  // Contains the stub's URL. The same string serves as the cache key, so the tests pass it to
  // stats as well.
  std::string profile() const { return "local:" + stub.url(); }

  TableCache::Clock::time_point now{std::chrono::hours(100)};
  // The cache reads the fixture's now through a captured this, so a test ages entries by adding to
  // f.now.
  std::shared_ptr<TableCache> cache = std::make_shared<TableCache>([this] { return now; });
  std::shared_ptr<DescribeStub> describe = std::make_shared<DescribeStub>();
  StubServer stub;
  std::unique_ptr<lib::Dispatcher> own;
  std::unique_ptr<lib::testing::TestDriver> own_driver;
};

TEST(DescribeTable, CachedWhileFreshForcedOnRequest) {
  CacheFixture f;
  const json args = {{"tableName", "Orders"}, {"profile", f.profile()}};
  ::testing::internal::CaptureStdout();
  auto first = f.cmd("describe_table", args);
  auto second = f.cmd("describe_table", args);
  std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(first.ok) << first.payload;
  // Equal payloads alone would not prove a cache hit; the single request counted next does.
  EXPECT_EQ(second.payload, first.payload);
  EXPECT_EQ(f.describes(), 1u);
  EXPECT_EQ(json::parse(first.payload)["name"], "Orders");
  EXPECT_TRUE(lib::testing::regex_search(out, R"(\[describe_table\] table=Orders cached=false duration=\d+ms\n)")) << out;
  EXPECT_TRUE(lib::testing::regex_search(out, R"(\[describe_table\] table=Orders cached=true duration=\d+ms\n)")) << out;

  json forced = args;
  forced["force"] = true;
  // The entry is still fresh at this point, so only force explains the second request.
  ASSERT_TRUE(f.cmd("describe_table", forced).ok);
  EXPECT_EQ(f.describes(), 2u);

  // The lifetime: 0 counts as one minute, 45 as thirty.
  ASSERT_TRUE(f.cmd("set_cache_ttl", {{"minutes", 0}}).ok);
  // The lifetime is now one minute, so at 61 seconds the entry is stale and the third request is
  // made, which restarts its age.
  f.now += std::chrono::seconds(61);
  ASSERT_TRUE(f.cmd("describe_table", args).ok);
  EXPECT_EQ(f.describes(), 3u);
  ASSERT_TRUE(f.cmd("set_cache_ttl", {{"minutes", 45}}).ok);
  // 29 minutes after that third read the entry is still within the 30 that 45 was cut to, so the
  // count stays at 3.
  f.now += std::chrono::minutes(29);
  ASSERT_TRUE(f.cmd("describe_table", args).ok);
  EXPECT_EQ(f.describes(), 3u);
  // Now exactly 30 minutes old, which already counts as stale, and a fourth request follows.
  f.now += std::chrono::minutes(1);
  ASSERT_TRUE(f.cmd("describe_table", args).ok);
  EXPECT_EQ(f.describes(), 4u);

  // -1 cannot be read as an unsigned number, so the command fails instead of clamping it.
  auto negative = f.cmd("set_cache_ttl", {{"minutes", -1}});
  EXPECT_FALSE(negative.ok);
  // Nothing described is recorded.
  EXPECT_TRUE(f.entries().empty());
}

// The two failures arise at different places, the parser for "Missing" and the service for
// "Broken", and neither may leave an entry behind.
TEST(DescribeTable, FailuresAreNotCached) {
  CacheFixture f;
  auto missing = f.cmd("describe_table", {{"tableName", "Missing"}, {"profile", f.profile()}});
  EXPECT_EQ(missing.payload, lib::reply_error_payload("Table 'Missing' not found"));
  auto broken = f.cmd("describe_table", {{"tableName", "Broken"}, {"profile", f.profile()}});
  // The expected text is built with the same error functions the service side uses, so only the
  // "Failed to describe table" prefix is fixed here.
  const std::string cause = aws::error::error_from_reply(
      400, std::nullopt,
      R"({"__type":"com.amazonaws.dynamodb.v20120810#ResourceNotFoundException","message":"Requested resource not found"})")
                                .display();
  EXPECT_EQ(broken.payload, lib::reply_error_payload(aws::error::format_user_friendly_error(
                                "Failed to describe table 'Broken': " + cause)));
  f.cmd("describe_table", {{"tableName", "Missing"}, {"profile", f.profile()}});
  // Two different tables plus the repeat of "Missing" make three requests: a remembered failure
  // would have left two.
  EXPECT_EQ(f.describes(), 3u);
  EXPECT_TRUE(f.cache->stats(f.profile()).empty());
}

TEST(BatchDescribeTables, AtMostFiveAtOnceFreshSkippedFailuresLogged) {
  CacheFixture f;
  // Holding each request for 150 ms makes the workers' reads overlap, without which the peak could
  // stay below five.
  f.describe->delay_ms = 150;
  // Makes T0 fresh before the batch, so the batch has an entry to skip.
  ASSERT_TRUE(f.cmd("describe_table", {{"tableName", "T0"}, {"profile", f.profile()}}).ok);
  json names = json::array({"T0", "Broken"});
  for (int i = 1; i <= 11; ++i) names.push_back("T" + std::to_string(i));
  names.push_back("T1");  // named twice, read once

  ::testing::internal::CaptureStdout();
  auto r = f.cmd("batch_describe_tables", {{"tableNames", names}, {"profile", f.profile()}});
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.payload, "null");
  // The batch gets 14 names: T0 is fresh and the second T1 is a duplicate, which leaves Broken and
  // T1 to T11, 12 reads, besides the first one for T0.
  EXPECT_EQ(f.describes(), 1u + 12u);  // T0 was fresh
  // Exactly five, not merely at most five: with 12 tables to read, all the workers have something
  // to do.
  EXPECT_EQ(f.describe->most.load(), 5);
  // The error as describe_table would answer it: in guidance form.
  const std::string cause = aws::error::error_from_reply(
      400, std::nullopt,
      R"({"__type":"com.amazonaws.dynamodb.v20120810#ResourceNotFoundException","message":"Requested resource not found"})")
                                .display();
  EXPECT_NE(out.find("[batch_prefetch] failed table=Broken error=" +
                     aws::error::format_user_friendly_error("Failed to describe table 'Broken': " + cause) + "\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("table=T3 error"), std::string::npos) << out;
  auto stats = f.cache->stats(f.profile());
  // Broken was read but not stored, so T0 and the eleven tables read by the batch remain.
  EXPECT_EQ(stats.size(), 12u);  // T0..T11

  // Stats and clearing through the commands.
  auto listed = json::parse(f.cmd("get_table_cache_stats", {{"profile", f.profile()}}).payload);
  ASSERT_EQ(listed.size(), 12u);
  EXPECT_EQ(listed[0]["tableName"], "T0");
  // Without a profile the command lists only entries cached without one, and there are none here,
  // though 12 exist under the stub's profile.
  EXPECT_EQ(json::parse(f.cmd("get_table_cache_stats", json::object()).payload), json::array());
  // Clearing a profile that has no entries succeeds and leaves the others alone.
  ASSERT_TRUE(f.cmd("clear_table_cache", {{"profile", "other"}}).ok);
  EXPECT_EQ(f.cache->stats(f.profile()).size(), 12u);
  // Without a profile the clear reaches all entries, including those of the stub's named profile.
  ASSERT_TRUE(f.cmd("clear_table_cache", json::object()).ok);
  EXPECT_TRUE(f.cache->stats(f.profile()).empty());
}

TEST(ListTablesDynalite, EveryPageAndGuidedFailures) {
  auto peer = testing::start_dynalite();
  // The test needs an installed dynalite. Where it is absent, a run with CI set in the environment
  // fails, so the gap cannot pass unnoticed there, and other runs skip.
  if (!peer || peer->url().empty()) {
    if (std::getenv("CI")) FAIL() << "dynalite is not installed";
    GTEST_SKIP() << "dynalite is not installed (npm ci in tests/dynalite)";
  }
  CommandsFixture f;
  auto client = testing::endpoint_client(peer->url());
  // More tables than one ListTables page holds (100).
  std::vector<std::string> want;
  // 105 tables force a second page. The zero-padded numbers make creation order equal name order,
  // as t009 sorts before t010 while t10 would sort before t9, so the answer can be compared with
  // want directly.
  for (int i = 0; i < 105; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "t%03d", i);
    testing::create_table(client, name);
    want.push_back(name);
  }
  auto r = f.call("list_tables", {{"profile", "local:" + peer->url()}});
  ASSERT_TRUE(r.ok) << r.payload;
  EXPECT_EQ(json::parse(r.payload).get<std::vector<std::string>>(), want);

  auto d = f.call("describe_table", {{"tableName", "t004"}, {"profile", "local:" + peer->url()}});
  ASSERT_TRUE(d.ok) << d.payload;
  json info = json::parse(d.payload);
  EXPECT_EQ(info["keySchema"], json::parse(R"([{"attributeName":"pk","keyType":"HASH"}])"));
  EXPECT_EQ(info["billingMode"], "PAY_PER_REQUEST");
  EXPECT_EQ(info["status"], "ACTIVE");

  auto nope = f.call("describe_table", {{"tableName", "nope"}, {"profile", "local:" + peer->url()}});
  EXPECT_FALSE(nope.ok);
  EXPECT_NE(nope.payload.find("Failed to describe table 'nope': "), std::string::npos) << nope.payload;

  // Nothing listens on this port, so the profile is well formed and the listing itself has to
  // fail.
  auto closed = f.call("list_tables", {{"profile", "local:http://127.0.0.1:" + std::to_string(aws::testing::closed_port())}});
  EXPECT_FALSE(closed.ok);
  // With no endpoint after the prefix the failure comes from setting up the client, as its
  // different wording shows.
  EXPECT_EQ(f.call("list_tables", {{"profile", "local:"}}).payload,
            lib::reply_error_payload(aws::error::format_user_friendly_error(
                "Failed to initialize AWS client with profile 'local:': Local connection profile has no endpoint URL")));
}

// A "localdb:" profile lists and describes the open database's tables; the engine's
// texts come back unchanged.
TEST(TablesLocal, ListAndDescribeALocalDatabase) {
  CommandsFixture f;
  auto made = testing::memory_db_with_table(json::parse(R"({"TableName":"Orders","BillingMode":"PAY_PER_REQUEST",
    "AttributeDefinitions":[{"AttributeName":"pk","AttributeType":"S"},{"AttributeName":"g","AttributeType":"B"}],
    "KeySchema":[{"AttributeName":"pk","KeyType":"HASH"}],
    "GlobalSecondaryIndexes":[{"IndexName":"byG","KeySchema":[{"AttributeName":"g","KeyType":"HASH"}],
                               "Projection":{"ProjectionType":"KEYS_ONLY"}}]})"));
  ASSERT_TRUE(made) << made.error();
  // Registers the database under the name that the "localdb:ldb" profile refers to.
  f.db_manager->add("ldb", *made);

  auto listed = f.call("list_tables", {{"profile", "localdb:ldb"}});
  ASSERT_TRUE(listed.ok) << listed.payload;
  EXPECT_EQ(listed.payload, R"(["Orders"])");

  ::testing::internal::CaptureStdout();
  auto d = f.call("describe_table", {{"tableName", "Orders"}, {"profile", "localdb:ldb"}});
  auto gone = f.call("describe_table", {{"tableName", "Gone"}, {"profile", "localdb:ldb"}});
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(d.ok) << d.payload;
  json info = json::parse(d.payload);
  EXPECT_EQ(info["name"], "Orders");
  EXPECT_EQ(info["status"], "ACTIVE");
  EXPECT_EQ(info["billingMode"], "PAY_PER_REQUEST");
  // The table was just created and holds no items, so the count is 0.
  EXPECT_EQ(info["itemCount"], 0);
  EXPECT_EQ(info["keySchema"], json::parse(R"([{"attributeName":"pk","keyType":"HASH"}])"));
  EXPECT_EQ(info["attributeDefinitions"],
            json::parse(R"([{"attributeName":"pk","attributeType":"S"},{"attributeName":"g","attributeType":"B"}])"));
  ASSERT_EQ(info["globalSecondaryIndexes"].size(), 1u);
  EXPECT_EQ(info["globalSecondaryIndexes"][0]["indexName"], "byG");
  EXPECT_EQ(info["globalSecondaryIndexes"][0]["projectionType"], "KEYS_ONLY");
  // The table was created without local indexes, and the answer must still carry the list, empty.
  EXPECT_EQ(info["localSecondaryIndexes"], json::array());

  // Asks the engine directly for the same missing table to obtain the expected text. The command
  // must pass that text through, without the "Failed to describe table" prefix seen with the HTTP
  // sources.
  auto direct = (*made)->describe_table(tessaloy::DescribeTableRequest{"Gone"});
  ASSERT_FALSE(direct);
  EXPECT_EQ(gone.payload, lib::reply_error_payload(direct.error().fmt()));
  EXPECT_TRUE(f.entries().empty());
}

}  // namespace
}  // namespace quorvane::commands::tables
