/*
 * Tests the stream commands from the argument errors to the history entry, along with the JSON
 * conversions and event texts. Most tests register a RecordingChannel with the fixture's driver,
 * call a command with that channel's number as onEvent, then compare the messages, the reply, the
 * history and sometimes standard output. The pages come from three kinds of source: a scripted
 * Pager behind a stub server, which can fail on demand and refuses altered keys; a dynalite
 * process, when installed; and an in-memory local database. The profile argument or an environment
 * variable picks the source.
 */
#include "src/commands/streaming/streaming.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <set>

#include "src/aws/guidance.h"
#include "src/commands/streaming/test_fixture.h"
#include "src/commands/streaming/test_peers.h"
#include "src/dynamo/service.h"
#include "src/lib/testing/test_regex.h"

namespace quorvane::commands::streaming {
namespace {

using aws::testing::RecordedRequest, aws::testing::StubReply, aws::testing::StubServer;
using commands::testing::CommandsFixture, commands::testing::RecordingChannel;
using nlohmann::json;

// ---- The conversions the watch query shares ---------------------------------------------

TEST(StreamingHelpers, ExpressionValuesNamesAndItems) {
  // Nothing, a string and an array all give no map, while the empty object below gives a map that
  // is set but empty. The two outcomes must stay distinct.
  EXPECT_FALSE(build_expression_attribute_values(std::nullopt));
  EXPECT_FALSE(build_expression_attribute_values(json("x")));
  EXPECT_FALSE(build_expression_attribute_values(json::array({1})));
  auto empty = build_expression_attribute_values(json::object());
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  // 12345678901234567 is odd and lies above 2^53, so a double could not hold it; the expected text
  // shows that integers are not passed through one. {1, "x"} becomes an array because its entries
  // are not pairs that start with a string.
  auto values = build_expression_attribute_values(
      json{{":s", "a"}, {":n", 12345678901234567}, {":b", true}, {":z", nullptr}, {":l", {1, "x"}}});
  ASSERT_TRUE(values);
  // Goes back to the typed JSON form, so one comparison checks both the type tags and the values.
  json typed = json::object();
  for (const auto& [k, v] : *values) typed[k] = v.to_json_value();
  EXPECT_EQ(typed, json::parse(R"({":s":{"S":"a"},":n":{"N":"12345678901234567"},":b":{"BOOL":true},
                                   ":z":{"NULL":true},":l":{"L":[{"N":"1"},{"S":"x"}]}})"));

  EXPECT_FALSE(build_expression_attribute_names(std::nullopt));
  EXPECT_FALSE(build_expression_attribute_names(json(5)));
  // Only "#a" has a string value; the number and the object are dropped while the call still
  // succeeds.
  auto names = build_expression_attribute_names(json{{"#a", "alpha"}, {"#n", 3}, {"#o", {{"x", 1}}}});
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, (std::map<std::string, std::string>{{"#a", "alpha"}}));

  // The first item is written with "z" before "a" to show that the member names come out sorted.
  // In the second, a string set becomes a plain array.
  auto items = item_list_to_json({*tessaloy::types::item_from_json(json::parse(R"({"z":{"S":"last"},"a":{"N":"1"}})")),
                                  *tessaloy::types::item_from_json(json::parse(R"({"k":{"SS":["x","y"]}})"))});
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].dump(), R"({"a":1,"z":"last"})");
  EXPECT_EQ(items[1].dump(), R"({"k":["x","y"]})");
}

// Compares whole texts, so the order of the members is pinned as well as their values. 2.0 keeps
// its decimal part, whole counts have none, and a missing capacity is written as null.
TEST(StreamingEvents, MessageTexts) {
  EXPECT_EQ(common::json::to_string(page_received_event({json{{"id", 1}}}, 1, 3, std::nullopt, 1, true)),
            R"({"type":"pageReceived","items":[{"id":1}],"count":1,"scannedCount":3,"consumedCapacity":null,"pageNumber":1,"hasMore":true})");
  EXPECT_EQ(common::json::to_string(complete_event(120, 130, 1.5, 2.0, 0.5, 9)),
            R"({"type":"complete","totalItems":120,"totalScanned":130,"totalRcu":1.5,"avgPageMs":2.0,"avgPageRcu":0.5,"durationMs":9})");
  EXPECT_EQ(common::json::to_string(error_event("boom")), R"({"type":"error","message":"boom"})");
}

