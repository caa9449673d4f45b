/*
 * Drives DynamoService through its public operations and checks both the answers and the wire
 * requests behind them. The cloud tests script a loopback stub with a handler that turns each
 * recorded request into a JSON reply; a coroutine operation is then run to completion from the
 * test body, and its result is compared with expected plain JSON. The stub keeps the requests in
 * arrival order, so paging, chunking, resends and refusals are proved by the number and bodies of
 * what it recorded. Local services appear here only with a null database, for checks that end at
 * the guard or at the backend test. The last two tests cover reading records from JSON text.
 */
#include "src/dynamo/service.h"

#include <gtest/gtest.h>


#include "common/json/exact_number.h"
#include "common/json/record.h"
#include "src/aws/client.h"
#include "src/aws/guidance.h"
#include "src/aws/serialization.h"
#include "src/aws/test_support.h"
#include "src/lib/runtime.h"
#include "src/lib/testing/run_task.h"

namespace quorvane::dynamo {
namespace {

using aws::testing::RecordedRequest;
using aws::testing::StubReply;
using aws::testing::StubServer;
using nlohmann::json;
using tessaloy::types::AttributeValue;

// Lets a test body stay synchronous: the awaitable is handed to the runtime and its value comes
// back as a plain return. For service operations T is a common::Result, so a failed operation is
// still a value to inspect and not an exception. The 20 seconds leave room for several attempts of
// 5 seconds each, the limit set in fast_options.
template <class T>
T run(lib::Runtime& rt, asio::awaitable<T> task) {
  return lib::testing::run_task(rt, std::move(task), std::chrono::seconds(20));
}

// A single attempt keeps the client's own retries out of the stub's record. The request counts
// asserted in the tests then show just what the service sends, such as the one resend of a batch
// write or the five of a batch get.
aws::client::ClientOptions fast_options() {
  aws::client::ClientOptions o;
  o.retry_base_delay = std::chrono::milliseconds(1);
  o.connect_timeout = std::chrono::milliseconds(1000);
  o.attempt_timeout = std::chrono::milliseconds(5000);
  o.max_attempts = 1;
  return o;
}

// The target header reads "<version prefix>.<operation>", so "DynamoDB_20120810.Query" gives
// "Query". Without a dot, find answers npos, npos + 1 wraps to 0, and the whole text comes back,
// which makes a failed comparison show the header as it was.
std::string op_of(const RecordedRequest& r) {
  std::string t = r.header("x-amz-target");
  return t.substr(t.find('.') + 1);
}

// Parsed JSON compares by content, so member order and white space in the request text do not
// matter to the tests. Text that is not JSON makes parse throw.
json body_of(const RecordedRequest& r) { return json::parse(r.body); }

// A cloud service on a loopback stub that answers with `handler`.
struct CloudFixture {
  // The handler is moved into the stub, which must exist before the client, since the client's
  // endpoint is the stub's URL. Tests that capture locals by reference in the handler declare them
  // before the fixture, so that they outlive the stub.
  explicit CloudFixture(StubServer::Handler handler,
                        std::optional<AssistantPolicy> policy = std::nullopt)
      : env(aws::testing::clean_aws_env()), stub(std::move(handler)) {
    auto client = aws::client::build_client(aws::client::EndpointTarget{stub.url()}, fast_options());
    EXPECT_TRUE(client) << client.error();
    service.emplace(DynamoService::cloud(rt, std::move(*client), std::move(policy)));
  }
  // Members are built in this order and destroyed in reverse, so the environment is in place
  // before the runtime, stub and client come up and is restored after they are gone.
  aws::testing::ScopedEnv env;
  // Stands before `service` because the service keeps a bare pointer to the runtime, which must
  // outlive it.
  lib::Runtime rt{lib::Runtime::Options{1, 2}};
  StubServer stub;
  // Optional because DynamoService has no default constructor and can be made only in the
  // constructor body, once the client is built. As the last member it is destroyed first.
  std::optional<DynamoService> service;
};

// Builds the expected cause with the client library's own error code, so the tests pin how the
// service wraps a cause without copying the wording of the cause itself.
std::string service_error_text(unsigned status, const std::string& body) {
  return aws::error::error_from_reply(status, std::nullopt, body).display();
}

TEST(DynamoServiceGuard, PolicyTableOverReadsPutsAndBatchWrites) {
  struct Case {
    std::string name;
    std::optional<AssistantPolicy> policy;
    std::string read, put, batch;  // empty: passes
  };
  const std::string no(kNotExposed), ro(kReadOnly);
  // The "not exposed" row has ReadWrite access on purpose: exposure is decided before access, so
  // even its writes answer kNotExposed. The "read-only" row shows the split, with the scan passing
  // and both writes refused.
  const std::vector<Case> cases = {
      {"no policy", std::nullopt, "", "", ""},
      {"not exposed", AssistantPolicy{"dev", false, Access::ReadWrite}, no, no, no},
      {"read-only", AssistantPolicy{"dev", true, Access::ReadOnly}, "", ro, ro},
      {"read-write", AssistantPolicy{"dev", true, Access::ReadWrite}, "", "", ""},
  };
  for (const auto& c : cases) {
    // A fresh fixture for each case starts the request count at zero. The bare "{}" reply is
    // enough for the scan and the put to succeed, so an error here comes from the guard.
    CloudFixture f([](const RecordedRequest&) { return StubReply{200, "{}"}; }, c.policy);
    auto& svc = *f.service;

    auto scan = run(f.rt, svc.scan({.table = "t"}));
    EXPECT_EQ(scan ? "" : scan.error(), c.read) << c.name;
    auto put = run(f.rt, svc.put_item({.table = "t", .item = {{"id", "1"}}}));
    EXPECT_EQ(put ? "" : put.error(), c.put) << c.name;
    // The guard runs for an empty batch too; a passing one answers 0, 0 and no capacity.
    auto batch = run(f.rt, svc.batch_write_item("t", {}));
    EXPECT_EQ(batch ? "" : batch.error(), c.batch) << c.name;
    if (batch) {
      EXPECT_EQ(batch->processed_count, 0u);
      EXPECT_EQ(batch->unprocessed_count, 0u);
      EXPECT_FALSE(batch->consumed_capacity);
    }
    // A refused call sends nothing.
    std::size_t sent = (c.read.empty() ? 1 : 0) + (c.put.empty() ? 1 : 0);
    // The batch adds nothing to the count, as an empty list has no chunk to send. The rows
    // therefore expect 2, 0, 1 and 2 requests.
    EXPECT_EQ(f.stub.requests().size(), sent) << c.name;
  }

  // Every code: reads 0..5, writes 6..9.
  lib::Runtime rt{lib::Runtime::Options{1, 1}};
  // The null database is enough because the guard decides from the policy and the operation code
  // alone; no table operation is run on this service.
  auto ro_service = DynamoService::local(rt, nullptr, AssistantPolicy{"x", true, Access::ReadOnly});
  for (int code = 0; code <= 9; ++code) {
    auto g = ro_service.guard(static_cast<DynamoOp>(code));
    // Ties the enum's numbering to is_write, which tests for codes above 5. An operation inserted
    // among the reads would shift the codes and move the border, and this loop would then report
    // the code that changed sides.
    EXPECT_EQ(g.ok(), code <= 5) << code;
    if (!g) {
      EXPECT_EQ(g.error(), kReadOnly);
    }
  }
}

TEST(DynamoServiceGuard, RawClientOnlyForCloudBackends) {
  lib::Runtime rt{lib::Runtime::Options{1, 1}};
  auto local = DynamoService::local(rt, nullptr);
  auto c = local.aws_client(DynamoOp::Query);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error(), kRawClientUnavailable);
  auto hidden = DynamoService::local(rt, nullptr, AssistantPolicy{"x", false, Access::ReadWrite});
  // A hidden local source has two reasons to refuse. Answering kNotExposed shows that the guard
  // runs before the backend is looked at, so the caller does not learn that the source is local.
  EXPECT_EQ(hidden.aws_client(DynamoOp::Query).error(), kNotExposed);

