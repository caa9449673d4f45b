// The tool bodies on a "localdb:" source (a real DbManager over the engine) and on a
// "local:" endpoint served by the loopback DynamoDB stub.
#include "src/mcp/tools.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <variant>

#include "src/aws/test_support.h"
#include "src/mcp/test_tools.h"

namespace quorvane::mcp {
namespace {

using nlohmann::json;
using testing::ToolHarness;

const std::string kDb = "localdb:db1";

// Every item has the same `g`, so a single query on the index "byG" finds all of them.
json item(int sk, const std::string& pk = "a") { return {{"pk", pk}, {"sk", sk}, {"g", "x"}}; }

// The sort keys run from `first` to `first + n - 1`: put_ops(3, "a", 5) makes 5, 6 and 7.
json put_ops(int n, const std::string& pk = "a", int first = 0) {
  json ops = json::array();
  for (int i = first; i < first + n; ++i) ops.push_back({{"operation", "put"}, {"item", item(i, pk)}});
  return ops;
}

// A readable table "Tab" on db1 holding `n` items under pk "a".
void seeded(ToolHarness& h, int n) {
  h.local_table("db1", "Tab");
  // The last argument exposes all tables, so "Tab" is visible without an annotation.
  h.f.expose(kDb, "readWrite", true);
  // Writes in batches of at most 100. For n = 150 these are sort keys 0 to 99 and 100 to 149; for
  // n = 0 nothing is written and the table stays empty.
  for (int done = 0; done < n; done += 100) {
    auto r = h.ok("batch_write_item", {{"source", kDb}, {"table", "Tab"}, {"operations", put_ops(std::min(100, n - done), "a", done)}});
    (void)r;
  }
}

// The tool-server settings as the settings commands store them.
void set_limits(ToolHarness& h, std::optional<int> max_items, std::optional<int> max_bytes) {
  // Both caps are written on every call, as null when not given, so a cap set earlier in the same
  // test doesn't linger.
  json config = {{"enabled", true}, {"token", ""}, {"maxItems", nullptr}, {"maxBytes", nullptr}};
  if (max_items) config["maxItems"] = *max_items;
  if (max_bytes) config["maxBytes"] = *max_bytes;
  h.f.set_store("mcpServer", config);
}

json query_args(std::optional<std::uint64_t> max_items, json start = nullptr) {
  json a = {{"source", kDb},
            {"table", "Tab"},
            {"keyConditionExpression", "pk = :p"},
            {"expressionAttributeValues", {{":p", "a"}}}};
  // Without a count the member is left out altogether, which leaves the server's cap in charge; 0
  // is a count of its own and is sent.
  if (max_items) a["maxItems"] = *max_items;
  if (!start.is_null()) a["exclusiveStartKey"] = start;
  return a;
}

// The inputs sit on both sides of each bound. The last two would become 0 and -1 if they were cast
// to 32 bits without a clamp.
TEST(RequestLimit, ZeroRunsAsOneAndLargeCountsStopAtTheLargestSignedCount) {
  EXPECT_EQ(tools::request_limit(0), 1);
  EXPECT_EQ(tools::request_limit(1), 1);
  EXPECT_EQ(tools::request_limit(2147483647ULL), 2147483647);
  EXPECT_EQ(tools::request_limit(2147483648ULL), 2147483647);
  EXPECT_EQ(tools::request_limit(4294967296ULL), 2147483647);
  EXPECT_EQ(tools::request_limit(UINT64_MAX), 2147483647);
}

TEST(QueryTool, PagesThroughALocalTable) {
  ToolHarness h;
  seeded(h, 25);
  std::vector<int> seen;
  // Starts as null, which `query_args` takes to mean no start key, so the first round reads from
  // the beginning.
  json start;
  // 25 items at 10 a page. The third page holds 5, fewer than its limit, so the read has reached
  // its end and gives no key.
  const std::vector<std::size_t> pages = {10, 10, 5};
  for (std::size_t i = 0; i < pages.size(); ++i) {
    json out = h.ok("query", query_args(10, start));
    ASSERT_EQ(out["count"], pages[i]);
    ASSERT_EQ(out["items"].size(), pages[i]);
    for (const auto& it : out["items"]) seen.push_back(it["sk"]);
    EXPECT_EQ(out["truncated"], i < 2) << i;
    EXPECT_EQ(out.contains("lastEvaluatedKey"), i < 2) << out.dump();
    EXPECT_EQ(out["tag"], json({{"access", "readWrite"}, {"identity", "local"}, {"source", kDb}, {"table", "Tab"}}));
    if (i < 2) start = out["lastEvaluatedKey"];
  }
  ASSERT_EQ(seen.size(), 25u);
  // Comparing position by position catches a repeated item, a skipped one and a wrong order at the
  // page borders alike.
  for (int i = 0; i < 25; ++i) EXPECT_EQ(seen[i], i);

  // Counts a request can't carry: 0 reads one item (and caps at one); a count beyond the
  // signed 32-bit range reads them all.
  json one = h.ok("query", query_args(0));
  EXPECT_EQ(one["count"], 1);
  EXPECT_EQ(one["truncated"], true);
  EXPECT_TRUE(one.contains("lastEvaluatedKey"));
  // 4294967296 is one past the unsigned 32-bit range. Cut to 32 bits it would be 0 and read a
  // single item, so 25 shows that it was clamped.
  json all = h.ok("query", query_args(4294967296ULL));
  EXPECT_EQ(all["count"], 25);
  EXPECT_EQ(all["truncated"], false);
  EXPECT_FALSE(all.contains("lastEvaluatedKey"));

  // The index, and a scan with the same paging rule.
  json by_index = query_args(std::nullopt);
  by_index["index"] = "byG";
  by_index["keyConditionExpression"] = "g = :g";
  by_index["expressionAttributeValues"] = {{":g", "x"}};
  // No count is given, and the 25 items fit under the server's default cap.
  EXPECT_EQ(h.ok("query", by_index)["count"], 25);
  json scanned = h.ok("scan", {{"source", kDb}, {"table", "Tab"}, {"maxItems", 20}});
  EXPECT_EQ(scanned["count"], 20);
  EXPECT_TRUE(scanned.contains("lastEvaluatedKey"));
  // An index that doesn't exist must come back as a failed tool result with some text, not as a
  // protocol error.
  by_index["index"] = "nope";
  EXPECT_FALSE(h.failed("query", by_index).empty());

  // The byte cap keeps the first item and drops the rest; the key is the first item's.
  set_limits(h, std::nullopt, 10);
  json small = h.ok("query", query_args(10));
  EXPECT_EQ(small["count"], 1);
  EXPECT_EQ(small["truncated"], true);
  // The request's limit of 10 reads as far as sort key 9, but only the item with 0 is kept. A key
  // of 9 here would make the next page skip items 1 to 9.
  EXPECT_EQ(small["lastEvaluatedKey"], json({{"pk", "a"}, {"sk", 0}}));
}

// Builds a stored query with the blanks `${p}` and `${s}`, which a call fills from its "params".
// The condition on the sort key is `>=`, so with s = 20 it matches 20 and up.
json saved(const std::string& id, const std::string& name, json extra = json::object()) {
  json q = {{"id", id}, {"name", name}, {"indexName", nullptr}, {"partitionKeyValue", "${p}"},
            {"sortKeyValue", "${s}"}, {"sortKeyOperator", ">="}, {"queryLimit", 100}};
  // Members of `extra` replace the defaults above, for example a "queryLimit" of 0.
  q.update(extra);
  return q;
}

// Pages a read to its end by passing each lastEvaluatedKey back; the sort keys seen, in
// order. Every page the caps cut must carry the key of its last item.
std::vector<int> page_to_end(ToolHarness& h, const std::string& tool, json args, int& pages) {
  std::vector<int> seen;
  pages = 0;
  for (;;) {
    json out = h.ok(tool, args);
    // Leaves the loop on a failed call, which `ok` answers with null, and after 400 pages, so a
    // key that doesn't advance can't keep the test running for ever. The list is then wrong and
    // the caller's comparison reports it.
    if (out.is_null() || ++pages > 400) break;
    for (const auto& it : out["items"]) seen.push_back(it["sk"]);
    if (!out.contains("lastEvaluatedKey")) {
      EXPECT_EQ(out["truncated"], false) << tool << ": a cut page without a key";
      break;
    }
    EXPECT_EQ(out["truncated"], true);
    // The position must be that of the last item handed out. An earlier one would repeat items on
    // the next page and a later one would lose some.
    EXPECT_EQ(out["lastEvaluatedKey"]["sk"], out["items"].back()["sk"]) << out.dump();
    args["exclusiveStartKey"] = out["lastEvaluatedKey"];
  }
  return seen;
}

// Reads the same 150 items to the end with different tools and caps, and expects each way to give
// every item once and in order.
TEST(QueryTool, APageTheCapsCutContinuesAfterItsLastItem) {
  ToolHarness h;
  // 150 is above the default cap of 100 items, so even a read without limits of its own is cut
  // once.
  seeded(h, 150);
  h.f.set_store("profiles", {{kDb, {{"savedQueries", {{"Tab", json::array({saved("q1", "from")})}}}}}});
  std::vector<int> all(150);
  for (int i = 0; i < 150; ++i) all[i] = i;

  json out = h.ok("query", query_args(std::nullopt));
  EXPECT_EQ(out["count"], 100);
  EXPECT_EQ(out["truncated"], true);
  // The call gave no count, so the request went out without a Limit and the cut comes from the
  // server's cap. The key is then built from the last item kept, number 99, with the key names
  // from the table's description.
  EXPECT_EQ(out["lastEvaluatedKey"], json({{"pk", "a"}, {"sk", 99}}));
  json by_index = query_args(std::nullopt);
  by_index["index"] = "byG";
  by_index["keyConditionExpression"] = "g = :g";
  by_index["expressionAttributeValues"] = {{":g", "x"}};
  // An index read's position holds the index key too.
  EXPECT_EQ(h.ok("query", by_index)["lastEvaluatedKey"], json({{"g", "x"}, {"pk", "a"}, {"sk", 99}}));

  struct Case {
    std::string what;
    std::string tool;
    json args;
    std::optional<int> max_bytes;
    // The fewest pages that show the cap was at work; reading everything at once would also give
    // the right items.
    int min_pages;
  };
  // The item cap splits 150 into 100 and 50, so 2 pages. A call's own count of 40 gives 40, 40, 40
  // and 30, so 4. For the byte cap the number is a lower bound, as the exact count depends on how
  // item sizes are measured.
  const std::vector<Case> cases = {
      {"query under the item cap", "query", query_args(std::nullopt), std::nullopt, 2},
      {"scan under the item cap", "scan", {{"source", kDb}, {"table", "Tab"}}, std::nullopt, 2},
      {"index query under the item cap", "query", by_index, std::nullopt, 2},
      {"scan under the byte cap", "scan", {{"source", kDb}, {"table", "Tab"}}, 1000, 4},
      {"index query under the byte cap", "query", by_index, 1000, 4},
      {"filtered scan under the byte cap", "scan",
       {{"source", kDb}, {"table", "Tab"}, {"filterExpression", "sk >= :z"}, {"expressionAttributeValues", {{":z", 0}}}},
       1000, 4},
      {"saved query under the byte cap", "run_saved_query",
       {{"source", kDb}, {"table", "Tab"}, {"query", "q1"}, {"params", {{"p", "a"}, {"s", ""}}}}, 1000, 4},
      {"a call's own count", "scan", {{"source", kDb}, {"table", "Tab"}, {"maxItems", 40}}, std::nullopt, 4},
  };
  for (const auto& c : cases) {
    // Set anew for each case, so that a byte cap doesn't carry over into a case without one.
    set_limits(h, std::nullopt, c.max_bytes);
    int pages = 0;
    EXPECT_EQ(page_to_end(h, c.tool, c.args, pages), all) << c.what;
    EXPECT_GE(pages, c.min_pages) << c.what;
  }

  set_limits(h, std::nullopt, std::nullopt);
  // A call's own count is honoured above the server's cap.
  EXPECT_EQ(h.ok("query", query_args(250))["count"], 150);
  // Values that aren't an object are refused by the local engine.
  json bad = query_args(5);
  bad["expressionAttributeValues"] = json::array();
  EXPECT_EQ(h.failed("query", bad), "Expected a JSON object of attributes");
}


TEST(RunSavedQueryTool, ChoosesFillsAndLimitsTheSavedQuery) {
  ToolHarness h;
  seeded(h, 30);
  // The names are chosen to collide: q2 is named "q1", which is the id of another query, and q3
  // and q4 share the name "twin". q5 points to an index the table doesn't have and q6 has a saved
  // limit of 0.
  h.f.set_store("profiles",
                {{kDb,
                  {{"savedQueries",
                    {{"Tab", json::array({saved("q1", "from"), saved("q2", "q1"), saved("q3", "twin"), saved("q4", "twin"),
                                        saved("q5", "noIndex", {{"indexName", "gone"}}),
                                        saved("q6", "zero", {{"queryLimit", 0}})})}}}}}});
  auto run = [&](json extra) {
    json a = {{"source", kDb}, {"table", "Tab"}};
    a.update(extra);
    return a;
  };
  struct Case {
    json args;
    // The alternative held decides which helper the loop uses: a count means `ok`, a text means
    // `failed` with exactly that message.
    std::variant<std::size_t, std::string> expected;  // item count or the failure's text
  };
  // With sort keys 0 to 29 and `>=`, s = 20 matches 10 items, 25 matches 5 and 28 matches 2. These
  // counts are before the server's cap, which the loop applies on top.
  const std::vector<Case> cases = {
      {{{"query", "q1"}, {"params", {{"p", "a"}, {"s", "20"}}}}, std::size_t{10}},
      // An id wins over another query's equal name.
      {{{"query", "q1"}, {"params", {{"p", "a"}, {"s", "25"}}}}, std::size_t{5}},
      {{{"query", "from"}, {"params", {{"p", "a"}, {"s", "28"}}}}, std::size_t{2}},
      // An empty sort-key blank leaves the sort-key condition out.
      {{{"query", "q1"}, {"params", {{"p", "a"}, {"s", ""}}}}, std::size_t{30}},
      {{{"query", "q1"}, {"params", {{"p", "a"}}}},
       std::string("Saved query 'from': missing parameter 's'")},
      {{{"query", "twin"}, {"params", {{"p", "a"}, {"s", ""}}}},
       std::string("Several saved queries on table 'Tab' are named 'twin'; pass one of these ids instead: [q3, q4]")},
      {{{"query", "Q1"}},
       std::string("Unknown saved query 'Q1' on table 'Tab'. Available: [from (q1), q1 (q2), twin (q3), "
                   "twin (q4), noIndex (q5), zero (q6)]")},
      {{{"query", "q5"}, {"params", {{"p", "a"}, {"s", ""}}}},
       std::string("index 'gone' not found on table 'Tab'")},
      // A saved limit of 0 runs with Limit 1; the call's own count can't pass the server cap.
      {{{"query", "q6"}, {"params", {{"p", "a"}, {"s", ""}}}}, std::size_t{1}},
      {{{"query", "q6"}, {"params", {{"p", "a"}, {"s", ""}}}, {"maxItems", 0}}, std::size_t{1}},
      {{{"query", "q1"}, {"params", {{"p", "a"}, {"s", ""}}}, {"maxItems", 250}}, std::size_t{7}},
  };
  // A server cap of 7 bounds every row's count, the call's own maxItems included.
  set_limits(h, 7, std::nullopt);
  for (const auto& c : cases) {
    if (const auto* count = std::get_if<std::size_t>(&c.expected)) {
      // The cap turns 10 and 30 into 7 and leaves 5, 2 and 1 as they are, so the small rows still
      // show that the condition on the sort key was applied.
      EXPECT_EQ(h.ok("run_saved_query", run(c.args))["count"], std::min<std::size_t>(*count, 7)) << c.args.dump();
    } else {
      EXPECT_EQ(h.failed("run_saved_query", run(c.args)), std::get<std::string>(c.expected)) << c.args.dump();
    }
  }
  // A table without saved queries lists none.
  h.local_table("db1", "Uno");
  // "Uno" has no entry among the stored queries, which must read as an empty list and not as a
  // failure to look them up.
  EXPECT_EQ(h.failed("run_saved_query", {{"source", kDb}, {"table", "Uno"}, {"query", "x"}}),
            "Unknown saved query 'x' on table 'Uno'. Available: []");
}

// The count in list_sources has to match what list_tables shows, both where tables are exposed one
// by one and where all of them are.
TEST(ListSourcesTool, CountsTheTablesTheAssistantCanSee) {
  ToolHarness h;
  for (const char* table : {"Seen", "Unexposed", "Plain"}) h.local_table("db1", table);
  h.local_table("db2", "One");
  h.local_table("db2", "Two");
  // With all-table exposure off, a table needs an annotation to be seen, so "Plain", which has
  // none, doesn't count.
  h.f.expose("localdb:db1", "readOnly", false);
  h.f.expose("localdb:db2", "readOnly", true);
  // An exposed annotation of a table the source does not have, and one not exposed: neither
  // is listed by list_tables, so neither counts.
  h.f.set_context("localdb:db1", {{"annotations", {{"Seen", {{"description", "d"}}},
                                                   {"Unexposed", {{"description", "d"}, {"exposed", false}}},
                                                   {"Missing", {{"description", "d"}}}}}});
  json listed = h.ok("list_sources");
  std::map<std::string, int> counts;
  for (const auto& s : listed["sources"]) counts[s["id"]] = s["tableCount"];
  // In db1 only "Seen" both exists and is exposed. In db2 both tables count although neither is
  // annotated.
  EXPECT_EQ(counts, (std::map<std::string, int>{{"localdb:db1", 1}, {"localdb:db2", 2}}));
  EXPECT_EQ(h.ok("list_tables", {{"source", "localdb:db1"}})["tables"].size(), 1u);
}

// Takes one item through put, update, read and delete, then checks malformed arguments and last a
// batch read with and without a cap.
TEST(ItemTools, ReadAndWriteOneLocalTable) {
  ToolHarness h;
  seeded(h, 3);
  const json key = {{"pk", "a"}, {"sk", 1}};
  EXPECT_EQ(h.ok("get_item", {{"source", kDb}, {"table", "Tab"}, {"key", key}})["item"], item(1));
  json none = h.ok("get_item", {{"source", kDb}, {"table", "Tab"}, {"key", {{"pk", "zz"}, {"sk", 1}}}});
  // A key that matches nothing is a successful call whose answer simply has no "item" member.
  EXPECT_FALSE(none.contains("item"));
  EXPECT_EQ(none["tag"]["table"], "Tab");

  json put = h.ok("put_item", {{"source", kDb}, {"table", "Tab"}, {"item", {{"pk", "b"}, {"sk", 9}, {"v", "new"}}}});
  EXPECT_EQ(put, json({{"ok", true}, {"tag", {{"access", "readWrite"}, {"identity", "local"}, {"source", kDb}, {"table", "Tab"}}}}));
  // The names also hold `#n`, a number that the expression doesn't use; the update must go through
  // all the same, which the read below confirms.
  h.ok("update_item", {{"source", kDb},
                       {"table", "Tab"},
                       {"key", {{"pk", "b"}, {"sk", 9}}},
                       {"updateExpression", "SET #v = :v"},
                       {"expressionAttributeNames", {{"#v", "v"}, {"#n", 5}}},
                       {"expressionAttributeValues", {{":v", "changed"}}}});
  // The projection names only `v`, so the key attributes are absent from the answer too.
  EXPECT_EQ(h.ok("get_item", {{"source", kDb}, {"table", "Tab"}, {"key", {{"pk", "b"}, {"sk", 9}}},
                              {"projectionExpression", "v"}})["item"],
            json({{"v", "changed"}}));
  h.ok("delete_item", {{"source", kDb}, {"table", "Tab"}, {"key", {{"pk", "b"}, {"sk", 9}}}});
  EXPECT_FALSE(h.ok("get_item", {{"source", kDb}, {"table", "Tab"}, {"key", {{"pk", "b"}, {"sk", 9}}}}).contains("item"));

  // Each row has one argument that should be an object but is an array or a number. All of them
  // must give the same message, whichever argument it is.
  const std::vector<std::pair<std::string, json>> bad_keys = {
      {"update_item", {{"source", kDb}, {"table", "Tab"}, {"key", json::array()}, {"updateExpression", "SET v = :v"}}},
      {"update_item", {{"source", kDb}, {"table", "Tab"}, {"key", key}, {"updateExpression", "SET v = :v"},
                       {"expressionAttributeValues", json::array()}}},
      {"delete_item", {{"source", kDb}, {"table", "Tab"}, {"key", json::array()}}},
      {"put_item", {{"source", kDb}, {"table", "Tab"}, {"item", 3}}},
  };
  for (const auto& [tool, args] : bad_keys) {
    EXPECT_EQ(h.failed(tool, args), "Expected a JSON object of attributes") << tool;
  }

  json keys = json::array();
  for (int i = 0; i < 3; ++i) keys.push_back({{"pk", "a"}, {"sk", i}});
  // No item has this key. It tests the difference between a key that was read and not found and
  // one that was left unread.
  keys.push_back({{"pk", "nobody"}, {"sk", 0}});
  json batch = h.ok("batch_get_item", {{"source", kDb}, {"table", "Tab"}, {"keys", keys}});
  EXPECT_EQ(batch["count"], 3);
  // Three items for four keys is still a complete answer: the fourth was looked up and doesn't
  // exist.
  EXPECT_EQ(batch["truncated"], false);
  EXPECT_FALSE(batch.contains("lastEvaluatedKey"));
  // Three items are found but only two fit, so one is dropped. Just that one's key may be listed
  // below, not the key of the missing item.
  set_limits(h, 2, std::nullopt);
  batch = h.ok("batch_get_item", {{"source", kDb}, {"table", "Tab"}, {"keys", keys}});
  EXPECT_EQ(batch["count"], 2);
  EXPECT_EQ(batch["truncated"], true);
  // The key the caps left out is listed; asked again, its item comes back.
  ASSERT_EQ(batch["unprocessedKeys"].size(), 1u) << batch.dump();
  json rest = h.ok("batch_get_item", {{"source", kDb}, {"table", "Tab"}, {"keys", batch["unprocessedKeys"]}});
  EXPECT_EQ(rest["count"], 1);
  json got = batch["items"];
  got.push_back(rest["items"][0]);
  // A set, because the test doesn't rely on which of the three items the cap left out.
  std::set<int> sks;
  for (const auto& it : got) sks.insert(it["sk"].get<int>());
  EXPECT_EQ(sks, (std::set<int>{0, 1, 2}));
  EXPECT_FALSE(rest.contains("unprocessedKeys"));
}

// Operations go out in chunks of 25, and a bad one stops the run at its own chunk, after the
// earlier chunks have been written.
TEST(BatchWriteTool, LocalChunksStopAtTheFirstBadOperation) {
  ToolHarness h;
  seeded(h, 0);
  EXPECT_EQ(h.ok("batch_write_item", {{"source", kDb}, {"table", "Tab"}, {"operations", json::array()}}),
            json({{"processedCount", 0}, {"tag", {{"access", "readWrite"}, {"identity", "local"}, {"source", kDb},
                                                  {"table", "Tab"}}}, {"unprocessedCount", 0}}));
  json ops = put_ops(60, "c");
  // Index 29 lies in the second chunk, 25 to 49. The first chunk is stored, while the valid
  // operations 25 to 28 are not, which is why the scan below finds exactly 25 items.
  ops[29]["operation"] = "PUT";
  EXPECT_EQ(h.failed("batch_write_item", {{"source", kDb}, {"table", "Tab"}, {"operations", ops}}),
            "Unknown batch operation 'PUT' (expected 'put' or 'delete')");
  json scanned = h.ok("scan", {{"source", kDb}, {"table", "Tab"}});
  EXPECT_EQ(scanned["count"], 25);
  ops[29]["operation"] = "delete";
  // With `g` gone only the key attributes are left, as a delete takes them.
  ops[29]["item"].erase("g");
  // Deleting an item that was never stored still counts as processed, so all 60 do: 59 puts and
  // one delete.
  EXPECT_EQ(h.ok("batch_write_item", {{"source", kDb}, {"table", "Tab"}, {"operations", ops}})["processedCount"], 60);
}


// Arguments that succeed for each tool on table `table` of `source`, once the policy allows.
json good_args(const std::string& tool, const std::string& source, const std::string& table) {
  // This base is enough for describe_table and scan; the other tools add to it or take from it
  // below.
  json a = {{"source", source}, {"table", table}};
  const json key = {{"pk", "a"}, {"sk", 1}};
  if (tool == "query") {
    a["keyConditionExpression"] = "pk = :p";
    a["expressionAttributeValues"] = {{":p", "a"}};
  } else if (tool == "get_item" || tool == "delete_item") {
    a["key"] = key;
  } else if (tool == "batch_get_item") {
    a["keys"] = json::array({key});
  } else if (tool == "run_saved_query") {
    a["query"] = "q1";
    // The empty `s` drops the sort-key condition, so the saved query needs only its partition
    // value.
    a["params"] = {{"p", "a"}, {"s", ""}};
  } else if (tool == "put_item") {
    a["item"] = item(1);
  } else if (tool == "update_item") {
    a["key"] = key;
    a["updateExpression"] = "SET v = :v";
    a["expressionAttributeValues"] = {{":v", 1}};
  } else if (tool == "batch_write_item") {
    a["operations"] = put_ops(2);
  } else if (tool == "get_source_context" || tool == "list_tables") {
    // These two take a source and no table.
    a.erase("table");
  } else if (tool == "server_info" || tool == "list_sources") {
    a = json::object();
  }
  return a;
}

// The policy tests loop over this list, so a tool that isn't in it is not checked by them. A new
// tool may also need a branch in `good_args`.
const std::vector<std::string> kTools = {"server_info", "get_source_context", "list_tables", "describe_table",
                                         "query", "scan", "get_item", "batch_get_item", "run_saved_query",
                                         "put_item", "update_item", "delete_item", "batch_write_item",
                                         "list_sources"};

// Works by exclusion: a name added to the list counts as taking a table unless it is named here.
// `writes` below is the reverse, where an unnamed tool counts as a read.
bool takes_table(const std::string& tool) {
  return tool != "server_info" && tool != "list_sources" && tool != "get_source_context" && tool != "list_tables";
}
bool writes(const std::string& tool) {
  return tool == "put_item" || tool == "update_item" || tool == "delete_item" || tool == "batch_write_item";
}

// None stores no policy record for the source at all, while NotExposed stores one with exposure
// turned off. Both must be answered in the same way.
enum class Policy { None, NotExposed, ReadOnly, ReadWrite };

// The answer the policy rules give: nullopt for success.
std::optional<std::string> expected_answer(const std::string& tool, Policy policy, bool visible,
                                        const std::string& source, const std::string& table) {
  // The order of these checks is part of what is tested: exposure, then visibility, then access. A
  // put_item on a hidden table of a read-only source must name the table, not the access. The
  // first two tools take no source, so no policy can refuse them.
  if (tool == "server_info" || tool == "list_sources") return std::nullopt;
  if (policy == Policy::None || policy == Policy::NotExposed) {
    return "Source '" + source + "' is not exposed to the AI.";
  }
  if (takes_table(tool) && !visible) {
    return "Table '" + table + "' is not available on source '" + source + "'.";
  }
  if (writes(tool) && policy == Policy::ReadOnly) return "This source is read-only for the AI.";
  return std::nullopt;
}

void set_policy(ToolHarness& h, const std::string& source, Policy policy, bool visible, const std::string& table) {
  json policies = json::object();
  // For None the map stays empty, but it is still stored, so the policy of the previous round is
  // removed.
  if (policy != Policy::None) {
    policies[source] = {{"kind", source.starts_with("localdb:") ? "local" : "aws"},
                        {"mcpExposed", policy != Policy::NotExposed},
                        {"access", policy == Policy::ReadWrite ? "readWrite" : "readOnly"},
                        {"exposeAllTables", false}};
  }
  h.f.set_store("connectionPolicies", policies);
  // All-table exposure is off above, so this flag alone decides whether the table is visible.
  h.f.set_context(source, {{"annotations", {{table, {{"description", "d"}, {"exposed", visible}}}}}});
  // Stored under every policy, so that run_saved_query is refused because of the policy and not
  // for want of the query.
  h.f.set_store("profiles", {{source, {{"savedQueries", {{table, json::array({saved("q1", "n")})}}}}}});
}

// Tries 4 policies with 2 visibilities and 14 tools, 112 calls in all. ReadWrite comes last, so no
// write gets through before the refusals have been checked.
TEST(ToolPolicies, EveryToolHoldsToThePolicyOnALocalDatabase) {
  ToolHarness h;
  seeded(h, 3);
  for (Policy policy : {Policy::None, Policy::NotExposed, Policy::ReadOnly, Policy::ReadWrite}) {
    for (bool visible : {true, false}) {
      set_policy(h, kDb, policy, visible, "Tab");
      for (const auto& tool : kTools) {
        auto expected = expected_answer(tool, policy, visible, kDb, "Tab");
        const std::string where = tool + " policy " + std::to_string(int(policy)) + (visible ? " visible" : " hidden");
        if (expected) {
          EXPECT_EQ(h.failed(tool, good_args(tool, kDb, "Tab")), *expected) << where;
        } else {
          // Uses `call` and not `ok`, because the flag itself is checked here and the whole answer
          // is wanted in the message.
          auto answer = h.call(tool, good_args(tool, kDb, "Tab"));
          EXPECT_TRUE(answer && (*answer)["isError"] == false) << where << ": " << (answer ? answer->dump() : answer.error().message);
        }
      }
    }
  }
  // A malformed item on a read-only source is refused for the access, not the item.
  set_policy(h, kDb, Policy::ReadOnly, true, "Tab");
  // On a writable source this item would give "Expected a JSON object of attributes", so the text
  // shows which check came first.
  EXPECT_EQ(h.failed("put_item", {{"source", kDb}, {"table", "Tab"}, {"item", 7}}), "This source is read-only for the AI.");
}

// Repeats the refusals against a server that records what it receives, to show that the tool
// answers before anything is sent.
TEST(ToolPolicies, ARefusedCallSendsNothingToACloudEndpoint) {
  ToolHarness h;
  aws::testing::StubServer stub([](const aws::testing::RecordedRequest&) { return aws::testing::StubReply(500); });
  const std::string source = "local:" + stub.url();
  for (Policy policy : {Policy::None, Policy::NotExposed, Policy::ReadOnly, Policy::ReadWrite}) {
    for (bool visible : {true, false}) {
      set_policy(h, source, policy, visible, "Tab");
      for (const auto& tool : kTools) {
        auto expected = expected_answer(tool, policy, visible, source, "Tab");
        // Calls the policy allows would reach the stub, so they are left out here.
        if (!expected) continue;
        // Counted before each call, so that a request that slips out is blamed on the tool that
        // sent it.
        const auto before = stub.requests().size();
        const std::string where = tool + " policy " + std::to_string(int(policy)) + (visible ? " visible" : " hidden");
        EXPECT_EQ(h.failed(tool, good_args(tool, source, "Tab")), *expected) << where;
        EXPECT_EQ(stub.requests().size(), before) << where;
      }
    }
  }
  // delete_item on a read-only source and a hidden table: resolution answers first.
  set_policy(h, source, Policy::ReadOnly, false, "Tab");
  EXPECT_EQ(h.failed("delete_item", good_args("delete_item", source, "Tab")),
            "Table 'Tab' is not available on source '" + source + "'.");
  // Covers the whole test: not one of the refused calls reached the server.
  EXPECT_TRUE(stub.requests().empty());
}


// A "local:" endpoint on the stub, exposed read-write with every table.
struct CloudHarness : ToolHarness {
  explicit CloudHarness(aws::testing::StubServer::Handler handler) : stub(std::move(handler)) {
    // The base class and the members below are complete when this body runs, so `source` already
    // holds the stub's address.
    f.expose(source, "readWrite", true);
  }
  // Has to stay above `source`, which asks it for its URL: members are initialised in the order
  // they are declared.
  aws::testing::StubServer stub;
  const std::string source = "local:" + stub.url();

