/*
 * Builds an application state over a scratch data directory and seeds it with policies, contexts
 * and local databases. Policies and contexts are changed by reading the whole stored object,
 * replacing one source's entry and passing the result to `set_store`, which saves it. Local
 * databases are opened in the same registry that the state under test holds. The fatal assertions
 * in these helpers end the helper, not the test that called it.
 */
#include "src/mcp/test_fixture.h"

#include <gtest/gtest.h>

#include "engine/actions/create_table/request.h"
#include "engine/database.h"
#include "src/lib/store_file.h"

namespace quorvane::mcp::testing {

McpStateFixture::McpStateFixture() {
  // The shared AWS files point at empty scratch files, so no profile of the machine is seen.
  env.set("AWS_CONFIG_FILE", dir.write("aws/config", ""));
  env.set("AWS_SHARED_CREDENTIALS_FILE", dir.write("aws/credentials", ""));
  app = std::make_shared<lib::AppHandle>(shell, rt, services,
                                         [p = dir.path()]() -> common::Result<std::filesystem::path> { return p; });
  services.put(app);
  services.put(dbs);
}

// Stops the runtime while the store, the services and the registry still exist; as members
// declared after it, they are destroyed before the runtime itself.
McpStateFixture::~McpStateFixture() { rt.stop(); }

void McpStateFixture::set_store(const std::string& key, const nlohmann::json& value) {
  auto store = lib::get_store(*app);
  ASSERT_TRUE(store) << store.error();
  (*store)->set(key, value);
  ASSERT_TRUE((*store)->save());
}

void McpStateFixture::expose(const std::string& source, const std::string& access, bool expose_all_tables) {
  auto store = lib::get_store(*app);
  ASSERT_TRUE(store) << store.error();
  // Starts from an empty object on the first call. Later calls keep the other sources, and
  // exposing the same source again replaces its entry.
  nlohmann::json policies = (*store)->get("connectionPolicies").value_or(nlohmann::json::object());
  policies[source] = {{"kind", source.starts_with("localdb:") ? "local" : "aws"},
                      {"mcpExposed", true},
                      {"access", access},
                      {"exposeAllTables", expose_all_tables}};
  set_store("connectionPolicies", policies);
}

void McpStateFixture::set_context(const std::string& source, const nlohmann::json& context) {
  auto store = lib::get_store(*app);
  ASSERT_TRUE(store) << store.error();
  nlohmann::json contexts = (*store)->get("connectionContexts").value_or(nlohmann::json::object());
  contexts[source] = context;
  set_store("connectionContexts", contexts);
}

void McpStateFixture::open_local_db(const std::string& id) {
  auto db = dbs->open(id, std::nullopt);
  ASSERT_TRUE(db) << db.error();
}

void McpStateFixture::create_local_table(const std::string& db, const std::string& table, const std::string& g_type,
                                         const std::string& projection) {
  // DynamoDB accepts only attribute definitions that some key uses, which is why `g` is defined
  // together with the index on it. On-demand billing spares the table and the index a throughput
  // setting.
  nlohmann::json request = {
      {"TableName", table},
      {"BillingMode", "PAY_PER_REQUEST"},
      {"AttributeDefinitions", {{{"AttributeName", "pk"}, {"AttributeType", "S"}},
                                {{"AttributeName", "sk"}, {"AttributeType", "N"}},
                                {{"AttributeName", "g"}, {"AttributeType", g_type}}}},
      {"KeySchema", {{{"AttributeName", "pk"}, {"KeyType", "HASH"}}, {{"AttributeName", "sk"}, {"KeyType", "RANGE"}}}},
      {"GlobalSecondaryIndexes", {{{"IndexName", "byG"},
                                   {"KeySchema", {{{"AttributeName", "g"}, {"KeyType", "HASH"}}}},
                                   {"Projection", {{"ProjectionType", projection}}}}}}};
  auto parsed = tessaloy::actions::create_table::CreateTableRequest::deserialize(request);
  ASSERT_TRUE(parsed) << parsed.error().message();
  auto created = dbs->get(db)->create_table(std::move(*parsed));
  ASSERT_TRUE(created) << table << ": " << created.error().message();
}

}  // namespace quorvane::mcp::testing