  // The reply is not used: handing out the client sends no request, and the test reads only its
  // endpoint.
  CloudFixture f([](const RecordedRequest&) { return StubReply{}; });
  auto client = f.service->aws_client(DynamoOp::Query);
  ASSERT_TRUE(client);
  EXPECT_EQ((*client)->endpoint(), f.stub.url());
}

TEST(DynamoServiceCloud, ListTablesFollowsEveryPage) {
  // Plays three pages keyed on the start name: no start gives a and b, start "b" gives c, and
  // start "c" gives d with no LastEvaluatedTableName, which ends the loop.
  CloudFixture f([](const RecordedRequest& r) {
    json body = body_of(r);
    if (!body.contains("ExclusiveStartTableName")) return StubReply{200, R"({"TableNames":["a","b"],"LastEvaluatedTableName":"b"})"};
    if (body["ExclusiveStartTableName"] == "b") return StubReply{200, R"({"TableNames":["c"],"LastEvaluatedTableName":"c"})"};
    return StubReply{200, R"({"TableNames":["d"]})"};
  });
  auto names = run(f.rt, f.service->list_tables());
  ASSERT_TRUE(names) << names.error();
  EXPECT_EQ(*names, (std::vector<std::string>{"a", "b", "c", "d"}));
  auto reqs = f.stub.requests();
  ASSERT_EQ(reqs.size(), 3u);
  // The first request is an empty object: the listing carries neither a start name nor
  // ReturnConsumedCapacity.
  EXPECT_EQ(body_of(reqs[0]), json::object());
  EXPECT_EQ(body_of(reqs[2]), json({{"ExclusiveStartTableName", "c"}}));
  EXPECT_EQ(op_of(reqs[0]), "ListTables");
}

TEST(DynamoServiceCloud, ListTablesStopsWhenTheServiceRepeatsItsStart) {
  // The first request has no start and is told to go on from "a"; the second starts at "a" and is
  // told "a" again. A loop that looked only for a missing LastEvaluatedTableName would not end on
  // this stub, so the service has to notice that the start does not move.
  CloudFixture f([](const RecordedRequest&) {
    return StubReply{200, R"({"TableNames":["a"],"LastEvaluatedTableName":"a"})"};
  });
  auto names = run(f.rt, f.service->list_tables());
  ASSERT_TRUE(names);
  EXPECT_EQ(f.stub.requests().size(), 2u);
}

TEST(DynamoServiceCloud, QueryRequestAndTypedPaging) {
  // The values are picked to show what the plain form does: "1.50" has a trailing zero, "AAE=" is
  // base64 for two bytes, and the sort key has 23 digits, more than a double can hold.
  const std::string reply = R"({"Items":[{"pk":{"S":"a"},"n":{"N":"1.50"},"b":{"B":"AAE="}}],
      "Count":1,"ScannedCount":3,
      "LastEvaluatedKey":{"pk":{"S":"a"},"sk":{"N":"12345678901234567890.123"}},
      "ConsumedCapacity":{"TableName":"t","CapacityUnits":0.5}})";
  CloudFixture f([&](const RecordedRequest&) { return StubReply{200, reply}; });
  auto& svc = *f.service;

  // Fills every member of QueryArgs so that the body check covers them all at once. The name "#n"
  // maps to 5, which is not a string, and must be missing from the request while "#a" stays.
  QueryArgs args{.table = "t",
                 .key_condition_expression = "pk = :p",
                 .expression_attribute_values = json{{":p", "a"}, {":n", 2}},
                 .expression_attribute_names = json{{"#a", "attr"}, {"#n", 5}},
                 .filter_expression = "n > :n",
                 .projection_expression = "pk, n",
                 .limit = 10,
                 .exclusive_start_key = StartKey::plain(json{{"pk", "a"}, {"sk", 7}}),
                 .scan_index_forward = false};
  auto page = run(f.rt, svc.query_table(args));
  ASSERT_TRUE(page) << page.error();
  // In plain form the number loses its trailing zero (1.50 becomes 1.5) and the bytes stay base64
  // text, so the type of "b" can no longer be told. This is why paging uses the typed key.
  EXPECT_EQ(page->items, std::vector<json>{json({{"b", "AAE="}, {"n", 1.5}, {"pk", "a"}})});
  EXPECT_EQ(page->count, 1);
  EXPECT_EQ(page->scanned_count, 3);
  EXPECT_EQ(page->consumed_capacity, 0.5);
  ASSERT_TRUE(page->last_evaluated_key_typed);
  // The typed key keeps the number's exact text, and so does the plain one, as its digits.
  EXPECT_EQ(page->last_evaluated_key_typed->at("sk"), AttributeValue::n("12345678901234567890.123"));
  EXPECT_EQ(common::json::exact_number_text(page->last_evaluated_key->at("sk")), "12345678901234567890.123");

  auto reqs = f.stub.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(op_of(reqs[0]), "Query");
  EXPECT_EQ(body_of(reqs[0]), json::parse(R"({
      "TableName":"t","KeyConditionExpression":"pk = :p","ReturnConsumedCapacity":"TOTAL",
      "ExpressionAttributeValues":{":p":{"S":"a"},":n":{"N":"2"}},
      "ExpressionAttributeNames":{"#a":"attr"},
      "FilterExpression":"n > :n","ProjectionExpression":"pk, n",
      "ExclusiveStartKey":{"pk":{"S":"a"},"sk":{"N":"7"}},
      "Limit":10,"ScanIndexForward":false})"));

  // The next page starts at the typed key, sent back exactly; values that are not an
  // object are left out, and so are optional members not given.
  QueryArgs next{.table = "t",
                 .key_condition_expression = "pk = :p",
                 .expression_attribute_values = json("not an object"),
                 .expression_attribute_names = json::array({"x"}),
                 .exclusive_start_key = StartKey::typed(*page->last_evaluated_key_typed)};
  ASSERT_TRUE(run(f.rt, svc.query_index("by_sk", next)));
  reqs = f.stub.requests();
  ASSERT_EQ(reqs.size(), 2u);
  // An array given for the names leaves the whole member out. That differs from an object whose
  // entries are all dropped, which is still sent as an empty object, as the single-item write test
  // shows.
  EXPECT_EQ(body_of(reqs[1]), json::parse(R"({
      "TableName":"t","IndexName":"by_sk","KeyConditionExpression":"pk = :p",
      "ReturnConsumedCapacity":"TOTAL",
      "ExclusiveStartKey":{"pk":{"S":"a"},"sk":{"N":"12345678901234567890.123"}}})"));
}