// ---- A scripted endpoint -------------------------------------------------------------------

std::string op_of(const RecordedRequest& r) {
  std::string t = r.header("x-amz-target");
  return t.substr(t.find('.') + 1);
}

// Serves `items` (typed, in key order) a page at a time; a page's LastEvaluatedKey is its
// last item's key. A start key that matches no item exactly is refused, so a key bent on
// its way back shows as a failure.
struct Pager {
  // Must already be in key order, as the pages are cut by position in this vector.
  std::vector<json> items;
  // Must be filled when more than one page is expected: with no names the start key comparison
  // accepts the first item whatever the key says.
  std::vector<std::string> key_names;
  int fail_on_page = 0;  // 1-based; 0: never
  std::atomic<int> page{0};

  StubReply operator()(const RecordedRequest& r) {
    json body = json::parse(r.body);
    // Counts requests rather than pages served, so a refused one moves it on too.
    int n = ++page;
    if (n == fail_on_page) {
      return {400, R"({"__type":"com.amazonaws.dynamodb.v20120810#ResourceNotFoundException","message":"Requested resource not found"})"};
    }
    std::size_t first = 0;
    if (body.contains("ExclusiveStartKey")) {
      const json& esk = body["ExclusiveStartKey"];
      // Compares the typed attributes, where a number is a string such as {"N": "16"}; one that
      // was rounded or rewritten on its way matches no item.
      auto it = std::find_if(items.begin(), items.end(), [&](const json& item) {
        for (const auto& k : key_names) {
          if (item[k] != esk[k]) return false;
        }
        return true;
      });
      if (it == items.end()) {
        return {400, R"({"__type":"com.amazonaws.dynamodb.v20120810#ValidationException","message":"no such start key"})"};
      }
      // The start key is exclusive: reading resumes at the item after the match.
      first = static_cast<std::size_t>(it - items.begin()) + 1;
    }
    std::size_t limit = body.value("Limit", 1000);
    json page_items = json::array();
    for (std::size_t i = first; i < items.size() && page_items.size() < limit; ++i) page_items.push_back(items[i]);
    // No filter is imitated, so both counts equal the page's length. The fixed 0.5 units per page
    // make the capacity totals easy to predict.
    json reply = {{"Items", page_items}, {"Count", page_items.size()}, {"ScannedCount", page_items.size()},
                  {"ConsumedCapacity", {{"TableName", "T"}, {"CapacityUnits", 0.5}}}};
    // A key is given only while items remain. With 25 items in pages of 4, the seventh page starts
    // at index 24, holds one item and has no key, which ends the stream. The check for an empty
    // page protects back().
    if (first + page_items.size() < items.size() && !page_items.empty()) {
      json key = json::object();
      for (const auto& k : key_names) key[k] = page_items.back()[k];
      reply["LastEvaluatedKey"] = key;
    }
    return {200, reply.dump()};
  }
};

struct StubStream : CommandsFixture {
  explicit StubStream(std::shared_ptr<Pager> p)
      : pager(std::move(p)), stub([pager = pager](const RecordedRequest& r) { return (*pager)(r); }) {}
  // Must be declared before the stub: members are initialised in declaration order, and the stub's
  // callback copies this pointer. Sharing the Pager keeps it alive for as long as either holds it.
  std::shared_ptr<Pager> pager;
  StubServer stub;
};

std::vector<json> numbered_items(int n) {
  std::vector<json> out;
  for (int i = 0; i < n; ++i) {
    // The items share the partition "p", and the sort keys count up from 0, which gives the key
    // order the Pager needs.
    out.push_back({{"pk", {{"S", "p"}}}, {"sk", {{"N", std::to_string(i)}}}, {"v", {{"S", "x"}}}});
  }
  return out;
}

TEST(ScanStream, DroppedChannelStopsTheScan) {
  auto pager = std::make_shared<Pager>();
  pager->items = numbered_items(30);
  pager->key_names = {"pk", "sk"};
  StubStream f(pager);
  // Takes a single message and refuses the next one, so the loss shows when the second page is
  // sent.
  auto ch = std::make_shared<RecordingChannel>(3, /*accept=*/1);
  f.driver->add_channel(ch);

  ::testing::internal::CaptureStdout();
  // 30 items in pages of 10 would take three requests if nothing stopped the scan, so the two seen
  // below show that it ended early.
  auto r = f.call("scan_table_stream", {{"tableName", "T"}, {"pageSize", 10}, {"totalLimit", 100},
                                        {"profile", "local:" + f.stub.url()}, {"onEvent", 3}});
  // Ends the capture before the first ASSERT, which would otherwise leave the test with the output
  // still redirected.
  std::string out = ::testing::internal::GetCapturedStdout();
  // The command succeeds although its listener is gone; the loss is reported only on standard
  // output.
  ASSERT_TRUE(r.ok) << r.payload;
  // The page went away after the first message: the second page's send finds it gone,
  // and no third page is asked for.
  EXPECT_EQ(f.stub.requests().size(), 2u);
  // The refused page and the "complete" that follows it are both absent, as the channel accepted
  // just the first.
  ASSERT_EQ(ch->messages().size(), 1u);
  EXPECT_EQ(ch->messages()[0]["pageNumber"], 1);
  EXPECT_NE(out.find("[scan_stream] Channel dropped, stopping scan\n"), std::string::npos) << out;
  EXPECT_TRUE(ch->closed());
}

TEST(ScanStream, AFailingPageSendsErrorAndRecordsNothing) {
  auto pager = std::make_shared<Pager>();
  pager->items = numbered_items(30);
  pager->key_names = {"pk", "sk"};
  // The first page gets through, so the test covers a failure in mid-stream, after some items were
  // already delivered.
  pager->fail_on_page = 2;
  StubStream f(pager);
  auto ch = std::make_shared<RecordingChannel>(4);
  f.driver->add_channel(ch);

  auto r = f.call("scan_table_stream", {{"tableName", "T"}, {"pageSize", 10}, {"totalLimit", 100},
                                        {"profile", "local:" + f.stub.url()}, {"onEvent", 4}});
  // Builds the expected text from the same reply body the Pager sends, through the same error
  // functions, so a change in their wording does not break the test. What it pins is the "Failed
  // to scan table" prefix and that the reply and the channel carry equal texts.
  const std::string cause = aws::error::error_from_reply(
      400, std::nullopt,
      R"({"__type":"com.amazonaws.dynamodb.v20120810#ResourceNotFoundException","message":"Requested resource not found"})")
                                .display();
  const std::string expected = aws::error::format_user_friendly_error("Failed to scan table 'T': " + cause);
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.payload, lib::reply_error_payload(expected));
  auto msgs = ch->messages();
  // One page and the error, with no "complete" after it: a stream ends with one or the other.
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[0]["type"], "pageReceived");
  EXPECT_EQ(msgs[1], (json{{"type", "error"}, {"message", expected}}));
  // The ten items of the first page leave no trace in the history, since run_stream returns before
  // it records anything.
  EXPECT_TRUE(f.entries().empty());
  EXPECT_EQ(f.events_named("history-updated"), 0u);
}

// Sort keys past 2^53 (here past 2^64 too) cannot survive a trip through plain JSON
// numbers; the stream must hand each page's key back exactly as the source gave it.
TEST(QueryStream, LongNumericSortKeysComeBackExactly) {
  auto pager = std::make_shared<Pager>();
  for (int i = 0; i < 25; ++i) {
    // The suffix runs from 10 to 58 in steps of 2. It always has two digits, so the numbers rise
    // in the order they are added.
    pager->items.push_back({{"pk", {{"S", "p"}}}, {"sk", {{"N", "98765432109876543210" + std::to_string(10 + 2 * i)}}}});
  }
  pager->key_names = {"pk", "sk"};
  StubStream f(pager);
  auto ch = std::make_shared<RecordingChannel>(5);
  f.driver->add_channel(ch);
  auto r = f.call("query_table_stream", {{"tableName", "T"}, {"keyConditionExpression", "pk = :p"},
                                         {"expressionAttributeValues", {{":p", "p"}}},
                                         {"pageSize", 4}, {"totalLimit", 1000},
                                         {"profile", "local:" + f.stub.url()}, {"onEvent", 5}});
  ASSERT_TRUE(r.ok) << r.payload;
  auto reqs = f.stub.requests();
  ASSERT_EQ(reqs.size(), 7u);  // 6 pages of 4, one of 1
  // The second request starts from the fourth item, i = 3, whose suffix is 10 + 2 * 3 = 16. The
  // Pager would also refuse a key changed by rounding, but this shows the exact digits sent.
  EXPECT_EQ(json::parse(reqs[1].body)["ExclusiveStartKey"]["sk"], (json{{"N", "9876543210987654321016"}}));
  auto msgs = ch->messages();
  // Seven pages and the closing "complete".
  ASSERT_EQ(msgs.size(), 8u);
  EXPECT_EQ(msgs.back()["type"], "complete");
  EXPECT_EQ(msgs.back()["totalItems"], 25);
  // Seven pages at 0.5 units make 3.5, and 3.5 / 7 gives the average of 0.5.
  EXPECT_EQ(msgs.back()["totalRcu"], 3.5);
  EXPECT_EQ(msgs.back()["avgPageRcu"], 0.5);
}

TEST(QueryStream, ZeroTotalCompletesWithoutARequest) {
  // Left without items or key names, as no request should reach it.
  auto pager = std::make_shared<Pager>();
  StubStream f(pager);
  auto ch = std::make_shared<RecordingChannel>(6);
  f.driver->add_channel(ch);
  auto r = f.call("query_index_stream", {{"tableName", "T"}, {"indexName", "byX"}, {"keyConditionExpression", "x = :x"},
                                         {"pageSize", 10}, {"totalLimit", 0},
                                         {"profile", "local:" + f.stub.url()}, {"onEvent", 6}});
  ASSERT_TRUE(r.ok) << r.payload;
  // The loop's condition is checked before the first read, so a total limit of 0 costs nothing at
  // the source.
  EXPECT_TRUE(f.stub.requests().empty());
  auto msgs = ch->messages();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0]["type"], "complete");
  EXPECT_EQ(msgs[0]["totalItems"], 0);
  auto e = f.entries();
  // An empty stream is still a finished one and is recorded. Its capacity stays unset because no
  // page reported any, even though "complete" is sent.
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].operation_type, "queryIndex");
  EXPECT_FALSE(e[0].consumed_rcu);
}

