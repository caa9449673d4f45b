#include "src/dynamo/local/ops.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "engine/actions/create_table/request.h"
#include "engine/actions/get_item/records.h"
#include "engine/actions/list_tables/records.h"
#include "engine/actions/put_item/records.h"
#include "src/dynamo/local/marshall.h"
#include "src/lib/testing/run_task.h"

namespace quorvane::dynamo::local::ops {
namespace {

using nlohmann::json;

template <class T>
T run(lib::Runtime& rt, asio::awaitable<T> task) {
  return lib::testing::run_task(rt, std::move(task), std::chrono::seconds(20));
}

struct LocalFixture {
  LocalFixture() {
    auto opened = tessaloy::Database::memory();
    EXPECT_TRUE(opened);
    db = std::make_shared<tessaloy::Database>(std::move(*opened));
  }
  lib::Runtime rt{lib::Runtime::Options{1, 2}};
  std::shared_ptr<tessaloy::Database> db;
};

TEST(LocalOps, EngineErrorsAndFailedTasks) {
  LocalFixture f;
  auto engine = run(f.rt, run_engine<int>(f.rt, []() -> tessaloy::errors::Result<int> {
    return common::Err{tessaloy::errors::TessaloyError::validation("One or more parameter values were invalid")};
  }));
  EXPECT_EQ(engine.error(), "One or more parameter values were invalid");

  auto thrown = run(f.rt, run_engine<int>(f.rt, []() -> tessaloy::errors::Result<int> {
    throw std::runtime_error("disk gone");
  }));
  EXPECT_EQ(thrown.error(), "local database task failed: disk gone");

  auto fine = run(f.rt, run_engine<int>(f.rt, []() -> tessaloy::errors::Result<int> { return 7; }));
  EXPECT_EQ(*fine, 7);

  auto conv = tessaloy::errors::TessaloyError::internal_server_error("Lock poisoned");
  EXPECT_EQ(map_err(conv), conv.fmt());
}

// The listing answers what the engine answers: its table names, or its text unchanged.
TEST(LocalOps, ListTablesOnARealDatabase) {
  LocalFixture f;
  auto direct = f.db->list_tables({});
  auto via = run(f.rt, list_tables(f.rt, f.db));
  if (!direct) {
    ASSERT_FALSE(via);
    EXPECT_EQ(via.error(), direct.error().fmt());
  } else {
    ASSERT_TRUE(via) << via.error();
  }

  // Through the service, and behind a policy that hides the source.
  auto svc = DynamoService::local(f.rt, f.db);
  auto listed = run(f.rt, svc.list_tables());
  EXPECT_EQ(listed.ok(), via.ok());
  if (!listed) {
    EXPECT_EQ(listed.error(), via.error());
  }
  auto hidden = DynamoService::local(f.rt, f.db, AssistantPolicy{"localdb:x", false, Access::ReadWrite});
  EXPECT_EQ(run(f.rt, hidden.list_tables()).error(), kNotExposed);
}

TEST(LocalOps, ConversionTextsComeFirstAndUnchanged) {
  LocalFixture f;
  const std::string not_object(marshall::kNotAnObject);
  auto svc = DynamoService::local(f.rt, f.db);

  EXPECT_EQ(run(f.rt, svc.put_item({.table = "t", .item = json::array()})).error(), not_object);
  // Values that are not an object are refused here (the cloud path leaves them out).
  EXPECT_EQ(run(f.rt, svc.put_item({.table = "t", .item = {{"id", 1}},
                                    .expression_attribute_values = json("x")})).error(),
            not_object);
  EXPECT_EQ(run(f.rt, svc.update_item({.table = "t", .key = json::array(), .update_expression = "SET a = :a"})).error(),
            not_object);
  EXPECT_EQ(run(f.rt, svc.delete_item({.table = "t", .key = json(1)})).error(), not_object);
  EXPECT_EQ(run(f.rt, svc.get_item("t", json("k"))).error(), not_object);
  EXPECT_EQ(run(f.rt, svc.scan({.table = "t", .exclusive_start_key = StartKey::plain(json(5))})).error(),
            not_object);
  EXPECT_EQ(run(f.rt, svc.query_table({.table = "t", .key_condition_expression = "k = :k",
                                       .expression_attribute_values = json::array()})).error(),
            not_object);
  // Keys are converted group by group, before the group's engine call.
  std::vector<json> keys(150, json{{"id", 1}});
  keys[60] = json("bad");
  EXPECT_EQ(run(f.rt, svc.batch_get_item("t", keys)).error(), not_object);

  // An operation other than "put" or "delete" gets the local wording.
  auto batch = run(f.rt, svc.batch_write_item("t", {{"PUT", {{"id", 1}}}}));
  EXPECT_EQ(batch.error(), "Unknown batch operation 'PUT' (expected 'put' or 'delete')");
  EXPECT_EQ(run(f.rt, svc.batch_write_item("t", {{"delete", json("k")}})).error(), not_object);

  // Calls that convert go on to the engine and answer its text unchanged.
  auto put = run(f.rt, svc.put_item({.table = "t", .item = {{"id", 1}}, .expression_attribute_values = json(nullptr)}));
  tessaloy::PutItemRequest same;
  same.table_name = "t";
  same.item = *marshall::json_object_to_tessaloy_item(json{{"id", 1}});
  auto direct = f.db->put_item(same);
  ASSERT_FALSE(direct);
  EXPECT_EQ(put.error(), direct.error().fmt());
}

// A table with a string partition key `pk` and a numeric sort key `sk`; the engine's text
// when it cannot be made.
std::string create_local_table(tessaloy::Database& db, const std::string& name) {
  auto req = tessaloy::CreateTableRequest::deserialize(json::parse(R"({"TableName":")" + name + R"(",
    "BillingMode":"PAY_PER_REQUEST",
    "AttributeDefinitions":[{"AttributeName":"pk","AttributeType":"S"},{"AttributeName":"sk","AttributeType":"N"}],
    "KeySchema":[{"AttributeName":"pk","KeyType":"HASH"},{"AttributeName":"sk","KeyType":"RANGE"}]})"));
  if (!req) return req.error().to_string();
  auto made = db.create_table(std::move(*req));
  return made ? std::string() : made.error().fmt();
}

// Put and get go through the engine's records: what is written is read back in plain JSON,
// old items come back as the return values ask, and local reads and writes report no
// capacity.
TEST(LocalOps, PutThenGetThroughTheEngine) {
  LocalFixture f;
  if (std::string failed = create_local_table(*f.db, "Tab"); !failed.empty()) FAIL() << failed;
  auto svc = DynamoService::local(f.rt, f.db);

  const json item = {{"pk", "a"}, {"sk", 12345678901234567}, {"tags", {"x", "y"}}, {"m", {{"k", true}}}};
  auto put = run(f.rt, svc.put_item({.table = "Tab", .item = item}));
  ASSERT_TRUE(put) << put.error();
  EXPECT_FALSE(put->attributes);
  EXPECT_FALSE(put->consumed_capacity);

  auto got = run(f.rt, svc.get_item("Tab", {{"pk", "a"}, {"sk", 12345678901234567}}));
  ASSERT_TRUE(got) << got.error();
  ASSERT_TRUE(got->item);
  EXPECT_EQ(*got->item, item);
  EXPECT_FALSE(got->consumed_capacity);

  auto projected = run(f.rt, svc.get_item("Tab", {{"pk", "a"}, {"sk", 12345678901234567}}, "#m", json{{"#m", "m"}}));
  ASSERT_TRUE(projected) << projected.error();
  EXPECT_EQ(*projected->item, (json{{"m", {{"k", true}}}}));

  auto replaced = run(f.rt, svc.put_item({.table = "Tab", .item = {{"pk", "a"}, {"sk", 12345678901234567}},
                                          .return_values = "ALL_OLD"}));
  ASSERT_TRUE(replaced) << replaced.error();
  ASSERT_TRUE(replaced->attributes);
  EXPECT_EQ(*replaced->attributes, item);

  // A failed condition and a missing table answer the engine's texts unchanged.
  auto refused = run(f.rt, svc.put_item({.table = "Tab", .item = {{"pk", "a"}, {"sk", 12345678901234567}},
                                         .condition_expression = "attribute_not_exists(pk)"}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "The conditional request failed");
  auto missing = run(f.rt, svc.get_item("Nope", {{"pk", "a"}, {"sk", 1}}));
  ASSERT_FALSE(missing);
  tessaloy::GetItemRequest gone;
  gone.table_name = "Nope";
  auto direct = f.db->get_item(std::move(gone));
  ASSERT_FALSE(direct);
  EXPECT_EQ(missing.error(), direct.error().fmt());

  auto none = run(f.rt, svc.get_item("Tab", {{"pk", "b"}, {"sk", 1}}));
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(none->item);
}

// Batches, updates and deletes through the engine's records: chunks of 25 writes, groups of
// 100 keys, return values, and a delete condition whose values travel in the typed form.
TEST(LocalOps, BatchesUpdatesAndDeletesThroughTheEngine) {
  LocalFixture f;
  if (std::string failed = create_local_table(*f.db, "Tab"); !failed.empty()) FAIL() << failed;
  auto svc = DynamoService::local(f.rt, f.db);

  std::vector<BatchWriteOperation> ops;
  for (int i = 0; i < 130; ++i) ops.push_back({"put", {{"pk", "p"}, {"sk", i}, {"n", i}}});
  ops.push_back({"delete", {{"pk", "p"}, {"sk", 0}}});
  auto written = run(f.rt, svc.batch_write_item("Tab", ops));
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(written->processed_count, 131u);
  EXPECT_FALSE(written->consumed_capacity);

  std::vector<json> keys;
  for (int i = 0; i < 130; ++i) keys.push_back({{"pk", "p"}, {"sk", i}});
  auto read = run(f.rt, svc.batch_get_item("Tab", keys, "sk"));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->items.size(), 129u);  // sk 0 was deleted
  EXPECT_EQ(read->items[0].size(), 1u);

  auto updated = run(f.rt, svc.update_item({.table = "Tab", .key = {{"pk", "p"}, {"sk", 5}},
                                            .update_expression = "SET n = n + :d",
                                            .expression_attribute_values = json{{":d", 10}},
                                            .return_values = "ALL_NEW"}));
  ASSERT_TRUE(updated) << updated.error();
  EXPECT_EQ(*updated->attributes, (json{{"n", 15}, {"pk", "p"}, {"sk", 5}}));

  // A delete of the item while its n is `n`.
  auto delete_if = [&](int n, std::optional<std::string> return_values) {
    return run(f.rt, svc.delete_item({.table = "Tab", .key = {{"pk", "p"}, {"sk", 5}},
                                      .condition_expression = "n = :n",
                                      .expression_attribute_values = json{{":n", n}},
                                      .return_values = std::move(return_values)}));
  };
  auto kept = delete_if(5, std::nullopt);
  ASSERT_FALSE(kept);
  EXPECT_EQ(kept.error(), "The conditional request failed");
  auto deleted = delete_if(15, "ALL_OLD");
  ASSERT_TRUE(deleted) << deleted.error();
  EXPECT_EQ(*deleted->attributes, (json{{"n", 15}, {"pk", "p"}, {"sk", 5}}));
  auto gone = run(f.rt, svc.get_item("Tab", {{"pk", "p"}, {"sk", 5}}));
  ASSERT_TRUE(gone);
  EXPECT_FALSE(gone->item);
}

}  // namespace
}  // namespace quorvane::dynamo::local::ops