TEST(DynamoServiceCloud, FailureTextsInGuidanceForm) {
  const std::string missing =
      R"({"__type":"com.amazonaws.dynamodb.v20120810#ResourceNotFoundException","message":"Requested resource not found"})";
  // Every call gets the same 400 reply, so the expected texts differ only in the operation's
  // prefix.
  CloudFixture f([&](const RecordedRequest&) { return StubReply{400, missing}; });
  auto& svc = *f.service;
  const std::string cause = service_error_text(400, missing);
  auto guided = [](const std::string& s) { return aws::error::format_user_friendly_error(s); };

  EXPECT_EQ(run(f.rt, svc.scan({.table = "nope"})).error(), guided("Failed to scan table 'nope': " + cause));
  EXPECT_EQ(run(f.rt, svc.query_table({.table = "nope", .key_condition_expression = "k = :k"})).error(),
            guided("Failed to query table 'nope': " + cause));
  EXPECT_EQ(run(f.rt, svc.query_index("ix", {.table = "nope", .key_condition_expression = "k"})).error(),
            guided("Failed to query index 'ix' on table 'nope': " + cause));
  EXPECT_EQ(run(f.rt, svc.describe_table_raw("nope")).error(),
            guided("Failed to describe table 'nope': " + cause));
  EXPECT_EQ(run(f.rt, svc.get_item("nope", {{"id", 1}})).error(),
            guided("Failed to get item from table 'nope': " + cause));
  EXPECT_EQ(run(f.rt, svc.batch_get_item("nope", std::vector<json>{json{{"id", 1}}})).error(),
            guided("Failed to batch get items from table 'nope': " + cause));
  EXPECT_EQ(run(f.rt, svc.put_item({.table = "nope", .item = {{"id", 1}}})).error(),
            guided("Failed to put item in table 'nope': " + cause));
  EXPECT_EQ(run(f.rt, svc.update_item({.table = "nope", .key = {{"id", 1}}, .update_expression = "SET a = :a"})).error(),
            guided("Failed to update item in table 'nope': " + cause));
  EXPECT_EQ(run(f.rt, svc.delete_item({.table = "nope", .key = {{"id", 1}}})).error(),
            guided("Failed to delete item from table 'nope': " + cause));
  // This prefix names no table, unlike those of the other item operations.
  EXPECT_EQ(run(f.rt, svc.batch_write_item("nope", {{"put", {{"id", 1}}}})).error(),
            guided("Failed to batch write items: " + cause));
  // The listing has no prefix at all; the cause alone goes through the guidance step.
  EXPECT_EQ(run(f.rt, svc.list_tables()).error(), guided(cause));
  // Makes sure the guidance step really changes this text. If it returned its input, the
  // comparisons above would also hold for a service that skipped it.
  EXPECT_NE(guided("Failed to scan table 'nope': " + cause), "Failed to scan table 'nope': " + cause);
  // Eleven calls, one request each: a failed call is not repeated by the service.
  EXPECT_EQ(f.stub.requests().size(), 11u);

  // Arguments refused before any request.
  const std::string key_text(kKeyNotObject);
  const std::string item_text(aws::serialization::kItemNotObject);
  // The key check of get, update and delete answers its text as it is, while the put and batch-get
  // refusals below go through the guidance step. Arrays are written with json::array because a
  // braced list of pairs that start with a string would turn into an object.
  EXPECT_EQ(run(f.rt, svc.get_item("t", json::array({1}))).error(), key_text);
  EXPECT_EQ(run(f.rt, svc.update_item({.table = "t", .key = json::array(), .update_expression = "SET a = :a"})).error(),
            key_text);
  EXPECT_EQ(run(f.rt, svc.delete_item({.table = "t", .key = json("k")})).error(), key_text);
  EXPECT_EQ(run(f.rt, svc.put_item({.table = "t", .item = json(3)})).error(),
            guided("Invalid item format: " + item_text));
  // A batch-get key that is not an object is reported with the item text, not with kKeyNotObject.
  EXPECT_EQ(run(f.rt, svc.batch_get_item("t", {json("k")})).error(), guided(item_text));
  EXPECT_EQ(f.stub.requests().size(), 11u);
}

