// Cloning tables into new local databases, from real DynamoDB-compatible peers (dynalite,
// tessaloy-serve), from another local database, and from an in-process endpoint that
// records (or answers) what the clone asks of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "engine/actions/put_item/records.h"
#include "engine/server/router.h"
#include "engine/server/serve.h"
#include "src/commands/local_db/test_fixture.h"
#include "src/commands/streaming/test_fixture.h"
#include "src/commands/streaming/test_peers.h"

namespace quorvane::commands::local_db {
namespace {

using nlohmann::json;
using testing::aws_cli, testing::LocalDbFixture;
namespace peers = ::quorvane::commands::testing;

// Items that plain JSON cannot carry: a binary sort key, the three set types, a number of
// 25 digits, nested maps and lists.
std::vector<json> awkward_items() {
  // The pairs of pk and sk are all different, so the seven items stay seven once stored and a test
  // may rely on that count.
  std::vector<json> items;
  // Three partitions share the items: i = 0, 3 and 6 go to p0, 1 and 4 to p1, 2 and 5 to p2. So
  // partitions with several sort keys are covered too.
  for (int i = 0; i < 7; ++i) {
    std::string n = std::to_string(i);
    // Only the last digit of n differs between items. A double holds about 17 significant digits,
    // so a clone that passed the number through floating point would lose that digit and the scans
    // would differ. A server may spell -3e2 in its own way, because the tests compare one scan
    // with another and not with this input.
    items.push_back({{"pk", {{"S", "p" + std::to_string(i % 3)}}},
                     {"sk", {{"B", std::vector<std::string>{"AA==", "AQ==", "Ag==", "/w==", "BA==", "BQ==", "Bg=="}[i]}}},
                     {"n", {{"N", "1234567890123456789012345" + n}}},
                     {"ss", {{"SS", {"x" + n, "y"}}}},
                     {"ns", {{"NS", {"1", "2.5", "-3e" + n}}}},
                     {"bs", {{"BS", {"AQ==", "Ag=="}}}},
                     {"m", {{"M", {{"inner", {{"M", {{"l", {{"L", {{{"N", n}}, {{"S", "s"}}, {{"NULL", true}},
                                                                   {{"BOOL", i % 2 == 0}}}}}}}}}}}}}}});
  }
  return items;
}

// The Items of a scan, in a fixed order (servers may order partitions differently).
json scan_items(std::uint16_t port, const std::string& table) {
  // The checks here are EXPECT because a gtest ASSERT cannot be used in a function that returns a
  // value. A failed scan is reported and gives a null json, whose size is 0, so a caller that
  // checks the item count stops there.
  auto [status, out] = aws_cli(port, "scan --table-name " + table);
  EXPECT_EQ(status, 0) << out;
  if (status != 0) return json();
  json items = json::parse(out)["Items"];
  std::vector<json> sorted(items.begin(), items.end());
  // Object members are kept in name order by nlohmann::json, so equal items dump to equal text and
  // sort to the same place. Only the items are reordered: lists and sets inside them still have to
  // match element by element.
  std::sort(sorted.begin(), sorted.end(), [](const json& a, const json& b) { return a.dump() < b.dump(); });
  return json(sorted);
}

std::uint16_t port_of(const std::string& url) { return static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1))); }

// Creates the table and the awkward items on the source, clones it, serves the clone and
// compares both scans.
void clone_and_compare(LocalDbFixture& f, const std::string& url) {
  // The source is filled through the wire protocol, like any client would do it, so the clone
  // meets the items as that server stores and returns them.
  auto client = peers::endpoint_client(url);
  peers::create_table(client, "Things", "B");
  peers::put_typed_items(client, "Things", awkward_items());
  auto r = f.call("create_local_db", {{"name", "copy"},
                                      {"init", {{"kind", "clone"}, {"sourceProfile", "local:" + url},
                                                {"sourceTable", "Things"}}}});
  // ASSERT only leaves this helper, not the test that called it. Both callers have nothing after
  // the call, so no later step runs on a failed clone.
  ASSERT_TRUE(r.ok) << r.error();
  // Port 0 lets the system choose a free port, so parallel runs do not collide. The port to scan
  // is then the livePort of the reply.
  auto served = f.call("set_sandbox_run_mode", {{"id", r.value["id"]}, {"mode", "http"}, {"port", 0}});
  ASSERT_TRUE(served.ok) << served.error();
  std::uint16_t clone_port = served.value["livePort"];
  json source = scan_items(port_of(url), "Things");
  // The count is checked before the comparison, because two empty or two failed scans would also
  // be equal.
  ASSERT_EQ(source.size(), 7u);
  EXPECT_EQ(scan_items(clone_port, "Things"), source);

  // And from that local database into a third one.
  auto again = f.call("create_local_db", {{"name", "copy of copy"},
                                          {"init", {{"kind", "clone"},
                                                    {"sourceProfile", "localdb:" + r.value["id"].get<std::string>()},
                                                    {"sourceTable", "Things"}}}});
  ASSERT_TRUE(again.ok) << again.error();
  auto served2 = f.call("set_sandbox_run_mode", {{"id", again.value["id"]}, {"mode", "http"}, {"port", 0}});
  ASSERT_TRUE(served2.ok) << served2.error();
  // Compared with the first source and not with the first clone, so a type lost in either of the
  // two steps shows up here.
  EXPECT_EQ(scan_items(served2.value["livePort"], "Things"), source);
}