TEST(StreamCommands, ArgumentsAndUnresolvableProfiles) {
  CommandsFixture f;
  auto ch = std::make_shared<RecordingChannel>(1);
  f.driver->add_channel(ch);
  // Everything but indexName is given, so the error can only come from the index query's extra
  // required argument.
  auto missing = f.call("query_index_stream", {{"tableName", "T"}, {"keyConditionExpression", "k = :k"},
                                               {"pageSize", 1}, {"totalLimit", 1}, {"onEvent", 1}});
  EXPECT_EQ(missing.payload, lib::reply_error_payload(
                                 "invalid args `indexName` for command `query_index_stream`: command "
                                 "query_index_stream missing required key indexName"));
  // The arguments are read before the channel is looked up, so the stream has not begun and sends
  // no "error" event.
  EXPECT_TRUE(ch->messages().empty());

  // Here the arguments are fine and the profile fails inside run_stream, so the same text arrives
  // both as the reply and as an "error" message. The channel is the one from above, still empty
  // until now.
  auto nodb = f.call("scan_table_stream", {{"tableName", "T"}, {"pageSize", 1}, {"totalLimit", 1},
                                           {"profile", "localdb:gone"}, {"onEvent", 1}});
  EXPECT_EQ(nodb.payload, lib::reply_error_payload("No local database with id 'gone'"));
  ASSERT_EQ(ch->messages().size(), 1u);
  EXPECT_EQ(ch->messages()[0], (json{{"type", "error"}, {"message", "No local database with id 'gone'"}}));
  EXPECT_TRUE(f.entries().empty());
}