TEST(DynamoServiceCloud, SingleItemWritesAndReturnValues) {
  CloudFixture f([](const RecordedRequest&) {
    return StubReply{200, R"({"Attributes":{"z":{"S":"1"},"a":{"NS":["1","2"]}},
                             "ConsumedCapacity":{"TableName":"t","CapacityUnits":1.0}})"};
  });
  auto& svc = *f.service;
  // returnValues text -> (put and update, delete); nullopt: member not sent.
  const std::vector<std::tuple<std::optional<std::string>, std::optional<std::string>, std::optional<std::string>>>
      cases = {{"ALL_NEW", "ALL_NEW", "NONE"},        {"ALL_OLD", "ALL_OLD", "ALL_OLD"},
               {"UPDATED_NEW", "UPDATED_NEW", "NONE"}, {"UPDATED_OLD", "UPDATED_OLD", "NONE"},
               {"NONE", "NONE", "NONE"},               {"all_old", "NONE", "NONE"},
               {std::nullopt, std::nullopt, std::nullopt}};
  // Matching is exact and an unsupported text falls back to NONE instead of failing: "all_old" in
  // lower case is sent as NONE, and a delete turns everything but ALL_OLD into NONE. Only an
  // absent value leaves ReturnValues out of the request.
  for (const auto& [text, put_update, del] : cases) {
    auto put = run(f.rt, svc.put_item({.table = "t", .item = {{"id", 1}, {"tags", {"a"}}},
                                       .condition_expression = "attribute_not_exists(id)",
                                       .expression_attribute_values = json::object(),
                                       .expression_attribute_names = json{{"#n", 1}},
                                       .return_values = text}));
    ASSERT_TRUE(put) << put.error();
    // The number set ["1","2"] comes back as a plain array of numbers, so a set and a list look
    // alike in `attributes`.
    EXPECT_EQ(put->attributes, json({{"a", {1, 2}}, {"z", "1"}}));
    EXPECT_EQ(put->consumed_capacity, 1.0);
    ASSERT_TRUE(run(f.rt, svc.update_item({.table = "t", .key = {{"id", 1}}, .update_expression = "SET a = :a",
                                           .expression_attribute_values = json{{":a", nullptr}},
                                           .return_values = text})));
    ASSERT_TRUE(run(f.rt, svc.delete_item({.table = "t", .key = {{"id", 1}}, .return_values = text})));
    // The stub's record grows over all rounds, so this round's put, update and delete are counted
    // from the end: third last, second last and last.
    auto reqs = f.stub.requests();
    const auto put_body = body_of(reqs[reqs.size() - 3]);
    const auto update_body = body_of(reqs[reqs.size() - 2]);
    const auto delete_body = body_of(reqs[reqs.size() - 1]);
    // The check for the member comes first because operator[] on a const json object requires the
    // key to exist.
    auto rv = [](const json& b) -> std::optional<std::string> {
      if (!b.contains("ReturnValues")) return std::nullopt;
      return b["ReturnValues"].get<std::string>();
    };
    EXPECT_EQ(rv(put_body), put_update);
    EXPECT_EQ(rv(update_body), put_update);
    EXPECT_EQ(rv(delete_body), del);
    EXPECT_EQ(put_body["Item"], json::parse(R"({"id":{"N":"1"},"tags":{"L":[{"S":"a"}]}})"));
    // An empty object given by the caller is still sent, whereas the delete, which was given no
    // values, must not have the member at all.
    EXPECT_EQ(put_body["ExpressionAttributeValues"], json::object());
    // The only name maps to a number and is dropped, which leaves an empty object and not a
    // missing member.
    EXPECT_EQ(put_body["ExpressionAttributeNames"], json::object());
    EXPECT_EQ(put_body["ReturnConsumedCapacity"], "TOTAL");
    EXPECT_EQ(update_body["Key"], json::parse(R"({"id":{"N":"1"}})"));
    // A null value is sent as the typed NULL attribute; it is not treated as "no value given".
    EXPECT_EQ(update_body["ExpressionAttributeValues"], json::parse(R"({":a":{"NULL":true}})"));
    EXPECT_EQ(update_body["UpdateExpression"], "SET a = :a");
    EXPECT_EQ(op_of(reqs.back()), "DeleteItem");
    EXPECT_FALSE(delete_body.contains("ExpressionAttributeValues"));
  }
}