TEST(CloneTest, FromTessaloyServeKeepsEveryType) {
  auto peer = peers::start_tessaloy_serve();
  // GTEST_SKIP returns from the test body, and the null check comes first in the condition, so the
  // peer is only used below when it exists and has a url.
  if (!peer || peer->url().empty()) GTEST_SKIP() << "tessaloy-serve is not built";
  LocalDbFixture f;
  clone_and_compare(f, peer->url());
}

// A source holding "Things" and "things": each clone copies the table it names, and a local
// database holding both (cloned in turn from it) keeps them apart.
TEST(CloneTest, TablesDifferingOnlyInCaseAreClonedApart) {
  auto peer = peers::start_tessaloy_serve();
  if (!peer || peer->url().empty()) GTEST_SKIP() << "tessaloy-serve is not built";
  LocalDbFixture f;
  auto client = peers::endpoint_client(peer->url());
  std::vector<json> items = awkward_items();
  peers::create_table(client, "Things", "B");
  // The items are split without overlap: the first two go to Things, the other five to things. A
  // clone that read the wrong table, or both, would differ in its count as well as in its keys.
  peers::put_typed_items(client, "Things", std::vector<json>(items.begin(), items.begin() + 2));
  peers::create_table(client, "things", "B");
  peers::put_typed_items(client, "things", std::vector<json>(items.begin() + 2, items.end()));
  const json upper = scan_items(port_of(peer->url()), "Things");
  const json lower = scan_items(port_of(peer->url()), "things");
  // These counts prove that the source itself keeps the two names apart. Without them a peer that
  // merged the tables could give equal scans and the test would pass for the wrong reason.
  ASSERT_EQ(upper.size(), 2u);
  ASSERT_EQ(lower.size(), 5u);
  // Each pass clones one table into a database of its own and scans it under the exact name it was
  // cloned by, so the expected value is that table's scan and nothing of the other.
  for (const auto& [table, expected] : {std::pair{"Things", upper}, std::pair{"things", lower}}) {
    auto r = f.call("create_local_db", {{"name", std::string("copy of ") + table},
                                        {"init", {{"kind", "clone"}, {"sourceProfile", "local:" + peer->url()},
                                                  {"sourceTable", table}}}});
    ASSERT_TRUE(r.ok) << r.error();
    auto served = f.call("set_sandbox_run_mode", {{"id", r.value["id"]}, {"mode", "http"}, {"port", 0}});
    ASSERT_TRUE(served.ok) << served.error();
    EXPECT_EQ(scan_items(served.value["livePort"], table), expected) << table;
  }
}

// The same round trip as with tessaloy-serve, but against another implementation of the protocol,
// so the clone cannot depend on the habits of one server.
TEST(CloneTest, FromDynaliteKeepsEveryType) {
  auto peer = peers::start_dynalite();
  if (!peer || peer->url().empty()) GTEST_SKIP() << "dynalite is not installed (npm --prefix tests/dynalite ci)";
  LocalDbFixture f;
  clone_and_compare(f, peer->url());
}