// ---- Against dynalite ------------------------------------------------------------------

std::unique_ptr<testing::PeerServer> dynalite_or_skip() {
  auto server = testing::start_dynalite();
  // A server that did not start and one without an address are treated alike: the test cannot use
  // either.
  if (!server || server->url().empty()) return nullptr;
  return server;
}

// Has to be a macro, because FAIL and GTEST_SKIP return from the function they stand in, which
// must be the test itself. It declares `var` in the test's scope, so the server is held until the
// test ends. With CI set a missing dynalite is a failure, so these tests cannot drop out there
// unnoticed.
#define NEED_DYNALITE(var)                                                                  \
  auto var = dynalite_or_skip();                                                            \
  if (!var) {                                                                               \
    if (std::getenv("CI")) FAIL() << "dynalite is not installed (npm ci in tests/dynalite)"; \
    GTEST_SKIP() << "dynalite is not installed (npm ci in tests/dynalite)";                 \
  }

// What streaming the partition "p" of "Tab" in pages of 50, at most 120 items, to a new
// channel `channel` gives: the reply, the channel and what the command wrote to standard
// output.
struct StreamRun {
  lib::testing::CallReply reply;
  std::shared_ptr<RecordingChannel> channel;
  std::string out;
};
// Registers the channel before the call, which finds it by the number given as onEvent. The limits
// asked for are 50, 50 and 20, and the output is captured around this one call. Used for both
// dynalite and the local database, so the two must give the same pages.
StreamRun stream_partition_p(CommandsFixture& f, const std::string& profile, std::uint32_t channel) {
  auto ch = std::make_shared<RecordingChannel>(channel);
  f.driver->add_channel(ch);
  ::testing::internal::CaptureStdout();
  auto r = f.call("query_table_stream", {{"tableName", "Tab"}, {"keyConditionExpression", "pk = :p"},
                                         {"expressionAttributeValues", {{":p", "p"}}},
                                         {"pageSize", 50}, {"totalLimit", 120},
                                         {"profile", profile}, {"onEvent", channel}});
  return {std::move(r), std::move(ch), ::testing::internal::GetCapturedStdout()};
}