TEST(DynamoServiceCloud, GetItemFoundAndMissing) {
  CloudFixture f([](const RecordedRequest& r) {
    if (body_of(r)["Key"]["id"]["S"] == "there") return StubReply{200, R"({"Item":{"id":{"S":"there"}}})"};
    return StubReply{200, "{}"};
  });
  auto found = run(f.rt, f.service->get_item("t", {{"id", "there"}}, "id", json{{"#x", "id"}}));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->item, json({{"id", "there"}}));
  // A reply without "Item" is a success with an empty optional, so callers must test `item` and
  // not only the result.
  auto missing = run(f.rt, f.service->get_item("t", {{"id", "gone"}}));
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->item);
  EXPECT_EQ(body_of(f.stub.requests()[0]), json::parse(R"({"TableName":"t","Key":{"id":{"S":"there"}},
      "ProjectionExpression":"id","ExpressionAttributeNames":{"#x":"id"},"ReturnConsumedCapacity":"TOTAL"})"));
}

TEST(DynamoServiceCloud, BatchWriteChunksAndOneResend) {
  // Counts the stub's calls, so each reply depends on the order in which requests arrive. That
  // order is fixed, as the service sends chunks one after another.
  std::atomic<int> call{0};
  CloudFixture f([&](const RecordedRequest& r) {
    int n = call++;
    json reply = {{"ConsumedCapacity", json::array({{{"TableName", "t"}, {"CapacityUnits", 2.0}}})}};
    json items = body_of(r)["RequestItems"]["t"];
    // Call 0 is the first chunk of 25 and leaves 3 over; call 1 is the resend of those 3 and
    // leaves 1, which is then given up. Calls 2 and 3 are the chunks of 25 and 10 and leave
    // nothing.
    if (n == 0) reply["UnprocessedItems"] = {{"t", json(items.begin(), items.begin() + 3)}};
    if (n == 1) reply["UnprocessedItems"] = {{"t", json(items.begin(), items.begin() + 1)}};
    return StubReply{200, reply.dump()};
  });
  std::vector<BatchWriteOperation> ops;
  // Even ids become deletes and odd ids puts, so the first two entries of the first chunk show
  // both request forms.
  for (int i = 0; i < 60; ++i) ops.push_back({i % 2 ? "put" : "delete", {{"id", i}}});
  auto r = run(f.rt, f.service->batch_write_item("t", ops));
  ASSERT_TRUE(r) << r.error();
  // Of 60 operations one is still left after the single resend, so 59 count as processed. The
  // capacity adds up all four replies, the resend included: 4 x 2.0 = 8.0.
  EXPECT_EQ(r->processed_count, 59u);
  EXPECT_EQ(r->unprocessed_count, 1u);
  EXPECT_EQ(r->consumed_capacity, 8.0);

  auto reqs = f.stub.requests();
  ASSERT_EQ(reqs.size(), 4u);
  std::vector<std::size_t> sizes;
  for (const auto& q : reqs) {
    EXPECT_EQ(op_of(q), "BatchWriteItem");
    EXPECT_EQ(body_of(q)["ReturnConsumedCapacity"], "TOTAL");
    sizes.push_back(body_of(q)["RequestItems"]["t"].size());
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{25, 3, 25, 10}));
  const json first = body_of(reqs[0])["RequestItems"]["t"];
  EXPECT_EQ(first[0], json::parse(R"({"DeleteRequest":{"Key":{"id":{"N":"0"}}}})"));
  EXPECT_EQ(first[1], json::parse(R"({"PutRequest":{"Item":{"id":{"N":"1"}}}})"));
  // The resend carries exactly the requests left over.
  EXPECT_EQ(body_of(reqs[1])["RequestItems"]["t"], json(first.begin(), first.begin() + 3));
}