// An in-process wire endpoint on one database that records every request and may answer
// a Scan itself.
class RecordingSource {
 public:
  using ScanAnswer = std::function<std::optional<std::string>(const std::string& body)>;
  explicit RecordingSource(ScanAnswer scan = {}) : scan_(std::move(scan)) {
    auto opened = tessaloy::Database::memory();
    db_ = std::make_shared<tessaloy::Database>(std::move(*opened));
    // The router is built on *db_, so the database has to outlive it. The member order sees to
    // that: db_ is declared first and is therefore destroyed after router_.
    router_ = std::make_shared<tessaloy::server::Router>(tessaloy::server::build_router(*db_));
    auto listener = tessaloy::server::bind_loopback(rt_.io(), 0);
    // The handler keeps this and runs on the threads of rt_, so the object must stay where it is
    // while the server is up, and whatever the handler shares with the test needs mu_.
    serving_ = tessaloy::server::serve_handler_on(
        std::move(*listener),
        [this](const tessaloy::server::Request& req) {
          std::string target(req["X-Amz-Target"]);
          {
            // The lock covers only the recording. It is released before scan_ or the router runs,
            // so a slow answer does not block scans() or another request.
            std::lock_guard lock(mu_);
            requests_.emplace_back(target, req.body());
          }
          // The operation is the last part of the target header, so the suffix is enough and the
          // prefix with the API version need not be known.
          if (target.ends_with(".Scan") && scan_) {
            // An answer of nullopt falls through to the router, just as if no scan function had
            // been given, so a test can replace some scans and leave the others real.
            if (auto body = scan_(req.body())) {
              return tessaloy::server::dynamo_response(200, tessaloy::server::kAmzJson10, *body);
            }
          }
          return router_->handle(req);
        },
        {}, {}, rt_.io(), rt_.blocking());
  }
  ~RecordingSource() {
    // Members are destroyed in reverse order, which would take requests_ and mu_ away before
    // serving_. The server and then the runtime are therefore stopped by hand, while everything
    // the handler touches is still alive.
    serving_.reset();
    rt_.shutdown();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(serving_->port()); }
  std::vector<std::string> scans() {
    // Returns copies taken under the lock, in order of arrival, so the test can read them while
    // the server still accepts requests.
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (auto& [target, body] : requests_) {
      if (target.ends_with(".Scan")) out.push_back(body);
    }
    return out;
  }

 private:
  ScanAnswer scan_;
  tessaloy::server::ServeRuntime rt_{1, 2};
  std::shared_ptr<tessaloy::Database> db_;
  std::shared_ptr<tessaloy::server::Router> router_;
  // Held by pointer so that the constructor can set it once the listener exists and the destructor
  // can drop it ahead of the other members.
  std::unique_ptr<tessaloy::server::Serving> serving_;
  std::mutex mu_;
  std::vector<std::pair<std::string, std::string>> requests_;
};

json clone_init(const std::string& url, std::optional<int> limit = std::nullopt) {
  json init = {{"kind", "clone"}, {"sourceProfile", "local:" + url}, {"sourceTable", "Tab"}};
  // Without a limit the member is left out altogether rather than sent as null, so these tests
  // also cover an init that has no sampleLimit.
  if (limit) init["sampleLimit"] = *limit;
  return init;
}

TEST(CloneTest, ASampleReadsOnePageWithItsLimit) {
  RecordingSource source;
  auto client = peers::endpoint_client(source.url());
  peers::create_table(client, "Tab");
  std::vector<json> items;
  // A hundred items against a limit of 5: far more than the sample, so a clone that ignored the
  // limit could not end up with the right count by chance.
  for (int i = 0; i < 100; ++i) items.push_back({{"pk", {{"S", "k" + std::to_string(i)}}}});
  peers::put_typed_items(client, "Tab", items);

  LocalDbFixture f;
  auto r = f.call("create_local_db", {{"name", "sample"}, {"init", clone_init(source.url(), 5)}});
  ASSERT_TRUE(r.ok) << r.error();
  auto scans = source.scans();
  // A page cut off by Limit 5 comes back with a key to continue from, so a clone that kept paging
  // would have sent a second Scan. Exactly one body means it stopped after the first.
  ASSERT_EQ(scans.size(), 1u);
  EXPECT_EQ(json::parse(scans[0])["Limit"], 5);
  auto served = f.call("set_sandbox_run_mode", {{"id", r.value["id"]}, {"mode", "http"}, {"port", 0}});
  ASSERT_TRUE(served.ok) << served.error();
  auto [status, out] = aws_cli(served.value["livePort"], "scan --table-name Tab --select COUNT");
  ASSERT_EQ(status, 0) << out;
  // The count is read from the clone itself, so the sample was not only requested but also stored.
  EXPECT_EQ(json::parse(out)["Count"], 5);
}