TEST(QueryStreamDynalite, OneHundredTwentyItemsInThreePages) {
  NEED_DYNALITE(peer);
  CommandsFixture f;
  auto client = testing::endpoint_client(peer->url());
  testing::create_table(client, "Tab", "N");
  // Exactly as many items as the total limit, so the end of the data and the limit fall on the
  // same page.
  testing::put_typed_items(client, "Tab", numbered_items(120));
  auto [r, ch, out] = stream_partition_p(f, "local:" + peer->url(), 9);
  ASSERT_TRUE(r.ok) << r.payload;
  // The command itself answers null; its results travel over the channel.
  EXPECT_EQ(r.payload, "null");

  auto msgs = ch->messages();
  ASSERT_EQ(msgs.size(), 4u);
  const int counts[] = {50, 50, 20};
  // The third page reaches the total of 120, so hasMore is false there whether or not the source
  // returns another key.
  const bool more[] = {true, true, false};
  std::set<long long> seen;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(msgs[i]["type"], "pageReceived");
    EXPECT_EQ(msgs[i]["pageNumber"], i + 1);
    EXPECT_EQ(msgs[i]["count"], counts[i]);
    EXPECT_EQ(msgs[i]["items"].size(), static_cast<std::size_t>(counts[i]));
    EXPECT_EQ(msgs[i]["hasMore"], more[i]) << i;
    for (const auto& item : msgs[i]["items"]) seen.insert(item["sk"].get<long long>());
  }
  // The three counts add up to 120 and so do the distinct sort keys: no item came twice and none
  // is missing.
  EXPECT_EQ(seen.size(), 120u);
  EXPECT_EQ(msgs[3]["type"], "complete");
  EXPECT_EQ(msgs[3]["totalItems"], 120);
  EXPECT_TRUE(ch->closed());

  EXPECT_TRUE(lib::testing::regex_search(out, R"(\[query_stream\] table=Tab index=none pages=3 total_items=120 duration=\d+ms\n)"))
      << out;
  auto e = f.entries();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].operation_type, "query");
  EXPECT_EQ(e[0].profile, "local:" + peer->url());
  EXPECT_EQ(e[0].item_count, 120);
  ASSERT_TRUE(e[0].replay_params);
  // The history keeps the total that was asked for, not the page size of 50 or the last page's 20.
  EXPECT_EQ(e[0].replay_params->limit, 120);
  EXPECT_EQ(e[0].replay_params->key_condition_expression, "pk = :p");
  EXPECT_EQ(f.events_named("history-updated"), 1u);
}