TEST(DynamoServiceCloud, BatchWriteStopsAtTheFirstBadOperation) {
  CloudFixture f([](const RecordedRequest&) { return StubReply{200, "{}"}; });
  auto guided = [](const std::string& s) { return aws::error::format_user_friendly_error(s); };
  std::vector<BatchWriteOperation> ops;
  for (int i = 0; i < 29; ++i) ops.push_back({"put", {{"id", i}}});
  // The bad operation has index 29 and falls in the second chunk (25 to 49). Chunks are checked as
  // they come up, so the first one is already written when the call fails, and the good operations
  // 25 to 28 are not sent.
  ops.push_back({"PUT", {{"id", 29}}});
  auto r = run(f.rt, f.service->batch_write_item("t", ops));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            guided("Invalid operation type: 'PUT'. Each batch operation must be either 'put' or 'delete'."));
  EXPECT_EQ(f.stub.requests().size(), 1u);  // the first 25 were written

  auto bad_key = run(f.rt, f.service->batch_write_item("t", {{"delete", json("k")}}));
  EXPECT_EQ(bad_key.error(), guided("Invalid key format in batch delete operation: " +
                                    std::string(aws::serialization::kItemNotObject)));
  auto bad_item = run(f.rt, f.service->batch_write_item("t", {{"put", json::array()}}));
  EXPECT_EQ(bad_item.error(), guided("Invalid item format in batch operation: " +
                                     std::string(aws::serialization::kItemNotObject)));
  // Still the one request from before: a chunk with a malformed key or item is refused before
  // anything of it is sent.
  EXPECT_EQ(f.stub.requests().size(), 1u);
}