  // The parsed bodies of the recorded requests for one operation. DynamoDB's protocol names the
  // operation in this header, so the other requests a tool makes are left out.
  std::vector<json> bodies(const std::string& target) {
    std::vector<json> out;
    for (const auto& r : stub.requests()) {
      if (r.header("x-amz-target") == "DynamoDB_20120810." + target) out.push_back(json::parse(r.body));
    }
    return out;
  }
};

TEST(CloudTools, CountsARequestCantCarryAreClampedForQueryAndScan) {
  CloudHarness h([](const aws::testing::RecordedRequest&) {
    return aws::testing::StubReply(200, R"({"Items":[],"Count":0,"ScannedCount":0})");
  });
  // One value below the allowed range and one above it. Each goes through both tools, so index 0
  // below belongs to 0 and index 1 to 4294967296.
  for (std::uint64_t max_items : {std::uint64_t{0}, std::uint64_t{4294967296ULL}}) {
    json q = {{"source", h.source}, {"table", "Tab"}, {"keyConditionExpression", "pk = :p"},
              {"expressionAttributeValues", {{":p", "a"}}}, {"maxItems", max_items}};
    json out = h.ok("query", q);
    // An empty page without a key from the server is a finished read, even under a limit of 1.
    EXPECT_EQ(out["truncated"], false);
    EXPECT_EQ(out["tag"]["identity"], "remote");
    h.ok("scan", {{"source", h.source}, {"table", "Tab"}, {"maxItems", max_items}});
  }
  auto queries = h.bodies("Query");
  auto scans = h.bodies("Scan");
  ASSERT_EQ(queries.size(), 2u);
  ASSERT_EQ(scans.size(), 2u);
  EXPECT_EQ(queries[0]["Limit"], 1);
  EXPECT_EQ(queries[1]["Limit"], 2147483647);
  EXPECT_EQ(scans[0]["Limit"], 1);
  EXPECT_EQ(scans[1]["Limit"], 2147483647);
  // The plain "a" of the tool's arguments must go out in DynamoDB's typed form.
  EXPECT_EQ(queries[0]["ExpressionAttributeValues"], json({{":p", {{"S", "a"}}}}));
}

TEST(CloudTools, BatchGetTellsOfKeysLeftUnread) {
  // Group after group answers one item; the group holding key "stuck" is never processed.
  CloudHarness h([](const aws::testing::RecordedRequest& r) {
    json body = json::parse(r.body);
    const json& keys = body["RequestItems"]["Tab"]["Keys"];
    // Each reply returns the first key of its request as the item found, so every request adds
    // exactly one item to the answer.
    json reply = {{"Responses", {{"Tab", json::array({keys[0]})}}}};
    for (const auto& k : keys) {
      if (k["pk"]["S"] == "stuck") reply["UnprocessedKeys"] = {{"Tab", {{"Keys", json::array({k})}}}};
    }
    return aws::testing::StubReply(200, reply.dump());
  });
  json keys = json::array();
  // 250 keys make groups of 100, 100 and 50. Index 120 is in the second group, so only that one is
  // asked again.
  for (int i = 0; i < 250; ++i) keys.push_back({{"pk", i == 120 ? "stuck" : "k" + std::to_string(i)}});
  json out = h.ok("batch_get_item", {{"source", h.source}, {"table", "Tab"}, {"keys", keys}});
  auto sent = h.bodies("BatchGetItem");
  ASSERT_EQ(sent.size(), 8u);  // the first group once, the second six times, the third once
  EXPECT_EQ(sent[0]["RequestItems"]["Tab"]["Keys"].size(), 100u);
  EXPECT_EQ(sent[1]["RequestItems"]["Tab"]["Keys"].size(), 100u);
  // The last request has 50 keys, so giving up on the stuck key didn't stop the group after it.
  EXPECT_EQ(sent[7]["RequestItems"]["Tab"]["Keys"].size(), 50u);
  // One item from each of the 8 requests, those for the stuck key included.
  EXPECT_EQ(out["count"], 8);
  // The item count is well under the cap; it is the key still unread that makes the answer
  // partial.
  EXPECT_EQ(out["truncated"], true);
  EXPECT_FALSE(out.contains("lastEvaluatedKey"));
}

TEST(CloudTools, BatchWriteChunksAndNamesABadOperation) {
  CloudHarness h([](const aws::testing::RecordedRequest&) { return aws::testing::StubReply(200, "{}"); });
  json ops = put_ops(60);
  EXPECT_EQ(h.ok("batch_write_item", {{"source", h.source}, {"table", "Tab"}, {"operations", ops}})["processedCount"], 60);
  auto sent = h.bodies("BatchWriteItem");
  // 60 operations go out as 25, 25 and 10.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0]["RequestItems"]["Tab"].size(), 25u);
  EXPECT_EQ(sent[2]["RequestItems"]["Tab"].size(), 10u);
  // Index 29 is in the second chunk, so the first one is sent before the failure: the 3 requests
  // from above and 1 more make the 4 expected below.
  ops[29]["operation"] = "PUT";
  const std::string failure = h.failed("batch_write_item", {{"source", h.source}, {"table", "Tab"}, {"operations", ops}});
  // Looks for the sentence within the text and not for equality. The wording differs from the one
  // a local database gives for the same mistake.
  EXPECT_NE(failure.find("Invalid operation type: 'PUT'. Each batch operation must be either 'put' or 'delete'."),
            std::string::npos)
      << failure;
  EXPECT_EQ(h.bodies("BatchWriteItem").size(), 4u);  // the first chunk only
}


TEST(CloudTools, BatchWriteResendsAChunksUnprocessedRequestsOnce) {
  // Every full chunk's first answer leaves 4 requests, their resend 1.
  CloudHarness h([](const aws::testing::RecordedRequest& r) {
    json body = json::parse(r.body);
    const json& requests = body["RequestItems"]["Tab"];
    // The stub tells a first attempt from a resend by its size: 25 requests leave 4, those 4 leave
    // 1, and any other number leaves none.
    const std::size_t left = requests.size() == 25 ? 4 : requests.size() == 4 ? 1 : 0;
    json reply = json::object();
    if (left > 0) {
      reply["UnprocessedItems"] = {{"Tab", json(std::vector<json>(requests.begin(), requests.begin() + left))}};
    }
    return aws::testing::StubReply(200, reply.dump());
  });
  json one = h.ok("batch_write_item", {{"source", h.source}, {"table", "Tab"}, {"operations", put_ops(25)}});
  // Of 25 requests 4 come back, and of those 4 one comes back again. It is reported and not sent a
  // third time, so 24 are processed.
  EXPECT_EQ(one["processedCount"], 24);
  EXPECT_EQ(one["unprocessedCount"], 1);
  json two = h.ok("batch_write_item", {{"source", h.source}, {"table", "Tab"}, {"operations", put_ops(50)}});
  // Two chunks of 25 each lose one request in the same way, so 48 are processed and 2 are not.
  EXPECT_EQ(two["processedCount"], 48);
  EXPECT_EQ(two["unprocessedCount"], 2);
  // 2 requests for the first call and 4 for the second.
  EXPECT_EQ(h.bodies("BatchWriteItem").size(), 6u);  // each chunk and one resend of it
}

}  // namespace
}  // namespace quorvane::mcp