// Binary and long numeric sort keys page through a real endpoint with nothing repeated or
// skipped; a scan without a profile records the empty profile.
TEST(StreamDynalite, BinaryAndLongNumericSortKeys) {
  NEED_DYNALITE(peer);
  auto client = testing::endpoint_client(peer->url());
  testing::create_table(client, "Bin", "B");
  testing::create_table(client, "Num", "N");
  std::vector<json> bin, num;
  // 23 items in pages of 4 need six reads, so a key is handed back five times in a run.
  for (int i = 0; i < 23; ++i) {
    // Bytes that are not text, so a key handed back as a string would not match.
    std::string raw = {static_cast<char>(0xff), static_cast<char>(i), static_cast<char>(0x80)};
    static const char* b64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Goes through unsigned char because 0xff may be negative as a plain char, and shifting it
    // would give an index outside the alphabet.
    auto u = [&](int k) { return static_cast<unsigned char>(raw[k]); };
    // Three bytes make exactly four base64 characters, so no padding is needed. For i = 0 the
    // bytes ff 00 80 give the indexes 63, 48, 2 and 0, which is "/wCA".
    std::string enc = {b64[u(0) >> 2], b64[((u(0) & 3) << 4) | (u(1) >> 4)], b64[((u(1) & 15) << 2) | (u(2) >> 6)], b64[u(2) & 63]};
    const json tag = {{"S", std::to_string(i)}};
    bin.push_back({{"pk", {{"S", "p"}}}, {"sk", {{"B", enc}}}, {"i", tag}});
    // The 29 fixed digits and a three-digit suffix from 100 to 122 make 32 digits: more than a
    // double can hold, but within DynamoDB's limit of 38. The tag "i" names the item without
    // relying on its key.
    num.push_back({{"pk", {{"S", "p"}}}, {"sk", {{"N", "12345678901234567890123456789" + std::to_string(100 + i)}}}, {"i", tag}});
  }
  testing::put_typed_items(client, "Bin", bin);
  testing::put_typed_items(client, "Num", num);

  for (const std::string table : {"Bin", "Num"}) {
    for (const std::string cmd : {"query_table_stream", "scan_table_stream"}) {
      // A new fixture per run, so the history checked below holds only this run's entry.
      CommandsFixture f;
      // No profile is passed in the arguments, so the stream is led to dynalite by this variable,
      // which must be set before the call.
      aws::testing::ScopedEnv endpoint{{"DYNAMODB_LOCAL_ENDPOINT", peer->url()}};
      auto ch = std::make_shared<RecordingChannel>(2);
      f.driver->add_channel(ch);
      json args = {{"tableName", table}, {"pageSize", 4}, {"totalLimit", 1000}, {"onEvent", 2}};
      if (cmd == "query_table_stream") {
        args["keyConditionExpression"] = "pk = :p";
        args["expressionAttributeValues"] = {{":p", "p"}};
      }
      ::testing::internal::CaptureStdout();
      auto r = f.call(cmd, args);
      ::testing::internal::GetCapturedStdout();
      ASSERT_TRUE(r.ok) << table << " " << cmd << " " << r.payload;
      // A multiset keeps repeats. Its size of 23 together with 23 distinct tags rules out both
      // repeated and skipped items, where a set alone would hide a repeat.
      std::multiset<std::string> seen;
      auto msgs = ch->messages();
      for (const auto& m : msgs) {
        if (m["type"] == "pageReceived") {
          for (const auto& item : m["items"]) seen.insert(item["i"].get<std::string>());
        }
      }
      EXPECT_EQ(seen.size(), 23u) << table << " " << cmd;
      EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), 23u) << table << " " << cmd;
      EXPECT_EQ(msgs.back()["type"], "complete");
      // 23 items make five full pages and one of 3.
      EXPECT_EQ(msgs.size(), 7u);  // 6 pages of at most 4, then "complete"
      auto e = f.entries();
      ASSERT_EQ(e.size(), 1u);
      // The two kinds record a missing profile differently, although both runs read from the same
      // endpoint.
      EXPECT_EQ(e[0].profile, cmd == "scan_table_stream" ? "" : "default");
    }
  }
}