TEST(DynamoServiceCloud, BatchGetGroupsOfAHundredWithFiveRetries) {
  std::atomic<int> calls{0};
  CloudFixture f([&](const RecordedRequest& r) {
    ++calls;
    // The whole entry is kept so that the leftover can be returned as the service would, with its
    // projection and names around a shorter key list.
    json entry = body_of(r)["RequestItems"]["t"];
    json keys = entry["Keys"];
    json items = json::array();
    json left = json::array();
    // Keys of the first group with id < 2 are never read; all others come back at once.
    for (const auto& k : keys) {
      // Ids 0 and 1 stay unread however often they are asked for, which forces the group through
      // all its retries.
      if (std::stoi(k["id"]["N"].get<std::string>()) < 2) left.push_back(k); else items.push_back(k);
    }
    json reply = {{"Responses", {{"t", items}}}};
    if (!left.empty()) {
      json again = entry;
      again["Keys"] = left;
      reply["UnprocessedKeys"] = {{"t", again}};
    }
    return StubReply{200, reply.dump()};
  });
  std::vector<json> keys;
  for (int i = 0; i < 250; ++i) keys.push_back({{"id", i}});
  auto r = run(f.rt, f.service->batch_get_item("t", keys, "id", json{{"#i", "id"}, {"#x", false}}));
  ASSERT_TRUE(r) << r.error();
  // The first group yields 98 items, the next two 100 and 50, which makes 248. Running out of
  // retries does not fail the call or stop the later groups.
  EXPECT_EQ(r->items.size(), 248u);
  EXPECT_EQ(r->items.front(), json({{"id", 2}}));
  // The leftover keys are turned back from typed form ({"N":"0"}) to the plain form the caller
  // passed in, so they can be given to another call directly.
  EXPECT_EQ(r->unprocessed_keys, (std::vector<json>{json({{"id", 0}}), json({{"id", 1}})}));

  auto reqs = f.stub.requests();
  ASSERT_EQ(reqs.size(), 8u);  // group one: 1 + 5 retries; then 100 and 50
  std::vector<std::size_t> sizes;
  for (const auto& q : reqs) sizes.push_back(body_of(q)["RequestItems"]["t"]["Keys"].size());
  EXPECT_EQ(sizes, (std::vector<std::size_t>{100, 2, 2, 2, 2, 2, 100, 50}));
  const json entry = body_of(reqs[0])["RequestItems"]["t"];
  EXPECT_EQ(entry["ProjectionExpression"], "id");
  EXPECT_EQ(entry["ExpressionAttributeNames"], json({{"#i", "id"}}));
  EXPECT_EQ(body_of(reqs[0])["ReturnConsumedCapacity"], "TOTAL");
  // The retry resends the entry as the service returned it.
  EXPECT_EQ(body_of(reqs[1])["RequestItems"]["t"]["ProjectionExpression"], "id");

  // An empty key list succeeds with no items and without a request, as the unchanged count of 8
  // shows.
  auto none = run(f.rt, f.service->batch_get_item("t", {}));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->items.empty());
  EXPECT_EQ(f.stub.requests().size(), 8u);
}

