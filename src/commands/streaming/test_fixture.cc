/*
 * Sets up what command tests need: services, a dispatcher and DynamoDB tables. Construction opens
 * a history database in the scratch folder, registers the services and then builds the command
 * table from them, so a service has to be registered before the table is filled. Tests send
 * commands through the driver and afterwards inspect the history rows and shell events. The free
 * functions share one key-table request, used on an endpoint or in an in-memory database.
 */
#include "src/commands/streaming/test_fixture.h"

#include "engine/actions/create_table/request.h"
#include "engine/database.h"

namespace quorvane::commands::testing {

CommandsFixture::CommandsFixture() {
  auto db = history::HistoryDb::open(dir.path() / "history.db");
  EXPECT_TRUE(db) << (db ? "" : db.error());
  history_db = *db;
  services.put(history_db);
  services.put(metrics);
  services.put<dynamo::DbManager>(db_manager);
  fill_command_table();
}

void CommandsFixture::fill_command_table() {
  lib::CommandTable table;
  // The areas whose services this fixture leaves out stay unregistered.
  (void)quorvane::app::register_all(table, services);
  // The driver was built on the current dispatcher, so it goes before that dispatcher is replaced;
  // on the first fill both are null and this does nothing.
  driver.reset();
  dispatcher = std::make_unique<lib::Dispatcher>(std::move(table), rt);
  driver = std::make_unique<lib::testing::TestDriver>(*dispatcher);
}

// rt comes from the base fixture and would otherwise be destroyed only after this struct's own
// members.
CommandsFixture::~CommandsFixture() { rt.stop(); }

CallContext CommandsFixture::ctx(bool records) const {
  // The context borrows raw pointers, so it must not outlive the fixture; with records false the
  // history, metrics and app fields keep their defaults.
  CallContext c;
  c.runtime = const_cast<lib::Runtime*>(&rt);
  c.db_manager = db_manager.get();
  if (records) {
    c.history = history_db.get();
    c.metrics = metrics.get();
    c.app = app.get();
  }
  return c;
}

std::vector<history::OperationHistoryEntry> CommandsFixture::entries() {
  auto rows = history_db->query({});
  EXPECT_TRUE(rows);
  return rows ? *rows : std::vector<history::OperationHistoryEntry>{};
}

std::size_t CommandsFixture::events_named(const std::string& name) const {
  std::size_t n = 0;
  for (const auto& e : shell.events()) n += e.name == name ? 1 : 0;
  return n;
}

lib::testing::CallReply CommandsFixture::call(const std::string& cmd, const json& args) {
  return driver->call(cmd, args.dump(), "main", std::chrono::seconds(60));
}

aws::client::DynamoClient endpoint_client(const std::string& url) {
  auto c = aws::client::build_client(aws::client::EndpointTarget{url});
  EXPECT_TRUE(c) << (c ? "" : c.error());
  return std::move(*c);
}

json key_table_request(const std::string& table, const std::string& sort_type) {
  json req = {{"TableName", table},
              {"BillingMode", "PAY_PER_REQUEST"},
              {"AttributeDefinitions", json::array({{{"AttributeName", "pk"}, {"AttributeType", "S"}}})},
              {"KeySchema", json::array({{{"AttributeName", "pk"}, {"KeyType", "HASH"}}})}};
  // DynamoDB wants every key attribute declared, so a sort key is added to both arrays, after the
  // HASH entry.
  if (!sort_type.empty()) {
    req["AttributeDefinitions"].push_back({{"AttributeName", "sk"}, {"AttributeType", sort_type}});
    req["KeySchema"].push_back({{"AttributeName", "sk"}, {"KeyType", "RANGE"}});
  }
  return req;
}

void create_table(const aws::client::DynamoClient& client, const std::string& table, const std::string& sort_type) {
  auto r = client.create_table(key_table_request(table, sort_type));
  // ASSERT_TRUE returns from this helper only; the calling test carries on unless it checks for
  // the failure.
  ASSERT_TRUE(r) << r.error().display();
}

void put_typed_items(const aws::client::DynamoClient& client, const std::string& table,
                     const std::vector<json>& items) {
  // BatchWriteItem takes at most 25 puts, so 60 items go out as 25, 25 and 10, and an empty list
  // sends nothing.
  for (std::size_t i = 0; i < items.size(); i += 25) {
    json requests = json::array();
    for (std::size_t j = i; j < std::min(items.size(), i + 25); ++j) {
      requests.push_back({{"PutRequest", {{"Item", items[j]}}}});
    }
    auto r = client.batch_write_item({{"RequestItems", {{table, requests}}}});
    ASSERT_TRUE(r) << r.error().display();
  }
}

common::Result<std::shared_ptr<tessaloy::Database>> memory_db_with_table(const json& create_request) {
  auto opened = tessaloy::Database::memory();
  if (!opened) return common::Err{opened.error().fmt()};
  auto db = std::make_shared<tessaloy::Database>(std::move(*opened));
  auto req = tessaloy::CreateTableRequest::deserialize(create_request);
  if (!req) return common::Err{req.error().to_string()};
  auto made = db->create_table(std::move(*req));
  if (!made) return common::Err{made.error().fmt()};
  return db;
}

common::Result<std::shared_ptr<tessaloy::Database>> memory_db_with_key_table(const std::string& table,
                                                                            const std::string& sort_type) {
  return memory_db_with_table(key_table_request(table, sort_type));
}

}  // namespace quorvane::commands::testing