// The same stream over a local database: each page is an engine Query with a typed start
// key. Waits for the engine's Query when it is not there yet.
TEST(QueryStreamLocal, OneHundredTwentyItemsInThreePages) {
  CommandsFixture f;
  auto made = testing::memory_db_with_key_table("Tab", "N");
  ASSERT_TRUE(made) << made.error();
  auto db = *made;
  // The manager and the service below share this one database, so the items put through `svc` are
  // what the profile "localdb:local1" reads.
  f.db_manager->add("local1", db);
  auto svc = dynamo::DynamoService::local(f.rt, db);
  // Carries the first error, or an empty text, from the runtime's task to the test. It is set once
  // on either path: a failed put returns at once, and the end of the loop is reached only without
  // one.
  std::promise<std::string> put;
  f.rt.spawn([&]() -> boost::asio::awaitable<void> {
    for (int i = 0; i < 120; ++i) {
      dynamo::PutItemArgs args;
      args.table = "Tab";
      args.item = json{{"pk", "p"}, {"sk", i}};
      auto task = svc.put_item(std::move(args));
      auto r = co_await std::move(task);
      if (!r) {
        put.set_value(r.error());
        co_return;
      }
    }
    put.set_value("");
  });
  // Waits for all the puts before the stream starts. The wait also keeps the locals that the task
  // captured by reference in place while it uses them.
  ASSERT_EQ(put.get_future().get(), "");

  auto [r, ch, out] = stream_partition_p(f, "localdb:local1", 11);
  auto msgs = ch->messages();
  ASSERT_TRUE(r.ok) << r.payload;
  ASSERT_EQ(msgs.size(), 4u);
  std::set<long long> seen;
  const int counts[] = {50, 50, 20};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(msgs[i]["count"], counts[i]);
    EXPECT_EQ(msgs[i]["pageNumber"], i + 1);
    EXPECT_EQ(msgs[i]["hasMore"], i < 2);
    // The local database reports no capacity, so the pages show null and the history entry below
    // has no consumed units.
    EXPECT_TRUE(msgs[i]["consumedCapacity"].is_null());
    for (const auto& item : msgs[i]["items"]) seen.insert(item["sk"].get<long long>());
  }
  EXPECT_EQ(seen.size(), 120u);
  EXPECT_EQ(msgs[3]["totalItems"], 120);
  EXPECT_TRUE(lib::testing::regex_search(out, R"(\[query_stream\] table=Tab index=none pages=3 total_items=120 duration=\d+ms\n)")) << out;
  auto e = f.entries();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].profile, "localdb:local1");
  EXPECT_FALSE(e[0].consumed_rcu);

  // A page size below 1 is refused as the engine refuses a Limit below 1, and the stream
  // ends there instead of asking for empty pages forever.
  auto zero = std::make_shared<RecordingChannel>(12);
  f.driver->add_channel(zero);
  // The limit sent is min(0, 10) = 0. The stream does not check it and relies on the source's
  // refusal; an accepted limit of 0 that kept returning a key would never reach the total.
  auto z = f.call("scan_table_stream", {{"tableName", "Tab"}, {"pageSize", 0}, {"totalLimit", 10},
                                        {"profile", "localdb:local1"}, {"onEvent", 12}});
  const std::string refused =
      "1 validation error detected: Value '0' at 'limit' failed to satisfy constraint: Member must have value "
      "greater than or equal to 1";
  // The refusal arrives unchanged, in the reply and on the channel, as the only message.
  EXPECT_EQ(z.payload, lib::reply_error_payload(refused));
  ASSERT_EQ(zero->messages().size(), 1u);
  EXPECT_EQ(zero->messages()[0], (json{{"type", "error"}, {"message", refused}}));
  // Still the one entry of the 120-item stream above; the refused scan added none.
  EXPECT_EQ(f.entries().size(), 1u);
}

}  // namespace
}  // namespace quorvane::commands::streaming