TEST(DynamoServiceCloud, DescribeAndScanRequests) {
  CloudFixture f([](const RecordedRequest& r) {
    if (op_of(r) == "DescribeTable") return StubReply{200, R"({"Table":{"TableName":"t","KeySchema":[{"AttributeName":"id","KeyType":"HASH"}]}})"};
    return StubReply{200, R"({"Items":[],"Count":0,"ScannedCount":0})"};
  });
  auto d = run(f.rt, f.service->describe_table_raw("t"));
  ASSERT_TRUE(d);
  EXPECT_EQ((*d)["Table"]["KeySchema"][0]["KeyType"], "HASH");
  // A plain start key that is not an object is left out of the request without an error, so this
  // scan begins at the start of the table.
  auto s = run(f.rt, f.service->scan({.table = "t", .filter_expression = "a = :a",
                                      .expression_attribute_values = json{{":a", true}},
                                      .limit = 5,
                                      .exclusive_start_key = StartKey::plain(json("not an object"))}));
  ASSERT_TRUE(s);
  // Without a LastEvaluatedKey in the reply the member stays absent, which is how a paging loop
  // knows it is done. A missing capacity is likewise absent and not 0.
  EXPECT_FALSE(s->last_evaluated_key);
  EXPECT_FALSE(s->consumed_capacity);
  auto reqs = f.stub.requests();
  EXPECT_EQ(body_of(reqs[0]), json({{"TableName", "t"}}));
  EXPECT_EQ(body_of(reqs[1]), json::parse(R"({"TableName":"t","FilterExpression":"a = :a",
      "ExpressionAttributeValues":{":a":{"BOOL":true}},"Limit":5,"ReturnConsumedCapacity":"TOTAL"})"));
}

TEST(BatchWriteOperationRecord, ReadsFromObjectOrPair) {
  // The unknown member "x" is ignored, and the missing "originalItem" is accepted because its
  // field is marked or_default.
  auto obj = common::json::from_str<BatchWriteOperation>(R"({"operation":"put","item":{"id":1},"x":0})");
  ASSERT_TRUE(obj);
  EXPECT_EQ(*obj, (BatchWriteOperation{"put", {{"id", 1}}}));
  auto pair = common::json::from_str<BatchWriteOperation>(R"(["delete",{"id":1}])");
  ASSERT_TRUE(pair);
  EXPECT_EQ(*pair, (BatchWriteOperation{"delete", {{"id", 1}}}));
  // Reading checks the type of "operation" and that "item" is present. Whether the word is "put"
  // or "delete" is checked later by batch_write_item, which names the bad word in its error.
  EXPECT_FALSE(common::json::from_str<BatchWriteOperation>(R"({"operation":1,"item":{}})"));
  EXPECT_FALSE(common::json::from_str<BatchWriteOperation>(R"({"operation":"put"})"));
}

TEST(AccessRecord, OnlyTheTwoNames) {
  EXPECT_EQ(*common::json::from_str<Access>(R"("readOnly")"), Access::ReadOnly);
  EXPECT_EQ(*common::json::from_str<Access>(R"("readWrite")"), Access::ReadWrite);
  // Names are matched with their exact case, and the number of an enumerator is not accepted in
  // place of its name.
  EXPECT_FALSE(common::json::from_str<Access>(R"("readonly")"));
  EXPECT_FALSE(common::json::from_str<Access>(R"(1)"));
  EXPECT_EQ(common::json::to_string(Access::ReadWrite), R"("readWrite")");
}

}  // namespace
}  // namespace quorvane::dynamo