TEST(CloneTest, AProvisionedSourceBecomesOnDemand) {
  RecordingSource source;
  auto client = peers::endpoint_client(source.url());
  json req = {{"TableName", "Tab"},
              {"BillingMode", "PROVISIONED"},
              {"ProvisionedThroughput", {{"ReadCapacityUnits", 7}, {"WriteCapacityUnits", 3}}},
              {"AttributeDefinitions", json::array({{{"AttributeName", "pk"}, {"AttributeType", "S"}},
                                                    {{"AttributeName", "g"}, {"AttributeType", "N"}}})},
              {"KeySchema", json::array({{{"AttributeName", "pk"}, {"KeyType", "HASH"}}})},
              {"GlobalSecondaryIndexes",
               json::array({{{"IndexName", "byG"},
                             {"KeySchema", json::array({{{"AttributeName", "g"}, {"KeyType", "HASH"}}})},
                             {"Projection", {{"ProjectionType", "KEYS_ONLY"}}},
                             {"ProvisionedThroughput", {{"ReadCapacityUnits", 2}, {"WriteCapacityUnits", 2}}}}})}};
  // The table and its index both carry their own throughput, 7 and 3 for the table and 2 and 2 for
  // the index, because the clone has to drop it in both places.
  ASSERT_TRUE(client.create_table(req));

  LocalDbFixture f;
  auto r = f.call("create_local_db", {{"name", "od"}, {"init", clone_init(source.url())}});
  ASSERT_TRUE(r.ok) << r.error();
  auto served = f.call("set_sandbox_run_mode", {{"id", r.value["id"]}, {"mode", "http"}, {"port", 0}});
  ASSERT_TRUE(served.ok) << served.error();
  auto [status, out] = aws_cli(served.value["livePort"], "describe-table --table-name Tab");
  ASSERT_EQ(status, 0) << out;
  json table = json::parse(out)["Table"];
  EXPECT_EQ(table["BillingModeSummary"]["BillingMode"], "PAY_PER_REQUEST") << out;
  // An on-demand table may report 0 or leave the member out, and the default of 0 accepts both.
  // The ProvisionedThroughput object itself has to be there, since value() throws on a null.
  EXPECT_EQ(table["ProvisionedThroughput"].value("ReadCapacityUnits", 0), 0) << out;
  ASSERT_EQ(table["GlobalSecondaryIndexes"].size(), 1u);
  // Going on-demand must not cost the index its other settings, so the projection is checked as
  // well.
  EXPECT_EQ(table["GlobalSecondaryIndexes"][0]["Projection"]["ProjectionType"], "KEYS_ONLY");
  EXPECT_EQ(table["GlobalSecondaryIndexes"][0]["ProvisionedThroughput"].value("ReadCapacityUnits", 0), 0) << out;
}

TEST(CloneTest, AFailedPutLeavesNoRecordNoDatabaseAndNoFile) {
  // The third item's key has the wrong type for the table: its put fails.
  RecordingSource source([](const std::string&) -> std::optional<std::string> {
    // Only Scan is canned; the table description still comes from the router. The first two keys
    // are strings as the table wants and the third is a number. There is no key to continue from,
    // so the clone takes this as the last page.
    return R"({"Items":[{"pk":{"S":"1"}},{"pk":{"S":"2"}},{"pk":{"N":"3"}}],"Count":3,"ScannedCount":3})";
  });
  auto client = peers::endpoint_client(source.url());
  peers::create_table(client, "Tab");

  LocalDbFixture f;
  auto r = f.call("create_local_db", {{"name", "broken"}, {"init", clone_init(source.url())}});
  ASSERT_FALSE(r.ok);
  EXPECT_NE(r.error().find("Type mismatch"), std::string::npos) << r.error();
  // The whole folder must be empty, not just free of the .sqlite file, so files that SQLite keeps
  // beside a database would be noticed too.
  EXPECT_TRUE(std::filesystem::is_empty(f.localdbs()));
  // The registry was never written at all: create_local_db records a database only after it has
  // been filled.
  EXPECT_EQ(f.saved_registry(), nullptr);
  auto listed = f.call("list_local_dbs");
  EXPECT_EQ(listed.value, json::array());

  auto missing = f.call("create_local_db", {{"name", "x"},
                                            {"init", {{"kind", "clone"}, {"sourceProfile", "localdb:nope"},
                                                      {"sourceTable", "Tab"}}}});
  // An unknown id already fails while the source is being resolved, before any file is made for
  // the new database.
  EXPECT_EQ(missing.error(), "No local database with id 'nope'");
  EXPECT_TRUE(std::filesystem::is_empty(f.localdbs()));
}

}  // namespace
}  // namespace quorvane::commands::local_db
